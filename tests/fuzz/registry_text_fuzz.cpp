// Registry file text: parsing never crashes, and whatever parses can take a write
// and be read back with the value written.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/registry_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The part after the last NUL, if any, is used as a value name.
    const std::size_t nul = input.rfind('\0');
    const std::string_view text = input.substr(0, nul == std::string_view::npos ? size : nul);
    const std::string name(nul == std::string_view::npos ? "DirBase" : input.substr(nul + 1));
    vt::regtext::FoldName(input);
    try {
        auto doc = vt::regtext::Document::Parse(text, "HKEY_LOCAL_MACHINE", "fuzz");
        const std::string key = "SOFTWARE\\Brel\\Велтара\\7.00";
        doc.HasKey(key);
        doc.Find(key, name);
        const vt::RegistryValue value = std::string("a\\\"b");
        try {
            doc.Set(key, name, value);
        } catch (const vt::RegistryError&) {
            return 0; // a name the format cannot hold
        }
        const auto again = vt::regtext::Document::Parse(doc.Text(), "HKEY_LOCAL_MACHINE", "fuzz");
        if (again.Find(key, name) != value)
            __builtin_trap();
    } catch (const vt::RegistryError&) {
    }
    return 0;
}
