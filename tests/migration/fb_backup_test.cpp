// Backups before the upgrade: their names, places and room, and real backups of
// embedded databases that the engine's own tool restores.
#include <gtest/gtest.h>

#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include <firebird/Interface.h>
#include <ibase.h>

#include "fixtures/damaged_database.h"
#include "migration/database_backup.h"
#include "migration/fb_fixture.h"
#include "migration/firebird/fb.h"
#include "platform/paths.h"
#include "startup/event_log.h"
#include "startup/formats.h"
#include "support/event_codes.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

TEST(BackupNames, OnlyOurBackupsOfTheDatabaseCarryAStamp) {
    struct Case {
        const char* name;
        const char* stamp; // empty: not one of ours for "Base"
        bool unfinished;
    };
    const Case cases[] = {
        {"Base_sp4_20261212-230501.fbk", "20261212-230501", false},
        {"Base_sp12_20260101-000000.fbk", "20260101-000000", false},
        {"Base_sp4_20261212-230501.fbk.part", "", true},
        {"Base_sp4_20261212-230501.fbk.bak", "", false},
        {"BaseX_sp4_20261212-230501.fbk", "", false},
        {"Base_sp_20261212-230501.fbk", "", false},
        {"Base_spA_20261212-230501.fbk", "", false},
        {"Base_sp4_20261212230501.fbk", "", false},
        {"Base_sp4_2026121-2230501.fbk", "", false},
        {"Base_sp4_20261212-23050.fbk", "", false},
        {"Base_sp4_2026121a-230501.fbk", "", false},
        {"Base_sp4_20261212-230501.FBK", "", false},
        {"base_sp4_20261212-230501.fbk", "", false},
        {"Base.fbk", "", false},
        {"Base_old.fbk", "", false},
        {"", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BackupStampOf(c.name, "Base"), c.stamp) << c.name;
        EXPECT_EQ(IsUnfinishedBackup(c.name, "Base"), c.unfinished) << c.name;
    }
    // A stem that looks like a backup name of another stem stays apart.
    EXPECT_EQ(BackupStampOf("Orders_sp1_sp0_20261212-230501.fbk", "Orders"), "");
    EXPECT_EQ(BackupStampOf("Orders_sp1_sp0_20261212-230501.fbk", "Orders_sp1"), "20261212-230501");

    EXPECT_EQ(BackupFileName("Base", 4, "20261212-230501"), "Base_sp4_20261212-230501.fbk");
    EXPECT_EQ(BackupFileName("Price", -1, "20261212-230501"), "Price_sp0_20261212-230501.fbk");
    EXPECT_EQ(BackupStampOf(BackupFileName("Base", 0, BackupStamp(0)), "Base"), BackupStamp(0));
}

TEST(BackupNames, LocalBackupsGoBesideTheDatabaseAndServerOnesToTheInstallation) {
    test::UseTestSettings();
    vtSetting().Dir.DataRoot = "/srv/suite/data/";
    struct Case {
        const char* database;
        const char* folder;
        const char* stem;
        bool onServer;
    };
    const Case cases[] = {
        {"/srv/suite/data/Velt700/Base/Base.fdb", "/srv/suite/data/Velt700/Base/", "Base", false},
        {"/srv/x/Price.FDB", "/srv/x/", "Price", false},
        {"/srv/x/Archive.gdb", "/srv/x/", "Archive[.]gdb", false},
        {"localhost/3051:/data/base/Base.fdb", "/srv/suite/data/Резервные копии/", "Base_", true},
        {"srv:C:\\base\\Orders.fdb", "/srv/suite/data/Резервные копии/", "Orders_", true},
        {"srv:vtServerOrders_12", "/srv/suite/data/Резервные копии/", "vtServerOrders_12_", true},
    };
    for (const Case& c : cases) {
        const BackupPlace place = BackupPlaceOf(c.database);
        EXPECT_EQ(place.folder, c.folder) << c.database;
        EXPECT_EQ(place.onServer, c.onServer) << c.database;
        // A server database's: the file name, then a mark of the full name.
        const std::string stem = std::string(c.stem) + (c.onServer ? "[0-9a-f]{8}" : "");
        EXPECT_TRUE(std::regex_match(place.stem, std::regex(stem))) << place.stem;
    }
}

// Server databases of one file name share the workstation's folder: each keeps
// its own backups, and does not prune the other's.
TEST(BackupNames, ServerDatabasesOfOneFileNameKeepApart) {
    test::UseTestSettings();
    vtSetting().Dir.DataRoot = "/srv/suite/data/";
    const std::vector<std::string> databases = {"srv1:/data/Base.fdb", "srv2:/data/Base.fdb",
                                                "srv1:/archive/Base.fdb",
                                                "srv1/3051:/data/Base.fdb"};
    std::vector<std::string> stems;
    for (const std::string& db : databases) {
        stems.push_back(BackupPlaceOf(db).stem);
        EXPECT_EQ(BackupPlaceOf(db).stem, stems.back()) << "the same database, the same stem";
    }
    std::sort(stems.begin(), stems.end());
    EXPECT_EQ(std::unique(stems.begin(), stems.end()), stems.end());
    for (const std::string& a : stems) {
        for (const std::string& b : stems) {
            if (a != b) {
                EXPECT_EQ(BackupStampOf(BackupFileName(a, 4, "20261212-230501"), b), "")
                    << a << " " << b;
            }
        }
    }
}

// Folders on one file system share its free space: the backups of all the
// databases that go there, and a tenth on top for the packs' own growth.
TEST(BackupRoom, AFileSystemMustHoldEveryBackupThatGoesThereAndATenth) {
    const std::vector<RoomNeed> needs = {{"/a/", "disk1", "/a/Base.fdb", 600},
                                         {"/b/", "disk2", "/b/Orders.fdb", 500},
                                         {"/c/", "disk1", "/c/Config.fdb", 400}};
    struct Case {
        std::uintmax_t availableA, availableB;
        std::vector<std::string> shortFolders;
    };
    const Case cases[] = {
        {1100, 550, {}},       {1099, 550, {"/a/"}}, // each fits alone, both with the tenth do not
        {1000, 5000, {"/a/"}},                       // both fit, the tenth does not
        {5000, 549, {"/b/"}},  {0, 0, {"/a/", "/b/"}},
    };
    for (const Case& c : cases) {
        const auto shortages = FindRoomShortages(needs, [&](const std::string& folder) {
            EXPECT_NE(folder, "/c/") << "asked once per file system";
            return folder == "/a/" ? c.availableA : c.availableB;
        });
        std::vector<std::string> folders;
        for (const RoomShortage& s : shortages)
            folders.push_back(s.folder);
        EXPECT_EQ(folders, c.shortFolders) << c.availableA << " " << c.availableB;
        if (!shortages.empty() && shortages[0].folder == "/a/") {
            EXPECT_EQ(shortages[0].databases,
                      (std::vector<std::string>{"/a/Base.fdb", "/c/Config.fdb"}));
            EXPECT_EQ(shortages[0].needed, 1100u);
        }
    }

    const auto shortages =
        FindRoomShortages(needs, [](const std::string&) { return std::uintmax_t{3 << 20}; });
    EXPECT_TRUE(shortages.empty());
    const std::string message =
        RoomShortageMessage({{"/a/", {"/a/Base.fdb", "/a/Config.fdb"}, 5u << 20, (1u << 20) + 1}});
    EXPECT_NE(message.find("/a/Base.fdb\r/a/Config.fdb\rПапка: /a/\rНужно не меньше 5 МБ, "
                           "свободно 2 МБ"),
              std::string::npos)
        << message;
}

// Real backups in a Cyrillic folder, restored with the engine's tool.
class FbBackup : public test::EmbeddedDb {
  protected:
    void SetUp() override {
        // As the program's start-up does, before the client's first call: the
        // client converts paths with the character type it finds then.
        ASSERT_TRUE(UseUtf8CharacterType());
        test::EmbeddedDb::SetUp();
        folder_ = dir_ / "Базы данных";
        fs::create_directories(folder_);
        base_ = (folder_ / "Base.fdb").string();
        CreateVersioned(base_, 700, 4);
        test::DbProbe(base_, Login())
            .Exec({"CREATE TABLE Customer (Id INTEGER, Name VARCHAR(40) CHARACTER SET WIN1251)",
                   "INSERT INTO Customer VALUES (1, 'Окна и двери')",
                   "INSERT INTO Customer VALUES (2, NULL)"});
        price_ = (folder_ / "Price.fdb").string();
        CreateDatabase(price_); // no version record
        test::DbProbe(price_, Login()).Exec({"CREATE TABLE Item (Id INTEGER)"});
    }

    // What the engine's tool restores from a backup: the rows of a table.
    std::vector<std::string> Restored(const std::string& backup, const std::string& select) {
        const std::string restored =
            (dir_ / ("restored" + std::to_string(restores_++) + ".fdb")).string();
        const std::string command = "gbak -c -user " + vtSetting().LoginUserLine.substr(10) + " '" +
                                    backup + "' '" + restored + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return test::DbProbe(restored, Login()).Rows(select);
    }

    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_))
            names.push_back(Utf8Path(entry.path().filename()));
        std::sort(names.begin(), names.end());
        return names;
    }

    static std::string Content(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    void Touch(const std::string& name, const std::string& content = "not ours") {
        std::ofstream(folder_ / FsPath(name)) << content;
    }

    fs::path folder_;
    std::string base_, price_;
    int restores_ = 0;
};

TEST_F(FbBackup, EachDatabaseThatIsThereIsBackedUpBesideItAndRestores) {
    Touch("Base_sp4_20200101-000000.fbk.part", "left by a killed run");
    Touch("Base_sp4_20200101-000000.fbk.bak");
    Touch("notes.txt");
    std::vector<std::string> started;
    int waits = 0;
    const std::string missing = (folder_ / "DedudEde.fdb").string();
    const mode_t umask = ::umask(0); // the backups' mode is their own, not the umask's
    const BackupRun run =
        BackUpDatabases({base_, missing, price_},
                        {[&](const std::string& db) { started.push_back(db); }, [&] { ++waits; }});
    ::umask(umask);

    ASSERT_EQ(run.refusal, "");
    EXPECT_EQ(started, (std::vector<std::string>{base_, price_}));
    EXPECT_GT(waits, 0);
    ASSERT_EQ(run.made.size(), 2u);
    const std::string stamp = BackupStampOf(fs::path(run.made[0]).filename().string(), "Base");
    EXPECT_EQ(run.made[0], Utf8Path(folder_) + "/Base_sp4_" + stamp + ".fbk");
    EXPECT_FALSE(BackupStampOf(fs::path(run.made[1]).filename().string(), "Price").empty());
    EXPECT_NE(run.made[1].find("/Price_sp0_"), std::string::npos) << run.made[1];
    EXPECT_EQ(BackupsOf(base_), std::vector<std::string>{run.made[0]});
    // The program's own files, readable by nobody else whatever the umask.
    for (const std::string& made : run.made) {
        struct stat info {};
        ASSERT_EQ(::stat(made.c_str(), &info), 0) << made;
        EXPECT_EQ(info.st_mode & 07777, 0600u) << made;
        EXPECT_EQ(info.st_uid, ::geteuid()) << made;
    }

    // The killed run's unfinished file is gone; other files are as they were.
    const std::string baseName = fs::path(run.made[0]).filename().string();
    const std::string priceName = fs::path(run.made[1]).filename().string();
    std::vector<std::string> expected = {"Base.fdb", "Base_sp4_20200101-000000.fbk.bak",
                                         baseName,   "Price.fdb",
                                         priceName,  "notes.txt"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(), expected);

    EXPECT_EQ(Restored(run.made[0], "SELECT Id || ':' || COALESCE(Name, '<null>') FROM Customer "
                                    "ORDER BY Id"),
              (std::vector<std::string>{"1:Окна и двери", "2:<null>"}));
    EXPECT_EQ(Restored(run.made[0], "SELECT ServicePack FROM vt_Setting"),
              std::vector<std::string>{"4"});
    EXPECT_EQ(Restored(run.made[1], "SELECT COUNT(*) FROM RDB$RELATIONS WHERE "
                                    "RDB$RELATION_NAME = 'ITEM'"),
              std::vector<std::string>{"1"});
}

TEST_F(FbBackup, OnlyTheNewestThreeOfOursStayOnceTheNewOneIsComplete) {
    for (const char* stamp : {"20200101-000000", "20210101-000000", "20220101-000000"})
        Touch(BackupFileName("Base", 3, stamp));
    Touch("BaseX_sp3_20190101-000000.fbk");
    const BackupRun run = BackUpDatabases({base_}, {});
    ASSERT_EQ(run.refusal, "");
    ASSERT_EQ(run.made.size(), 1u);
    EXPECT_EQ(BackupsOf(base_), (std::vector<std::string>{
                                    run.made[0], Utf8Path(folder_ / "Base_sp3_20220101-000000.fbk"),
                                    Utf8Path(folder_ / "Base_sp3_20210101-000000.fbk")}));
    EXPECT_TRUE(fs::exists(folder_ / "BaseX_sp3_20190101-000000.fbk"));
}

// A backup that takes several seconds, most of them with nothing to send: the
// engine sweeps a table of deleted rows. Every query of the service returns
// within its time-out all the same, so the window keeps painting.
TEST_F(FbBackup, TheWaitingCallbackRunsEverySecondWhileTheEngineWorks) {
    using Clock = std::chrono::steady_clock;
    test::DbProbe(base_, Login()).Exec({"CREATE TABLE Gone (Id INTEGER, Text VARCHAR(100))"});
    // The sweep of deleted rows keeps the engine busy with nothing to send. How
    // long it takes depends on the machine, so the rows double until the backup
    // lasts long enough to show a query that blocks.
    Clock::duration total{}, longest{};
    int waits = 0;
    std::size_t bytes = 0;
    for (int rows = 1000000; rows <= 8000000 && total < std::chrono::seconds(2); rows *= 2) {
        test::DbProbe(base_, Login())
            .Exec({"EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < " +
                       std::to_string(rows) +
                       ") DO BEGIN INSERT INTO Gone VALUES (:i, LPAD('', 90, 'x')); i = i + 1; END "
                       "END",
                   "DELETE FROM Gone"});
        const Clock::time_point start = Clock::now();
        Clock::time_point last = start;
        longest = {};
        waits = 0;
        bytes = 0;
        fb::BackupToStream(
            "service_mgr", Login(), base_, [&](const char*, std::size_t count) { bytes += count; },
            [&] {
                const Clock::time_point now = Clock::now();
                longest = std::max(longest, now - last);
                last = now;
                ++waits;
            });
        total = Clock::now() - start;
    }
    ASSERT_GE(total, std::chrono::seconds(2)) << "the sweep must keep the engine busy";
    EXPECT_GT(bytes, 0u);
    EXPECT_GE(waits, 2);
    EXPECT_LE(longest, std::chrono::milliseconds(1500))
        << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms of "
        << std::chrono::duration_cast<std::chrono::milliseconds>(total).count();
}

// A backup held by this program goes back through the service manager, in
// pieces of the sizes the engine asks for, replacing a database that is there.
TEST_F(FbBackup, ABackupHeldHereRestoresThroughTheServiceManagerOverTheDatabase) {
    // Larger than one piece of the stream.
    test::DbProbe(base_, Login())
        .Exec({"CREATE TABLE Filler (Id INTEGER, Text VARCHAR(100))",
               "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < 3000) DO BEGIN "
               "INSERT INTO Filler VALUES (:i, UUID_TO_CHAR(GEN_UUID()) || "
               "UUID_TO_CHAR(GEN_UUID())); i = i + 1; END END"});
    std::string backup;
    fb::BackupToStream(
        "service_mgr", Login(), base_,
        [&](const char* bytes, std::size_t count) { backup.append(bytes, count); }, {});
    ASSERT_GT(backup.size(), 1000u);
    test::DbProbe(base_, Login()).Exec({"DELETE FROM Customer", "DROP TABLE Customer"});

    std::size_t offset = 0;
    int pieces = 0;
    fb::RestoreFromStream(
        "service_mgr", Login(), base_,
        [&](char* into, std::size_t room) {
            const std::size_t n = std::min(room, backup.size() - offset);
            std::memcpy(into, backup.data() + offset, n);
            offset += n;
            pieces += n > 0;
            return n;
        },
        {});
    EXPECT_EQ(offset, backup.size());
    EXPECT_GT(pieces, 1);
    EXPECT_EQ(test::DbProbe(base_, Login()).Rows("SELECT Name FROM Customer ORDER BY Id"),
              (std::vector<std::string>{"Окна и двери", ""}));
    EXPECT_EQ(test::DbProbe(base_, Login()).Int("SELECT COUNT(*) FROM Filler"), 3000);

    // A backup cut short restores nothing and says so.
    offset = 0;
    const std::string cut = backup.substr(0, backup.size() / 2);
    EXPECT_THROW(fb::RestoreFromStream(
                     "service_mgr", Login(), (dir_ / "cut.fdb").string(),
                     [&](char* into, std::size_t room) {
                         const std::size_t n = std::min(room, cut.size() - offset);
                         std::memcpy(into, cut.data() + offset, n);
                         offset += n;
                         return n;
                     },
                     {}),
                 fb::FbError);
}

TEST(ServiceWaitItems, TheTimeOutCarriesItsLengthBeforeItsValue) {
    EXPECT_EQ(fb::ServiceWaitItems(1),
              (std::vector<unsigned char>{isc_info_svc_timeout, 4, 0, 1, 0, 0, 0}));
    EXPECT_EQ(fb::ServiceWaitItems(0x01020304),
              (std::vector<unsigned char>{isc_info_svc_timeout, 4, 0, 4, 3, 2, 1}));
}

// Names that are taken (a run in the same second, a clock that went back) give
// the next free second's; nothing that is there is replaced.
TEST_F(FbBackup, ANameThatIsTakenGivesTheNextSecondsAndReplacesNothing) {
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    std::vector<std::string> taken;
    for (int i = 0; i < 2; ++i) { // with the new one, as many as are kept
        taken.push_back(BackupFileName("Base", 4, BackupStamp(now + i)));
        Touch(taken.back(), "older " + std::to_string(i));
    }
    const BackupRun run = BackUpDatabases({base_}, {});
    ASSERT_EQ(run.refusal, "");
    ASSERT_EQ(run.made.size(), 1u);
    const std::string name = fs::path(run.made[0]).filename().string();
    EXPECT_GT(BackupStampOf(name, "Base"), BackupStamp(now + 1)) << name;
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(Content(folder_ / taken[i]), "older " + std::to_string(i)) << taken[i];
}

// A clock that was once ahead named older backups later than this run's: the
// backup this run made stays all the same, with the newest of the others.
TEST_F(FbBackup, ABackupOfThisRunStaysWhateverTheTimesInTheNamesSay) {
    for (const char* stamp : {"20990101-000000", "20990102-000000", "20990103-000000"})
        Touch(BackupFileName("Base", 4, stamp));
    const BackupRun run = BackUpDatabases({base_}, {});
    ASSERT_EQ(run.refusal, "");
    ASSERT_EQ(run.made.size(), 1u);
    EXPECT_EQ(BackupsOf(base_),
              (std::vector<std::string>{Utf8Path(folder_ / "Base_sp4_20990103-000000.fbk"),
                                        Utf8Path(folder_ / "Base_sp4_20990102-000000.fbk"),
                                        run.made[0]}));
}

// A database that the login may not read (another account owns it) cannot be
// backed up: the run is refused with the database, the folder and the engine's
// reason, and leaves nothing of itself, the completed backup of the first
// database included, nor removes an older one.
TEST_F(FbBackup, AFailedBackupLeavesNoFileOfTheRunAndNamesDatabaseFolderAndReason) {
    const std::string other = (folder_ / "Orders.fdb").string();
    CreateDatabase(other, "SOMEONE_ELSE");
    test::DbProbe(other, {"user_name=SOMEONE_ELSE"})
        .Exec({"CREATE TABLE Secret (Id INTEGER)", "INSERT INTO Secret VALUES (1)"});
    for (const char* stamp : {"20200101-000000", "20210101-000000", "20220101-000000"})
        Touch(BackupFileName("Base", 4, stamp));
    const std::vector<std::string> before = Names();
    const fs::path log = dir_ / "Register 2026.log";
    vtSetting().File.LogFile = log.string();

    const BackupRun run = BackUpDatabases({base_, other}, {});
    EXPECT_TRUE(run.made.empty());
    EXPECT_EQ(run.refusal.rfind("Не удалось сделать резервную копию базы данных:\r" + other +
                                    "\rПапка: " + Utf8Path(folder_) + "/\r",
                                0),
              0u)
        << run.refusal;
    EXPECT_NE(run.refusal.find("owner of the database"), std::string::npos) << run.refusal;
    EXPECT_EQ(Names(), before);
    // The refusal is in the log too, with the database and the reason.
    std::ifstream in(log, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream lines(text);
    EXPECT_EQ(test::EventCodes(lines), std::vector<int>{kEventBackupRefused});
    EXPECT_NE(text.find("/Orders.fdb: "), std::string::npos) << text; // the log is Windows-1251
    EXPECT_NE(text.find("owner of the database"), std::string::npos) << text;
}

// What the engine says of a database that a crash broke, wherever in its status
// the code stands, is damage; a file held by another process or any other
// failure is not.
TEST(DamagedDatabase, TheConsistencyCheckAndACorruptPageAreDamage) {
    struct Case {
        const char* name;
        std::intptr_t code;
        std::vector<std::intptr_t> codes;
        bool damaged;
    };
    const Case cases[] = {
        {"consistency check", isc_bug_check, {isc_bug_check}, true},
        {"after a general code", isc_random, {isc_random, isc_bug_check}, true},
        {"corrupt page", isc_db_corrupt, {isc_db_corrupt, isc_page_type_err}, true},
        {"held by another process", isc_io_error, {isc_io_error, isc_already_opened}, false},
        {"no access", isc_no_priv, {isc_no_priv}, false},
        {"the wrapper's own", 0, {}, false},
    };
    for (const Case& c : cases) {
        const fb::FbError error(c.code, c.name, c.codes);
        EXPECT_EQ(fb::IsDamagedDatabase(error), c.damaged) << c.name;
        EXPECT_EQ(UnopenedBy("srv:/d/Base.fdb", error).damaged, c.damaged) << c.name;
    }
    EXPECT_FALSE(UnopenedBy("srv:/d/Base.fdb", std::runtime_error("disk")).damaged);
}

// A database that the engine finds damaged while it opens or answers is said as
// damaged, with its newest backup, in its own event; the others that did not open
// are said as before.
TEST(DamagedDatabase, AnUnopenedDamagedDatabaseHasItsOwnMessageAndEvent) {
    test::UseTestSettings();
    test::ScopedViews views;
    const fs::path dir = test::TestDir();
    fs::remove_all(dir);
    fs::create_directories(dir);
    vtSetting().Dir.DataRoot = Utf8Path(dir) + "/";
    vtSetting().File.LogFile = (dir / "Register 2026.log").string();
    const std::string damaged = "srv/3050:/d/Orders.fdb";
    fs::create_directories(dir / "Резервные копии");
    const std::string backup = Utf8Path(dir / "Резервные копии") + "/" +
                               BackupFileName(BackupPlaceOf(damaged).stem, 4, "20260101-101010");
    std::ofstream(FsPath(backup)) << "backup";

    ReportUnopenedDatabases({{damaged, "internal consistency check\nmore", true},
                             {"srv/3050:/d/Base.fdb", "unavailable database", false}});
    ASSERT_EQ(views.dialogs.messages.size(), 2u);
    EXPECT_EQ(views.dialogs.messages[0],
              "База данных повреждена:\r" + damaged +
                  "\rinternal consistency check\rmore\r\r"
                  "Восстановите её из резервной копии:\r" +
                  backup +
                  "\rЗатем запустите обновление ещё раз.\rОбновление не начато, ничего не "
                  "изменено.");
    EXPECT_EQ(views.dialogs.messages[1],
              "База данных не открывается:\rsrv/3050:/d/Base.fdb\runavailable database");
    std::ifstream in(vtSetting().File.LogFile, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream lines(text);
    EXPECT_EQ(test::EventCodes(lines), (std::vector<int>{kEventDatabaseDamaged, 433}));
    EXPECT_NE(text.find(damaged + ": internal consistency check more"), std::string::npos) << text;
    fs::remove_all(dir);
}

// A table broken as a crash in the middle of its DROP TABLE leaves it: the
// backup fails with the engine's consistency error, and the refusal says that the
// database is damaged, with the engine's text and the newest of our backups to
// restore it from, or that there is none. Nothing of the run stays, and the
// older backups are all kept.
TEST_F(FbBackup, ADamagedDatabaseIsRefusedWithTheEnginesTextAndItsNewestBackup) {
    const std::string engineText =
        test::DamageTable(base_, vtSetting().LoginUserLine.substr(10), "CUSTOMER");
    const fs::path log = dir_ / "Register 2026.log";
    vtSetting().File.LogFile = log.string();
    struct Case {
        const char* name;
        std::vector<std::string> olderStamps;
        std::string restore;
    };
    const Case cases[] = {
        {"without a backup",
         {},
         "Резервной копии этой базы данных, сделанной обновлением, нет: восстановите её из своей "
         "резервной копии или обратитесь в службу поддержки."},
        {"with older backups",
         {"20200101-000000", "20220101-000000", "20210101-000000"},
         "Восстановите её из резервной копии:\r" + Utf8Path(folder_) +
             "/Base_sp4_20220101-000000.fbk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& stamp : c.olderStamps)
            Touch(BackupFileName("Base", 4, stamp));
        const std::vector<std::string> before = Names();

        const BackupRun run = BackUpDatabases({price_, base_}, {});
        EXPECT_TRUE(run.made.empty());
        const std::string head = "База данных повреждена:\r" + base_ + "\r";
        ASSERT_EQ(run.refusal.rfind(head, 0), 0u) << run.refusal;
        EXPECT_NE(run.refusal.find("internal Firebird consistency check", head.size()),
                  std::string::npos)
            << run.refusal << "\n"
            << engineText;
        EXPECT_NE(run.refusal.find("\r\r" + c.restore +
                                   "\rЗатем запустите обновление ещё раз.\r"
                                   "Обновление не начато, ничего не изменено."),
                  std::string::npos)
            << run.refusal;
        EXPECT_EQ(Names(), before);
    }
    std::ifstream in(log, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream lines(text);
    EXPECT_EQ(test::EventCodes(lines),
              (std::vector<int>{kEventDatabaseDamaged, kEventDatabaseDamaged}));
}

} // namespace
} // namespace vt
