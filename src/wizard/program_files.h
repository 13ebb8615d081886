#pragma once
// Program-file primitives: deleting a file, writing an embedded compressed
// payload to a file, reading an executable's four-part version.
#include <cstdint>
#include <string>

#include "platform/file_primitives.h"

namespace vt {

struct ProgramVersion {
    std::int32_t Major = 0;
    std::int32_t Minor = 0;
    std::int32_t ServicePack = 0;
    std::int32_t Build = 0;
};

// Writes the carried payload (name, type) to ProgramDir + fileName and logs
// eventBase plus the code's event:
//   0 written (+500); 1 the old file cannot be removed, nothing written (+510);
//   2 written but no file there afterwards (+520); 3 payload not carried (+530);
//   4 the file exists and overwrite is off, left untouched (+540).
// The payload is inflated block by block into a file beside the target that takes
// the target's name only once it is complete and on disk. A damaged or truncated
// stream, or a write that stores less than given, throws std::runtime_error naming
// the file, without an event; the target name is then left without a file (its old
// file was removed first) and no temporary file remains.
int f_ResourceToFile(std::int32_t eventBase, const std::string& name, const std::string& type,
                     bool overwrite, const std::string& fileName);

// 0.0.0.0 for a missing file or one without a version.
void GetProgramVersion(const std::string& path, ProgramVersion& version);

} // namespace vt
