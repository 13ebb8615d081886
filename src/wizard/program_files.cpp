#include "wizard/program_files.h"

#include <array>
#include <filesystem>
#include <system_error>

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
// any error leaves no file under the target name and no temporary file behind.
void InflateToFile(const EmbeddedPayload& payload, const std::string& path,
                   const std::string& fileName) {
    std::unique_ptr<ReplacingFile> file = Writers().CreateReplacing(path);
    ZlibInflater inflater({payload.Data, payload.Size}, fileName);
    std::array<std::uint8_t, 1024> buffer;
    for (;;) {
        std::size_t n = inflater.Read(buffer);
        if (n == 0)
            break;
        file->Write(std::span<const std::uint8_t>(buffer.data(), n));
    }
    file->Commit();
}

} // namespace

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
    if (!f_DeleteFile(path)) {
        LogEvent(eventBase + 510);
        return 1;
    }
    InflateToFile(*payload, path, fileName);
    if (FileExists(path)) {
        LogEvent(eventBase + 500);
        return 0;
    }
    LogEvent(eventBase + 520);
    return 2;
}

} // namespace vt
