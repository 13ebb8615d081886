// The event log: line format per kind, paragraphs, the coded-error message box,
// Windows-1251 bytes with CR LF, and the file named after the run's first year.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <set>

#include "platform/paths.h"
#include "startup/cp1251.h"
#include "startup/event_log.h"
#include "startup/installation.h"
#include "startup/settings.h"
#include "support/fake_registry.h"
#include "support/scripted_views.h"
#include "support/temp_folder.h"

namespace vt {
namespace {

// Gives LogEvent a fixed program path: the expected line for code 1 quotes SelfPath word for word,
// while Start, Interrupt and Wait only return fixed values and are not checked here.
class FakeLauncher : public ProcessLauncher {
  public:
    std::string SelfPath() override { return "/opt/suite/Версия/700/upgrade_7_06_h"; }
    long Start(const std::string&, const std::vector<std::string>&, ChildLifetime) override {
        return 0;
    }
    void Interrupt(long, int) override {}
    int Wait(long) override { return 1; }
};

// Builds a time point from local calendar fields through mktime, so the log prints back the same
// fields in any time zone; tm_isdst = -1 lets mktime decide daylight saving itself. For example,
// LocalTime(2024, 3, 5, 14, 7, 9) appears in the log as "05.03.2024 14:07:09".
std::chrono::system_clock::time_point LocalTime(int year, int month, int day, int hour, int minute,
                                                int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// Each test runs against blank global settings and a fixed clock. TearDown undoes SetUp in the
// reverse order and puts the caller's settings back.
class EventLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = vtSetting();
        vtSetting() = TvtSetting{};
        // Year and LogFile are set by hand, so every line goes to "Register 2024.log" whatever the
        // real date is; InfoDir is not created here, so the first LogEvent of a test has to create
        // it.
        vtSetting().Year = 2024;
        vtSetting().Dir.InfoDir = dir / "Версия/700/Info/";
        vtSetting().File.LogFile = vtSetting().Dir.InfoDir + "Register 2024.log";
        Platform fakes = platform();
        fakes.processes = &launcher_;
        // backends_ is optional so the ScopedPlatform can be built once the fake launcher is in
        // place, and destroyed in TearDown before the settings are restored.
        backends_.emplace(fakes);
        views.env.now = LocalTime(2024, 3, 5, 14, 7, 9);
    }
    void TearDown() override {
        // Clears the once-per-run failure report, so the next test's first unwritable line is
        // reported again.
        ResetLogFailureReport();
        backends_.reset();
        vtSetting() = saved_;
    }
    // Returns the file's raw Windows-1251 bytes; callers decode them with Cp1251ToUtf8 before
    // comparing with UTF-8 text.
    std::string Log(const std::string& name = "Register 2024.log") const {
        return dir.Read("Версия/700/Info/" + name);
    }

    test::TempFolder dir;
    test::ScopedViews views;

  private:
    TvtSetting saved_;
    FakeLauncher launcher_;
    std::optional<ScopedPlatform> backends_;
};

// One event and what it must leave behind. messageBox is nullptr when no box may appear.
// detailAfter is EventDetail after the call: codes 9901, 105, 801 and 812 keep the detail, while
// 101 and 104 reset it to 0.
struct LineCase {
    std::int32_t code;
    std::int32_t detail;
    const char* text; // UTF-8 file content expected for the one event
    const char* messageBox = nullptr;
    std::int32_t detailAfter = 0;
};

TEST_F(EventLogTest, LinesByCodeAndKind) {
    const char* kBox = "Произошла ошибка. Код: 101-7\r\rПроверьте по таблице кодов";
    // The cases show the format "dd.mm.yyyy hh:mm:ss: *code text". The code is padded to three
    // digits and the sign kept (-5 gives "-005", 4000 stays four digits). Codes 0 and 4000 start a
    // paragraph with an empty line. Code 101 opens the box "101-7" only when the detail is
    // non-zero.
    const LineCase cases[] = {
        {9, 0, "05.03.2024 14:07:09: *009 Закрытие программы vizevuz 7.06 o\r\n"},
        {113, 0, "05.03.2024 14:07:09: *113 \r\n"},
        {3, 0, "05.03.2024 14:07:09: *003 vizevuz 7.06 o\r\n"},
        {0, 0, "\r\n05.03.2024 14:07:09: *000 \r\n"},
        {4000, 0, "\r\n05.03.2024 14:07:09: *4000 vizevuz 7.06 o\r\n"},
        {1, 0,
         "05.03.2024 14:07:09: *001 Запуск программы: /opt/suite/Версия/700/upgrade_7_06_h\r\n"},
        {9901, 7, "05.03.2024 14:07:09: *9901 -7\r\n", nullptr, 7},
        {101, 7, "05.03.2024 14:07:09: *101  7\r\n", kBox, 0},
        {101, 0, "05.03.2024 14:07:09: *101  0\r\n"},
        {104, 7, "05.03.2024 14:07:09: *104 vizevuz 7.06 o\r\n",
         "Произошла ошибка. Код: 104-7\r\r"
         "Проверьте по таблице кодов"},
        {105, 7, "05.03.2024 14:07:09: *105 vizevuz 7.06 o\r\n", nullptr, 7},
        {801, 3, "05.03.2024 14:07:09: *801 Склад обновлён. № 3\r\n", nullptr, 3},
        {812, 3, "05.03.2024 14:07:09: *812 vizevuz 7.06 o. База извлечена. № 3\r\n", nullptr, 3},
        {499, 0, "05.03.2024 14:07:09: *499 Закрытие программы vizevuz 7.06 o\r\n"},
        {430, 0, "05.03.2024 14:07:09: *430 Создание чистой базы\r\n"},
        {-5, 0, "05.03.2024 14:07:09: *-005 vizevuz 7.06 o\r\n"},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.code);
        // Each case starts from an empty folder and cleared messages, so the log holds only this
        // event's line.
        std::filesystem::remove_all(FsPath(dir.path()));
        std::filesystem::create_directories(FsPath(vtSetting().Dir.InfoDir));
        views.dialogs.messages.clear();
        vtSetting().EventDetail = c.detail;

        LogEvent(c.code);

        EXPECT_EQ(Cp1251ToUtf8(Log()), c.text);
        EXPECT_EQ(views.dialogs.messages, c.messageBox ? std::vector<std::string>{c.messageBox}
                                                       : std::vector<std::string>{});
        EXPECT_EQ(vtSetting().EventDetail, c.detailAfter);
    }
}

// Writing appends to the existing file instead of replacing it; the comparison is on raw bytes, so
// it also checks the Windows-1251 encoding and the CR LF endings.
TEST_F(EventLogTest, AppendsWindows1251LinesWithCrLf) {
    std::filesystem::create_directories(FsPath(vtSetting().Dir.InfoDir));
    dir.Write("Версия/700/Info/Register 2024.log", "earlier line\r\n");
    LogEvent(9);
    // At exactly 00:00:00 the time is left out, so the line starts "06.03.2024: ".
    views.env.now = LocalTime(2024, 3, 6, 0, 0, 0); // first second of the day: no time
    LogEvent(0);
    EXPECT_EQ(Log(), "earlier line\r\n"
                     "05.03.2024 14:07:09: *009 "
                     "\xC7\xE0\xEA\xF0\xFB\xF2\xE8\xE5 \xEF\xF0\xEE\xE3\xF0\xE0\xEC\xEC\xFB "
                     "vizevuz 7.06 o\r\n"
                     "\r\n"
                     "06.03.2024: *000 \r\n");
}

// The log file is chosen from Year, which is set when a run starts. An event at 2025-01-01
// 00:00:00 therefore still goes to the 2024 file, and only a new run switches to "Register
// 2025.log", leaving the old file untouched.
TEST_F(EventLogTest, RunKeepsTheFileOfTheYearItStartedIn) {
    test::FakeRegistry registry;
    test::ScopedRegistry scoped(&registry);
    const char* key = kInstallationKey;
    // DirBase points at the temporary folder, so the info folder derived from the installation is
    // the same one Log reads.
    registry.WriteValue(RegistryRoot::LocalMachine, key, "DirProgram", std::string(dir / "prog"));
    registry.WriteValue(RegistryRoot::LocalMachine, key, "DirBase", std::string(dir.path()));
    registry.WriteValue(RegistryRoot::LocalMachine, key, "typeInstall", std::string("h"));

    // Sets the clock and Year together, then lets f_ReadInstallation rebuild the paths; the 2025
    // file that appears after the second run shows the log file name follows Year.
    const auto startRun = [&](std::chrono::system_clock::time_point now) {
        views.env.now = now;
        vtSetting().Year = LocalYear(now);
        ASSERT_TRUE(f_ReadInstallation("h"));
    };
    startRun(LocalTime(2024, 12, 31, 23, 59, 59));
    LogEvent(0);
    views.env.now = LocalTime(2025, 1, 1, 0, 0, 0);
    LogEvent(9);
    EXPECT_EQ(Cp1251ToUtf8(Log()), "\r\n31.12.2024 23:59:59: *000 \r\n"
                                   "01.01.2025: *009 Закрытие программы vizevuz 7.06 o\r\n");
    EXPECT_FALSE(std::filesystem::exists(FsPath(dir / "Версия/700/Info/Register 2025.log")));

    const std::string lastYear = Log();
    startRun(LocalTime(2025, 1, 1, 0, 0, 5));
    LogEvent(0);
    EXPECT_EQ(Cp1251ToUtf8(Log("Register 2025.log")), "\r\n01.01.2025 00:00:05: *000 \r\n");
    EXPECT_EQ(Log(), lastYear);
}

// A line that cannot be written never ends the caller: the first failure of the
// run is reported once, naming the file and the system's reason, the others are
// not repeated.
TEST_F(EventLogTest, InfoFolderIsCreatedOnlyForTheRunsFirstLine) {
    // The reporter collects failure texts instead of showing them, so the test can count them.
    std::vector<std::string> reports;
    const ScopedLogFailureReporter reporter(
        [&](const std::string& text) { reports.push_back(text); });
    // SetUp never created the info folder, so this first line of the run has to create it, parents
    // included.
    LogEvent(4000); // creates the folder with its parents
    EXPECT_EQ(Cp1251ToUtf8(Log()), "\r\n05.03.2024 14:07:09: *4000 vizevuz 7.06 o\r\n");
    EXPECT_TRUE(reports.empty());

    // With the folder gone, later lines are not written and the folder is not made again. The two
    // failures give a single report, which names LogFile and the system's reason.
    std::filesystem::remove_all(FsPath(dir / "Версия"));
    EXPECT_NO_THROW(LogEvent(3));
    EXPECT_NO_THROW(LogEvent(4));
    EXPECT_EQ(reports,
              std::vector<std::string>{"Журнал событий не записывается: " +
                                       vtSetting().File.LogFile + ": No such file or directory"});
    EXPECT_FALSE(std::filesystem::exists(FsPath(dir / "Версия")));

    // A plain file now sits where the folder should be; LogEvent still returns normally and opens
    // no dialog.
    dir.Write("Версия", "a file where the folder should be");
    EXPECT_NO_THROW(LogEvent(0)); // nothing logged, nothing shown
    EXPECT_TRUE(views.dialogs.messages.empty());
}

// Every event code appears once, and every Kind is one of the six listed values.
TEST(EventTable, CodesAreUniqueAndKindsKnown) {
    std::set<std::int32_t> codes;
    for (const TErrorMessage& row : EventTable()) {
        EXPECT_TRUE(codes.insert(row.Code).second) << "duplicate " << row.Code;
        EXPECT_TRUE(std::set<std::int32_t>({0, 10, 11, 20, 21, 22}).count(row.Kind)) << row.Code;
    }
}

} // namespace
} // namespace vt
