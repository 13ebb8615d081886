#pragma once
// An in-memory registry for tests that do not care about the files behind it:
// same case-insensitive names and typed values as the real one.
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "platform/registry.h"

namespace vt::test {

class FakeRegistry : public Registry {
  public:
    bool KeyExists(RegistryRoot root, const std::string& key) override;
    std::optional<RegistryValue> ReadValue(RegistryRoot root, const std::string& key,
                                           const std::string& name) override;
    void WriteValue(RegistryRoot root, const std::string& key, const std::string& name,
                    const RegistryValue& value) override;
    void DeleteValue(RegistryRoot root, const std::string& key, const std::string& name) override;

    // Number of WriteValue calls, for tests that must prove nothing was written.
    int writes = 0;

  private:
    using KeyId = std::pair<RegistryRoot, std::string>; // folded key path
    std::map<KeyId, std::map<std::string, RegistryValue>> keys_;
};

// Another registry whose changes fail on demand, as a key that the account may not
// write makes them fail. Before each change refuse is asked with the value's name:
// an empty answer lets it through, any other text is raised as RegistryError with
// that text as the system's reason. A write of a name in dropped is taken without
// an error and not kept: what only a read-back finds. Reads pass through; several
// values are written one after the other, as the Windows registry writes them.
class RefusingRegistry : public Registry {
  public:
    explicit RefusingRegistry(Registry& inner) : inner_(inner) {}

    bool KeyExists(RegistryRoot root, const std::string& key) override {
        return inner_.KeyExists(root, key);
    }
    std::optional<RegistryValue> ReadValue(RegistryRoot root, const std::string& key,
                                           const std::string& name) override {
        return inner_.ReadValue(root, key, name);
    }
    void WriteValue(RegistryRoot root, const std::string& key, const std::string& name,
                    const RegistryValue& value) override {
        Change(name);
        if (!dropped.count(name))
            inner_.WriteValue(root, key, name, value);
    }
    void DeleteValue(RegistryRoot root, const std::string& key, const std::string& name) override {
        Change(name);
        inner_.DeleteValue(root, key, name);
    }

    std::function<std::string(const std::string& name)> refuse;
    std::set<std::string> dropped;
    int changes = 0; // changes asked for, refused ones included

  private:
    void Change(const std::string& name) {
        ++changes;
        if (refuse)
            if (const std::string reason = refuse(name); !reason.empty())
                throw RegistryError(name + ": " + reason);
    }

    Registry& inner_;
};

// Installs a registry into vt::platform() for its lifetime.
class ScopedRegistry {
  public:
    explicit ScopedRegistry(Registry* r) : set_(PlatformWith(&Platform::registry, r)) {}

  private:
    ScopedPlatform set_;
};

} // namespace vt::test
