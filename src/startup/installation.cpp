/*
 * Reads the suite's installation from the registry and derives the run's folders, database paths,
 * login lines and settings file name, all kept in vtSetting(). ReadInstallProfile fills the
 * profile and f_ReadInstallation the folders; f_InitPaths builds on both, so it must run after
 * them. The service pack and build under the current user's key are written as a pair, read back,
 * and put back as they were when anything fails. The server orders path is found through the
 * settings ini file and the database server's alias file.
 */
#include "startup/installation.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/paths.h"
#include "platform/platform.h"
#include "startup/config_text.h"
#include "startup/cp1251.h"
#include "startup/event_log.h"
#include "startup/settings.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
// Machine-wide keys hold the installation and the profile; the current user's key holds the
// installed service pack and build.
constexpr RegistryRoot kMachine = RegistryRoot::LocalMachine;
constexpr RegistryRoot kUser = RegistryRoot::CurrentUser;

// Every registry access in this file goes through here. Without an installed registry it throws
// logic_error, which callers catching std::exception handle like any other failure.
Registry& Reg() {
    if (!platform().registry)
        throw std::logic_error("no registry installed");
    return *platform().registry;
}

// The value when it is a string; empty when it is missing or of another type.
std::optional<std::string> StringValue(const std::string& key, const std::string& name) {
    // A missing value and one of another type both end as nullopt; a store that cannot be read
    // still throws from ReadValue.
    const auto v = Reg().ReadValue(kMachine, key, name);
    if (const auto* s = v ? std::get_if<std::string>(&*v) : nullptr)
        return *s;
    return std::nullopt;
}

// The first of values that does not read back as written, with what is read;
// empty when all do.
std::string ReadBackDifference(Registry& reg, const std::vector<Registry::NamedValue>& values) {
    for (const auto& [name, value] : values) {
        const auto found = reg.ReadValue(kUser, kUserVersionKey, name);
        // Compares the whole variant, so a value that reads back as a string counts as a
        // difference even if its text matches.
        if (found == value)
            continue;
        const auto* number = found ? std::get_if<std::uint32_t>(&*found) : nullptr;
        // Every written value must be a dword for std::get; WriteInstalledVersion passes only
        // dwords. Example: "Build читается как 7 после записи 8".
        return name + " читается как " +
               (number  ? std::to_string(*number)
                : found ? "строка"
                        : "отсутствующее значение") +
               " после записи " + std::to_string(std::get<std::uint32_t>(value));
    }
    return {};
}

// Puts each value that changed back as it was (removes it when it was not
// there). Tries every one; the reasons of those that failed, empty when all are
// back.
std::string
PutBack(Registry& reg,
        const std::vector<std::pair<std::string, std::optional<RegistryValue>>>& before) {
    std::string failures;
    for (const auto& [name, value] : before) {
        try {
            // Reads first, so a value that is already as it was is not rewritten. A nullopt in
            // before means the value was absent and is deleted.
            if (reg.ReadValue(kUser, kUserVersionKey, name) == value)
                continue;
            if (value)
                reg.WriteValue(kUser, kUserVersionKey, name, *value);
            else
                reg.DeleteValue(kUser, kUserVersionKey, name);
        } catch (const std::exception& e) {
            // Failures are joined with "; " and the loop goes on, so one failing value does not
            // keep the others from being put back.
            failures += (failures.empty() ? "" : "; ") + std::string(e.what());
        }
    }
    return failures;
}

std::string WithSeparator(std::string folder) {
    // Adds the separator only when it is missing: with '/', both "/opt/vt" and "/opt/vt/" give
    // "/opt/vt/".
    if (folder.empty() || folder.back() != kFolderSeparator)
        folder += kFolderSeparator;
    return folder;
}

// parent + each name + the separator: a folder.
std::string Folder(const std::string& parent, std::initializer_list<const char*> names,
                   char separator = kFolderSeparator) {
    // Example: Folder("/d/", {"Info"}) gives "/d/Info/"; with no names, parent comes back
    // unchanged.
    std::string folder = parent;
    for (const char* name : names)
        folder += std::string(name) + separator;
    return folder;
}

std::size_t CharacterCount(const std::string& utf8) {
    std::size_t n = 0;
    // Counts characters by skipping UTF-8 continuation bytes (10xxxxxx), so a Cyrillic letter,
    // which is two bytes, counts as one.
    for (char c : utf8)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// "dfh" installs everything; a one-letter type installs that program only.
bool InstallTypeAccepted(const std::string& type, const std::string& letter) {
    if (type == "dfh")
        return true;
    if (CharacterCount(type) != 1)
        return false;
    // An empty letter accepts any one-character type; a one-character type with a different letter
    // is refused.
    return letter.empty() || type == letter;
}

std::string SettingsIniPath(const std::string& programDir, const InstallProfile& p) {
    // In service mode each edition has its own file: edition 5 gives "vt_5.ini". programDir must
    // already end with the separator.
    return programDir + (p.ServiceMode ? "vt_" + std::to_string(p.EditionNumber) + ".ini"
                                       : std::string("vt.ini"));
}

std::string OrdersAlias(std::int32_t edition) {
    return "vtServerOrders_" + std::to_string(edition);
}

// The file's bytes; nothing when it does not exist. Throws when it exists but
// cannot be read, once the file is closed again.
std::optional<std::string> ReadFileIfExists(const std::string& path) {
    std::error_code ec;
    // The error_code overload does not throw, so a failing existence check counts as a missing
    // file.
    if (!fs::exists(FsPath(path), ec))
        return std::nullopt;
    std::string bytes;
    bool ok = false;
    try {
        std::ifstream in(FsPath(path), std::ios::binary);
        if (in) {
            bytes.assign(std::istreambuf_iterator<char>(in), {});
            ok = !in.bad();
        }
    } catch (const std::exception&) {
        // A read error surfaces as an exception from the stream buffer; the file
        // is closed by then and the error reported below with the file's name.
    }
    // ok is set only when the stream opened and the read did not set badbit, so an existing file
    // that will not open also throws here.
    if (!ok)
        throw std::runtime_error("Не удалось прочитать файл " + path);
    return bytes;
}

} // namespace

bool f_ReadInstallation(const std::string& letter) {
    Registry& reg = Reg();
    if (!reg.KeyExists(kMachine, kInstallationKey))
        return false;
    const auto program = StringValue(kInstallationKey, "DirProgram");
    const auto base = StringValue(kInstallationKey, "DirBase");
    const auto type = StringValue(kInstallationKey, "typeInstall");
    // Values stored with another type count as missing; empty folders would turn
    // into the file-system root, so they fail the check as well.
    if (!program || !base || !type || program->empty() || base->empty())
        return false;
    if (!InstallTypeAccepted(*type, letter))
        return false;

    // vtSetting() is touched only after every check passes, so a false return leaves the earlier
    // folders as they were.
    TvtSetting& s = vtSetting();
    s.Dir.ProgramDir = WithSeparator(*program);
    s.Dir.DataRoot = WithSeparator(*base);
    s.Dir.VersionDir = Folder(s.Dir.DataRoot, {"Версия", "700"});
    s.Dir.InfoDir = Folder(s.Dir.VersionDir, {"Info"});
    s.Dir.LocalBaseDir = Folder(s.Dir.DataRoot, {"Velt700"});
    // The log name depends on Year, which is read here, not set.
    s.File.LogFile = s.Dir.InfoDir + "Register " + std::to_string(s.Year) + ".log";
    return true;
}

bool f_ControlFolders() {
    const TvtSetting& s = vtSetting();
    std::error_code ec;
    // Both checks share ec; with an error code, is_directory returns false on any error, so an
    // unreachable folder counts as absent.
    return fs::is_directory(FsPath(s.Dir.DataRoot), ec) &&
           fs::is_directory(FsPath(s.Dir.ProgramDir), ec);
}

bool f_InitPaths() {
    TvtSetting& s = vtSetting();
    try {
        const InstallProfile& p = s.Profile;
        // A networked base folder is used exactly as the installer stored it.
        s.Dir.BaseDir = p.NetworkedInstall ? f_ReadNetworkValue("BasePath706") : s.Dir.LocalBaseDir;
        // The separator comes from BaseDir itself, not from kFolderSeparator, and every database
        // folder below uses it.
        const char sep = DatabaseSeparator(s.Dir.BaseDir);
        const std::string base = Folder(s.Dir.BaseDir, {"Base"}, sep);
        const std::string orders = Folder(s.Dir.BaseDir, {"Orders"}, sep);
        const std::string tmp = Folder(orders, {"TMP"}, sep);
        DatabasePaths& db = s.File.Db;
        // The database files lie in four subfolders of BaseDir: Base, Orders (with TMP inside it),
        // Razivade and DedudEde.
        db.Base = base + "Base.fdb";
        db.Config = base + "Config.fdb";
        db.Ruvoda = base + "Ruvoda.fdb";
        db.System = base + "System.fdb";
        db.Orders = orders + "Orders.fdb";
        db.OrdersTMP = tmp + "OrdersTMP.fdb";
        db.OrdersTMP2 = tmp + "OrdersTMP2.fdb";
        db.OrdersTMP3 = tmp + "OrdersTMP3.fdb";
        db.Razivade = Folder(s.Dir.BaseDir, {"Razivade"}, sep) + "Razivade.fdb";
        db.Price = Folder(s.Dir.BaseDir, {"Razivade"}, sep) + "Price.fdb";
        db.DedudEde = Folder(s.Dir.BaseDir, {"DedudEde"}, sep) + "DedudEde.fdb";

        const std::string edition = std::to_string(p.EditionNumber);
        // Edition 5 gives "user_name=vt5.5", and the password below is the one for that same
        // account.
        s.LoginUserLine = "user_name=vt5." + edition;
        s.LoginPasswordLine = "password=" + DatabasePassword(p.EditionNumber);
        s.Alias.ServerOrders = OrdersAlias(p.EditionNumber);
        s.File.SettingsIni = SettingsIniPath(s.Dir.ProgramDir, p);
        return true;
    } catch (const std::exception&) {
        LogEvent(113);
        return false;
    }
}

std::string f_ReadNetworkValue(const std::string& name) {
    Registry& reg = Reg();
    // A missing key and a missing value both give an empty string; only a value of another type
    // throws.
    if (!reg.KeyExists(kMachine, kNetworkKey))
        return {};
    const auto v = reg.ReadValue(kMachine, kNetworkKey, name);
    if (!v)
        return {};
    if (const auto* s = std::get_if<std::string>(&*v))
        return *s;
    throw RegistryError(std::string("Значение ") + name + " раздела " + kNetworkKey +
                        " не является строкой");
}

std::int32_t f_ReadRegistryInt(const std::string& name) {
    try {
        const auto v = Reg().ReadValue(kUser, kUserVersionKey, name);
        if (const auto* d = v ? std::get_if<std::uint32_t>(&*v) : nullptr)
            return static_cast<std::int32_t>(*d);
    } catch (const std::exception&) {
        // Whatever keeps the value from being read yields 0.
    }
    return 0;
}

std::string InstalledVersionProblem() {
    try {
        for (const char* name : {"ServicePack", "Build"}) {
            const auto v = Reg().ReadValue(kUser, kUserVersionKey, name);
            // Stops at the first of the two names that is not a dword; a missing value passes.
            if (v && !std::holds_alternative<std::uint32_t>(*v))
                return std::string("Значение ") + name + " раздела HKEY_CURRENT_USER\\" +
                       kUserVersionKey + " не является числом (dword)";
        }
    } catch (const std::exception& e) {
        // A store that does not parse reports its own reason text, which becomes the problem.
        return e.what();
    }
    return {};
}

void WriteInstalledVersion(std::int32_t servicePack, std::int32_t build) {
    Registry& reg = Reg();
    const std::vector<Registry::NamedValue> values = {
        {"ServicePack", static_cast<std::uint32_t>(servicePack)},
        {"Build", static_cast<std::uint32_t>(build)}};
    // What was there, to put back: an unreadable store raises before any change.
    std::vector<std::pair<std::string, std::optional<RegistryValue>>> before;
    for (const auto& [name, value] : values)
        before.emplace_back(name, reg.ReadValue(kUser, kUserVersionKey, name));
    std::string failure;
    try {
        // A write that returns normally is still read back; any difference counts as a failure and
        // leads to the put-back.
        reg.WriteValues(kUser, kUserVersionKey, values);
        failure = ReadBackDifference(reg, values);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (failure.empty())
        return;
    // The put-back's own failures go into the message, so the caller learns whether the old pair
    // is back in the registry.
    const std::string restore = PutBack(reg, before);
    throw RegistryError("ServicePack и Build не записаны в реестр: " + failure +
                        (restore.empty() ? ". Прежние значения восстановлены"
                                         : ". Прежние значения не восстановлены: " + restore));
}

InstalledVersionValues ReadInstalledVersionValues() {
    InstalledVersionValues values;
    // ServicePack always comes first and Build second, so two results compare element by element,
    // which PutBackInstalledVersionValues relies on.
    for (const char* name : {"ServicePack", "Build"}) {
        const auto v = Reg().ReadValue(kUser, kUserVersionKey, name);
        const auto* number = v ? std::get_if<std::uint32_t>(&*v) : nullptr;
        values.emplace_back(name, number ? std::optional<std::uint32_t>(*number) : std::nullopt);
    }
    return values;
}

void PutBackInstalledVersionValues(const InstalledVersionValues& values) {
    Registry& reg = Reg();
    std::vector<std::pair<std::string, std::optional<RegistryValue>>> wanted;
    for (const auto& [name, value] : values)
        wanted.emplace_back(name, value ? std::optional<RegistryValue>(*value) : std::nullopt);
    std::string failure = PutBack(reg, wanted);
    // Even when PutBack reports no failure, the pair is read again, and any difference from values
    // is still an error.
    if (failure.empty() && ReadInstalledVersionValues() != values)
        failure = "значения читаются не такими, как записаны";
    if (!failure.empty())
        throw RegistryError("ServicePack и Build не возвращены в реестре: " + failure);
}

void f_WriteRegistryInt(const std::string& name, std::int32_t value) {
    // A negative value is stored as its two's-complement dword: -1 becomes 0xFFFFFFFF, which
    // f_ReadRegistryInt reads back as -1.
    Reg().WriteValue(kUser, kUserVersionKey, name, static_cast<std::uint32_t>(value));
}

ServerOrdersLocation LocateServerOrders() {
    const TvtSetting& s = vtSetting();
    // Each step returns at its first problem with an empty path, so problem names only the first
    // thing that is missing.
    const std::string iniPath = SettingsIniPath(s.Dir.ProgramDir, s.Profile);
    std::optional<std::string> ini;
    try {
        ini = ReadFileIfExists(iniPath);
    } catch (const std::exception& e) {
        return {{}, e.what()};
    }
    if (!ini)
        return {{}, "нет файла настроек " + iniPath};
    // The ini file and the alias file are read as Windows-1251 and converted to UTF-8 before their
    // text is used as a path.
    const std::string folder = Cp1251ToUtf8(IniValue(*ini, "Server", "RazivadeyFirebird"));
    if (folder.empty())
        return {{},
                "в файле настроек " + iniPath + " нет строки RazivadeyFirebird в разделе [Server]"};
    std::error_code ec;
    if (!fs::is_directory(FsPath(folder), ec))
        return {{}, "нет папки сервера " + folder + " (RazivadeyFirebird в " + iniPath + ")"};
    // Firebird 3 and later call the alias file databases.conf.
    std::string aliasFile = WithSeparator(folder) + "aliases.conf";
    std::optional<std::string> aliases;
    try {
        aliases = ReadFileIfExists(aliasFile);
        // databases.conf is tried only when aliases.conf does not exist, not when aliases.conf
        // exists without the alias.
        if (!aliases) {
            aliasFile = WithSeparator(folder) + "databases.conf";
            aliases = ReadFileIfExists(aliasFile);
        }
    } catch (const std::exception& e) {
        return {{}, e.what()};
    }
    if (!aliases)
        return {{},
                "в папке сервера " + folder +
                    " нет файла псевдонимов aliases.conf или databases.conf"};
    const std::string alias = OrdersAlias(s.Profile.EditionNumber);
    std::string path = AliasPath(Cp1251ToUtf8(*aliases), alias);
    if (path.empty())
        return {{}, "в файле псевдонимов " + aliasFile + " нет псевдонима " + alias};
    return {std::move(path), {}};
}

std::string f_ServerOrdersPath() {
    return LocateServerOrders().path;
}

bool ServerOrdersEnabled() {
    const InstallProfile& p = vtSetting().Profile;
    return p.ServerOrders && p.ExtendedModules;
}

std::string ResolveServerOrdersPath() {
    const ServerOrdersLocation location = LocateServerOrders();
    // The path is stored even when it is empty or the database is disabled. Only an enabled
    // database whose path cannot be found yields a stopping reason.
    ServerOrdersPath() = location.path;
    if (!ServerOrdersEnabled() || location.problem.empty())
        return {};
    return "база данных серверных заказов включена в установке, но её путь не найден: " +
           location.problem;
}

bool ReadInstallProfile() {
    Registry& reg = Reg();
    if (!reg.KeyExists(kMachine, kInstallationKey))
        return false;
    bool typesOk = true;
    // A value that is not a dword clears typesOk and counts as 0, but reading goes on. The profile
    // is stored even when false is returned.
    const auto dword = [&](const char* name) -> std::uint32_t {
        const auto v = reg.ReadValue(kMachine, kInstallationKey, name);
        if (!v)
            return 0;
        if (const auto* d = std::get_if<std::uint32_t>(&*v))
            return *d;
        typesOk = false;
        return 0;
    };
    // Member pointers let one loop set each flag from the value of the same name; any non-zero
    // dword sets it.
    static constexpr std::pair<const char*, bool InstallProfile::*> kFlags[] = {
        {"ServiceMode", &InstallProfile::ServiceMode},
        {"KeepRegistry", &InstallProfile::KeepRegistry},
        {"NetworkedInstall", &InstallProfile::NetworkedInstall},
        {"ExtendedModules", &InstallProfile::ExtendedModules},
        {"ServerOrders", &InstallProfile::ServerOrders},
    };
    InstallProfile p;
    p.EditionNumber = static_cast<std::int32_t>(dword("EditionNumber"));
    for (const auto& [name, flag] : kFlags)
        p.*flag = dword(name) != 0;
    vtSetting().Profile = p;
    return typesOk;
}

// The password of the database account "vt5.<edition>": the 32-bit FNV-1a hash
// (offset basis 0x811C9DC5, prime 0x01000193) of the ASCII text
// "Velt700/vt5.<edition in decimal>", written as eight upper-case hexadecimal
// digits. The installer creates the account with the same function; the value is
// only ever placed in the connection's parameter block, never printed or logged.
std::string DatabasePassword(std::int32_t editionNumber) {
    const std::string seed = "Velt700/vt5." + std::to_string(editionNumber);
    std::uint32_t hash = 0x811C9DC5u;
    for (unsigned char c : seed) {
        hash ^= c;
        hash *= 0x01000193u;
    }
    char digits[9];
    // The buffer holds eight hex digits plus the terminator; %08X pads with leading zeros, so the
    // result is always eight characters.
    std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(hash));
    return digits;
}

} // namespace vt
