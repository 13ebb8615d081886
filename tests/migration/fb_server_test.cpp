// The toolkit against the private Firebird server on loopback (support/test_server.h).
// Without it the tests skip.
#include <gtest/gtest.h>

#include <firebird/Interface.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "migration/database_backup.h"
#include "migration/database_users.h"
#include "migration/fb_fixture.h"
#include "startup/event_log.h"
#include "support/event_codes.h"
#include "support/test_server.h"

namespace vt {
namespace {

// Each test runs against every server version of the rig (kServerVersions).
class FbServer : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        const auto server = test::PrivateServer(GetParam());
        if (!server)
            GTEST_SKIP() << test::NoServer(GetParam());
        server_ = *server;
        prefix_ = server->prefix;
        sysdba_ = server->Sysdba();
        test::UseTestSettings();
        ServerVersionTenths = 30;
        OperationCounter = 0;
        dir_ = test::TestDir();
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        test::EnsureEditionAccount(*server, test::kEdition);
        path_ = (dir_ / (test::TestName() + ".fdb")).string();
        fb::Attachment::Create(prefix_ + path_, Login()).Detach();
    }
    void TearDown() override {
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }

    std::vector<std::string> Login() const {
        return {vtSetting().LoginUserLine, vtSetting().LoginPasswordLine};
    }

    test::TestServer server_;
    std::string prefix_;
    std::vector<std::string> sysdba_;
    std::filesystem::path dir_;
    std::string path_;
    test::ScopedViews views_;
};

TEST_P(FbServer, TheEditionAccountAttachesAndReadsTheServerVersion) {
    test::DbProbe probe(prefix_ + path_, Login());
    EXPECT_EQ(probe.Text("SELECT CURRENT_USER FROM RDB$DATABASE"), "vt5.12");
    probe.Exec({"CREATE TABLE vt_Setting (Version INTEGER, ServicePack INTEGER, Build INTEGER)",
                "INSERT INTO vt_Setting VALUES (700, 6, 1)"});

    EXPECT_NE(fb::QueryServerVersion(prefix_ + "service_mgr", Login())
                  .find("Firebird " + std::to_string(GetParam())),
              std::string::npos);
    {
        fb::Attachment attachment = fb::Attachment::Attach(prefix_ + path_, Login());
        fb::Transaction transaction;
        transaction.Start(attachment, fb::TransactionKind::Read);
        EXPECT_EQ(fb::QueryEngineVersion(transaction).major, GetParam());
    }

    // The server's own version, not the client's.
    const ScopedServiceManagerName serviceManager(prefix_ + "service_mgr");
    ServerVersionTenths = 0;
    TDM1 dm;
    EXPECT_EQ(ServerVersionTenths, GetParam() * 10);
    ASSERT_TRUE(dm.OpenDataBase(prefix_ + path_));
    EXPECT_EQ(dm.control_Version(), 6);
    dm.aaWrite_Build(2);
    EXPECT_TRUE(dm.control_Build(700, 6, 2));
    EXPECT_EQ(OperationCounter, 1);

    // A wrong password is refused by the server.
    try {
        fb::Attachment::Attach(prefix_ + path_, {vtSetting().LoginUserLine, "password=00000000"});
        ADD_FAILURE() << "attached with a wrong password";
    } catch (const fb::FbError& e) {
        EXPECT_EQ(e.code(), isc_login);
    }
}

// A local database file that a server on this computer holds cannot be opened by
// the engine inside the program: that server's service manager reads it, and
// the backup comes to the program, which writes it beside the file under the
// backup's name. The Firebird 4 server runs as an account of its own, as a
// site's does: the database file is that account's, the backup this program's,
// readable by nobody else.
TEST_P(FbServer, ALocalDatabaseThatTheServerHoldsIsBackedUpByTheServer) {
    test::DbProbe(prefix_ + path_, Login())
        .Exec({"CREATE TABLE vt_Setting (Version INTEGER, ServicePack INTEGER, Build INTEGER)",
               "INSERT INTO vt_Setting VALUES (700, 3, 0)"});
    LocalServerServiceName() = prefix_ + "service_mgr";
    std::vector<std::string> made;
    {
        fb::Attachment held = fb::Attachment::Attach(prefix_ + path_, Login());
        const BackupRun run = BackUpDatabases({path_}, {});
        EXPECT_EQ(run.refusal, "");
        made = run.made;
    }
    LocalServerServiceName() = "localhost:service_mgr";
    ASSERT_EQ(made.size(), 1u);
    const std::string name = std::filesystem::path(made[0]).filename().string();
    EXPECT_EQ(std::filesystem::path(made[0]).parent_path(), dir_);
    EXPECT_FALSE(BackupStampOf(name, test::TestName()).empty()) << name;
    struct stat database {
    }, backup{};
    ASSERT_EQ(::stat(path_.c_str(), &database), 0);
    ASSERT_EQ(::stat(made[0].c_str(), &backup), 0);
    if (!server_.account.empty()) {
        const passwd* account = ::getpwnam(server_.account.c_str());
        ASSERT_NE(account, nullptr) << server_.account;
        EXPECT_EQ(database.st_uid, account->pw_uid) << "the server's account holds the database";
    }
    EXPECT_EQ(backup.st_uid, ::geteuid());
    EXPECT_EQ(backup.st_mode & 07777, 0600u);

    // Restored by the server, whatever gbak asks it: the backup is in its format.
    const std::string restored = (dir_ / "restored.fdb").string();
    test::RestoreThroughServer(server_, made[0], restored, "vt5.12",
                               vtSetting().LoginPasswordLine.substr(9));
    EXPECT_EQ(test::DbProbe(prefix_ + restored, Login()).Int("SELECT ServicePack FROM vt_Setting"),
              3);
}

// The backup of a server database that the workstation holds goes back over the
// service connection and replaces the database on the server, as the suite's
// own account (the database's owner) asks for it.
TEST_P(FbServer, ABackupHeldOnTheWorkstationRestoresOverTheServersDatabase) {
    const std::string database = prefix_ + path_;
    test::DbProbe(database, Login())
        .Exec({"CREATE TABLE vt_Setting (Version INTEGER, ServicePack INTEGER, Build INTEGER)",
               "INSERT INTO vt_Setting VALUES (700, 3, 0)"});
    std::string backup;
    fb::BackupToStream(prefix_ + "service_mgr", Login(), path_,
                       [&](const char* bytes, std::size_t count) { backup.append(bytes, count); },
                       {});
    test::DbProbe(database, Login()).Exec({"UPDATE vt_Setting SET ServicePack = 6"});

    std::size_t offset = 0;
    fb::RestoreFromStream(prefix_ + "service_mgr", Login(), path_,
                          [&](char* into, std::size_t room) {
                              const std::size_t n = std::min(room, backup.size() - offset);
                              std::memcpy(into, backup.data() + offset, n);
                              offset += n;
                              return n;
                          },
                          {});
    EXPECT_EQ(offset, backup.size());
    EXPECT_EQ(test::DbProbe(database, Login()).Int("SELECT ServicePack FROM vt_Setting"), 3);
}

TEST_P(FbServer, AConflictingReaderMakesAChangeFailWithinTheLockWait) {
    test::DbProbe(prefix_ + path_, Login())
        .Exec({"CREATE TABLE LOCKED (A INTEGER)", "INSERT INTO LOCKED VALUES (1)"});
    TDM1 dm;
    ASSERT_TRUE(dm.OpenDataBase(prefix_ + path_));
    test::ExpectBoundedLockWait(dm, prefix_ + path_, Login());
}

// The hold that keeps a second upgrade out: it lists every other attachment with
// its user, address, process and time, never its own; a second hold sees the
// first; a local file that is not there is passed over, a server that does not
// answer is a database that does not open.
TEST_P(FbServer, TheHoldListsOtherAttachmentsAndASecondHoldSeesTheFirst) {
    const std::string db = prefix_ + path_;
    DatabaseHold first = DatabaseHold::Take({db, (dir_ / "absent.fdb").string()});
    EXPECT_EQ(first.Held(), 1u) << "the absent file is passed over";
    EXPECT_TRUE(first.Others().empty()) << "its own attachment is not another one";
    EXPECT_TRUE(first.Unopened().empty());

    DatabaseHold second = DatabaseHold::Take({db});
    ASSERT_EQ(second.Others().size(), 1u);
    const OtherAttachment& other = second.Others()[0];
    EXPECT_EQ(other.database, db);
    EXPECT_EQ(other.user, "vt5.12");
    EXPECT_EQ(other.remoteAddress.rfind("127.0.0.1/", 0), 0u) << other.remoteAddress;
    EXPECT_EQ(other.remoteProcess, std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_TRUE(std::regex_match(other.since, std::regex(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d)")))
        << other.since;

    first.Release();
    second.Release();
    EXPECT_TRUE(DatabaseHold::Take({db}).Others().empty()) << "released holds are gone";

    const DatabaseHold unreachable = DatabaseHold::Take({"localhost/1:" + path_});
    ASSERT_EQ(unreachable.Unopened().size(), 1u);
    EXPECT_NE(unreachable.Unopened()[0].reason.find("Unable to complete network request"),
              std::string::npos)
        << unreachable.Unopened()[0].reason;
}

INSTANTIATE_TEST_SUITE_P(Servers, FbServer, ::testing::ValuesIn(test::kServerVersions),
                         test::ServerTestName);

// What each engine's monitoring tables hold: Firebird 2.5 has no system flag
// (and lists no system attachments), and the time is read as a timestamp value.
TEST(OtherAttachmentsQuery, AsksEachEngineOnlyForWhatItsVersionHas) {
    const struct {
        const char* version;
        bool systemFlag;
    } cases[] = {
        {"2.1.7", false}, {"2.5.9", false}, {"3.0.11", true}, {"4.0.5", true}, {"5.0.1", true}};
    for (const auto& c : cases) {
        const std::string sql = OtherAttachmentsQuery(fb::ParseEngineVersion(c.version));
        EXPECT_EQ(sql.find("MON$SYSTEM_FLAG") != std::string::npos, c.systemFlag) << c.version;
        EXPECT_NE(sql.find("CAST(MON$TIMESTAMP AS TIMESTAMP)"), std::string::npos) << sql;
        EXPECT_EQ(sql.find("VARCHAR"), std::string::npos) << sql;
    }
    for (const char* text : {"", "WI-V2.5", "4", "x.1"})
        EXPECT_THROW(fb::ParseEngineVersion(text), fb::FbError) << text;
}

// A check of other users that failed is said as what it is, with the engine's
// reason, never as a database that does not open; and it is in the log.
TEST(UncheckedDatabases, AreShownAndLoggedWithTheEnginesReason) {
    test::UseTestSettings();
    test::ScopedViews views;
    const std::filesystem::path dir = test::TestDir();
    std::filesystem::create_directories(dir);
    vtSetting().File.LogFile = (dir / "Register 2026.log").string();
    ReportUncheckedDatabases({{"srv:/d/Base.fdb", "Data type unknown\nmore"}});
    ASSERT_EQ(views.dialogs.messages.size(), 1u);
    EXPECT_EQ(views.dialogs.messages[0],
              "Не удалось проверить, кто ещё работает с базами данных:\rsrv:/d/Base.fdb\rData "
              "type unknown\rmore\r\rОбновление не начато, ничего не изменено.");
    std::ifstream in(vtSetting().File.LogFile, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream lines(text);
    EXPECT_EQ(test::EventCodes(lines), std::vector<int>{kEventUsersUnchecked});
    EXPECT_NE(text.find("srv:/d/Base.fdb: Data type unknown"), std::string::npos) << text;
    std::filesystem::remove_all(dir);
}

TEST(MonitoringTimestamp, TheEngineTextBecomesTheProgramsDateAndTime) {
    const std::pair<std::string, std::string> cases[] = {
        {"2026-12-12 20:49:41.1390", "12.12.2026 20:49:41"},
        {"2026-01-02 03:04:05", "02.01.2026 03:04:05"},
        {"yesterday", "yesterday"},
        {"", ""},
    };
    for (const auto& [engine, shown] : cases)
        EXPECT_EQ(MonitoringTimestamp(engine), shown) << engine;
}

} // namespace
} // namespace vt
