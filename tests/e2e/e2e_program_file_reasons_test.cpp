// A program file that the account cannot delete or write is named with the
// system's reason on stderr, on the page and in the event log, beside the
// "Error <level>_10x" lines; every program file stays old or new, the registry
// keeps the old build and nothing says success.
#include <sys/stat.h>

#include <set>

#include "e2e/e2e_support.h"

namespace vt::test {
namespace {

// Every event log of the installation, one after the other.
std::string EventLogText(const SampleInstallation& inst) {
    std::string text;
    for (const auto& entry : fs::directory_iterator(inst.infoDir))
        if (entry.path().filename().string().rfind("Register ", 0) == 0)
            text += ReadBytes(entry.path());
    return text;
}

// Who holds what in the program folder while the program runs.
enum class Denied {
    Folder,       // the folder is not the user's: vt700_d.exe cannot be deleted
    ReadOnlyFile, // vt5.bpl is root's and read-only: it cannot be made writable
};

struct ReasonCase {
    const char* what;
    Denied denied;
    bool needsRoot;
    const char* file;        // the file that is named
    std::string stderrLines; // after "<program folder>/": the file's message
    const char* pageLine;
    const char* eventLine; // a regular expression for its event line
    const char* deleted;   // the program file the run removes before it stops; "" none
};

TEST(E2eProgramFileReasons, EachProgramFileNotDeletedOrWrittenIsNamedWithTheSystemsReason) {
    const bool root = ::geteuid() == 0;
    if (root && !fs::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "setpriv (util-linux) is not installed";
    const ReasonCase cases[] = {
        {"a program folder the user may not write", Denied::Folder, false, "vt700_d.exe",
         "vt700_d.exe\nPermission denied\nError 6_102\n",
         "vt700_d.exe - не удалён: Permission denied",
         R"(\*063 [^\r]*vt700_d\.exe[^\r]*Permission denied)", ""},
        {"a read-only program file of another account", Denied::ReadOnlyFile, true, "vt5.bpl",
         "vt5.bpl\nOperation not permitted\n", "vt5.bpl занят: Operation not permitted",
         R"(\*514 [^\r]*vt5\.bpl[^\r]*Operation not permitted)", "vt700_d.exe"},
    };
    for (const ReasonCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root)
            continue; // only root can hand a file to another account
        SampleFolder folder("e2e-program-file-reasons");
        ::chmod(folder.path().c_str(), 0755);
        SampleOptions options;
        options.servicePack = 6;
        const auto inst = BuildSampleInstallation(folder.path() / "suite", options);
        const fs::path program = ProgramInVersionFolder(inst);
        const fs::path lockDir = folder.path() / "lock";
        const fs::path denied = inst.programDir / c.file;
        if (c.denied == Denied::ReadOnlyFile)
            fs::permissions(denied,
                            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        std::vector<std::string> argv = {program.string(), "--unattended", "--accept-license"};
        std::vector<std::string> env = ProgramEnv(inst);
        if (root) {
            // The program runs as nobody; what stays root's is what the user may not change.
            HandOver(inst, lockDir, [&](const fs::path& p) {
                return c.denied == Denied::Folder
                           ? p == inst.programDir || p.parent_path() == inst.programDir
                           : p == denied;
            });
            argv = AsNobody(argv);
            env.push_back("FIREBIRD_LOCK=" + lockDir.string()); // the engine's lock files
        } else {
            fs::permissions(inst.programDir,
                            fs::perms::owner_write | fs::perms::group_write |
                                fs::perms::others_write,
                            fs::perm_options::remove);
        }
        auto before = ProgramFiles(inst);
        const std::string registry = UserRegistry(inst);

        ProgramProcess run(argv, env);
        const int status = run.Wait();
        fs::permissions(inst.programDir, fs::perms::owner_write, fs::perm_options::add);

        EXPECT_EQ(status, 1) << run.out << run.err;
        EXPECT_TRUE(Contains(run.err, inst.programDir.string() + "/" + c.stderrLines)) << run.err;
        EXPECT_TRUE(Contains(run.err, "Error 6_107\n")) << "the coded lines stay:\n" << run.err;
        EXPECT_TRUE(Contains(run.out, std::string(c.pageLine) + "\n")) << run.out;
        EXPECT_FALSE(Contains(run.out, "успешно")) << run.out;
        const std::string log = EventLogText(inst);
        EXPECT_TRUE(std::regex_search(log, std::regex(c.eventLine))) << log;
        // Every program file old (none is new: nothing was written after the
        // failure), none missing but the one this release deletes.
        if (*c.deleted)
            before.erase(c.deleted);
        EXPECT_EQ(ProgramFiles(inst), before);
        EXPECT_EQ(UserRegistry(inst), registry);
    }
}

} // namespace
} // namespace vt::test
