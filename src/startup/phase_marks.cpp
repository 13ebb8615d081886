#include "startup/phase_marks.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/paths.h"

namespace vt {

void MarkPhase(std::string_view phase) {
    static const char* const file = std::getenv("VT_PHASE_MARKS");
    if (file == nullptr || *file == '\0')
        return;
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    std::ofstream out(FsPath(file), std::ios::binary | std::ios::app);
    out << now.count() << '\t' << phase << '\n';
}

} // namespace vt
