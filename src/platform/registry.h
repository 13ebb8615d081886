#pragma once
// The system registry as the suite's installer leaves it: a machine-wide hive and
// the current user's hive, keys holding typed string and 32-bit integer values.
// Key and value names are case-insensitive.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vt {

enum class RegistryRoot { LocalMachine, CurrentUser };

using RegistryValue = std::variant<std::string, std::uint32_t>;

// Raised for a registry store that cannot be read or written: the message names
// the file and, for a malformed file, the line.
class RegistryError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Registry {
  public:
    virtual ~Registry() = default;
    // Key paths use backslashes as on Windows ("SOFTWARE\\Brel\\Velt700"); a
    // trailing backslash is ignored.
    virtual bool KeyExists(RegistryRoot root, const std::string& key) = 0;
    // Empty when the key or the value is missing. Throws RegistryError when the
    // store itself is unreadable.
    virtual std::optional<RegistryValue> ReadValue(RegistryRoot root, const std::string& key,
                                                   const std::string& name) = 0;
    // Creates the key when missing; keeps every other key and value.
    virtual void WriteValue(RegistryRoot root, const std::string& key, const std::string& name,
                            const RegistryValue& value) = 0;
    // Removes one value and keeps the key and everything else; a value or key that
    // is not there is no error. Throws RegistryError.
    virtual void DeleteValue(RegistryRoot root, const std::string& key,
                             const std::string& name) = 0;
    // Several values of one key. A store kept in files writes them in one
    // replacement of its file, so that none is written without the others; the
    // default writes them one after the other.
    using NamedValue = std::pair<std::string, RegistryValue>;
    virtual void WriteValues(RegistryRoot root, const std::string& key,
                             const std::vector<NamedValue>& values) {
        for (const auto& [name, value] : values)
            WriteValue(root, key, name, value);
    }
};

} // namespace vt
