// The toolkit against the private Firebird server on loopback (support/test_server.h).
// Without it the tests skip.
#include <gtest/gtest.h>

#include <firebird/Interface.h>

#include <regex>

#include "migration/database_backup.h"
#include "migration/database_users.h"
#include "migration/fb_fixture.h"
#include "support/test_server.h"

namespace vt {
namespace {

class FbServer : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto server = test::PrivateServer();
        if (!server)
            GTEST_SKIP() << "no Firebird server (VT_FB_SERVER unset; run ./scripts/test)";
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
        ServiceManagerName() = "service_mgr";
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }

    std::vector<std::string> Login() const {
        return {vtSetting().LoginUserLine, vtSetting().LoginPasswordLine};
    }

    std::string prefix_;
    std::vector<std::string> sysdba_;
    std::filesystem::path dir_;
    std::string path_;
    test::ScopedViews views_;
};

TEST_F(FbServer, TheEditionAccountAttachesAndReadsTheServerVersion) {
    test::DbProbe probe(prefix_ + path_, Login());
    EXPECT_EQ(probe.Text("SELECT CURRENT_USER FROM RDB$DATABASE"), "vt5.12");
    probe.Exec({"CREATE TABLE vt_Setting (Version INTEGER, ServicePack INTEGER, Build INTEGER)",
                "INSERT INTO vt_Setting VALUES (700, 6, 1)"});

    EXPECT_NE(fb::QueryServerVersion(prefix_ + "service_mgr", Login()).find("Firebird 3"),
              std::string::npos);

    unsigned client = Firebird::fb_get_master_interface()->getUtilInterface()->getClientVersion();
    ServiceManagerName() = prefix_ + "service_mgr";
    ServerVersionTenths = 0;
    TDM1 dm;
    EXPECT_EQ(ServerVersionTenths, static_cast<std::int32_t>((client >> 8) * 10 + (client & 0xFF)));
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
// the engine inside the program: that server's service manager backs it up,
// beside the file, under the backup's name.
TEST_F(FbServer, ALocalDatabaseThatTheServerHoldsIsBackedUpByTheServer) {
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
    const std::string restored = (dir_ / "restored.fdb").string();
    const std::string command = "gbak -c -user vt5.12 '" + made[0] + "' '" + restored + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(test::DbProbe(restored, Login()).Int("SELECT ServicePack FROM vt_Setting"), 3);
}

TEST_F(FbServer, AConflictingReaderMakesAChangeFailWithinTheLockWait) {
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
TEST_F(FbServer, TheHoldListsOtherAttachmentsAndASecondHoldSeesTheFirst) {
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
