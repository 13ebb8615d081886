#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "platform/scoped_setting.h"

namespace vt {

struct TUpgradeNew {
    std::int32_t ServicePack;
    std::int32_t Build;
    const char* DateText;
    const char* BodyText;
};

std::span<const TUpgradeNew> NewsTable();
bool HasNews(std::int32_t servicePack, std::int32_t build);

// Opens the news window modally (set by the windowed run; no-op headless).
void ShowNews();
struct ShowNewsSetting {
    using Value = void (*)();
};
using ScopedShowNewsHandler = ScopedSetting<ShowNewsSetting>;

} // namespace vt
