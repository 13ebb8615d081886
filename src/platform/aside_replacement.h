#pragma once
// Replacing a file that cannot be replaced in place: Windows cannot replace a
// running program or a loaded library, but can rename it. The steps are pure
// logic over the system's rename, so that every way they can end is known.
#include <functional>
#include <string>

namespace vt {

// One rename as the system performs it: empty when done, else the system's own
// text. With replace an existing `to` is replaced; without, its presence fails it.
using RenameFile =
    std::function<std::string(const std::string& from, const std::string& to, bool replace)>;

// The old target steps aside under target + kAsideSuffix (replacing an aside file
// of an earlier run) and written takes the target's name; the next run removes
// the aside file. If written cannot take the name, the old file gets it back.
// Throws std::runtime_error naming the target and the system's reason
// (replaceReason, why the target could not be replaced in place, when the old file
// cannot step aside). When the old file cannot get its name back either, the error
// also names where it was left and tells the user to rename it back: the program
// file is then missing under its name, and the user must not be left without a word.
void ReplaceThroughAside(const std::string& written, const std::string& target,
                         const std::string& replaceReason, const RenameFile& rename);

} // namespace vt
