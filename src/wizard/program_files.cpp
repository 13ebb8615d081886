#include "wizard/program_files.h"

#include <array>
#include <filesystem>
#include <system_error>

#include "platform/paths.h"
#include "platform/platform.h"
#include "startup/event_log.h"
#include "startup/settings.h"
#include "wizard/payloads.h"
#include "wizard/zlib_inflater.h"

namespace vt {

namespace {

namespace fs = std::filesystem;

FileWriters& Writers() {
    FileWriters* w = platform().writers;
    return w ? *w : SystemFileWriters();
}

// The payload inflated into a new file that replaces the target only when complete:
// any error leaves the old file as it was and no temporary file behind. Returns the
// number of bytes written.
std::uintmax_t InflateToFile(const EmbeddedPayload& payload, const std::string& path,
                             const std::string& fileName) {
    std::unique_ptr<ReplacingFile> file = Writers().CreateReplacing(path);
    ZlibInflater inflater({payload.Data, payload.Size}, fileName);
    std::array<std::uint8_t, 1024> buffer;
    std::uintmax_t written = 0;
    for (;;) {
        std::size_t n = inflater.Read(buffer);
        if (n == 0)
            break;
        file->Write(std::span<const std::uint8_t>(buffer.data(), n));
        written += n;
    }
    file->Commit();
    return written;
}

// True when the file under path is the one just written (its size).
bool IsWritten(const std::string& path, std::uintmax_t size) {
    std::error_code ec;
    return FileExists(path) && fs::file_size(FsPath(path), ec) == size && !ec;
}

} // namespace

void RemoveLeftovers(const std::string& folder, const std::string& fileName) {
    const std::string tempPrefix = "." + fileName + ".";
    const std::string aside = fileName + kAsideSuffix;
    std::error_code ec;
    for (fs::directory_iterator it(FsPath(folder), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = Utf8Path(it->path().filename());
        if (name.rfind(tempPrefix, 0) == 0 || name == aside) {
            std::error_code removed;
            fs::remove(it->path(), removed); // one still in use stays until a later run
        }
    }
}

int f_ResourceToFile(std::int32_t eventBase, const std::string& name, const std::string& type,
                     bool overwrite, const std::string& fileName) {
    const std::string path = vtSetting().Dir.ProgramDir + fileName;
    if (!overwrite && FileExists(path)) {
        LogEvent(eventBase + 540);
        return 4;
    }
    const EmbeddedPayload* payload = FindPayload(name, type);
    if (!payload) {
        LogEvent(eventBase + 530);
        return 3;
    }
    // The old file stays until its new copy is complete: the new one is written
    // beside it and takes its name in one step. A read-only old file is made
    // writable first, or Windows refuses to replace it.
    FileAttributes* attributes = platform().files;
    if (FileExists(path) && attributes && !attributes->Clear(path)) {
        LogEvent(eventBase + 510);
        return 1;
    }
    if (IsWritten(path, InflateToFile(*payload, path, fileName))) {
        LogEvent(eventBase + 500);
        return 0;
    }
    LogEvent(eventBase + 520);
    return 2;
}

} // namespace vt
