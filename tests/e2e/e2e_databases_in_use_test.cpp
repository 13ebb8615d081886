// Databases that other programs hold, that do not open, or that a networked
// installation reaches over a server: the built program never reports success for
// a database it could not reach, refuses to start while others are attached, and
// runs one upgrade at a time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <optional>

#include "e2e/e2e_support.h"
#include "startup/installation.h"
#include "support/test_server.h"

namespace vt::test {
namespace {

// A port on loopback where no server listens: what a workstation meets when the
// installation's Firebird server is stopped.
int PortNobodyListensOn() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0)
        throw std::runtime_error("no free port");
    ::close(fd); // bound, never listened on: connections are refused
    return ntohs(a.sin_port);
}

SampleOptions Options(bool serverOrders) {
    SampleOptions options;
    options.serverOrders = serverOrders;
    return options;
}

bool Succeeded(const ProgramResult& run) {
    return Contains(run.out, "Обновление версии 7.00 успешно завершено\n");
}

bool Logged(const SampleInstallation& inst, int code) {
    const std::vector<int> codes = EventCodes(inst);
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// What an uninterrupted upgrade from service pack 0 leaves, per profile.
const InstallationState& Uninterrupted(bool serverOrders) {
    static std::map<bool, InstallationState> states;
    if (!states.count(serverOrders)) {
        SampleFolder folder("e2e-in-use-reference");
        const auto inst = BuildSampleInstallation(folder.path() / "suite", Options(serverOrders));
        const ProgramResult run = RunProgram(inst);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        states[serverOrders] = StateOf(inst);
    }
    return states.at(serverOrders);
}

class E2eDatabasesInUse : public ::testing::Test {};

// The networked cases, against each server version of the rig.
class E2eNetworked : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        server_ = PrivateServer(GetParam());
        if (!server_)
            GTEST_SKIP() << NoServer(GetParam());
        EnsureEditionAccount(*server_, 12);
    }

    // A networked installation over the private server (no server orders database:
    // every database is reached through BasePath706), its databases in the
    // server's own on-disk structure.
    SampleInstallation Networked(const fs::path& root) {
        auto inst = BuildSampleInstallation(root, Options(false));
        for (const fs::path& db : inst.Databases())
            ConvertForServer(*server_, db, inst.UserName(), DatabasePassword(12));
        if (server_->OwnFormatOnly())
            ServeThrough(inst.root, server_->prefix, DatabasePassword(12));
        MakeNetworked(inst, server_->prefix);
        return inst;
    }

    std::optional<TestServer> server_;
};

// The embedded engine opens a file for one process at a time: a database that
// another program holds does not open, is never passed over as missing, and
// refuses the install as in use until it is released.
TEST_F(E2eDatabasesInUse, ADatabaseHeldByAnotherProgramRefusesTheInstallUntilItIsReleased) {
    SampleFolder folder("e2e-held-embedded");
    const auto inst = BuildSampleInstallation(folder.path() / "suite");
    const InstallationState before = StateOf(inst);
    {
        IsqlSession other(inst.db.Orders, inst.UserName());

        const ProgramResult status = RunProgram(inst, {"--status"});
        EXPECT_EQ(status.status, 1) << status.out << status.err;
        EXPECT_TRUE(Contains(status.out, "  " + inst.db.Orders +
                                             ": не открывается: используется другой программой:"))
            << status.out;

        // In use on this computer, as another upgrade's would be: nothing changed,
        // run again when it is released.
        const ProgramResult run = RunProgram(inst);
        EXPECT_EQ(run.status, 5) << run.out << run.err;
        EXPECT_TRUE(Contains(run.err, "Базы данных открыты другой программой на этом компьютере "
                                      "(другое обновление или программа комплекса):\n" +
                                          inst.db.Orders + "\n"))
            << run.err;
        EXPECT_FALSE(Succeeded(run)) << run.out;
        EXPECT_TRUE(PackLines(run.out).empty()) << "refused before the first change: " << run.out;
    }
    EXPECT_TRUE(StateOf(inst) == before) << "nothing may change";

    const ProgramResult again = RunProgram(inst);
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_TRUE(Succeeded(again));
    EXPECT_TRUE(StateOf(inst) == Uninterrupted(true));
}

// The whole upgrade over the server, run (as always) from the version folder
// "Версия/700" and with the "C" locale: the client sends the program's own path
// with every attach, and a Cyrillic folder must not keep it from attaching.
TEST_P(E2eNetworked, ANetworkedInstallationIsUpgradedOverTheServer) {
    SampleFolder folder("e2e-networked");
    const SampleInstallation inst = Networked(folder.path() / "suite");

    const ProgramResult run =
        RunProgram(inst, {"--unattended", "--accept-license"}, {}, {"LC_ALL=C"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(Succeeded(run));
    EXPECT_EQ(PackLines(run.out).size(), 11u) << run.out;
    EXPECT_TRUE(fs::exists(inst.infoDir.parent_path() / "upgrade_7_06_h"))
        << "ran from the version folder";
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(StateOf(inst) == Uninterrupted(false));
}

// A server that does not answer: every database fails to open; no pack runs, no
// file is replaced, the registry keeps the old release, and the reason is told.
TEST_F(E2eDatabasesInUse, AStoppedServerFailsTheInstallWithItsReason) {
    SampleFolder folder("e2e-server-stopped");
    const auto inst = BuildSampleInstallation(folder.path() / "suite", Options(false));
    MakeNetworked(inst, "localhost/" + std::to_string(PortNobodyListensOn()) + ":");
    const InstallationState before = StateOf(inst);

    const ProgramResult run = RunProgram(inst);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, "Базы данных не открываются:\n")) << run.err;
    EXPECT_TRUE(Contains(run.err, inst.baseDir.string() + "/Base/Base.fdb\n")) << run.err;
    EXPECT_TRUE(Contains(run.err, "Unable to complete network request")) << run.err;
    EXPECT_FALSE(Succeeded(run));
    EXPECT_TRUE(Logged(inst, 433));
    EXPECT_TRUE(StateOf(inst) == before) << "nothing may change";

    const ProgramResult status = RunProgram(inst, {"--status"});
    EXPECT_EQ(status.status, 1) << status.out;
    EXPECT_TRUE(Contains(status.out, "Base/Base.fdb: не открывается: Unable to complete"))
        << status.out;
}

// Another attachment over the server (a workstation of the suite, a report tool):
// the install does not start (5) and lists it; --status lists it and exits 0.
TEST_P(E2eNetworked, AnotherAttachmentRefusesTheInstallWithFiveUntilItDetaches) {
    SampleFolder folder("e2e-other-attachment");
    const SampleInstallation inst = Networked(folder.path() / "suite");
    const InstallationState before = StateOf(inst);
    const std::string base = server_->prefix + inst.db.Base;
    const std::string listed = base + ": пользователь " + inst.UserName() + ", адрес 127.0.0.1/";
    {
        IsqlSession other(base, inst.UserName(), DatabasePassword(12));

        const ProgramResult status = RunProgram(inst, {"--status"});
        EXPECT_EQ(status.status, 0) << status.out << status.err;
        EXPECT_TRUE(Contains(status.out, "Другие подключения к базам данных (установка сейчас "
                                         "невозможна):\n  " +
                                             listed))
            << status.out;

        const ProgramResult run = RunProgram(inst);
        EXPECT_EQ(run.status, 5) << run.out << run.err;
        EXPECT_TRUE(
            Contains(run.err, "Базы данных используются на других рабочих местах:\n" + listed))
            << run.err;
        EXPECT_TRUE(std::regex_search(
            run.err, std::regex(", программа /usr/bin/isql-fb, подключена с "
                                "\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d\n")))
            << run.err;
        EXPECT_TRUE(PackLines(run.out).empty()) << run.out;
    }
    EXPECT_TRUE(StateOf(inst) == before) << "nothing may change";

    const ProgramResult again = RunProgram(inst);
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_TRUE(StateOf(inst) == Uninterrupted(false));
}

// A pack fails on a server database (a site trigger refuses SP05's update of
// the payments): --rollback refuses with 5 while another workstation is
// attached, changing nothing; once it has gone, the server restores every
// database, and the installation is as it was before the upgrade.
TEST_P(E2eNetworked, AFailedUpgradeRollsBackOverTheServer) {
    SampleFolder folder("e2e-rollback-networked");
    const SampleInstallation inst = Networked(folder.path() / "suite");
    RunIsql("CREATE EXCEPTION paid_locked 'payments are locked';\n"
            "SET TERM ^ ;\nCREATE TRIGGER keep_paid FOR o_Paid BEFORE UPDATE AS BEGIN "
            "EXCEPTION paid_locked; END^\nSET TERM ; ^\nCOMMIT;\n",
            inst.UserName(), inst.db.Orders);
    const InstallationState before = StateOf(inst);

    const ProgramResult failed = RunProgram(inst);
    ASSERT_EQ(failed.status, 1) << failed.out << failed.err;
    EXPECT_TRUE(Contains(failed.out, "Вернуть установку к состоянию до обновления: "
                                     "upgrade_7_06_h --rollback"))
        << failed.out;
    const InstallationState upgraded = StateOf(inst);
    ASSERT_FALSE(upgraded == before);
    {
        IsqlSession other(server_->prefix + inst.db.Base, inst.UserName(), DatabasePassword(12));
        const ProgramResult busy = RunProgram(inst, {"--rollback", "--yes"});
        EXPECT_EQ(busy.status, 5) << busy.out << busy.err;
        EXPECT_TRUE(Contains(busy.err, "Базы данных используются на других рабочих местах:\n"))
            << busy.err;
    }
    EXPECT_TRUE(StateOf(inst) == upgraded) << "nothing may change";

    const ProgramResult back = RunProgram(inst, {"--rollback", "--yes"});
    ASSERT_EQ(back.status, 0) << back.out << back.err;
    EXPECT_TRUE(StateOf(inst) == before);
}

// A rollback killed while the server restores a database (the file of a large
// Orders.fdb seen growing again from nothing): the rerun restores it again and
// completes, and the installation is as it was before the upgrade.
TEST_P(E2eNetworked, ARollbackKilledWhileTheServerRestoresCompletesWhenRunAgain) {
    SampleFolder folder("e2e-rollback-killed-networked");
    const SampleInstallation inst = Networked(folder.path() / "suite");
    AddFiller(inst.db.Orders, inst.UserName(), 100000); // about 25 MB
    const InstallationState before = StateOf(inst);
    ASSERT_EQ(RunProgram(inst).status, 0);
    const std::uintmax_t upgraded = fs::file_size(inst.db.Orders);
    {
        ProgramProcess program({VT_PROGRAM_PATH, "--rollback", "--yes"}, ProgramEnv(inst));
        ASSERT_TRUE(program.ReadUntil([](const std::string& line) {
            return Contains(line, "] Откат: Orders.fdb");
        })) << program.out
            << program.err;
        bool restoring = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!restoring && !program.Exited() && std::chrono::steady_clock::now() < end) {
            std::error_code ec;
            const std::uintmax_t size = fs::file_size(inst.db.Orders, ec);
            restoring = ec || size < upgraded / 2;
        }
        program.Kill();
        program.Wait();
        ASSERT_TRUE(restoring) << "the restore of Orders.fdb was not seen\n" << program.out;
    }
    const ProgramResult rerun = RunProgram(inst, {"--rollback", "--yes"});
    ASSERT_EQ(rerun.status, 0) << rerun.out << rerun.err;
    EXPECT_TRUE(StateOf(inst) == before);
}

// Two workstations of one networked installation (each with its own registry,
// program and version folders) start the upgrade together: at most one changes
// the databases, the other refuses with 5 before any change.
TEST_P(E2eNetworked, TwoUpgradesOfOneInstallationStartedTogetherChangeItOnce) {
    SampleFolder folder("e2e-two-workstations");
    const SampleInstallation first = Networked(folder.path() / "suite");
    const auto second = BuildSampleInstallation(folder.path() / "second", Options(false));
    MakeNetworked(second, server_->prefix, first.baseDir);

    const std::vector<std::string> arguments = {VT_PROGRAM_PATH, "--unattended",
                                                "--accept-license"};
    ProgramProcess a(arguments, ProgramEnv(first));
    ProgramProcess b(arguments, ProgramEnv(second));
    const int statusA = a.Wait();
    const int statusB = b.Wait();
    for (ProgramProcess* p : {&a, &b}) {
        const int status = p == &a ? statusA : statusB;
        EXPECT_TRUE(status == 0 || status == 5) << status << p->out << p->err;
        if (status == 5) {
            EXPECT_TRUE(PackLines(p->out).empty()) << "refused after a change: " << p->out;
            EXPECT_TRUE(Contains(p->err, "Базы данных используются на других рабочих местах:\n"))
                << p->err;
        }
    }
    EXPECT_FALSE(statusA == 0 && statusB == 0) << "both upgraded at once";
    if (statusA != 0 && statusB != 0) {
        // Both checked at the same moment and both refused: safe; run once more.
        const ProgramResult again = RunProgram(first);
        ASSERT_EQ(again.status, 0) << again.out << again.err;
    }
    const InstallationState& expected = Uninterrupted(false);
    const InstallationState state = StateOf(first);
    EXPECT_EQ(state.records, expected.records);
    EXPECT_EQ(state.schemas, expected.schemas);
}

INSTANTIATE_TEST_SUITE_P(Servers, E2eNetworked, ::testing::ValuesIn(kServerVersions),
                         ServerTestName);

// An error that no step expected says what failed, on which file.
// The server's alias file cannot be read: the server orders database, which the
// installation enables, cannot be found. The run stops before any change and
// names the file.
TEST_F(E2eDatabasesInUse, AnUnreadableAliasFileStopsTheRunNamingIt) {
    SampleFolder folder("e2e-unreadable-aliases");
    SampleOptions options;
    options.servicePack = 6;
    const auto inst = BuildSampleInstallation(folder.path() / "suite", options);
    const fs::path aliases = inst.serverDir / "aliases.conf";
    fs::remove(aliases);
    fs::create_directory(aliases);
    const InstallationState before = StateOf(inst);

    const ProgramResult run = RunProgram(inst);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, "база данных серверных заказов включена в установке, но её "
                                  "путь не найден: "))
        << run.err;
    EXPECT_TRUE(Contains(run.err, aliases.string())) << run.err;
    EXPECT_TRUE(Logged(inst, 437));
    EXPECT_FALSE(Succeeded(run));
    EXPECT_TRUE(StateOf(inst) == before);
}

} // namespace
} // namespace vt::test
