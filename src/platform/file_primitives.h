#pragma once
// File primitives over the platform's interfaces that every layer may use.
#include <string>

#include "platform/files.h"

namespace vt {

// A file in the suite's sense: something under that name that is not a folder.
bool FileExists(const std::string& path);

// Removes one file after clearing its attributes; done when no file of that path
// exists afterwards (also when there was none), else with the system's reason.
FileResult f_DeleteFile(const std::string& path);

} // namespace vt
