/*
 * Builds the wizard's start page through a WizardView, so any view that implements it prints the
 * same lines. StartPageCreate resets the shared WizardValues, reads this program's version through
 * the given reader and the installed service pack and build from the registry. It then stops with
 * InstallingNotPossible (version unreadable, or a downgrade), or prints the comparison and one
 * line per readable database version record. Whether the user declined during the database queries
 * decides between Ready and InstallDeclined and whether Button1 is shown. The window's first
 * activation later reads the NewsFlag left in wizardValues().
 */
#include "wizard/start_page.h"

#include <array>
#include <cstdlib>
#include <exception>

#include "migration/dm_service_pack.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "startup/event_log.h"
#include "startup/installation.h"
#include "startup/phase_marks.h"
#include "startup/settings.h"
#include "wizard/news.h"
#include "wizard/rollback.h"

namespace vt {
namespace {

// Characters, not bytes: the padding must look right with any file name.
std::size_t Utf8Length(const std::string& text) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so each character counts
    // once: "Цены.fdb: " is 14 bytes but 10 characters.
    std::size_t count = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            ++count;
    return count;
}

// Decimal with at least `width` digits; the sign stays in front of the zeros.
std::string ZeroFilled(std::int32_t value, std::size_t width) {
    // The magnitude is taken as long long so the lowest int32 value has a positive counterpart; -5
    // with width 3 gives "-005", and 123 with width 2 stays "123".
    std::string digits = std::to_string(std::llabs(static_cast<long long>(value)));
    if (digits.size() < width)
        digits.insert(0, width - digits.size(), '0');
    return value < 0 ? "-" + digits : digits;
}

// Joins the parts with dots, so {7, 6, 5} gives "7.6.5" with no zero padding, unlike DatabaseLine;
// an empty list gives an empty string.
std::string Dotted(std::initializer_list<std::int32_t> parts) {
    std::string text;
    for (auto part : parts) {
        if (!text.empty())
            text += '.';
        text += std::to_string(part);
    }
    return text;
}

void Lines(WizardView& view, std::initializer_list<const char*> lines) {
    for (const char* line : lines)
        view.ZapisMemo1(line);
}

bool ReadOwnVersion(const VersionReader& reader, ProgramVersion& version) {
    try {
        // The reader fills version in place and reports failure only by throwing; only
        // std::exception is caught, so other exceptions leave this function.
        reader(platform().processes->SelfPath(), version);
        return true;
    } catch (const std::exception&) {
        version = ProgramVersion{-1, -1, -1, -1};
        return false;
    }
}

bool IsDowngrade(const ProgramVersion& own, std::int32_t installedServicePack) {
    // A major version below 7 is always refused, and a higher major is never refused here. At 7,
    // only an installed service pack above this program's is refused: with own pack 5, installed 6
    // stops the run, while installed 5 or 4 goes on.
    return own.Major < 7 || (own.Major == 7 && installedServicePack > own.ServicePack);
}

void ComparisonLines(WizardView& view, const WizardValues& v) {
    const auto& own = v.Version;
    // Either installed number below this program's gives the new-build line; otherwise equal
    // service packs choose between two messages. With own 6.005, installed 5.010 or 6.003 shows
    // the new build, 6.005 the reinstall message, and 6.007 the already-installed message.
    if (v.InstalledServicePack < own.ServicePack || v.InstalledBuild < own.Build) {
        view.ZapisMemo1("Новая сборка: \t" + Dotted({own.Major, own.ServicePack, own.Build}));
    } else if (v.InstalledServicePack == own.ServicePack) {
        if (v.InstalledBuild == own.Build)
            Lines(view,
                  {"У Вас установлены последние обновления", "Вы можете установить их еще раз"});
        else
            Lines(view, {"Все новые обновления уже установлены",
                         "Вы можете вернуться к более старой версии"});
    }
    // An installed service pack above this program's with a major version above
    // 7 gets no line.
}

void DatabaseLines(WizardView& view) {
    const auto& db = vtSetting().File.Db;
    // The eight databases are listed in this fixed order; each path is read from the settings at
    // the time of the call.
    const std::array<const std::string*, 8> listed = {&db.Base,     &db.Config,    &db.System,
                                                      &db.Orders,   &db.OrdersTMP, &db.DedudEde,
                                                      &db.Razivade, &db.Price};
    for (const std::string* path : listed) {
        std::int32_t version = 0, servicePack = 0, build = 0;
        bool read = false;
        try {
            read = QueryVersionRecord(*path, version, servicePack, build);
        } catch (const std::exception&) {
            read = false; // an unreadable record is simply not listed
        }
        if (read)
            view.ZapisMemo1(DatabaseLine(*path, version, servicePack, build));
    }
}

} // namespace

WizardValues& wizardValues() {
    // A function-local static: one instance for the process, created on first use; StartPageCreate
    // overwrites it with defaults at each start.
    static WizardValues values;
    return values;
}

bool IsNewerRecord(std::int32_t servicePack, std::int32_t build, const ProgramVersion& own) {
    // Compares service pack first and build only on a tie: with own 6.005, records 7.000 and 6.007
    // are newer, while 6.005 and 5.999 are not.
    return servicePack > own.ServicePack || (servicePack == own.ServicePack && build > own.Build);
}

int StartPageExitCode(StartPageResult result) {
    switch (result) {
    case StartPageResult::Ready:
        return 0;
    case StartPageResult::InstallingNotPossible:
        return 4;
    case StartPageResult::InstallDeclined:
        return 1;
    }
    // Reached only for a value outside the three enumerators, such as an integer cast to the enum;
    // it exits the same way as a declined install.
    return 1;
}

std::string DatabaseLine(const std::string& path, std::int32_t version, std::int32_t servicePack,
                         std::int32_t build) {
    // Pads the "name: " prefix to 16 characters, counted as UTF-8 characters; a prefix of 16 or
    // more gets no padding and is not cut.
    std::string line = FileNameOf(path) + ": ";
    std::size_t length = Utf8Length(line);
    if (length < 16)
        line.append(16 - length, ' ');
    std::string family = std::to_string(version);
    // Trailing zeros are stripped from the version, so 70 and 700 both print as 7 and 105 stays
    // 105; with service pack 6 and build 5 the line ends "сборка (7.06.005)".
    while (family.size() > 1 && family.back() == '0')
        family.pop_back();
    // 0 would lose its only digit; keep it so the line still shows a number.
    return line + "сборка (" + family + "." + ZeroFilled(servicePack, 2) + "." +
           ZeroFilled(build, 3) + ")";
}

StartPageResult StartPageCreate(WizardView& view, const VersionReader& reader) {
    MarkPhase("start page: own version, registry");
    LogEvent(0);
    // Button1 stays hidden until the very end, so both early returns leave the install not
    // offered.
    view.SetButton1Visible(false);
    view.ShowPage(WizardPage::Start);

    WizardValues& v = wizardValues();
    // Reset before anything is read, so no value from an earlier call survives; on the failure
    // path ReadOwnVersion leaves Version at all -1.
    v = WizardValues{};
    if (!ReadOwnVersion(reader, v.Version)) {
        Lines(view, {"Обновление не возможно", "Произошел непредвиденный сбой",
                     "Перезагрузите компьютер"});
        LogEvent(900);
        view.SetProgressBarVisible(false);
        return StartPageResult::InstallingNotPossible;
    }
    const ProgramVersion& own = v.Version;
    v.InstalledServicePack = f_ReadRegistryInt("ServicePack");
    v.InstalledBuild = f_ReadRegistryInt("Build");

    const auto& profile = vtSetting().Profile;
    if (profile.ServiceMode) {
        view.ZapisMemo1(platform().processes->SelfPath() + " (" +
                        Dotted({own.Major, own.Minor, own.ServicePack, own.Build}) + ")");
        view.ZapisMemo1("");
        view.ZapisMemo1("База: " + vtSetting().Dir.BaseDir);
        view.ZapisMemo1("");
    }
    // The major number printed here is the constant 7, not a value read from the registry.
    view.ZapisMemo1("Текущая сборка: \t" + Dotted({7, v.InstalledServicePack, v.InstalledBuild}));

    // A refused downgrade returns before the comparison lines, and the databases are never queried
    // on that path.
    if (IsDowngrade(own, v.InstalledServicePack)) {
        Lines(view, {"Обновление не возможно", "У Вас установлено более новое обновление",
                     "Вы не можете вернуться к старой версии", ""});
        view.ZapisMemo1("Файл содержит следующую сборку: " +
                        Dotted({own.Major, own.ServicePack, own.Build}));
        view.SetProgressBarVisible(false);
        view.SetLabel2Visible(false);
        return StartPageResult::InstallingNotPossible;
    }
    ComparisonLines(view, v);

    view.ZapisMemo1("");
    MarkPhase("start page: databases");
    DatabaseLines(view);

    // The first database query ran the server version check; a No to its
    // question means the install must not be offered in this run.
    const bool declined = InstallDeclined();
    view.ZapisMemo1("");
    if (declined)
        Lines(view, {"Установка обновлений отменена:",
                     "Вы отказались продолжать её на устаревшей версии Firebird"});
    else
        view.ZapisMemo1("Нажмите кн. Далее для продолжения установки");

    view.SetCaption(kWizardCaption);
    // The window's first activation reads this flag to enlarge and blink the news button.
    v.NewsFlag = HasNews(own.ServicePack, own.Build);
    view.SetButton1Visible(!declined);
    // The news button is hidden unless the profile enables extended modules; nothing here shows it
    // again.
    if (!profile.ExtendedModules)
        view.SetButton3Visible(false);
    view.SetRollbackVisible(RollbackOffered());
    environment().Pause(50);
    return declined ? StartPageResult::InstallDeclined : StartPageResult::Ready;
}

} // namespace vt
