#include "startup/formats.h"

#include <locale>

namespace vt {
namespace {
FormatSettings& Settings() {
    static FormatSettings settings;
    return settings;
}
} // namespace

const FormatSettings& formatSettings() {
    return Settings();
}

void FixFormatSettings() {
    Settings() = FormatSettings{};
    Settings().Fixed = true;
    std::locale::global(std::locale::classic());
}

} // namespace vt
