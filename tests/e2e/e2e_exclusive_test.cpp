// The databases an upgrade changes are the run's alone while its packs work:
// another program that attaches meanwhile, with the suite's own account, is
// refused by the engine (or kept waiting), over the embedded engine and over
// each server version.
// An interrupted run gives every database back as it was and leaves nothing of
// itself behind.
#include <signal.h>

#include <algorithm>
#include <optional>

#include "e2e/e2e_support.h"
#include "migration/firebird/fb.h"
#include "startup/event_log.h"
#include "startup/installation.h"
#include "support/test_server.h"

namespace vt::test {
namespace {

// The engine's answer when another program attaches to a database: empty when it
// attached (and detached again).
std::string AttachRefusal(const std::string& database, const std::vector<std::string>& login) {
    try {
        fb::Attachment::Attach(database, login);
        return {};
    } catch (const fb::FbError& e) {
        return e.text();
    }
}

// Other programs' attaches while the run is held still, one process each and all
// at once: what isql says for each database (its error text, or "attached"), or
// nothing when it has not answered within a minute. Held still, the run may keep
// a lock that an engine waits for without a bound (the embedded engines' shared
// lock table, a server's page of that database): that waiting program did not
// get in either, and it is killed rather than left to hang the test. All at once,
// so that the minute is spent once, not once per database, while every embedded
// user of this machine waits for that lock table.
std::vector<std::optional<std::string>>
AttachFromOtherPrograms(const std::vector<std::string>& databases, const std::string& user,
                        const std::string& password) {
    struct Attempt {
        pid_t pid = -1;
        int output = -1;
        std::string text;
        bool ended = false;
    };
    std::vector<Attempt> attempts(databases.size());
    const std::string script = "SELECT 'attached' FROM RDB$DATABASE;\n";
    for (std::size_t i = 0; i < databases.size(); ++i) {
        int input[2], output[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        const pid_t pid = ::fork();
        if (pid < 0)
            throw std::runtime_error("fork");
        if (pid == 0) {
            ::dup2(input[0], 0);
            ::dup2(output[1], 1);
            ::dup2(output[1], 2);
            ExecIsql(databases[i], user, password);
        }
        ::close(input[0]);
        ::close(output[1]);
        const bool written =
            ::write(input[1], script.data(), script.size()) == static_cast<ssize_t>(script.size());
        ::close(input[1]);
        attempts[i] = {pid, output[0], written ? "" : "cannot write to isql", !written};
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto open = [&] {
        return std::any_of(attempts.begin(), attempts.end(),
                           [](const Attempt& a) { return !a.ended; });
    };
    while (open() && std::chrono::steady_clock::now() < deadline) {
        std::vector<pollfd> polled;
        for (const Attempt& a : attempts)
            polled.push_back({a.ended ? -1 : a.output, POLLIN, 0});
        if (::poll(polled.data(), polled.size(), 200) <= 0)
            continue;
        for (std::size_t i = 0; i < attempts.size(); ++i) {
            if (attempts[i].ended || polled[i].revents == 0)
                continue;
            char buffer[512];
            const ssize_t n = ::read(attempts[i].output, buffer, sizeof buffer);
            if (n > 0)
                attempts[i].text.append(buffer, static_cast<std::size_t>(n));
            else
                attempts[i].ended = true;
        }
    }
    std::vector<std::optional<std::string>> said;
    for (Attempt& a : attempts) {
        ::close(a.output);
        if (!a.ended)
            ::kill(a.pid, SIGKILL);
        int status = 0;
        ::waitpid(a.pid, &status, 0);
        said.push_back(a.ended ? std::optional<std::string>(a.text) : std::nullopt);
    }
    return said;
}

// Reads the run's output until the label of that pack.
bool ReachesPack(ProgramProcess& program, const std::string& pack) {
    const std::string label = "] Установка Service Pack " + pack;
    return program.ReadUntil([&label](const std::string& line) {
        return line.size() >= label.size() &&
               line.compare(line.size() - label.size(), label.size(), label) == 0;
    });
}

// The list of the databases a run has shut down: gone once all are online again.
fs::path ListFile(const SampleInstallation& inst) {
    return inst.infoDir.parent_path() / "upgrade-in-progress.txt";
}

// 0: every database a local file that the program's embedded engine opens; 3, 4:
// a networked installation over that server version.
class E2eExclusiveAttach : public ::testing::TestWithParam<int> {};

std::string AttachTestName(const ::testing::TestParamInfo<int>& info) {
    return info.param == 0 ? "Embedded" : ServerTestName(info);
}

TEST_P(E2eExclusiveAttach, NobodyElseAttachesWhileThePacksRun) {
    SampleFolder folder("e2e-exclusive-attach");
    std::string prefix;
    std::string password;
    SampleOptions options;
    std::optional<TestServer> server;
    if (GetParam() != 0) {
        server = PrivateServer(GetParam());
        if (!server)
            GTEST_SKIP() << NoServer(GetParam());
        EnsureEditionAccount(*server, 12);
        options.serverOrders = false; // every database over the server
        prefix = server->prefix;
        password = DatabasePassword(12);
    }
    const auto inst = BuildSampleInstallation(folder.path() / "suite", options);
    // The suite's own account: the one that owns the databases.
    std::vector<std::string> login = {"user_name=" + inst.UserName()};
    if (server)
        login.push_back("password=" + password);
    if (server) {
        for (const fs::path& db : inst.Databases())
            ConvertForServer(*server, db, inst.UserName(), DatabasePassword(12));
        if (server->OwnFormatOnly())
            ServeThrough(folder.path(), server->prefix, DatabasePassword(12));
        MakeNetworked(inst, server->prefix);
    }

    ProgramProcess program({VT_PROGRAM_PATH, "--unattended", "--accept-license"}, ProgramEnv(inst));
    ASSERT_TRUE(ReachesPack(program, "02")) << program.out << program.err;
    // The launcher and its relocated copy, held still in the middle of the packs.
    ASSERT_EQ(::kill(-program.Pid(), SIGSTOP), 0);
    std::vector<std::string> databases;
    for (const fs::path& db : inst.Databases())
        databases.push_back(prefix + db.string());
    const auto said = AttachFromOtherPrograms(databases, inst.UserName(), password);
    for (std::size_t i = 0; i < databases.size(); ++i) {
        SCOPED_TRACE(databases[i]);
        if (said[i]) {
            EXPECT_TRUE(Contains(*said[i], "shutdown") && !Contains(*said[i], "\nattached"))
                << "attached: '" << *said[i] << "'";
        }
    }
    ASSERT_EQ(::kill(-program.Pid(), SIGCONT), 0);
    ASSERT_EQ(program.Wait(), 0) << program.out << program.err;
    for (const fs::path& db : inst.Databases())
        EXPECT_EQ(AttachRefusal(prefix + db.string(), login), "") << db;
}

INSTANTIATE_TEST_SUITE_P(Engines, E2eExclusiveAttach, ::testing::Values(0, 3, 4), AttachTestName);

// Interrupted in the middle of the packs, as a caller's kill or a terminal's
// Ctrl-C does it: the run stops, and the installation is as it was before.
TEST(E2eExclusive, AnInterruptedRunGivesTheDatabasesBackAsTheyWere) {
    struct Case {
        const char* name;
        int signal;
        bool wholeGroup;
        int code;
    };
    const Case cases[] = {
        {"sigterm-to-the-launcher", SIGTERM, false, 143},
        {"sigint-to-the-group", SIGINT, true, 130},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleFolder folder(std::string("e2e-exclusive-interrupted-") + c.name);
        const auto inst = BuildSampleInstallation(folder.path() / "suite");
        const InstallationState before = StateOf(inst);

        ProgramProcess program({VT_PROGRAM_PATH, "--unattended", "--accept-license"},
                               ProgramEnv(inst));
        const pid_t launcher = program.Pid();
        ASSERT_TRUE(ReachesPack(program, "04")) << program.out << program.err;
        ASSERT_EQ(::kill(c.wholeGroup ? -launcher : launcher, c.signal), 0);
        const std::optional<int> status = program.WaitForItself(std::chrono::seconds(300));
        ASSERT_TRUE(status.has_value()) << "the launcher did not end";

        EXPECT_EQ(*status, c.code) << program.out << program.err;
        EXPECT_TRUE(Contains(program.out, "Обновление прервано\n")) << program.out;
        EXPECT_EQ(Matching([launcher](const ProcStat& p) { return p.group == launcher; }),
                  std::vector<pid_t>{})
            << "processes of the program left";
        EXPECT_EQ(WorkingCopies(inst.root), std::vector<fs::path>{});
        EXPECT_FALSE(fs::exists(ListFile(inst)));
        for (const fs::path& db : inst.Databases())
            EXPECT_EQ(AttachRefusal(db.string(), {"user_name=" + inst.UserName()}), "") << db;
        EXPECT_TRUE(StateOf(inst) == before) << "the databases changed";
        const std::vector<int> codes = EventCodes(inst);
        EXPECT_NE(std::find(codes.begin(), codes.end(), kEventInterrupted), codes.end());

        const ProgramResult rerun = RunProgram(inst);
        EXPECT_EQ(rerun.status, 0) << rerun.out << rerun.err;
        EXPECT_EQ(VersionRecords(inst), UpgradedRecords());
    }
}

} // namespace
} // namespace vt::test
