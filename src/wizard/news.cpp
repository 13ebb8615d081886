/*
 * Holds the table of upgrade news, answers whether a service pack and build pair has an exact
 * entry, and opens the news window through the currently installed handler.
 */
#include "wizard/news.h"

namespace vt {

namespace {

constexpr TUpgradeNew kNews[] = {
    {0, 0, "22.01.2013", ""},
    {2, 0, "20.05.2013", "\r\n\r\n"},
};

} // namespace

std::span<const TUpgradeNew> NewsTable() {
    return kNews;
}

bool HasNews(std::int32_t servicePack, std::int32_t build) {
    for (const TUpgradeNew& entry : NewsTable())
        if (entry.ServicePack == servicePack && entry.Build == build)
            return true;
    return false;
}

void ShowNews() {
    // With no handler installed, as in a headless run, nothing is shown.
    if (const auto show = ScopedShowNewsHandler::Current())
        show();
}

} // namespace vt
