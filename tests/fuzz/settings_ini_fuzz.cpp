// The suite's ini file, as read for the server folder.
#include <cstddef>
#include <cstdint>
#include <string>

#include "startup/config_text.h"
#include "startup/cp1251.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string value = vt::IniValue(text, "Server", "RazivadeyFirebird");
    if (value.find_first_of("\r\n") != std::string::npos)
        __builtin_trap(); // a value never spans lines
    const std::string utf8 = vt::Cp1251ToUtf8(value);
    if (vt::Utf8ToCp1251(utf8) != value && value.find('\x98') == std::string::npos)
        __builtin_trap(); // every defined byte survives the round trip
    return 0;
}
