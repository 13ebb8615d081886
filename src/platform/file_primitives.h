#pragma once
// File primitives over the platform's interfaces that every layer may use.
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/files.h"

namespace vt {

// A file in the suite's sense: something under that name that is not a folder.
bool FileExists(const std::string& path);

// Removes one file after clearing its attributes; done when no file of that path
// exists afterwards (also when there was none), else with the system's reason.
FileResult f_DeleteFile(const std::string& path);

// Reads a whole file, handing its bytes to piece a block at a time (an empty
// file: no block). Throws std::runtime_error naming the file and the system's
// reason when it cannot be opened or read; what piece throws passes through.
void ReadFileInPieces(const std::string& path,
                      const std::function<void(std::span<const std::uint8_t>)>& piece);

} // namespace vt
