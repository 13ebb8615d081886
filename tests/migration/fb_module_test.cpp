// The data module on real embedded databases: connection, version record,
// lowest service pack, counter, server-version check, clean-up chain,
// FailureNotice and the bounded lock wait.
#include <gtest/gtest.h>
#include <optional>

#include <firebird/Interface.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <limits>

#include "migration/fb_fixture.h"

namespace vt {
namespace {

// Adds nothing to the embedded-database fixture; the tests below use its dir_, path_, views_,
// Login and database helpers, and they assume OperationCounter starts at zero and that ServiceMode
// and ExtendedModules start off.
class FbModule : public test::EmbeddedDb {};

// A progress bar that only keeps its position and maximum in public fields, so tests can set a
// start value and read the result after AddOperations or a write.
class FakeBar : public ProgressBar {
  public:
    int Position() const override { return position; }
    // The requested position is clamped into [0, maximum], so a bar at 10 with maximum 12 that is
    // moved by 9 stops at 12. std::clamp needs maximum to be at least 0.
    void SetPosition(int p) override { position = std::clamp(p, 0, maximum); }
    int Maximum() const override { return maximum; }
    void SetMaximum(int m) override { maximum = m; }
    int position = 0;
    int maximum = 100;
};

// Each case builds its own database and expects control_Version to return the ServicePack when
// Version is 700. It expects -1 for any other Version, for a missing vt_Setting table and for a
// table with no row. It expects 0 when the ServicePack column is absent.
TEST_F(FbModule, ControlVersionReadsTheVersionRecord) {
    struct Case {
        const char* name;
        std::vector<std::string> setup;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"v700_sp3",
         {"CREATE TABLE vt_Setting (Version INTEGER, ServicePack INTEGER, Build INTEGER)",
          "INSERT INTO vt_Setting VALUES (700, 3, 1)"},
         3},
        {"v600",
         {"CREATE TABLE vt_Setting (Version INTEGER, ServicePack INTEGER, Build INTEGER)",
          "INSERT INTO vt_Setting VALUES (600, 3, 1)"},
         -1},
        {"no_service_pack_column",
         {"CREATE TABLE vt_Setting (Version INTEGER)", "INSERT INTO vt_Setting VALUES (700)"},
         0},
        {"no_record_table", {"CREATE TABLE other (A INTEGER)"}, -1},
        {"empty_record", {"CREATE TABLE vt_Setting (Version INTEGER, ServicePack INTEGER)"}, -1},
    };
    for (const Case& c : cases) {
        // One file per case, named after the case, so no setup leaks into the next case.
        std::string path = (dir_ / (std::string(c.name) + ".fdb")).string();
        CreateDatabase(path);
        test::DbProbe(path, Login()).Exec(c.setup);
        TDM1 dm;
        ASSERT_TRUE(dm.OpenDataBase(path)) << c.name;
        EXPECT_EQ(dm.control_Version(), c.expected) << c.name;
        // No case holds service pack 99, so control_Build must be false everywhere, including the
        // case with only a Version column.
        EXPECT_FALSE(dm.control_Build(700, 99, 0)) << c.name;
    }
    // A module that never opened a database reports -1. Since ServiceMode is off, none of the
    // failures above leaves a dialog message.
    TDM1 unconnected;
    EXPECT_EQ(unconnected.control_Version(), -1);
    EXPECT_TRUE(views_.dialogs.messages.empty());
}

// control_Build is true only when version, service pack and build all match. Each false line
// changes exactly one of the three values.
TEST_F(FbModule, ControlBuildWantsAllThreeValues) {
    CreateVersioned(path_ + ".v.fdb", 700, 4, 2);
    TDM1 dm;
    ASSERT_TRUE(dm.OpenDataBase(path_ + ".v.fdb"));
    EXPECT_TRUE(dm.control_Build(700, 4, 2));
    EXPECT_FALSE(dm.control_Build(700, 4, 3));
    EXPECT_FALSE(dm.control_Build(700, 5, 2));
    EXPECT_FALSE(dm.control_Build(600, 4, 2));
}

// Writing service pack 5 also resets Build to 0, which is why control_Build(700, 5, 0) holds. It
// counts one operation and moves the bar one step, from 10 to 11. Writing build 3 then keeps the
// pack and counts a second operation.
TEST_F(FbModule, WriteServicePackResetsTheBuildAndCountsOne) {
    std::string path = path_ + ".v.fdb";
    CreateVersioned(path, 700, 4, 2);
    FakeBar bar;
    bar.position = 10;
    // The sink routes progress to this bar only while it is in scope.
    const ScopedProgressSink sink(&bar);
    TDM1 dm;
    ASSERT_TRUE(dm.OpenDataBase(path));
    dm.aaWrite_ServicePack(5);
    EXPECT_EQ(OperationCounter, 1);
    EXPECT_EQ(bar.position, 11);
    EXPECT_EQ(dm.control_Version(), 5);
    EXPECT_TRUE(dm.control_Build(700, 5, 0));
    dm.aaWrite_Build(3);
    EXPECT_TRUE(dm.control_Build(700, 5, 3));
    EXPECT_EQ(OperationCounter, 2);
}

// AddOperations adds to OperationCounter and moves the bar by the same amount. From a counter of 3
// and a position of 1, adding 9 gives 12 and 10. Adding 9 again gives 21, and 19 is clamped to 12.
TEST_F(FbModule, AddOperationsMovesCounterAndBar) {
    FakeBar bar;
    bar.maximum = 12;
    bar.position = 1;
    {
        const ScopedProgressSink sink(&bar);
        OperationCounter = 3;
        AddOperations(9);
        EXPECT_EQ(OperationCounter, 12);
        EXPECT_EQ(bar.position, 10);
        AddOperations(9); // the bar keeps its position within its maximum
        EXPECT_EQ(OperationCounter, 21);
        EXPECT_EQ(bar.position, 12);
    }
    AddOperations(1); // no bar once its owner is gone
    EXPECT_EQ(OperationCounter, 22);
    EXPECT_EQ(bar.position, 12);
}

// QueryVersionRecord opens its own connection, reads all three fields and closes it. DM1 staying
// null shows that no global module is left behind.
TEST_F(FbModule, ReadServicePackOpensReadsAndCloses) {
    std::string path = path_ + ".v.fdb";
    CreateVersioned(path, 700, 4, 2);
    std::int32_t v = -5, sp = -5, b = -5;
    EXPECT_TRUE(QueryVersionRecord(path, v, sp, b));
    EXPECT_EQ(v, 700);
    EXPECT_EQ(sp, 4);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(DM1, nullptr);

    v = sp = b = -5;
    // A missing file returns false and leaves the outputs as they were.
    EXPECT_FALSE(QueryVersionRecord(dir_.string() + "/missing.fdb", v, sp, b));
    EXPECT_EQ(v, -5); // not set
    // A file without the record: false, and the notice only in ServiceMode.
    EXPECT_FALSE(QueryVersionRecord(path_, v, sp, b));
    EXPECT_TRUE(views_.dialogs.messages.empty());
    vtSetting().Profile.ServiceMode = true;
    EXPECT_FALSE(QueryVersionRecord(path_, v, sp, b));
    ASSERT_EQ(views_.dialogs.messages.size(), 1u);
    // The notice is the database path, two \r, then the failed statement with \r\n after each
    // line.
    EXPECT_EQ(views_.dialogs.messages[0],
              path_ + "\r\rSELECT Version, ServicePack, Build\r\nFROM vt_Setting\r\n");
    // The connection was closed: the embedded file can be removed and re-created.
    EXPECT_TRUE(std::filesystem::remove(path));
}

// A failed open of a missing file keeps the earlier connection: the name and the service pack 3
// read through it stay.
TEST_F(FbModule, OpenDataBaseKeepsTheConnectionWhenTheFileIsMissing) {
    std::string path = path_ + ".v.fdb";
    CreateVersioned(path, 700, 3);
    TDM1 dm;
    ASSERT_TRUE(dm.OpenDataBase(path));
    EXPECT_FALSE(dm.OpenDataBase(dir_.string() + "/missing.fdb"));
    EXPECT_EQ(dm.DatabaseName(), path);
    EXPECT_EQ(dm.control_Version(), 3);
    // A path with a host part is left to the attach, which fails here.
    EXPECT_FALSE(dm.OpenDataBase("localhost/1:" + path));
    EXPECT_EQ(dm.control_Version(), -1);
    // A file that is no database.
    std::ofstream(dir_ / "junk.fdb") << "not a database";
    EXPECT_FALSE(dm.OpenDataBase((dir_ / "junk.fdb").string()));
}

// QueryLowestServicePack takes the minimum over the listed files that exist. With none present it
// returns the int32 maximum. Base, DedudEde and Price are never created and are skipped, and
// OperationCounter stays as it was.
TEST_F(FbModule, LowestServicePackOverTheListedFiles) {
    DatabasePaths& db = vtSetting().File.Db;
    auto at = [&](const char* name) { return (dir_ / name).string(); };
    db.System = at("System.fdb");
    db.Orders = at("Orders.fdb");
    db.Base = at("Base.fdb");
    db.DedudEde = at("DedudEde.fdb");
    db.Razivade = at("Razivade.fdb");
    db.Price = at("Price.fdb");
    db.Config = at("Config.fdb");
    db.Ruvoda = at("Ruvoda.fdb");

    EXPECT_EQ(QueryLowestServicePack(), std::numeric_limits<std::int32_t>::max());

    CreateVersioned(db.System, 700, 4);
    CreateVersioned(db.Orders, 700, 3);
    CreateVersioned(db.Razivade, 700, 1);
    OperationCounter = 7;
    // System 4 and Orders 3 give 3. Razivade's 1 only counts once ExtendedModules is on.
    EXPECT_EQ(QueryLowestServicePack(), 3); // ExtendedModules off: Razivade not opened
    EXPECT_EQ(OperationCounter, 7);

    // Config.fdb and Ruvoda.fdb count too: a file a pack left at its service pack
    // (an operation failed there) holds the level until the rerun brings it up.
    for (std::string* file : {&db.Config, &db.Ruvoda}) {
        SCOPED_TRACE(*file);
        CreateVersioned(*file, 700, 2);
        EXPECT_EQ(QueryLowestServicePack(), 2);
        std::filesystem::remove(*file);
    }

    vtSetting().Profile.ExtendedModules = true;
    EXPECT_EQ(QueryLowestServicePack(), 1);

    // The server orders database only when UseServerOrders holds.
    std::string serverOrders = at("ServerOrders.fdb");
    // A Version 600 record makes control_Version return -1, which becomes the minimum once this
    // file counts.
    CreateVersioned(serverOrders, 600, 0); // no 7.00 record: contributes -1
    // UseServerOrders needs both the ServerOrders profile flag and ExtendedModules. Turning either
    // off removes the file from the minimum.
    ServerOrdersPath() = serverOrders;
    EXPECT_FALSE(UseServerOrders());
    EXPECT_EQ(QueryLowestServicePack(), 1);
    vtSetting().Profile.ServerOrders = true;
    EXPECT_TRUE(UseServerOrders());
    EXPECT_EQ(QueryLowestServicePack(), -1);
    vtSetting().Profile.ExtendedModules = false;
    EXPECT_FALSE(UseServerOrders());
}

// ---- the server-version check (through the seam on its text) ----

class FbVersionCheck : public FbModule {
  protected:
    // ServerVersionTenths 0 means the check has not run yet, so the next TDM1 asks again. The
    // three temporary order databases are pointed into the test folder.
    void SetUp() override {
        FbModule::SetUp();
        ServerVersionTenths = 0;
        DatabasePaths& db = vtSetting().File.Db;
        db.OrdersTMP = (dir_ / "OrdersTMP.fdb").string();
        db.OrdersTMP2 = (dir_ / "OrdersTMP2.fdb").string();
        db.OrdersTMP3 = (dir_ / "OrdersTMP3.fdb").string();
    }
    // Installs a source that returns fixed text and counts its calls in queries_. emplace destroys
    // the previous source first, so its scope ends before the new one starts.
    void UseVersionText(std::string text) {
        source_.emplace([this, text] {
            ++queries_;
            return text;
        });
    }
    void Touch(const std::string& path) { std::ofstream(path) << "x"; }
    bool Exists(const std::string& path) { return std::filesystem::exists(path); }
    int queries_ = 0;
    std::optional<ScopedServerVersionSource> source_;
};

// The tenths come from the last word as major*10+minor, so "2.1" gives 21 and "2" gives 20.
// Anything that is not a number gives -1, including an empty last word. The tests expect a warning
// for 15, 20 and 21, none for 25 or 30, and none for -1.
TEST_F(FbVersionCheck, OldServersAreWarnedOncePerRun) {
    struct Case {
        const char* text;
        std::int32_t tenths;
        const char* shown; // version in the warning, or null for no warning
    };
    const Case cases[] = {
        {"WI-V2.1.7.18553 Firebird 2.1", 21, "2.1"},
        {"LI-V2.5.9.27139 Firebird 2.5", 25, nullptr},
        {"WI-V1.5.6.5026 Firebird 1.5", 15, "1.5"},
        {"Firebird 2", 20, "2"},
        {"LI-V3.0.11.33637 Firebird 3.0", 30, nullptr},
        {"Firebird three", -1, nullptr},
        {"Firebird 2.1 ", -1, nullptr}, // the last word is empty
    };
    for (const Case& c : cases) {
        ServerVersionTenths = 0;
        queries_ = 0;
        views_.dialogs.messages.clear();
        views_.dialogs.questions.clear();
        // Answering yes to the question lets the install go on, so InstallDeclined stays false in
        // every case.
        views_.dialogs.answers = {true};
        UseVersionText(c.text);
        // Three modules lead to a single query. Any stored result other than 0, -1 included,
        // counts as a finished check.
        for (int i = 0; i < 3; ++i)
            TDM1 module; // however many modules, one check
        EXPECT_EQ(queries_, 1) << c.text;
        EXPECT_EQ(ServerVersionTenths, c.tenths) << c.text;
        if (c.shown) {
            ASSERT_EQ(views_.dialogs.messages.size(), 1u) << c.text;
            EXPECT_EQ(views_.dialogs.messages[0], OldServerWarning(c.tenths));
            // Exactly one question follows the warning.
            EXPECT_EQ(views_.dialogs.questions, std::vector<std::string>{"Продолжить установку?"});
        } else {
            EXPECT_TRUE(views_.dialogs.messages.empty()) << c.text;
            EXPECT_TRUE(views_.dialogs.questions.empty()) << c.text;
        }
        EXPECT_FALSE(InstallDeclined());
    }
    EXPECT_EQ(OldServerWarning(21), "У Вас устаревшая версия Firebird 2.1\r\r"
                                    "Новую версию Firebird 2.5 можно приобрести у разработчика\r"
                                    "БЕСПЛАТНО (т.е. на халяву)\r\r"
                                    "PS. Работоспособность программы \"Велтара\"\r"
                                    "на старом Firebird не гарантируется");
    // rfind at position 0 is a starts-with test: tenths 20 is written as a bare major number.
    EXPECT_EQ(OldServerWarning(20).rfind("У Вас устаревшая версия Firebird 2\r\rНовую", 0), 0u);
}

// Answering no records the refusal and skips the clean-up of OrdersTMP, yet the module still opens
// and reads a database.
TEST_F(FbVersionCheck, NoToTheQuestionIsRecordedAndSkipsTheCleanUp) {
    Touch(vtSetting().File.Db.OrdersTMP);
    UseVersionText("WI-V2.1.7.18553 Firebird 2.1");
    views_.dialogs.answers = {false};
    {
        TDM1 module;
        EXPECT_TRUE(InstallDeclined());
        EXPECT_TRUE(Exists(vtSetting().File.Db.OrdersTMP));
        // The module is still usable for reading.
        CreateVersioned(path_ + ".v.fdb", 700, 2);
        ASSERT_TRUE(module.OpenDataBase(path_ + ".v.fdb"));
        EXPECT_EQ(module.control_Version(), 2);
    }
    // Later modules do not ask again and do clean up.
    { TDM1 module; }
    EXPECT_EQ(views_.dialogs.questions.size(), 1u);
    EXPECT_TRUE(InstallDeclined());
    EXPECT_FALSE(Exists(vtSetting().File.Db.OrdersTMP));
}

// A network error leaves ServerVersionTenths at 0, so each module queries again and skips the
// clean-up without a message. Once a version text arrives, 30 is stored and the clean-up runs.
TEST_F(FbVersionCheck, AnUnreachableServiceManagerIsTriedAgainAndSkipsTheCleanUp) {
    Touch(vtSetting().File.Db.OrdersTMP);
    source_.emplace([this]() -> std::string {
        ++queries_;
        throw fb::FbError(isc_network_error, "no service manager");
    });
    { TDM1 module; }
    { TDM1 module; }
    EXPECT_EQ(queries_, 2);
    EXPECT_EQ(ServerVersionTenths, 0);
    EXPECT_TRUE(Exists(vtSetting().File.Db.OrdersTMP));
    EXPECT_TRUE(views_.dialogs.messages.empty());
    UseVersionText("Firebird 3.0");
    { TDM1 module; }
    EXPECT_EQ(ServerVersionTenths, 30);
    EXPECT_FALSE(Exists(vtSetting().File.Db.OrdersTMP));
}

// The clean-up tries each temporary database only once the one before it is gone. A file that is
// already missing counts as gone.
TEST_F(FbVersionCheck, CleanUpRemovesEachTemporaryDatabaseOnlyAfterThePreviousOne) {
    const DatabasePaths& db = vtSetting().File.Db;
    UseVersionText("Firebird 3.0");
    // The first is already gone, so the second and third are removed.
    Touch(db.OrdersTMP2);
    Touch(db.OrdersTMP3);
    { TDM1 module; }
    EXPECT_FALSE(Exists(db.OrdersTMP2));
    EXPECT_FALSE(Exists(db.OrdersTMP3));
    // All three present: all three removed (the check is done: clean-up only).
    Touch(db.OrdersTMP);
    Touch(db.OrdersTMP2);
    Touch(db.OrdersTMP3);
    { TDM1 module; }
    EXPECT_FALSE(Exists(db.OrdersTMP));
    EXPECT_FALSE(Exists(db.OrdersTMP2));
    EXPECT_FALSE(Exists(db.OrdersTMP3));
}

// A file that cannot be removed: immutable where the file system allows it,
// otherwise (not root) in a folder without write permission.
class Undeletable {
  public:
    // The constructor first tries the immutable flag through ioctl. If that fails and the process
    // is not root, it removes owner write from the parent folder. Root is not stopped by folder
    // permissions, so for root that fallback is skipped.
    explicit Undeletable(const std::string& path) : path_(path) {
        int fd = ::open(path.c_str(), O_RDONLY);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            immutable_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        if (fd >= 0)
            ::close(fd);
        if (!immutable_ && ::geteuid() != 0) {
            folder_ = std::filesystem::path(path).parent_path();
            std::filesystem::permissions(folder_, std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::remove);
        }
    }
    // The destructor undoes whichever step was taken, so the fixture can remove the folder
    // afterwards.
    ~Undeletable() {
        if (immutable_) {
            int fd = ::open(path_.c_str(), O_RDONLY);
            int flags = 0;
            if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            if (fd >= 0)
                ::close(fd);
        }
        if (!folder_.empty())
            std::filesystem::permissions(folder_, std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::add);
    }
    // false means neither step took effect; the test then skips.
    bool active() const { return immutable_ || !folder_.empty(); }

  private:
    std::string path_;
    bool immutable_ = false;
    std::filesystem::path folder_;
};

// OrdersTMP2 gets a folder of its own, so the folder fallback blocks only that file. The test
// expects the first file removed, the second kept and the third never tried.
TEST_F(FbVersionCheck, CleanUpStopsAtATemporaryDatabaseThatStays) {
    const DatabasePaths& db = vtSetting().File.Db;
    std::filesystem::create_directories(dir_ / "tmp2");
    vtSetting().File.Db.OrdersTMP2 = (dir_ / "tmp2" / "OrdersTMP2.fdb").string();
    UseVersionText("Firebird 3.0");
    Touch(db.OrdersTMP);
    Touch(db.OrdersTMP2);
    Touch(db.OrdersTMP3);
    {
        Undeletable stays(db.OrdersTMP2);
        if (!stays.active())
            GTEST_SKIP() << "no way to make a file undeletable here";
        { TDM1 module; }
        EXPECT_FALSE(Exists(db.OrdersTMP));
        EXPECT_TRUE(Exists(db.OrdersTMP2));
        EXPECT_TRUE(Exists(db.OrdersTMP3)); // not tried
    }
}

// The real query asks the local engine's service manager.
TEST_F(FbVersionCheck, TheRealQueryReturnsTheInstalledVersion) {
    // The client version keeps the major number in its high byte and the minor in its low byte.
    // For example, 0x0300 gives 3*10+0 = 30.
    unsigned client = Firebird::fb_get_master_interface()->getUtilInterface()->getClientVersion();
    std::int32_t expected = static_cast<std::int32_t>((client >> 8) * 10 + (client & 0xFF));
    { TDM1 module; }
    EXPECT_EQ(ServerVersionTenths, expected);
    EXPECT_TRUE(views_.dialogs.messages.empty());
}

// ---- FailureNotice ----

TEST_F(FbModule, FailureNoticeShowsDatabaseAndStatementInServiceModeOnly) {
    // Dropping the only column of T1 fails. The notice appears only after ServiceMode is turned
    // on.
    Exec({"CREATE TABLE T1 (C1 INTEGER)"});
    TDM1 dm;
    ASSERT_TRUE(dm.OpenDataBase(path_));
    dm.aaColumnDelete("T1", "C1"); // the last column cannot be dropped
    EXPECT_TRUE(views_.dialogs.messages.empty());
    vtSetting().Profile.ServiceMode = true;
    dm.aaColumnDelete("T1", "C1");
    ASSERT_EQ(views_.dialogs.messages.size(), 1u);
    EXPECT_EQ(views_.dialogs.messages[0], path_ + "\r\rALTER TABLE T1\r\nDROP C1\r\n");
    // The trigger names a column T2 does not have, so its statement is the one shown.
    // OperationCounter stays 0 afterwards.
    dm.aaTableAdd("T2", "A INTEGER", "NOPE", 0);
    ASSERT_EQ(views_.dialogs.messages.size(), 2u);
    EXPECT_EQ(views_.dialogs.messages[1],
              path_ + "\r\r"
                      "CREATE TRIGGER BI_T2 FOR T2\r\n"
                      "ACTIVE BEFORE INSERT POSITION 0\r\n"
                      "AS\r\n"
                      "BEGIN\r\n"
                      "IF (NEW.NOPE IS NULL) THEN NEW.NOPE = GEN_ID(GEN_T2,1);\r\n"
                      "END\r\n");
    EXPECT_EQ(OperationCounter, 0);
    // Without a connection the statement that could not run is named.
    views_.dialogs.messages.clear();
    // With no connection the database part of the notice is empty, and the statement shows its :p0
    // parameter.
    TDM1 closed;
    closed.aaWrite_Build(4);
    ASSERT_EQ(views_.dialogs.messages.size(), 1u);
    EXPECT_EQ(views_.dialogs.messages[0], "\r\rUPDATE vt_Setting\r\nSET Build = :p0\r\n");
    // A failed repositioning is shown too, while the added column counts.
    dm.aaColumnAdd("T1", "C2", "i", 40000);
    ASSERT_EQ(views_.dialogs.messages.size(), 2u);
    EXPECT_EQ(views_.dialogs.messages[1],
              path_ + "\r\rALTER TABLE T1\r\nALTER COLUMN C2\r\nPOSITION 40000\r\n");
    EXPECT_EQ(OperationCounter, 1);
}

// ---- the bounded lock wait ----

TEST_F(FbModule, AConflictingReaderMakesAChangeFailWithinTheLockWait) {
    // The row gives the helper's conflicting reader something to hold. The module must then fail
    // the change within the lock wait.
    Exec({"CREATE TABLE LOCKED (A INTEGER)", "INSERT INTO LOCKED VALUES (1)"});
    TDM1 dm;
    ASSERT_TRUE(dm.OpenDataBase(path_));
    test::ExpectBoundedLockWait(dm, path_, Login());
}

} // namespace
} // namespace vt
