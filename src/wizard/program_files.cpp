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

// Why the file under path is not the one just written (judged by its size);
// empty when it is.
std::string NotWritten(const std::string& path, std::uintmax_t size) {
    std::error_code ec;
    const std::uintmax_t found = fs::file_size(FsPath(path), ec);
    if (ec)
        return "после записи файла нет под этим именем: " + ec.message();
    if (found != size)
        return "после записи под этим именем файл размером " + std::to_string(found) +
               " байт, записано " + std::to_string(size);
    return {};
}

// The event of a file that was not written, with the file and why.
int NotWrittenResult(int result, std::int32_t event, const std::string& fileName,
                     const std::string& why, std::string* reason) {
    LogEvent(event, fileName + ": " + why);
    if (reason)
        *reason = why;
    return result;
}

} // namespace

void RemoveLeftovers(const std::string& folder, const std::string& fileName) {
    const std::string tempPrefix = "." + fileName + ".";
    const std::string aside = fileName + kAsideSuffix;
    std::error_code ec;
    for (fs::directory_iterator it(FsPath(folder), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = Utf8Path(it->path().filename());
        if (name == aside && !FileExists(folder + fileName)) {
            try {
                PublishFile(Utf8Path(it->path()), folder + fileName);
            } catch (const std::exception&) {
                // It stays under its aside name; the write that follows says what fails.
            }
            continue;
        }
        if (name.rfind(tempPrefix, 0) == 0 || name == aside) {
            std::error_code removed;
            fs::remove(it->path(), removed); // one still in use stays until a later run
        }
    }
}

int f_ResourceToFile(std::int32_t eventBase, const std::string& name, const std::string& type,
                     bool overwrite, const std::string& fileName, std::string* reason) {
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
    if (FileExists(path) && attributes) {
        if (const FileResult cleared = attributes->Clear(path); !cleared)
            return NotWrittenResult(1, eventBase + 510, fileName, cleared.reason, reason);
    }
    const std::string wrong = NotWritten(path, InflateToFile(*payload, path, fileName));
    if (!wrong.empty())
        return NotWrittenResult(2, eventBase + 520, fileName, wrong, reason);
    LogEvent(eventBase + 500);
    return 0;
}

} // namespace vt
