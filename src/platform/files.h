#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

namespace vt {

// The outcome of one change to a file: done, or the system's own text for why
// not (strerror, FormatMessage), for the user to read beside the file's name.
struct FileResult {
    bool done = true;
    std::string reason; // empty when done

    static FileResult Failed(std::string reason) { return {false, std::move(reason)}; }
    explicit operator bool() const { return done; }
};

// File attributes as the suite thinks of them (read-only, hidden, system).
class FileAttributes {
  public:
    virtual ~FileAttributes() = default;
    virtual bool IsReadOnly(const std::string& path) = 0;
    // Clears read-only (and hidden/system where the platform has them).
    virtual FileResult Clear(const std::string& path) = 0;
};

// Removes one file (not a folder). Done also when there was none.
FileResult RemoveFile(const std::string& path);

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
// is renamed to target and the new name goes to the disk. Nothing is ever
// replaced: false when target is already there (written keeps its name). A
// rename, not a link: it works on file systems without hard links and for a
// file that another account wrote. Throws std::runtime_error naming the file.
bool PublishFile(const std::string& written, const std::string& target);

// A copy of a database file, made while nobody uses it, that is to take the
// file's place later: target must not exist; it gets source's permission bits
// (and its group where the system allows) and the bytes at the disk's speed. It
// is not on the disk yet: the caller puts it there (SyncFile) once it is
// complete, before it takes any file's place. going(bytes copied so far) is asked between
// pieces; false stops the copy, which is then removed, and throws
// CopyStopped. Other failures throw std::runtime_error naming the file and the
// system's reason; no part of the copy is left.
struct CopyStopped : std::runtime_error {
    CopyStopped() : std::runtime_error("copy stopped") {}
};
void CopyFileForReplacement(const std::string& source, const std::string& target,
                            const std::function<bool(std::uintmax_t copied)>& going);
// Puts what the system holds of a file's content on the disk (a file that
// another program wrote through the system's cache). Throws std::runtime_error
// naming the file and the system's reason.
void SyncFile(const std::string& path);
// Puts replacement (a complete file beside target, on the disk) in target's
// place in one step, and keeps the file that was there under kept (a new name
// in the same folder, which must not exist). kept is a second name of the old
// file, taken before the replacement, so that at every moment target names
// either the old file or the new one, and both names are on the disk when this
// returns. Where the file system has no second names, the old file is renamed
// to kept first (for that moment target names nothing; the upgrade's next
// run puts it back). Throws std::runtime_error naming the file and the system's reason;
// target is then still the old file.
void ReplaceKeeping(const std::string& replacement, const std::string& target,
                    const std::string& kept);

// An exclusive lock on a file (created when missing), held while the object
// lives and given up by the system however the process ends (a kill, a crash):
// what tells a run that is going on from one that was killed.
class FileLock {
  public:
    virtual ~FileLock() = default;
};
// Null when another process holds the lock; other failures throw
// std::runtime_error naming the file and the system's reason.
std::unique_ptr<FileLock> TryLockFile(const std::string& path);

// A new file that only the account running this program may read or write (on
// POSIX systems mode 0600 whatever the umask; on Windows the current user, SYSTEM
// and the Administrators group): for copies of data that others must not read.
// Errors throw std::runtime_error naming the file.
class PrivateFile {
  public:
    // Closes the file; never throws. The caller removes an unfinished one.
    virtual ~PrivateFile() = default;
    virtual void Write(std::span<const std::uint8_t> bytes) = 0;
    // Writes what is buffered, flushes the content to the disk and closes.
    virtual void Finish() = 0;
};
// Fails when path is already there: never opens a file that someone else made.
std::unique_ptr<PrivateFile> CreatePrivateFile(const std::string& path);

// Creates the folder (and the folders above it) and restricts it as a private
// file is restricted; a folder that is already there is restricted too.
void MakePrivateFolder(const std::string& path);

// Which file system (on Windows: which volume) holds path: two paths with the
// same answer share their free space. Throws std::runtime_error naming the path.
std::string FileSystemOf(const std::string& path);

// The name by which the system itself knows an existing file or folder: symbolic
// links resolved, and on Windows the final path of the file (junctions, mapped
// drives and short 8.3 names resolved; "\\?\" prefixes removed). Empty when it
// does not exist or cannot be resolved.
std::string FinalPath(const std::string& path);

// What the system answers about a file that should be there (a database). Absent
// only when it says that nothing exists under that name in a folder it could look
// into (POSIX ENOENT; Windows ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND). Every
// other answer (no permission, an I/O error, a folder or another non-file, a
// broken link, a network path that does not answer) means the file is there for
// all anyone knows but cannot be reached; reason then holds the system's text.
struct FilePresence {
    enum class State { Absent, File, Unreachable };
    State state = State::Absent;
    std::string reason;
};
FilePresence PresenceOf(const std::string& path);

// The backend of the operating system the program was built for; used when the
// platform record holds no other (tests install fakes there).
FileWriters& SystemFileWriters();

} // namespace vt
