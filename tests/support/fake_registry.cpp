#include "support/fake_registry.h"

#include "platform/registry_text.h"

namespace vt::test {
namespace {
std::string FoldKey(std::string key) {
    while (!key.empty() && key.back() == '\\')
        key.pop_back();
    return regtext::FoldName(key);
}
} // namespace

bool FakeRegistry::KeyExists(RegistryRoot root, const std::string& key) {
    const std::string folded = FoldKey(key);
    for (const auto& [id, values] : keys_) {
        if (id.first != root)
            continue;
        if (id.second == folded || folded.empty() ||
            (id.second.starts_with(folded) && id.second.size() > folded.size() &&
             id.second[folded.size()] == '\\'))
            return true;
    }
    return false;
}

std::optional<RegistryValue> FakeRegistry::ReadValue(RegistryRoot root, const std::string& key,
                                                     const std::string& name) {
    const auto k = keys_.find({root, FoldKey(key)});
    if (k == keys_.end())
        return std::nullopt;
    const auto v = k->second.find(regtext::FoldName(name));
    if (v == k->second.end())
        return std::nullopt;
    return v->second;
}

void FakeRegistry::WriteValue(RegistryRoot root, const std::string& key, const std::string& name,
                              const RegistryValue& value) {
    ++writes;
    keys_[{root, FoldKey(key)}][regtext::FoldName(name)] = value;
}

void FakeRegistry::DeleteValue(RegistryRoot root, const std::string& key, const std::string& name) {
    const auto k = keys_.find({root, FoldKey(key)});
    if (k != keys_.end())
        k->second.erase(regtext::FoldName(name));
}

} // namespace vt::test
