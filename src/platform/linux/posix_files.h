#pragma once
// Files on POSIX. Attributes: read-only means no write bit at all; clearing the
// attributes gives the owner write permission.
#include <cstdint>
#include <span>
#include <string>

#include "platform/files.h"

namespace vt {

// Writes all the bytes to fd, through interrupted and short writes, or throws
// std::runtime_error "cannot write <path>: <the system's reason>"; a write that
// stores nothing is a full disk.
void WriteFully(int fd, std::span<const std::uint8_t> bytes, const std::string& path);

class PosixFileAttributes : public FileAttributes {
  public:
    bool IsReadOnly(const std::string& path) override;
    FileResult Clear(const std::string& path) override;
};

} // namespace vt
