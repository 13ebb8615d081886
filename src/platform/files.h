#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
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

// The name an old file in use takes when its replacement needs its name (Windows
// cannot replace a running program or a loaded library, but can rename it).
inline constexpr const char* kAsideSuffix = ".old";

// A new file written in full or not at all: the bytes go to a temporary file in the
// target's folder, named "." + the target's name + "." + a unique ending, which
// takes the target's name only when Commit succeeds. Errors throw
// std::runtime_error naming the file and the system's reason.
class ReplacingFile {
  public:
    // Removes the temporary file unless it was committed; never throws.
    virtual ~ReplacingFile() = default;
    // Stores all the bytes or throws (disk full, file too large, I/O error).
    virtual void Write(std::span<const std::uint8_t> bytes) = 0;
    // Flushes the content to the disk, closes the file and renames it over the
    // target. On Windows a target in use is first renamed aside (kAsideSuffix).
    virtual void Commit() = 0;
};

class FileWriters {
  public:
    virtual ~FileWriters() = default;
    virtual std::unique_ptr<ReplacingFile> CreateReplacing(const std::string& target) = 0;
};

// Gives a complete file its final name, durably: its content goes to the disk, it
// is renamed to target, which must not exist yet (nothing is ever replaced), and
// the new name goes to the disk. Throws std::runtime_error naming the file.
void PublishFile(const std::string& written, const std::string& target);

// The name by which the system itself knows an existing file or folder: symbolic
// links resolved, and on Windows the final path of the file (junctions, mapped
// drives and short 8.3 names resolved; "\\?\" prefixes removed). Empty when it
// does not exist or cannot be resolved.
std::string FinalPath(const std::string& path);

// The backend of the operating system the program was built for; used when the
// platform record holds no other (tests install fakes there).
FileWriters& SystemFileWriters();

} // namespace vt
