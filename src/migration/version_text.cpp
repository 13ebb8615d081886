// The server-version text of the service manager and the warning for an old
// server (no client library needed).
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "migration/dm_service_pack.h"

namespace vt {

std::int32_t VersionTextToTenths(const std::string& text) {
    // Deleting up to each first blank in turn leaves what follows the last one.
    const auto blank = text.rfind(' ');
    const std::string word = blank == std::string::npos ? text : text.substr(blank + 1);
    double value = 0;
    const char* first = word.data();
    const char* last = word.data() + word.size();
    if (first != last && *first == '+')
        ++first; // a leading sign reads as a number too
    auto [end, ec] = std::from_chars(first, last, value);
    if (word.empty() || ec != std::errc() || end != last || !std::isfinite(value))
        return -1;
    double tenths = std::nearbyint(value * 10.0);
    if (tenths > std::numeric_limits<std::int32_t>::max() ||
        tenths < std::numeric_limits<std::int32_t>::min())
        return -1;
    return static_cast<std::int32_t>(tenths);
}

std::string OldServerWarning(std::int32_t tenths) {
    std::string version = std::to_string(tenths / 10);
    if (tenths % 10 != 0)
        version += "." + std::to_string(std::abs(tenths % 10));
    return "У Вас устаревшая версия Firebird " + version + "\r\r" +
           "Новую версию Firebird 2.5 можно приобрести у разработчика" + "\r" +
           "БЕСПЛАТНО (т.е. на халяву)" + "\r\r" + "PS. Работоспособность программы \"Велтара\"" +
           "\r" + "на старом Firebird не гарантируется";
}

} // namespace vt
