// The toolkit's readings of outside text: the server-version text of the
// service manager, database paths (host part or local file) from the alias
// and ini files, and statement text with positional parameters.
#include <cstddef>
#include <cstdint>
#include <string>

#include "migration/dm_service_pack.h"
#include "migration/firebird/fb.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const std::int32_t tenths = vt::VersionTextToTenths(text);
    if (tenths > 0 && tenths < 25 && vt::OldServerWarning(tenths).empty())
        __builtin_trap();

    if (!text.empty() && text.front() == '/' && vt::fb::HasHostPart(text))
        __builtin_trap(); // an absolute local path never names a server

    const vt::fb::PositionalText p = vt::fb::RewriteParameters(text);
    std::size_t marks = 0;
    for (char c : p.sql)
        marks += c == '?';
    if (marks < p.order.size() || p.sql.size() > text.size())
        __builtin_trap(); // each name became one mark, and the text only shrank
    for (int n : p.order)
        if (n < 0)
            __builtin_trap();
    return 0;
}
