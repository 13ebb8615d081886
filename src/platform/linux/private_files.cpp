// Files and folders that only this program's account may read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "platform/buffered_writer.h"
#include "platform/files.h"
#include "platform/linux/posix_files.h"
#include "platform/paths.h"

namespace vt {
namespace {

std::string SystemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

class PosixPrivateFile : public PrivateFile {
  public:
    explicit PosixPrivateFile(const std::string& path) : path_(path) {
        // O_EXCL: never a file (or a link) that was already there. The mode is
        // set again below, so that no umask widens or narrows it.
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd_ < 0)
            throw std::runtime_error(SystemError("cannot create", path));
        if (::fchmod(fd_, 0600) != 0) {
            const std::string error = SystemError("cannot restrict", path);
            ::close(fd_);
            fd_ = -1;
            throw std::runtime_error(error);
        }
    }
    ~PosixPrivateFile() override {
        if (fd_ >= 0)
            ::close(fd_);
    }

    void Write(std::span<const std::uint8_t> bytes) override { writer_.Write(bytes); }

    void Finish() override {
        writer_.Flush();
        if (::fsync(fd_) != 0)
            throw std::runtime_error(SystemError("cannot flush to disk", path_));
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0)
            throw std::runtime_error(SystemError("cannot close", path_));
    }

  private:
    // The engine's pieces are small; the disk sees few, large writes.
    static constexpr std::size_t kBufferSize = 1024 * 1024;

    void WriteAll(std::span<const std::uint8_t> bytes) {
        if (fd_ < 0)
            throw std::runtime_error("cannot write " + path_ + ": already closed");
        WriteFully(fd_, bytes, path_);
    }

    std::string path_;
    int fd_ = -1;
    BufferedWriter writer_{kBufferSize, [this](auto bytes) { WriteAll(bytes); }};
};

} // namespace

std::unique_ptr<PrivateFile> CreatePrivateFile(const std::string& path) {
    return std::make_unique<PosixPrivateFile>(path);
}

void MakePrivateFolder(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(FsPath(path), ec);
    if (ec)
        throw std::runtime_error("cannot create " + path + ": " + ec.message());
    if (::chmod(path.c_str(), 0700) != 0)
        throw std::runtime_error(SystemError("cannot restrict", path));
}

std::string FileSystemOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        throw std::runtime_error(SystemError("cannot examine", path));
    return std::to_string(static_cast<unsigned long long>(info.st_dev));
}

} // namespace vt
