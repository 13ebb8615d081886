#pragma once
// File attributes on Windows: read-only is the read-only attribute; clearing the
// attributes removes read-only, hidden and system and keeps the others.
#include "platform/files.h"

namespace vt {

class Win32FileAttributes : public FileAttributes {
  public:
    bool IsReadOnly(const std::string& path) override;
    FileResult Clear(const std::string& path) override;
};

} // namespace vt
