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

FileResult f_DeleteFile(const std::string& path) {
    if (!FileExists(path))
        return {};
    // Windows refuses to delete a read-only file; a failure to clear shows in the
    // removal's own reason.
    if (FileAttributes* attributes = platform().files)
        attributes->Clear(path);
    if (FileResult removed = RemoveFile(path); !removed)
        return removed;
    if (FileExists(path))
        return FileResult::Failed("файл остался на месте");
    return {};
}

} // namespace vt
