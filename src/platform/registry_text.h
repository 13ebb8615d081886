#pragma once
// The text of one registry hive in regedit's export format, kept line by line so
// that a change rewrites only the line it concerns and every other key, value,
// comment and blank line stays as it was. Pure: no files, so that it can be fuzzed.
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Brel\Велтара\7.00]
//   "DirProgram"="/srv/suite/program"
//   "EditionNumber"=dword:0000000c
//
// Strings escape '\' and '"' with a backslash; "@" names the key's default value;
// lines starting with ';' are comments. Key and value names compare
// case-insensitively (Latin and Cyrillic letters).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace vt::regtext {

inline constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";

// Lower-cases ASCII and Cyrillic letters of UTF-8 text; other characters and
// invalid bytes are kept. Two names are the same registry name when their folds
// are equal.
std::string FoldName(std::string_view name);

// "HKEY_LOCAL_MACHINE" or "HKEY_CURRENT_USER".
std::string_view HiveName(RegistryRoot root);

class Document {
  public:
    // Parses a hive's text. `hive` is the only root its keys may name; `source`
    // names the text in errors ("<source>:<line>: <reason>"). Throws RegistryError.
    static Document Parse(std::string_view text, std::string_view hive, const std::string& source);

    // `key` is relative to the hive, backslash-separated; a trailing backslash is
    // ignored. A key exists when a section names it or one of its subkeys.
    bool HasKey(std::string_view key) const;
    std::optional<RegistryValue> Find(std::string_view key, std::string_view name) const;
    // Replaces the value's line in place, or adds it to the key's section, or adds
    // the section at the end. Throws RegistryError for a name or value that the
    // format cannot hold (a line break, an empty key name).
    void Set(std::string_view key, std::string_view name, const RegistryValue& value);
    // Removes every line of the value; the key's section stays. Nothing to do when
    // it is not there.
    void Remove(std::string_view key, std::string_view name);

    std::string Text() const;

  private:
    struct Section {
        std::size_t line;
        std::string folded; // whole path, hive included
    };
    struct Entry {
        std::size_t line;
        std::size_t section; // index into sections_
        std::string folded;  // value name
        RegistryValue value;
    };

    std::string FullKey(std::string_view key) const;
    void Reindex();

    std::string hive_;
    std::string source_;
    std::vector<std::string> lines_; // without line terminators
    bool crlf_ = false;
    std::vector<Section> sections_;
    std::vector<Entry> entries_;
};

} // namespace vt::regtext
