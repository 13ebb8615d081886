// The Windows program (build-windows/upgrade_7_06_h.exe) run under Wine as a
// workstation runs it: the installation's keys in the Windows registry, program
// and data folders under a Cyrillic path, headless. ./scripts/test builds it and
// gives the Wine prefix (scripts/services/wine); without them these tests skip.
#include <cstdlib>
#include <optional>

#include <nlohmann/json.hpp>

#include "e2e/e2e_windows_support.h"
#include "migration/database_backup.h"
#include "migration/kept_runs.h"
#include "startup/cp1251.h"
#include "startup/installation.h"
#include "support/test_server.h"

namespace vt::test {
namespace {

TEST_P(E2eWindows, VersionAndHelpPrintInTheCallersOutput) {
    const ProgramResult version = Run({"--version"}, false);
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, "upgrade_7_06_h 7.0.6.5\n");

    const ProgramResult help = Run({"--help"}, false);
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(Contains(help.out, "5 the databases are in use elsewhere")) << help.out;
    EXPECT_TRUE(Contains(help.out, "HKEY_LOCAL_MACHINE")) << help.out;

    const ProgramResult unknown = Run({"--colour"}, false);
    EXPECT_EQ(unknown.status, 2);
    EXPECT_TRUE(Contains(unknown.err, "unknown option --colour")) << unknown.err;
}

// Without fbclient.dll no database can open: the start-up refuses with a message
// that names the library and where it was looked for, after relocating into the
// version folder and writing the event log there.
TEST_P(E2eWindows, WithoutTheClientLibraryTheStartUpRefusesAndSaysWhy) {
    SampleFolder folder("e2e-windows-no-client");
    SampleOptions options;
    options.serverOrders = false;
    const auto inst = BuildSampleInstallation(folder.path() / "Велтара", options);
    Register(inst);

    // A Firebird installation recorded in the registry, whose folder has no client.
    const fs::path firebird = inst.root / "Firebird";
    fs::create_directories(firebird);
    Regedit("Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Firebird Project\\Firebird Server\\Instances]\r\n"
            "\"DefaultInstance\"=" +
                RegText(WindowsPath(firebird) + "\\") + "\r\n",
            inst.root);

    const ProgramResult run = Run({"--status"}, false, inst.root);
    RunTool({"wine", "reg", "delete", "HKLM\\SOFTWARE\\Firebird Project", "/f"});
    EXPECT_EQ(run.status, 3) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, WindowsPath(firebird / "fbclient.dll") + ": "))
        << "then the registered installation: " << run.err;
    EXPECT_TRUE(Contains(run.err, "Не найдена клиентская библиотека Firebird\n"
                                  "fbclient.dll не загружается. Искали:\n"))
        << run.err;
    EXPECT_TRUE(Contains(run.err, WindowsPath(inst.infoDir.parent_path() / "fbclient.dll") + ": "))
        << "its own folder first: " << run.err;
    EXPECT_TRUE(fs::exists(inst.infoDir.parent_path() / "upgrade_7_06_h.exe"))
        << "relocated into the version folder";

    // The log: Windows-1251, CR LF, the reason with the folder it looked in.
    const std::string log = LogOf(inst);
    EXPECT_TRUE(Contains(log, Utf8ToCp1251("*433 База не открылась: fbclient.dll не загружается. "
                                           "Искали: ") +
                                  Utf8ToCp1251(WindowsPath(inst.infoDir.parent_path()))))
        << Cp1251ToUtf8(log);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
}

// The ways the README tells an administrator to wait for the windowed program from
// a command prompt and get its exit code: a batch file (cmd.exe waits for every
// program there) with the output in files, then %ERRORLEVEL%; and, typed, `start
// "" /wait`, whose exit code `cmd /c` hands on (PowerShell's $LASTEXITCODE). Run
// from outside the version folder, the program hands over to its relocated copy,
// whose lines and exit code must arrive. (Wine's cmd waits for a windowed program
// in any case; that Windows' does not at its prompt, only reading can show.)
TEST_P(E2eWindows, TheCommandPromptWaitsForTheProgramAndGetsItsExitCode) {
    SampleFolder folder("e2e-windows-cmd");
    SampleOptions options;
    options.serverOrders = false;
    const auto inst = BuildSampleInstallation(folder.path() / "Велтара", options);
    Register(inst);
    // A batch file is read in the console's OEM code page: its text stays ASCII.
    const fs::path share = folder.path() / "share";
    const fs::path program = share / "upgrade_7_06_h.exe";
    fs::create_directories(share);
    fs::copy_file(rig_->program, program);
    const std::vector<std::string> env = ProgramEnvironment(false);

    struct Case {
        const char* arguments;
        int code;
        const char* file; // where its line goes: upgrade.out or upgrade.err
        const char* line;
    };
    const Case cases[] = {
        {"--version", 0, "upgrade.out", "upgrade_7_06_h 7.0.6.5\n"},
        {"--colour", 2, "upgrade.err", "unknown option --colour"},
        // Relocated into the version folder: the copy finds no client library.
        {"--status", 3, "upgrade.err", "Не найдена клиентская библиотека Firebird"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const std::string call = "\"" + WindowsPath(program) + "\" " + c.arguments;
        const fs::path batch = share / "upgrade.cmd";
        std::ofstream(batch, std::ios::binary) << "@echo off\r\n"
                                               << call << " > upgrade.out 2> upgrade.err\r\n"
                                               << "echo exit code %ERRORLEVEL%\r\n";
        ProgramResult r = RunIn(share, {"wine", "cmd", "/c", WindowsPath(batch)}, env);
        EXPECT_TRUE(Contains(r.out, "exit code " + std::to_string(c.code) + "\r\n"))
            << r.out << r.err;
        EXPECT_TRUE(Contains(ReadBytes(share / c.file), c.line))
            << ReadBytes(share / "upgrade.out") << ReadBytes(share / "upgrade.err");

        r = RunIn(share, {"wine", "cmd", "/c", "start \"\" /wait " + call}, env);
        EXPECT_EQ(r.status, c.code) << r.out << r.err;
    }
}

// A program of the suite open on the workstation: its window (here one of a
// helper program with the main program's class and caption) makes the start-up
// refuse with its message and event.
TEST_P(E2eWindows, ARunningSuiteProgramMakesTheStartUpRefuse) {
    SampleFolder folder("e2e-windows-guard");
    SampleOptions options;
    options.serverOrders = false;
    const auto inst = BuildSampleInstallation(folder.path() / "Велтара", options);
    Register(inst);
    const fs::path helper = fs::path(rig_->program).parent_path() / "tests/vt_win32_window.exe";
    std::vector<std::string> env = WineEnvironment();
    env.insert(env.end(), locale_.begin(), locale_.end());
    ProgramProcess suite({"/usr/bin/env", "wine", helper.string(), "TFormVT", "Велтара 7.00"}, env);
    ASSERT_TRUE(suite.ReadUntil([](const std::string& line) { return line.rfind("ready", 0) == 0; },
                                std::chrono::seconds(60)))
        << suite.out << suite.err;

    const ProgramResult run = Run({"--status"}, false, inst.root);
    suite.Kill();
    EXPECT_EQ(run.status, 3) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, "Закройте программу: 'ВЕЛТАРА'")) << run.err;
    EXPECT_TRUE(Contains(LogOf(inst), "*011 ")) << Cp1251ToUtf8(LogOf(inst));
}

// The whole upgrade of a networked installation by the Windows program, over the
// private server (a Linux server: its folder uses "/"), through the test-only
// client bridge; then its rollback.
TEST_P(E2eWindows, ANetworkedInstallationIsUpgradedByTheWindowsProgram) {
    const auto server = PrivateServer();
    if (!server || rig_->bridge.empty())
        GTEST_SKIP() << "no Firebird server or client bridge";
    SampleFolder folder("e2e-windows-networked");
    const auto inst = BuildNetworked(folder, *server);

    // The plan as one JSON document from the Windows build: every database that is
    // there has its statements.
    const ProgramResult plan = Run({"--plan", "--json"}, true, inst.root);
    ASSERT_EQ(plan.status, 0) << plan.out << plan.err;
    const auto doc = nlohmann::json::parse(plan.out);
    for (const auto& db : doc["databases"]) {
        if (db["present"]) {
            EXPECT_FALSE(db["statements"].empty()) << db["path"];
        }
    }

    const std::map<std::string, std::string> recordsBefore = VersionRecords(inst);
    const std::map<std::string, std::string> filesBefore = ProgramFiles(inst);
    const std::string servicePackBefore = RegQuery("HKCU\\Software\\Brel\\Velt700", "ServicePack");
    const std::string buildBefore = RegQuery("HKCU\\Software\\Brel\\Velt700", "Build");

    const ProgramResult run = Run({"--unattended", "--accept-license"}, true, inst.root);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, "Обновление версии 7.00 успешно завершено\n")) << run.out;
    EXPECT_EQ(PackLines(run.out).size(), 11u) << run.out;
    const ProgramResult verify = Run({"--verify"}, true, inst.root);
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    EXPECT_TRUE(Contains(verify.out, "различий нет\n")) << verify.out;

    auto expected = UpgradedRecords();
    expected.erase("ServerOrders.fdb");
    EXPECT_EQ(VersionRecords(inst), expected);
    // The databases' backups came over the network into the installation's
    // (Cyrillic) backup folder, one each, at the service pack they had, each
    // named after its file and a mark of its server and path.
    // Beside them, the run's record of what was there before.
    std::vector<std::string> backups;
    std::vector<fs::path> records;
    for (const auto& entry : fs::directory_iterator(inst.dataRoot / "Резервные копии")) {
        if (entry.path().extension() == ".fbk")
            backups.push_back(entry.path().filename().string());
        else if (entry.path().extension() == ".json")
            records.push_back(entry.path());
    }
    EXPECT_EQ(backups.size(), expected.size());
    ASSERT_EQ(records.size(), 1u);
    const KeptRun record = ParseKeptRun(ReadBytes(records[0]));
    EXPECT_TRUE(record.complete);
    EXPECT_EQ(record.outcome, "done");
    EXPECT_EQ(record.databases.size(), expected.size());
    for (const KeptDatabase& db : record.databases) {
        EXPECT_EQ(db.servicePack, 0) << db.database;
        ASSERT_TRUE(db.backup) << db.database;
        EXPECT_EQ(db.backup->checksum.rfind("crc32:", 0), 0u) << db.database;
    }
    EXPECT_FALSE(record.programFiles.empty());
    for (const auto& [file, record] : expected) {
        const std::string stem = fs::path(file).stem().string();
        const std::regex ours(stem + "_[0-9a-f]{8}_sp0_\\d{8}-\\d{6}\\.fbk");
        EXPECT_EQ(
            std::count_if(backups.begin(), backups.end(),
                          [&](const std::string& name) {
                              return std::regex_match(name, ours) &&
                                     !BackupStampOf(name, name.substr(0, stem.size() + 9)).empty();
                          }),
            1)
            << file;
    }
    // The files the Windows build compressed into its resources.
    std::ifstream list(fs::path(rig_->program).parent_path() / "resources/payload_sources.txt");
    std::string name, type, source;
    int carried = 0;
    while (list >> name >> type >> source) {
        ++carried;
        const fs::path target = inst.programDir / fs::path(source).filename();
        EXPECT_TRUE(ReadBytes(target) == ReadBytes(source)) << target;
    }
    EXPECT_EQ(carried, 3);
    EXPECT_TRUE(Contains(RegQuery("HKCU\\Software\\Brel\\Velt700", "ServicePack"), "0x6"));
    EXPECT_TRUE(Contains(RegQuery("HKCU\\Software\\Brel\\Velt700", "Build"), "0x5"));

    // The Windows program puts it all back: the server restores the databases,
    // the old program files and registry values return.
    const ProgramResult back = Run({"--rollback", "--yes"}, true, inst.root);
    ASSERT_EQ(back.status, 0) << back.out << back.err;
    EXPECT_EQ(VersionRecords(inst), recordsBefore);
    EXPECT_EQ(ProgramFiles(inst), filesBefore);
    EXPECT_EQ(RegQuery("HKCU\\Software\\Brel\\Velt700", "ServicePack"), servicePackBefore);
    EXPECT_EQ(RegQuery("HKCU\\Software\\Brel\\Velt700", "Build"), buildBefore);
}

INSTANTIATE_TEST_SUITE_P(Locales, E2eWindows,
                         ::testing::Values(WineLocale::Western, WineLocale::Russian), LocaleName);

} // namespace
} // namespace vt::test
