#pragma once
// An in-memory registry for tests that do not care about the files behind it:
// same case-insensitive names and typed values as the real one.
#include <map>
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

    // Number of WriteValue calls, for tests that must prove nothing was written.
    int writes = 0;

  private:
    using KeyId = std::pair<RegistryRoot, std::string>; // folded key path
    std::map<KeyId, std::map<std::string, RegistryValue>> keys_;
};

// Installs a registry into vt::platform() for its lifetime and restores the previous one.
class ScopedRegistry {
  public:
    explicit ScopedRegistry(Registry* r) : previous_(platform().registry) {
        platform().registry = r;
    }
    ~ScopedRegistry() { platform().registry = previous_; }
    ScopedRegistry(const ScopedRegistry&) = delete;
    ScopedRegistry& operator=(const ScopedRegistry&) = delete;

  private:
    Registry* previous_;
};

} // namespace vt::test
