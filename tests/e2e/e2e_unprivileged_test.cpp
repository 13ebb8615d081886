// A workstation user who may change the databases, the registry and the event log
// but not the program folder: the old program files cannot be deleted, so none is
// written, the registry keeps the old build, and the run says so.
#include <sys/stat.h>

#include "e2e/e2e_support.h"

namespace vt::test {
namespace {

TEST(E2eUnprivileged, UndeletableProgramFilesFailTheFilePhaseWithEveryMessage) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the program as the user nobody";
    if (!fs::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "setpriv (util-linux) is not installed";

    SampleFolder folder("e2e-unprivileged");
    ::chmod(folder.path().c_str(), 0755);
    SampleOptions options;
    options.servicePack = 6;
    const auto inst = BuildSampleInstallation(folder.path() / "suite", options);
    // The program runs from the version folder, where the user may not place a copy
    // of it; it is put there beforehand, as the suite's installer would.
    const fs::path versionDir = inst.infoDir.parent_path();
    fs::copy_file(VT_PROGRAM_PATH, versionDir / "upgrade_7_06_h");
    const fs::path lockDir = folder.path() / "lock";
    HandOver(inst, lockDir, [&](const fs::path& p) {
        return p == inst.programDir || p.parent_path() == inst.programDir;
    });
    const auto files = ProgramFiles(inst);
    const std::string registry = UserRegistry(inst);

    const std::vector<std::string> argv =
        AsNobody({(versionDir / "upgrade_7_06_h").string(), "--unattended", "--accept-license"});
    std::vector<std::string> env = ProgramEnv(inst);
    env.push_back("FIREBIRD_LOCK=" + lockDir.string()); // the engine's lock files
    ProgramProcess program(argv, env);
    const int status = program.Wait();

    EXPECT_EQ(status, 1) << program.out << program.err;
    // The databases were the user's to change: the packs ran.
    EXPECT_EQ(PackLines(program.out).size(), 3u) << program.out;
    // Only the file this release does not carry is deleted first; its deletion
    // fails, named with the system's reason, and nothing is written after it.
    EXPECT_EQ(program.err, "Не удалён файл " + (inst.programDir / "vt700_d.exe").string() +
                               "\nPermission denied\n"
                               "Error 6_102\nError 6_104\nError 6_105\nError 6_106\nError 6_107\n");
    EXPECT_TRUE(Contains(program.out, "Обновление не установлено\n"
                                      "\n"
                                      "Перезагрузите компьютер\n"
                                      "Попробуйте еще раз установить обновления\n"))
        << program.out;
    EXPECT_FALSE(Contains(program.out, "успешно"));
    EXPECT_EQ(ProgramFiles(inst), files);
    EXPECT_EQ(UserRegistry(inst), registry);
    EXPECT_EQ(EventCodes(inst), (std::vector<int>{0, 3, 63, 5, 4, 9}));
}

} // namespace
} // namespace vt::test
