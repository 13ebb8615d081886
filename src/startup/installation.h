#pragma once
// Installation settings: the registry keys of the suite, its folders, the paths of
// every database file, the login lines, and the two registry values in which the
// suite records its installed service pack and build.
#include <cstdint>
#include <string>

namespace vt {

// Registry keys (backslash-separated as on Windows).
inline constexpr const char* kInstallationKey = "SOFTWARE\\Brel\\Велтара\\7.00\\";
inline constexpr const char* kNetworkKey = "SOFTWARE\\Brel\\corvant\\";
inline constexpr const char* kUserVersionKey = "SOFTWARE\\Brel\\Velt700\\";

bool f_ReadInstallation(const std::string& letter);
bool f_ControlFolders();
bool f_InitPaths();
std::string f_ReadNetworkValue(const std::string& name);
std::int32_t f_ReadRegistryInt(const std::string& name);
void f_WriteRegistryInt(const std::string& name, std::int32_t value);
std::string f_ServerOrdersPath();

// InstallProfile from the machine-wide installation key (EditionNumber and flags;
// missing = 0), with the command-line overrides applied by the caller.
bool ReadInstallProfile();

// The database password of account "vt5.<edition>": eight upper-case hex digits.
std::string DatabasePassword(std::int32_t editionNumber);

} // namespace vt
