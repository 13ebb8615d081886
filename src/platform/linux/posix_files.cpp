#include "platform/linux/posix_files.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "platform/files.h"

namespace vt {
namespace {
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
}

bool PosixFileAttributes::IsReadOnly(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return false;
    return (st.st_mode & kWriteBits) == 0;
}

bool PosixFileAttributes::Clear(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return false;
    if (st.st_mode & S_IWUSR)
        return true;
    return chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

std::string FinalPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

} // namespace vt
