// The database server's alias file, as read for the orders alias.
#include <cstddef>
#include <cstdint>
#include <string>

#include "startup/config_text.h"
#include "startup/cp1251.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = vt::Cp1251ToUtf8({reinterpret_cast<const char*>(data), size});
    const std::string path = vt::AliasPath(text, "vtServerOrders_12");
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    if (!path.empty() && (blank(path.front()) || blank(path.back())))
        __builtin_trap(); // blanks and control characters are trimmed
    if (path.find('\n') != std::string::npos)
        __builtin_trap();
    vt::Utf8ToCp1251({reinterpret_cast<const char*>(data), size}); // any bytes as UTF-8
    return 0;
}
