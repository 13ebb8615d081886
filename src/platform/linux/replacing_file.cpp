// Files written beside their target and renamed over it once complete and on disk.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/buffered_writer.h"
#include "platform/files.h"
#include "platform/linux/posix_files.h"

namespace vt {

namespace {

std::string SystemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

std::string FolderOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// A new name is durable only once its folder is on disk as well.
void SyncFolderOf(const std::string& target) {
    int dir = ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        throw std::runtime_error(SystemError("cannot open the folder of", target));
    int rc = ::fsync(dir);
    ::close(dir);
    if (rc != 0)
        throw std::runtime_error(SystemError("cannot flush the folder of", target));
}

class LinuxReplacingFile : public ReplacingFile {
  public:
    explicit LinuxReplacingFile(const std::string& target) : target_(target) {
        auto slash = target.find_last_of('/');
        std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
        std::string pattern =
            (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + "." +
            base + ".XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        fd_ = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd_ < 0)
            throw std::runtime_error(SystemError("cannot create a file beside", target));
        temp_.assign(name.data());
    }

    ~LinuxReplacingFile() override {
        if (fd_ >= 0)
            ::close(fd_);
        if (!committed_ && !temp_.empty())
            ::unlink(temp_.c_str());
    }

    void Write(std::span<const std::uint8_t> bytes) override { writer_.Write(bytes); }

    void Commit() override {
        writer_.Flush();
        if (::fchmod(fd_, 0644) != 0)
            throw std::runtime_error(SystemError("cannot set the permissions of", temp_));
        if (::fsync(fd_) != 0)
            throw std::runtime_error(SystemError("cannot flush to disk", target_));
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0)
            throw std::runtime_error(SystemError("cannot close", target_));
        if (::rename(temp_.c_str(), target_.c_str()) != 0)
            throw std::runtime_error(SystemError("cannot replace", target_));
        committed_ = true;
        SyncFolderOf(target_);
    }

  private:
    // Small writes are gathered so that the disk sees few, large ones.
    static constexpr std::size_t kBufferSize = 64 * 1024;

    std::string target_;
    std::string temp_;
    int fd_ = -1;
    bool committed_ = false;
    BufferedWriter writer_{kBufferSize, [this](auto bytes) { WriteFully(fd_, bytes, target_); }};
};

class LinuxFileWriters : public FileWriters {
  public:
    std::unique_ptr<ReplacingFile> CreateReplacing(const std::string& target) override {
        return std::make_unique<LinuxReplacingFile>(target);
    }
};

} // namespace

FileWriters& SystemFileWriters() {
    static LinuxFileWriters writers;
    return writers;
}

void SyncFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error(SystemError("cannot open", path));
    const int rc = ::fsync(fd);
    ::close(fd);
    if (rc != 0)
        throw std::runtime_error(SystemError("cannot flush to disk", path));
}

bool PublishFile(const std::string& written, const std::string& target) {
    SyncFile(written);
    // The kernel's no-replace rename where the file system has it; elsewhere
    // (some network shares) a check just before the rename.
    if (::renameat2(AT_FDCWD, written.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST)
            return false;
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
            throw std::runtime_error(SystemError("cannot name", target));
        struct stat there {};
        if (::lstat(target.c_str(), &there) == 0)
            return false;
        if (::rename(written.c_str(), target.c_str()) != 0)
            throw std::runtime_error(SystemError("cannot name", target));
    }
    SyncFolderOf(target);
    return true;
}

namespace {

// A file descriptor closed in every case.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Copies the bytes between two open files in the kernel where it can, in pieces
// of at most kPiece so that going is asked often.
void CopyBytes(int from, int to, const std::string& target,
               const std::function<bool(std::uintmax_t)>& going) {
    constexpr std::size_t kPiece = 8 * 1024 * 1024;
    std::uintmax_t copied = 0;
    std::vector<char> buffer;
    for (;;) {
        if (going && !going(copied))
            throw CopyStopped();
        ssize_t moved = ::copy_file_range(from, nullptr, to, nullptr, kPiece, 0);
        if (moved < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                          errno == EOPNOTSUPP || errno == EBADF)) {
            // No copy in the kernel between these files: through a buffer.
            buffer.resize(1024 * 1024);
            moved = ::read(from, buffer.data(), buffer.size());
            if (moved > 0) {
                for (ssize_t done = 0; done < moved;) {
                    const ssize_t put =
                        ::write(to, buffer.data() + done, static_cast<std::size_t>(moved - done));
                    if (put < 0) {
                        if (errno == EINTR)
                            continue;
                        throw std::runtime_error(SystemError("cannot write", target));
                    }
                    done += put;
                }
            }
        }
        if (moved < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error(SystemError("cannot copy into", target));
        }
        if (moved == 0)
            return;
        copied += static_cast<std::uintmax_t>(moved);
    }
}

} // namespace

void CopyFileForReplacement(const std::string& source, const std::string& target,
                            const std::function<bool(std::uintmax_t)>& going) {
    Descriptor from{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
    if (from.fd < 0)
        throw std::runtime_error(SystemError("cannot open", source));
    struct stat original {};
    if (::fstat(from.fd, &original) != 0)
        throw std::runtime_error(SystemError("cannot read the attributes of", source));
    Descriptor to{::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
    if (to.fd < 0)
        throw std::runtime_error(SystemError("cannot create", target));
    try {
        // The group first: a file that the suite's group may use stays so. Where
        // this account is not in that group, the file keeps its own.
        if (::fchown(to.fd, static_cast<uid_t>(-1), original.st_gid) != 0 && errno != EPERM)
            throw std::runtime_error(SystemError("cannot set the group of", target));
        if (::fchmod(to.fd, original.st_mode & 07777) != 0)
            throw std::runtime_error(SystemError("cannot set the permissions of", target));
        CopyBytes(from.fd, to.fd, target, going);
    } catch (...) {
        ::unlink(target.c_str());
        throw;
    }
}

void ReplaceKeeping(const std::string& replacement, const std::string& target,
                    const std::string& kept) {
    if (::link(target.c_str(), kept.c_str()) != 0) {
        if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK)
            throw std::runtime_error(SystemError("cannot keep", target + " as " + kept));
        // A file system without second names.
        if (::rename(target.c_str(), kept.c_str()) != 0)
            throw std::runtime_error(SystemError("cannot keep", target + " as " + kept));
    }
    if (::rename(replacement.c_str(), target.c_str()) != 0) {
        const std::string failure = SystemError("cannot put in place", target);
        struct stat there {};
        if (::lstat(target.c_str(), &there) != 0)
            ::rename(kept.c_str(), target.c_str());
        else
            ::unlink(kept.c_str());
        throw std::runtime_error(failure);
    }
    SyncFolderOf(target);
}

namespace {

class FlockLock : public FileLock {
  public:
    explicit FlockLock(int fd) : fd_(fd) {}
    ~FlockLock() override { ::close(fd_); }

  private:
    int fd_;
};

} // namespace

std::unique_ptr<FileLock> TryLockFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error(SystemError("cannot open", path));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return nullptr;
        errno = error;
        throw std::runtime_error(SystemError("cannot lock", path));
    }
    return std::make_unique<FlockLock>(fd);
}

} // namespace vt
