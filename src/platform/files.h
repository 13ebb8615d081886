#pragma once
#include <string>

namespace vt {

// File attributes as the suite thinks of them (read-only, hidden, system).
class FileAttributes {
  public:
    virtual ~FileAttributes() = default;
    virtual bool IsReadOnly(const std::string& path) = 0;
    // Clears read-only (and hidden/system where the platform has them).
    virtual bool Clear(const std::string& path) = 0;
};

} // namespace vt
