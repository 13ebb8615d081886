#pragma once
// The one settings record of the run. Filled once at start-up, then only read
// (apart from EventDetail and, in the install sequence, ServerOrdersPath).
// Folders end with '/', the Linux form of the suite's trailing backslash.
#include <cstdint>
#include <string>
#include <vector>

namespace vt {

struct InstallProfile {
    std::int32_t EditionNumber = 0;
    bool ServiceMode = false;
    bool KeepRegistry = false;
    bool NoBackup = false; // --no-backup: the administrator keeps backups of their own
    bool NetworkedInstall = false;
    bool ExtendedModules = false;
    bool ServerOrders = false;
};

struct TAlias {
    std::string ServerOrders; // "vtServerOrders_" + EditionNumber
};

struct TVTDir {
    std::string DataRoot;
    std::string VersionDir;
    std::string InfoDir;
    std::string BaseDir;
    std::string ProgramDir;
    std::string LocalBaseDir; // DataRoot + "Velt700/"
};

struct DatabasePaths {
    std::string Base;       // Base/Base.fdb
    std::string Config;     // Base/Config.fdb
    std::string Ruvoda;     // Base/Ruvoda.fdb
    std::string System;     // Base/System.fdb
    std::string Orders;     // Orders/Orders.fdb
    std::string OrdersTMP;  // Orders/TMP/OrdersTMP.fdb
    std::string OrdersTMP2; // Orders/TMP/OrdersTMP2.fdb
    std::string OrdersTMP3; // Orders/TMP/OrdersTMP3.fdb
    std::string Razivade;   // Razivade/Razivade.fdb
    std::string Price;      // Razivade/Price.fdb
    std::string DedudEde;   // DedudEde/DedudEde.fdb
};

struct TVTFile {
    std::string LogFile;
    std::string SettingsIni;
    DatabasePaths Db;
};

struct TvtSetting {
    InstallProfile Profile;
    std::int32_t EventDetail = 0;
    std::string LoginUserLine;     // user_name=vt5.<edition>
    std::string LoginPasswordLine; // password=<8 hex digits>; never printed or logged
    // Both, as the database client takes them.
    std::vector<std::string> Login() const { return {LoginUserLine, LoginPasswordLine}; }
    TAlias Alias;
    TVTDir Dir;
    TVTFile File;
    std::uint16_t Year = 0; // year the run started: names the event log
};

// The run's settings record and the server orders path held beside it.
TvtSetting& vtSetting();
std::string& ServerOrdersPath();

// Program constants.
inline constexpr const char* kProgramTitle = "vizevuz 7.06 o";
inline constexpr const char* kInstallTypeLetter = "h";

} // namespace vt
