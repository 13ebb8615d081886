#pragma once
// File attributes on POSIX: read-only means no write bit at all; clearing the
// attributes gives the owner write permission.
#include "platform/files.h"

namespace vt {

class PosixFileAttributes : public FileAttributes {
  public:
    bool IsReadOnly(const std::string& path) override;
    FileResult Clear(const std::string& path) override;
};

} // namespace vt
