// The built program never reports a success that is not one and never leaves the
// workstation without its programs: a full disk in the file phase, relocation
// through a symbolic link or onto a full disk, an event log that cannot be
// written, a registry file that does not parse.
#include <ctime>
#include <set>

#include "e2e/e2e_support.h"

namespace vt::test {
namespace {

SampleInstallation Build(const SampleFolder& folder, std::int32_t servicePack = 6) {
    SampleOptions options;
    options.servicePack = servicePack;
    return BuildSampleInstallation(folder.path() / "suite", options);
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

int ThisYear() {
    const std::time_t now = std::time(nullptr);
    return std::localtime(&now)->tm_year + 1900;
}

// The disk fills up (a file size limit below the main program's 7.3 MB) while the
// new program files are written: every program file is old or new, none is
// missing, and the reason is named on stderr and in the log's event line.
TEST(E2eNoFalseSuccess, AFullDiskInTheFilePhaseLeavesEveryProgramFileOldOrNew) {
    SampleFolder folder("e2e-full-disk-files");
    const auto inst = Build(folder);
    const std::string program = ProgramInVersionFolder(inst);
    const auto before = ProgramFiles(inst);
    const std::string registry = UserRegistry(inst);

    ProgramProcess limited({"/usr/bin/prlimit", "--fsize=4000000", program, "--unattended",
                            "--accept-license", "--no-backup"},
                           ProgramEnv(inst));
    EXPECT_EQ(limited.Wait(), 1) << limited.out << limited.err;

    std::set<std::string> expected;
    for (const auto& [name, bytes] : before)
        if (name != "vt700_d.exe") // the one file this release deletes
            expected.insert(name);
    ASSERT_EQ(Names(inst.programDir), expected) << "none missing, no temporary file left";
    const auto after = ProgramFiles(inst);
    const auto sources = PayloadSources();
    EXPECT_TRUE(after.at("vt5.bpl") == ReadBytes(sources.at("vt5.bpl")));
    EXPECT_TRUE(after.at("kelbo700.exe") == ReadBytes(sources.at("kelbo700.exe")));
    EXPECT_TRUE(after.at("vt700_h.exe") == before.at("vt700_h.exe")) << "the old one stays";

    EXPECT_TRUE(Contains(limited.err, inst.programDir.string() + "/vt700_h.exe\n")) << limited.err;
    EXPECT_TRUE(Contains(limited.err, "File too large")) << limited.err;
    EXPECT_TRUE(Contains(limited.out, "vt700_h.exe - не переписан: ")) << limited.out;
    const std::string log =
        ReadBytes(inst.infoDir / ("Register " + std::to_string(ThisYear()) + ".log"));
    EXPECT_TRUE(
        std::regex_search(log, std::regex("\\*064 [^\r]*vt700_h\\.exe[^\r]*File too large")))
        << log;
    EXPECT_EQ(UserRegistry(inst), registry);

    // The next run, with room, completes.
    ProgramProcess again({program, "--unattended", "--accept-license", "--no-backup"},
                         ProgramEnv(inst));
    EXPECT_EQ(again.Wait(), 0) << again.out << again.err;
    EXPECT_TRUE(ReadBytes(inst.programDir / "vt700_h.exe") == ReadBytes(sources.at("vt700_h.exe")));
}

// A temporary file left by a run killed while it wrote, and an old file renamed
// aside by an earlier run, are removed by the next run.
TEST(E2eNoFalseSuccess, LeftoversOfAKilledRunAreRemovedByTheNextRun) {
    SampleFolder folder("e2e-leftovers");
    const auto inst = Build(folder);
    for (const char* leftover : {".vt700_h.exe.Ab12Cd", ".vt5.bpl.7f3a0001", "kelbo700.exe.old"})
        WriteText(inst.programDir / leftover, "half written");
    WriteText(inst.programDir / "keep.exe.old", "not the suite's");

    const ProgramResult run = RunProgram(inst);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(Names(inst.programDir), (std::set<std::string>{"keep.exe.old", "kelbo700.exe",
                                                             "vt.ini", "vt5.bpl", "vt700_h.exe"}));
}

// The data folder is reached through a symbolic link: the copy in the version
// folder is the resolved path to itself (/proc/self/exe) and must know that it is
// there, not remove itself as "the target".
TEST(E2eNoFalseSuccess, RelocationThroughASymbolicLinkRunsTheCopy) {
    SampleFolder folder("e2e-relocation-link");
    const auto inst = Build(folder);
    const fs::path link = folder.path() / "link";
    fs::create_directory_symlink(folder.path() / "suite", link);
    const fs::path machine = inst.registryDir / "machine.reg";
    WriteText(machine,
              Replaced(ReadBytes(machine), (folder.path() / "suite").string(), link.string()));

    const ProgramResult run = RunProgram(inst);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, "Обновление версии 7.00 успешно завершено")) << run.out;
    EXPECT_TRUE(ReadBytes(inst.infoDir.parent_path() / "upgrade_7_06_h") ==
                ReadBytes(VT_PROGRAM_PATH));
}

// The disk fills up while the program copies itself into the version folder: no
// copy cut short is started, none is left under the name, and the reason is said.
TEST(E2eNoFalseSuccess, ARelocationCopyThatFailsHalfwayIsNotStarted) {
    SampleFolder folder("e2e-relocation-full");
    const auto inst = Build(folder);
    const InstallationState before = StateOf(inst);
    ASSERT_GT(fs::file_size(VT_PROGRAM_PATH), 6000000u);

    ProgramProcess limited({"/usr/bin/prlimit", "--fsize=5000000", VT_PROGRAM_PATH, "--unattended",
                            "--accept-license"},
                           ProgramEnv(inst));
    EXPECT_EQ(limited.Wait(), 3) << limited.out << limited.err;
    EXPECT_TRUE(Contains(limited.err, "Ошибка ...\nПрограмма не скопирована в ")) << limited.err;
    EXPECT_TRUE(Contains(limited.err, "File too large")) << limited.err;
    const fs::path versionDir = inst.infoDir.parent_path();
    EXPECT_EQ(Names(versionDir), std::set<std::string>{"Info"}) << "no copy, whole or partial";
    EXPECT_FALSE(Contains(limited.out, "Установка")) << limited.out;
    EXPECT_TRUE(StateOf(inst) == before);
}

// The event log cannot be written (a folder stands where the file goes): the run
// says so once on stderr and does everything; its exit code is the install's.
TEST(E2eNoFalseSuccess, ALogThatCannotBeWrittenDoesNotDecideTheOutcome) {
    SampleFolder folder("e2e-log-unwritable");
    const auto inst = Build(folder);
    const fs::path log = inst.infoDir / ("Register " + std::to_string(ThisYear()) + ".log");
    fs::create_directories(log);

    const ProgramResult run = RunProgram(inst);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, "Обновление версии 7.00 успешно завершено")) << run.out;
    EXPECT_TRUE(Contains(UserRegistry(inst), "\"ServicePack\"=dword:00000006"));
    const std::string report = "Журнал событий не записывается: " + log.string() + ": ";
    const auto first = run.err.find(report);
    EXPECT_NE(first, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Журнал событий", first + 1), std::string::npos) << "reported once:\n"
                                                                            << run.err;
}

// A user.reg line that does not parse stops the start-up before anything is
// decided on a service pack read as 0: the file, the line and what is wrong.
TEST(E2eNoFalseSuccess, AUserRegistryFileThatDoesNotParseStopsTheStartUp) {
    SampleFolder folder("e2e-user-reg-hex");
    const auto inst = Build(folder);
    WriteText(inst.registryDir / "user.reg", "Windows Registry Editor Version 5.00\n\n"
                                             "[HKEY_CURRENT_USER\\SOFTWARE\\Brel\\Velt700]\n"
                                             "\"ServicePack\"=dword:00000009\n"
                                             "\"Build\"=dword:00000001\n"
                                             "\"Layout\"=hex:01,02,03\n");
    const InstallationState before = StateOf(inst);

    const ProgramResult run = RunProgram(inst);
    EXPECT_EQ(run.status, 3) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, (inst.registryDir / "user.reg").string() + ":6: ")) << run.err;
    EXPECT_FALSE(Contains(run.out, "Установка")) << run.out;
    EXPECT_TRUE(StateOf(inst) == before);
}

} // namespace
} // namespace vt::test
