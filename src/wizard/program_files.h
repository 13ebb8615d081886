#pragma once
// Program-file primitives: deleting a file, writing an embedded compressed
// payload to a file, reading an executable's four-part version.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_primitives.h"
#include "wizard/exe_version.h"

namespace vt {

struct ProgramVersion {
    std::int32_t Major = 0;
    std::int32_t Minor = 0;
    std::int32_t ServicePack = 0;
    std::int32_t Build = 0;
};

// Writes the carried payload (name, type) to ProgramDir + fileName and logs
// eventBase plus the code's event:
//   0 written (+500); 1 the old file's attributes cannot be cleared, nothing
//   written (+510); 2 written but the file under the name afterwards is not the
//   one written (+520); 3 payload not carried (+530); 4 the file exists and
//   overwrite is off, left untouched (+540).
// For 1 and 2 the event carries the file's name and why (the system's text where
// the system gave one), and reason, when given, receives the why.
// The old file is never deleted first: the payload is inflated block by block into
// a file beside the target that takes the target's name only once it is complete
// and on disk (on Windows a target in use is renamed aside to <name>.old). A
// damaged or truncated stream, a write that stores less than given (a full disk),
// or a replacement the system refuses throws std::runtime_error naming the file
// and the system's reason, without an event; the old file then stays as it was
// and no temporary file remains.
int f_ResourceToFile(std::int32_t eventBase, const std::string& name, const std::string& type,
                     bool overwrite, const std::string& fileName, std::string* reason = nullptr);

// What a run that was killed while it wrote fileName into folder left beside it:
// its temporary files ("." + fileName + "." + a unique ending) and the old file
// renamed aside (fileName + kAsideSuffix). Removes those it can; one still in use
// stays for a later run. An old file renamed aside whose replacement never took
// the name is the only copy of the program: it gets its name back instead. Never
// throws.
void RemoveLeftovers(const std::string& folder, const std::string& fileName);

// The file at path as an image for ReadImageVersion (wizard/exe_version.h), read on
// demand; empty when it is not a regular file or cannot be opened.
std::unique_ptr<ImageSource> OpenImageFile(const std::string& path);

// 0.0.0.0 for a missing file or one without a version. Reads the file's headers and
// version block only, never the whole file.
void GetProgramVersion(const std::string& path, ProgramVersion& version);

} // namespace vt
