#include "platform/win32/win32_registry.h"

#include <cstring>
#include <vector>

#include "platform/win32/handles.h"
#include "platform/win32/wide_text.h"

namespace vt {
namespace {

using win32::RegKey;

// The suite's keys live in the 32-bit view; a 32-bit program sees it by default,
// but saying so keeps that true whatever the process is built as.
constexpr REGSAM kView = KEY_WOW64_32KEY;

HKEY RootKey(RegistryRoot root) {
    return root == RegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

std::string TrimmedKey(const std::string& key) {
    std::string k = key;
    while (!k.empty() && k.back() == '\\')
        k.pop_back();
    return k;
}

std::string KeyName(RegistryRoot root, const std::string& key) {
    const std::string trimmed = TrimmedKey(key);
    std::string name =
        root == RegistryRoot::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
    return trimmed.empty() ? name : name + "\\" + trimmed;
}

// Where an error happened: the key, and the value when there is one.
struct Place {
    RegistryRoot root;
    const std::string& key;
    const std::string* value = nullptr;

    [[noreturn]] void Fail(const std::string& what) const {
        std::string text = KeyName(root, key);
        if (value)
            text += " value \"" + *value + "\"";
        throw RegistryError(text + ": " + what);
    }
    [[noreturn]] void Fail(const std::string& what, LSTATUS rc) const {
        Fail(what + ": " + win32::SystemErrorText(static_cast<DWORD>(rc)));
    }
    std::wstring Wide(const std::string& text) const {
        try {
            return win32::Utf8ToWide(text);
        } catch (const std::exception& e) {
            Fail(e.what());
        }
    }
};

// The key opened for `access`; empty when it does not exist.
RegKey OpenKey(const Place& at, REGSAM access) {
    HKEY key = nullptr;
    const LSTATUS rc = RegOpenKeyExW(RootKey(at.root), at.Wide(TrimmedKey(at.key)).c_str(), 0,
                                     access | kView, &key);
    if (rc == ERROR_FILE_NOT_FOUND)
        return {};
    if (rc != ERROR_SUCCESS)
        at.Fail("cannot open the key", rc);
    return RegKey(key);
}

RegistryValue Decode(const Place& at, DWORD type, const std::vector<BYTE>& data) {
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
        std::wstring text(data.size() / sizeof(wchar_t), L'\0');
        std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
        // The stored terminator (and anything a careless writer put after it) is not text.
        text.resize(std::wcslen(text.c_str()));
        try {
            return win32::WideToUtf8(text);
        } catch (const std::exception& e) {
            at.Fail(e.what());
        }
    }
    case REG_DWORD: {
        std::uint32_t v = 0;
        if (data.size() != sizeof v)
            at.Fail("a REG_DWORD value of " + std::to_string(data.size()) + " bytes");
        std::memcpy(&v, data.data(), sizeof v);
        return v;
    }
    default:
        at.Fail("unsupported value type " + std::to_string(type) + " (only REG_SZ and REG_DWORD)");
    }
}

class Win32Registry : public Registry {
  public:
    bool KeyExists(RegistryRoot root, const std::string& key) override {
        return static_cast<bool>(OpenKey(Place{root, key}, KEY_QUERY_VALUE));
    }

    std::optional<RegistryValue> ReadValue(RegistryRoot root, const std::string& key,
                                           const std::string& name) override {
        const Place at{root, key, &name};
        const RegKey k = OpenKey(at, KEY_QUERY_VALUE);
        if (!k)
            return std::nullopt;
        const std::wstring wideName = at.Wide(name);
        DWORD type = 0;
        DWORD size = 0;
        LSTATUS rc = RegQueryValueExW(k.get(), wideName.c_str(), nullptr, &type, nullptr, &size);
        std::vector<BYTE> data;
        // Another program may make the value longer between the two calls.
        while (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) {
            data.resize(size);
            rc = RegQueryValueExW(k.get(), wideName.c_str(), nullptr, &type, data.data(), &size);
            if (rc == ERROR_SUCCESS) {
                data.resize(size);
                return Decode(at, type, data);
            }
        }
        if (rc == ERROR_FILE_NOT_FOUND)
            return std::nullopt;
        at.Fail("cannot read the value", rc);
    }

    void WriteValue(RegistryRoot root, const std::string& key, const std::string& name,
                    const RegistryValue& value) override {
        const Place at{root, key, &name};
        HKEY raw = nullptr;
        LSTATUS rc =
            RegCreateKeyExW(RootKey(root), at.Wide(TrimmedKey(key)).c_str(), 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_SET_VALUE | kView, nullptr, &raw, nullptr);
        if (rc != ERROR_SUCCESS)
            at.Fail("cannot create the key", rc);
        const RegKey k(raw);
        const std::wstring wideName = at.Wide(name);
        if (const auto* text = std::get_if<std::string>(&value)) {
            if (text->find('\0') != std::string::npos)
                at.Fail("a string value cannot hold a NUL character");
            const std::wstring wide = at.Wide(*text);
            rc = RegSetValueExW(k.get(), wideName.c_str(), 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(wide.c_str()),
                                static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
        } else {
            const std::uint32_t v = std::get<std::uint32_t>(value);
            rc = RegSetValueExW(k.get(), wideName.c_str(), 0, REG_DWORD,
                                reinterpret_cast<const BYTE*>(&v), sizeof v);
        }
        if (rc != ERROR_SUCCESS)
            at.Fail("cannot write the value", rc);
    }

    void DeleteValue(RegistryRoot root, const std::string& key, const std::string& name) override {
        const Place at{root, key, &name};
        const RegKey k = OpenKey(at, KEY_SET_VALUE);
        if (!k)
            return;
        const LSTATUS rc = RegDeleteValueW(k.get(), at.Wide(name).c_str());
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
            at.Fail("cannot delete the value", rc);
    }
};

} // namespace

std::unique_ptr<Registry> MakeWin32Registry() {
    return std::make_unique<Win32Registry>();
}

} // namespace vt
