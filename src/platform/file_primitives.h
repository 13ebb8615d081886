#pragma once
// File primitives over the platform's interfaces that every layer may use.
#include <string>

namespace vt {

// A file in the suite's sense: something under that name that is not a folder.
bool FileExists(const std::string& path);

// Removes one file after clearing its attributes; true when no file of that path
// exists afterwards (also when there was none).
bool f_DeleteFile(const std::string& path);

} // namespace vt
