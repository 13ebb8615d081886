// fbclient.dll, loaded at run time: first from the program's own folder, then from
// the Firebird installation that the registry records, then from the system's
// search path. The first that loads and offers the client's entry wins.
#include <optional>
#include <string>
#include <vector>

#include "platform/firebird_client.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/win32_api.h"

namespace vt {
namespace {

constexpr const wchar_t* kLibrary = L"fbclient.dll";
using MasterEntry = void* (*)();

std::wstring OwnFolder() {
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// The root folder of the default Firebird instance, as its installer records it.
std::optional<std::wstring> RegisteredFirebirdRoot() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Firebird Project\\Firebird Server\\Instances",
                      0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
        return std::nullopt;
    std::wstring value(1024, L'\0');
    DWORD size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    DWORD type = 0;
    const LONG rc = RegQueryValueExW(key, L"DefaultInstance", nullptr, &type,
                                     reinterpret_cast<BYTE*>(value.data()), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::nullopt;
    value.resize(size / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0')
        value.pop_back();
    if (value.empty())
        return std::nullopt;
    if (value.back() != L'\\')
        value += L'\\';
    return value;
}

// Tries one place; on failure adds a line saying why to the report.
void* TryLoad(const std::wstring& path, bool searchPath, std::string& report) {
    HMODULE module = searchPath
                         ? LoadLibraryW(path.c_str())
                         : LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    const std::string where = searchPath ? "системный путь поиска" : win32::WideToUtf8Lenient(path);
    if (!module) {
        report += "\r" + where + ": " + win32::SystemErrorText(GetLastError());
        return nullptr;
    }
    auto entry = reinterpret_cast<MasterEntry>(
        reinterpret_cast<void*>(GetProcAddress(module, "fb_get_master_interface")));
    void* master = entry ? entry() : nullptr;
    if (!master) {
        report += "\r" + where + ": нет fb_get_master_interface";
        FreeLibrary(module);
    }
    return master; // a loaded client stays loaded for the run
}

FirebirdClient Load() {
    std::string report;
    std::vector<std::wstring> places = {OwnFolder() + kLibrary};
    if (const auto root = RegisteredFirebirdRoot()) {
        places.push_back(*root + kLibrary);
        places.push_back(*root + L"bin\\" + kLibrary);
    }
    for (const std::wstring& place : places)
        if (void* master = TryLoad(place, false, report))
            return {master, {}};
    if (void* master = TryLoad(kLibrary, true, report))
        return {master, {}};
    return {nullptr, "fbclient.dll не загружается. Искали:" + report};
}

} // namespace

ClientProcess OwnClientProcess() {
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n < path.size() ? n : 0);
    return {win32::WideToUtf8Lenient(path), static_cast<int>(GetCurrentProcessId())};
}

const FirebirdClient& LoadFirebirdClient() {
    static const FirebirdClient client = Load();
    return client;
}

} // namespace vt
