#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace vt {

struct TUpgradeNew {
    std::int32_t ServicePack;
    std::int32_t Build;
    const char* DateText;
    const char* BodyText;
};

std::span<const TUpgradeNew> NewsTable();
bool HasNews(std::int32_t servicePack, std::int32_t build);

// Opens the news window modally (installed by the UI layer; no-op headless).
void ShowNews();
void SetShowNewsHandler(void (*handler)());

} // namespace vt
