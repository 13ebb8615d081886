#pragma once
// Program-file primitives: deleting a file, writing an embedded compressed
// payload to a file, reading an executable's four-part version.
#include <cstdint>
#include <string>

namespace vt {

struct ProgramVersion {
    std::int32_t Major = 0;
    std::int32_t Minor = 0;
    std::int32_t ServicePack = 0;
    std::int32_t Build = 0;
};

// True when no file of that path exists afterwards.
bool f_DeleteFile(const std::string& path);

// Writes the payload (name, type) to ProgramDir + fileName. Results 0..4; see
// the implementation for the events. Throws for errors after the payload opened.
int f_ResourceToFile(std::int32_t eventBase, const std::string& name, const std::string& type,
                     bool overwrite, const std::string& fileName);

// 0.0.0.0 for a missing file or one without a version.
void GetProgramVersion(const std::string& path, ProgramVersion& version);

} // namespace vt
