// Text rules of the client wrappers that need no client library: positional
// parameters and the host part of a database path.
#include <cctype>
#include <charconv>

#include "migration/firebird/fb.h"

namespace vt::fb {
namespace {

bool IsIdentifierChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

} // namespace

PositionalText RewriteParameters(const std::string& text) {
    PositionalText out;
    out.sql.reserve(text.size());
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quote) {
            out.sql += c;
            if (c == quote)
                quote = 0; // a doubled quote reopens at once on the next character
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            out.sql += c;
            continue;
        }
        bool startsName = c == ':' && i + 2 < text.size() &&
                          (text[i + 1] == 'p' || text[i + 1] == 'P') &&
                          (i == 0 || !IsIdentifierChar(text[i - 1]));
        if (startsName) {
            std::size_t j = i + 2;
            while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])))
                ++j;
            if (j > i + 2 && (j == text.size() || !IsIdentifierChar(text[j]))) {
                int n = 0;
                std::from_chars(text.data() + i + 2, text.data() + j, n);
                out.order.push_back(n);
                out.sql += '?';
                i = j - 1;
                continue;
            }
        }
        out.sql += c;
    }
    return out;
}

bool HasHostPart(const std::string& path) {
    if (path.rfind("inet://", 0) == 0 || path.rfind("inet4://", 0) == 0 ||
        path.rfind("inet6://", 0) == 0 || path.rfind("wnet://", 0) == 0 ||
        path.rfind("xnet://", 0) == 0)
        return true;
    auto colon = path.find(':');
    if (colon == std::string::npos || colon < 2)
        return false; // no colon, or a drive letter
    std::string host = path.substr(0, colon);
    if (host.front() == '/' || host.front() == '\\' || host.front() == '.')
        return false;
    // "host" or "host/port" (the port may be a service name); no further separators.
    auto slash = host.find('/');
    if (host.find('\\') != std::string::npos)
        return false;
    if (slash != std::string::npos)
        return slash > 0 && slash + 1 < host.size() &&
               host.find('/', slash + 1) == std::string::npos;
    return true;
}

ServerPath SplitServer(const std::string& path) {
    if (!HasHostPart(path))
        return {"", path};
    const auto scheme = path.find("://");
    if (scheme != std::string::npos) {
        const auto slash = path.find('/', scheme + 3);
        if (slash == std::string::npos)
            return {path + "/", ""};
        return {path.substr(0, slash + 1), path.substr(slash + 1)};
    }
    const auto colon = path.find(':');
    return {path.substr(0, colon + 1), path.substr(colon + 1)};
}

} // namespace vt::fb
