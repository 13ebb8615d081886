#pragma once
// The wizard's start page: what this upgrade brings against what is installed,
// and the version record of every database. The Qt window and the headless run
// both build it here, so they print the same lines.
#include <cstdint>
#include <functional>
#include <string>

#include "wizard/program_files.h"
#include "wizard/wizard_view.h"

namespace vt {

// Values the wizard keeps for the run; the install sequence reads them.
struct WizardValues {
    ProgramVersion Version; // of the running program; all four -1 when unreadable
    std::int32_t InstalledServicePack = 0;
    std::int32_t InstalledBuild = 0;
    bool NewsFlag = false;
};
WizardValues& wizardValues();

enum class StartPageResult {
    Ready,                 // Button1 shown: the install may be offered
    InstallingNotPossible, // own version unreadable, or a downgrade
    InstallDeclined,       // the user refused to go on with an old database server
};

// Exit status of a headless run that stopped on the start page.
int StartPageExitCode(StartPageResult result);

// A database's version record is of a newer release than this program: a
// service pack above its own, or its own with a higher build.
bool IsNewerRecord(std::int32_t servicePack, std::int32_t build, const ProgramVersion& own);

// Reads an executable's version; throws when it cannot be read at all.
using VersionReader = std::function<void(const std::string& path, ProgramVersion& version)>;

// The logic of TFormUpgrade1.FormCreate. Logs event 0 first; the reader is
// GetProgramVersion unless a test replaces it.
StartPageResult StartPageCreate(WizardView& view, const VersionReader& reader = GetProgramVersion);

// One database line: "Base.fdb: " padded to 16 characters, then
// "сборка (7.06.005)". A Version of 0 prints as "0".
std::string DatabaseLine(const std::string& path, std::int32_t version, std::int32_t servicePack,
                         std::int32_t build);

// Headings of the three pages (Panel1), with their three leading blanks.
inline constexpr const char* kStartHeading = "   Модернизация программы \"Велтара\"";
inline constexpr const char* kLicenceHeading = "   Лицензионное соглашение";
inline constexpr const char* kInstallHeading = "   Установка обновлений";
inline constexpr const char* kWizardCaption = "Велтара. Обновление версии 7.06";
inline constexpr const char* kDesignCaption = "Модернизация";

} // namespace vt
