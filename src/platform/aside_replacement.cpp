/*
 * Moves the old target aside, gives written its name, and if that fails tries to restore the old
 * file, throwing on every failing path.
 */
#include "platform/aside_replacement.h"

#include <stdexcept>

#include "platform/files.h"

namespace vt {

void ReplaceThroughAside(const std::string& written, const std::string& target,
                         const std::string& replaceReason, const RenameFile& rename) {
    const std::string aside = target + kAsideSuffix;
    // The aside move replaces, so a leftover aside file cannot block it; its failure reports
    // replaceReason rather than the rename's own text.
    if (const std::string refused = rename(target, aside, true); !refused.empty())
        throw std::runtime_error("cannot replace " + target + ": " + replaceReason);
    const std::string taken = rename(written, target, false);
    if (taken.empty())
        return;
    const std::string failure = "cannot replace " + target + ": " + taken;
    if (const std::string back = rename(aside, target, false); !back.empty())
        throw std::runtime_error(failure + ". Файл " + target + " оставлен как " + aside + " (" +
                                 back + "): переименуйте его обратно в " + target);
    throw std::runtime_error(failure);
}

} // namespace vt
