#include "platform/registry_text.h"

#include <algorithm>
#include <cstdint>

namespace vt::regtext {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

char32_t FoldCodePoint(char32_t c) {
    if (c >= U'A' && c <= U'Z')
        return c + 0x20;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) // Latin-1 capitals
        return c + 0x20;
    if (c >= 0x410 && c <= 0x42F) // А..Я
        return c + 0x20;
    if (c >= 0x400 && c <= 0x40F) // Ѐ..Џ (Ё, Ђ, Є, І, Ї, Ў ...)
        return c + 0x50;
    if (c == 0x4C0)
        return 0x4CF;
    const bool evenPairs =
        (c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F);
    if (evenPairs && c % 2 == 0) // Ѡ, Ґ, Ә ... and their small letters
        return c + 1;
    if (c >= 0x4C1 && c <= 0x4CE && c % 2 == 1)
        return c + 1;
    return c;
}

std::string_view Trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool IsBlank(std::string_view s) {
    return Trim(s).empty();
}

std::string Escape(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    for (char c : s) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out;
}

std::string ValueLine(std::string_view name, const RegistryValue& value) {
    std::string line = name.empty() ? "@" : "\"" + Escape(name) + "\"";
    line += '=';
    if (const auto* s = std::get_if<std::string>(&value)) {
        line += "\"" + Escape(*s) + "\"";
    } else {
        static constexpr char kHex[] = "0123456789abcdef";
        const std::uint32_t v = std::get<std::uint32_t>(value);
        line += "dword:";
        for (int shift = 28; shift >= 0; shift -= 4)
            line += kHex[(v >> shift) & 0xF];
    }
    return line;
}

bool HasLineBreak(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

// Splits a key path into its names; one trailing backslash is allowed. Empty when
// a name is empty.
std::optional<std::vector<std::string_view>> SplitKey(std::string_view path) {
    std::vector<std::string_view> parts;
    if (!path.empty() && path.back() == '\\')
        path.remove_suffix(1);
    std::size_t start = 0;
    while (true) {
        const std::size_t end = path.find('\\', start);
        const std::string_view part = path.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part.empty())
            return std::nullopt;
        parts.push_back(part);
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

std::string FoldKey(const std::vector<std::string_view>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += '\\';
        out += FoldName(parts[i]);
    }
    return out;
}

// Cursor over one line's text for the value syntax.
class LineParser {
  public:
    explicit LineParser(std::string_view text) : text_(text) {}

    bool AtEnd() const { return pos_ >= text_.size(); }
    char Peek() const { return text_[pos_]; }
    void SkipBlanks() {
        while (!AtEnd() && (Peek() == ' ' || Peek() == '\t'))
            ++pos_;
    }
    bool Take(char c) {
        if (AtEnd() || Peek() != c)
            return false;
        ++pos_;
        return true;
    }
    bool TakeWordNoCase(std::string_view word) {
        if (text_.size() - pos_ < word.size())
            return false;
        for (std::size_t i = 0; i < word.size(); ++i) {
            char c = text_[pos_ + i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + 0x20);
            if (c != word[i])
                return false;
        }
        pos_ += word.size();
        return true;
    }
    // A quoted string after its opening quote; error text on failure.
    std::optional<std::string> Quoted(std::string& error) {
        std::string out;
        while (!AtEnd()) {
            const char c = text_[pos_++];
            if (c == '"')
                return out;
            if (c == '\\') {
                if (AtEnd() || (Peek() != '\\' && Peek() != '"')) {
                    error = "a backslash in a string must be written \\\\";
                    return std::nullopt;
                }
                out += text_[pos_++];
            } else {
                out += c;
            }
        }
        error = "unterminated string";
        return std::nullopt;
    }
    std::optional<std::uint32_t> Hex32() {
        std::uint32_t v = 0;
        int digits = 0;
        while (!AtEnd() && digits < 9) {
            const char c = Peek();
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                break;
            v = (v << 4) | static_cast<std::uint32_t>(d);
            ++digits;
            ++pos_;
        }
        if (digits == 0 || digits > 8)
            return std::nullopt;
        return v;
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

} // namespace

std::string FoldName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto b0 = static_cast<unsigned char>(name[i]);
        if (b0 < 0x80) {
            out += static_cast<char>(FoldCodePoint(b0));
            continue;
        }
        // Only two-byte sequences hold letters that fold; everything else is copied.
        if (b0 >= 0xC2 && b0 <= 0xDF && i + 1 < name.size()) {
            const auto b1 = static_cast<unsigned char>(name[i + 1]);
            if ((b1 & 0xC0) == 0x80) {
                const char32_t c = FoldCodePoint(((b0 & 0x1Fu) << 6) | (b1 & 0x3Fu));
                out += static_cast<char>(0xC0 | (c >> 6));
                out += static_cast<char>(0x80 | (c & 0x3F));
                ++i;
                continue;
            }
        }
        out += static_cast<char>(b0);
    }
    return out;
}

std::string_view HiveName(RegistryRoot root) {
    return root == RegistryRoot::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

Document Document::Parse(std::string_view text, std::string_view hive, const std::string& source) {
    Document d;
    d.hive_ = hive;
    d.source_ = source;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
            if (d.lines_.empty())
                d.crlf_ = true;
        }
        d.lines_.emplace_back(line);
        start = end + 1;
    }
    d.Reindex();
    return d;
}

void Document::Reindex() {
    sections_.clear();
    entries_.clear();
    const std::string foldedHive = FoldName(hive_);
    bool header = false;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        std::string_view raw = lines_[i];
        if (i == 0 && raw.starts_with(kBom))
            raw.remove_prefix(kBom.size());
        const std::string_view t = Trim(raw);
        const auto fail = [&](const std::string& reason) {
            throw RegistryError(source_ + ":" + std::to_string(i + 1) + ": " + reason);
        };
        if (t.empty())
            continue;
        if (!header) {
            if (t != kHeader)
                fail("expected \"" + std::string(kHeader) + "\"");
            header = true;
            continue;
        }
        if (t.front() == ';')
            continue;
        if (t.front() == '[') {
            if (t.size() < 2 || t.back() != ']')
                fail("a key line must end with ']'");
            const std::string_view path = t.substr(1, t.size() - 2);
            if (path.starts_with('-'))
                fail("deleting a key is not supported");
            const auto parts = SplitKey(path);
            if (!parts)
                fail("empty key name");
            if (FoldName((*parts)[0]) != foldedHive)
                fail("key outside " + hive_);
            sections_.push_back({i, FoldKey(*parts)});
            continue;
        }
        if (t.front() != '"' && t.front() != '@')
            fail("expected a key in [brackets], a \"name\"=value line or a ; comment");
        if (sections_.empty())
            fail("value outside a key");
        LineParser p(t);
        std::string error;
        std::string name;
        if (p.Take('"')) {
            auto n = p.Quoted(error);
            if (!n)
                fail(error);
            name = std::move(*n);
        } else {
            p.Take('@');
        }
        p.SkipBlanks();
        if (!p.Take('='))
            fail("expected '=' after the value name");
        p.SkipBlanks();
        RegistryValue value;
        if (p.Take('"')) {
            auto s = p.Quoted(error);
            if (!s)
                fail(error);
            value = std::move(*s);
        } else if (p.TakeWordNoCase("dword:")) {
            auto v = p.Hex32();
            if (!v)
                fail("a dword value needs 1 to 8 hexadecimal digits");
            value = *v;
        } else {
            fail("unsupported value type (only \"string\" and dword:)");
        }
        p.SkipBlanks();
        if (!p.AtEnd())
            fail("unexpected text after the value");
        entries_.push_back({i, sections_.size() - 1, FoldName(name), std::move(value)});
    }
}

std::string Document::FullKey(std::string_view key) const {
    while (!key.empty() && key.back() == '\\')
        key.remove_suffix(1);
    return key.empty() ? hive_ : hive_ + "\\" + std::string(key);
}

bool Document::HasKey(std::string_view key) const {
    const std::string full = FoldName(FullKey(key));
    return std::any_of(sections_.begin(), sections_.end(), [&](const Section& s) {
        return s.folded == full || (s.folded.size() > full.size() && s.folded.starts_with(full) &&
                                    s.folded[full.size()] == '\\');
    });
}

std::optional<RegistryValue> Document::Find(std::string_view key, std::string_view name) const {
    const std::string full = FoldName(FullKey(key));
    const std::string folded = FoldName(name);
    // Later lines override earlier ones, as an import of the file would.
    for (auto e = entries_.rbegin(); e != entries_.rend(); ++e)
        if (e->folded == folded && sections_[e->section].folded == full)
            return e->value;
    return std::nullopt;
}

void Document::Set(std::string_view key, std::string_view name, const RegistryValue& value) {
    const std::string full = FullKey(key);
    const auto* text = std::get_if<std::string>(&value);
    if (HasLineBreak(full) || HasLineBreak(name) || (text && HasLineBreak(*text)))
        throw RegistryError(source_ + ": a registry name or value cannot hold a line break");
    if (!SplitKey(full))
        throw RegistryError(source_ + ": empty key name in \"" + full + "\"");
    const std::string foldedKey = FoldName(full);
    const std::string foldedName = FoldName(name);
    const std::string line = ValueLine(name, value);

    if (sections_.empty() && std::all_of(lines_.begin(), lines_.end(), IsBlank))
        lines_ = {std::string(kHeader)};

    for (auto e = entries_.rbegin(); e != entries_.rend(); ++e) {
        if (e->folded == foldedName && sections_[e->section].folded == foldedKey) {
            lines_[e->line] = line;
            Reindex();
            return;
        }
    }
    for (std::size_t s = sections_.size(); s-- > 0;) {
        if (sections_[s].folded != foldedKey)
            continue;
        std::size_t after = sections_[s].line;
        for (const Entry& e : entries_)
            if (e.section == s)
                after = e.line;
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(after + 1), line);
        Reindex();
        return;
    }
    if (!IsBlank(lines_.back()))
        lines_.emplace_back();
    lines_.push_back("[" + full + "]");
    lines_.push_back(line);
    Reindex();
}

void Document::Remove(std::string_view key, std::string_view name) {
    const std::string full = FoldName(FullKey(key));
    const std::string folded = FoldName(name);
    // From the last line up, so that the lines still to remove keep their numbers.
    for (auto e = entries_.rbegin(); e != entries_.rend(); ++e)
        if (e->folded == folded && sections_[e->section].folded == full)
            lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(e->line));
    Reindex();
}

std::string Document::Text() const {
    const std::string_view eol = crlf_ ? "\r\n" : "\n";
    std::string out;
    for (const std::string& line : lines_) {
        out += line;
        out += eol;
    }
    return out;
}

} // namespace vt::regtext
