#pragma once
// Installation settings: the registry keys of the suite, its folders, the paths of
// every database file, the login lines, and the two registry values in which the
// suite records its installed service pack and build.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vt {

// Registry keys (backslash-separated as on Windows).
inline constexpr const char* kInstallationKey = "SOFTWARE\\Brel\\Велтара\\7.00\\";
inline constexpr const char* kNetworkKey = "SOFTWARE\\Brel\\corvant\\";
inline constexpr const char* kUserVersionKey = "SOFTWARE\\Brel\\Velt700\\";

// All of these use vt::platform().registry. A registry store that cannot be read
// (a malformed registry file) raises RegistryError from f_ReadInstallation,
// f_ReadNetworkValue, ReadInstallProfile and f_WriteRegistryInt.

// Reads the installation key into ProgramDir, DataRoot, VersionDir, InfoDir,
// LocalBaseDir and LogFile (named after vtSetting().Year, which must be set).
// False when the key, a value or a string type is missing, DirProgram or DirBase
// is empty, or typeInstall is neither "dfh" nor the letter.
bool f_ReadInstallation(const std::string& letter);
// True when DataRoot and ProgramDir are existing folders.
bool f_ControlFolders();
// Fills BaseDir, DatabasePaths, the login lines, the orders alias and SettingsIni
// from the profile. On an error logs event 113 and returns false.
bool f_InitPaths();
// BasePath706 and its siblings under the networked installation's key; empty when
// missing; raises RegistryError for a value that is not a string.
std::string f_ReadNetworkValue(const std::string& name);
// A dword under the current user's version key; 0 for whatever keeps it from being read.
std::int32_t f_ReadRegistryInt(const std::string& name);
// Why the installed service pack and build under the current user's version key
// cannot be read: the store does not parse (the file, the line and what is wrong)
// or a value is not a dword; empty when both read (a missing value is 0). The
// downgrade check must never compare against a 0 that stands for an error.
std::string InstalledVersionProblem();
// ServicePack and Build under the current user's version key, together or not at
// all, whatever the registry underneath (one replacement of the registry file on
// Linux, two writes on Windows): both are written and read back; when a write or
// the read-back fails, the values that were there before are put back and those
// that were not are removed. Raises RegistryError naming the system's reason and
// whether the old values are back.
void WriteInstalledVersion(std::int32_t servicePack, std::int32_t build);
// ServicePack and Build under the current user's version key as they are (none:
// the value is not there, or not a dword); raises when the store cannot be read.
using InstalledVersionValues = std::vector<std::pair<std::string, std::optional<std::uint32_t>>>;
InstalledVersionValues ReadInstalledVersionValues();
// Puts ServicePack and Build back as values says (a value that was not there is
// removed) and reads them back; raises RegistryError naming what is not back.
void PutBackInstalledVersionValues(const InstalledVersionValues& values);
// Writes a dword under the current user's version key, creating it; raises on failure.
void f_WriteRegistryInt(const std::string& name, std::int32_t value);
// The orders alias's database path from the server's alias file (aliases.conf, else
// databases.conf, in the ini file's [Server] RazivadeyFirebird folder). When it
// cannot be worked out, problem names what is missing or unreadable (the ini
// file, its line, the folder, the alias file, the alias) and path is empty.
struct ServerOrdersLocation {
    std::string path;
    std::string problem;
};
ServerOrdersLocation LocateServerOrders();
// The path alone: empty when it cannot be worked out.
std::string f_ServerOrdersPath();
// The profile enables the server orders database (ServerOrders with ExtendedModules):
// a path that cannot be worked out is then a database out of reach, never one
// that is not installed.
bool ServerOrdersEnabled();
// Sets ServerOrdersPath() for this run. Returns what must stop the run before any
// change (the server orders database is enabled but its path cannot be worked
// out: which, and what is missing), or empty.
std::string ResolveServerOrdersPath();

// vtSetting().Profile from the machine-wide installation key: EditionNumber and the
// flags (dword values, non-zero = set, missing = 0). False when the key is missing
// or a value is not a dword. --service-mode and --keep-registry are applied by the
// caller afterwards.
bool ReadInstallProfile();

// The database password of account "vt5.<edition>": eight upper-case hex digits.
std::string DatabasePassword(std::int32_t editionNumber);

} // namespace vt
