#pragma once
// Files on Windows. Attributes: read-only is the read-only attribute; clearing the
// attributes removes read-only, hidden and system and keeps the others.
#include <cstdint>
#include <span>
#include <string>

#include "platform/files.h"
#include "platform/win32/win32_api.h"

namespace vt {

// Writes all the bytes to file, in pieces WriteFile takes, or throws
// std::runtime_error "cannot write <path>: <the system's reason>"; a write that
// stores nothing is a full disk.
void WriteFully(HANDLE file, std::span<const std::uint8_t> bytes, const std::string& path);

class Win32FileAttributes : public FileAttributes {
  public:
    bool IsReadOnly(const std::string& path) override;
    FileResult Clear(const std::string& path) override;
};

} // namespace vt
