#include "platform/linux/posix_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/files.h"

namespace vt {
namespace {
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// The failure of the call that just set errno, in the system's words.
FileResult LastFailure() {
    return FileResult::Failed(std::strerror(errno));
}
} // namespace

void WriteFully(int fd, std::span<const std::uint8_t> bytes, const std::string& path) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
}

bool PosixFileAttributes::IsReadOnly(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return false;
    return (st.st_mode & kWriteBits) == 0;
}

FileResult PosixFileAttributes::Clear(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return LastFailure();
    if (st.st_mode & S_IWUSR)
        return {};
    if (chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0)
        return LastFailure();
    return {};
}

FileResult RemoveFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return LastFailure();
    return {};
}

std::string FinalPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

FilePresence PresenceOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int error = errno;
        // A link whose target is gone is a database someone meant to be there.
        struct stat link {};
        if (error == ENOENT && ::lstat(path.c_str(), &link) == 0)
            return {FilePresence::State::Unreachable,
                    "символическая ссылка ведёт в никуда: " + std::string(std::strerror(error))};
        if (error == ENOENT)
            return {FilePresence::State::Absent, {}};
        return {FilePresence::State::Unreachable, std::strerror(error)};
    }
    if (S_ISREG(st.st_mode))
        return {FilePresence::State::File, {}};
    return {FilePresence::State::Unreachable,
            S_ISDIR(st.st_mode) ? "это папка, а не файл базы данных" : "это не обычный файл"};
}

} // namespace vt
