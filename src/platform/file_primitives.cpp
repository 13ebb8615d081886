/*
 * Checks, deletes and reads files through std::filesystem, std::ifstream and the platform's
 * attribute interface; deletion confirms afterwards that the file is gone.
 */
#include "platform/file_primitives.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "platform/paths.h"
#include "platform/platform.h"

namespace vt {

namespace fs = std::filesystem;

bool FileExists(const std::string& path) {
    std::error_code ec;
    fs::file_status st = fs::symlink_status(FsPath(path), ec);
    // symlink_status does not follow links, so any link, even a broken one, counts as a file; a
    // lookup error counts as absent.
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

void ReadFileInPieces(const std::string& path,
                      const std::function<void(std::span<const std::uint8_t>)>& piece) {
    std::ifstream in(FsPath(path), std::ios::binary);
    if (!in)
        throw std::runtime_error("не читается " + path + ": " + std::strerror(errno));
    std::array<char, 64 * 1024> block{};
    // A short read sets eof and fail, and ends the loop only after its block is handed on; at an
    // exact multiple of 64 KiB the last read is empty and hands nothing.
    while (in) {
        in.read(block.data(), block.size());
        if (const auto n = static_cast<std::size_t>(in.gcount()); n > 0)
            piece({reinterpret_cast<const std::uint8_t*>(block.data()), n});
    }
    if (in.bad())
        throw std::runtime_error("не читается " + path + ": " + std::strerror(errno));
}

} // namespace vt
