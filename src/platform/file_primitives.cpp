#include "platform/file_primitives.h"

#include <filesystem>
#include <system_error>

#include "platform/paths.h"
#include "platform/platform.h"

namespace vt {

namespace fs = std::filesystem;

bool FileExists(const std::string& path) {
    std::error_code ec;
    fs::file_status st = fs::symlink_status(FsPath(path), ec);
    return !ec && fs::exists(st) && !fs::is_directory(st);
}

bool f_DeleteFile(const std::string& path) {
    if (FileExists(path)) {
        // Failures of either step show in the final test.
        if (FileAttributes* attributes = platform().files)
            attributes->Clear(path);
        std::error_code ec;
        fs::remove(FsPath(path), ec);
    }
    return !FileExists(path);
}

} // namespace vt
