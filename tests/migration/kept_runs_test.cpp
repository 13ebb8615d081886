// The record a run keeps of the installation before it: what retention keeps,
// that the record reads back as written, and that a kept file which is missing,
// cut short or changed is found.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "migration/kept_runs.h"
#include "support/temp_folder.h"

namespace vt {
namespace {

// A complete run of release 6.5 that took database "db" from level `from`;
// from < 0: a run that changed no database (only program files).
KeptRun ARun(const std::string& stamp, std::int32_t from, const std::string& db = "Base.fdb",
             std::int32_t build = 5) {
    KeptRun run;
    run.stamp = stamp;
    run.servicePack = 6;
    run.build = build;
    run.complete = true;
    run.outcome = "done";
    if (from >= 0)
        run.databases.push_back({db, from, 0, KeptFile{"/b/" + stamp, 1, "crc32:00000000"}});
    else
        run.programFiles.push_back({"/p/vt700_h.exe", std::nullopt});
    return run;
}

KeptRun Unchanged(const std::string& stamp) {
    KeptRun run = ARun(stamp, -1);
    run.programFiles.clear();
    return run;
}

KeptRun RolledBack(KeptRun run) {
    run.rolledBack = true;
    return run;
}

KeptRun Incomplete(KeptRun run) {
    run.complete = false;
    run.outcome.clear();
    return run;
}

struct RetentionCase {
    const char* name;
    std::vector<KeptRun> newestFirst;
    std::vector<std::string> beyond;
};

TEST(KeptRunRetention, KeepsTheNewestTwoAndEachDatabasesStateBeforeThisRelease) {
    const RetentionCase cases[] = {
        {"five runs: the one from service pack 0 stays with the newest two",
         {ARun("5", 6), ARun("4", 6), ARun("3", 6), ARun("2", 6), ARun("1", 0)},
         {"3", "2"}},
        {"a failed run from 0, then a rerun from 3: the oldest from below stays",
         {ARun("4", 6), ARun("3", 6), ARun("2", 3), ARun("1", 0)},
         {"2"}},
        {"each database's own run from below stays",
         {ARun("4", 6), ARun("3", 6), ARun("2", 0, "Orders.fdb"), ARun("1", 0, "Base.fdb")},
         {}},
        {"a run that changed nothing is never kept",
         {Unchanged("3"), ARun("2", 6), ARun("1", 6)},
         {"3"}},
        {"an older release's run from below is not this release's state before",
         {ARun("4", 6), ARun("3", 6), ARun("2", 6), ARun("1", 0, "Base.fdb", 4)},
         {"2", "1"}},
        {"a run rolled back keeps nothing, nor is it the state before",
         {ARun("4", 6), RolledBack(ARun("3", 0)), ARun("2", 6), ARun("1", 0)},
         {"3"}},
        {"a run that did not complete (going on, or killed) is left alone",
         {Incomplete(ARun("4", 6)), ARun("3", 6), ARun("2", 6), ARun("1", 6)},
         {"1"}},
    };
    for (const RetentionCase& c : cases)
        EXPECT_EQ(RunsBeyondRetention(c.newestFirst, 6, 5), c.beyond) << c.name;
}

TEST(KeptRunRecord, ReadsBackAsWrittenAndNamesAMissingField) {
    KeptRun run = ARun("20261213-173000", 0, "srv/3050:/data/Base.fdb");
    run.databases[0].build = 0;
    run.databases.push_back({"/data/Config.fdb", -1, -1, std::nullopt});
    run.programFiles = {{"/p/vt700_h.exe", KeptFile{"/k/vt700_h.exe", 42, "crc32:0badcafe"}},
                        {"/p/indy70.bpl", std::nullopt}};
    run.registryKept = true;
    run.registryKey = "Software\\Vendor\\7.00";
    run.registry = {{"ServicePack", 0u}, {"Build", std::nullopt}};
    run.rolledBack = true;

    const KeptRun back = ParseKeptRun(KeptRunJson(run));
    EXPECT_EQ(KeptRunJson(back), KeptRunJson(run));
    EXPECT_EQ(back.databases[1].servicePack, -1);
    EXPECT_FALSE(back.databases[1].backup);
    EXPECT_FALSE(back.registry[1].value);
    EXPECT_TRUE(back.rolledBack);

    std::string cut = KeptRunJson(run);
    cut.replace(cut.find("\"checksum\""), 10, "\"sum\"");
    try {
        ParseKeptRun(cut);
        ADD_FAILURE() << "a backup without its checksum was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("checksum"), std::string::npos) << e.what();
    }
    EXPECT_THROW(ParseKeptRun("{\"run\": "), std::runtime_error);
}

TEST(KeptRunRecord, AKeptFileMissingCutShortOrChangedIsFound) {
    test::TempFolder folder;
    folder.Write("Base_sp0.fbk", std::string(100000, 'x'));
    const KeptFile kept = KeptFileOf(folder / "Base_sp0.fbk");
    EXPECT_EQ(kept.size, 100000u);
    EXPECT_EQ(KeptFileProblem(kept), "");

    folder.Write("Base_sp0.fbk", std::string(99999, 'x'));
    EXPECT_NE(KeptFileProblem(kept).find("размер 99999"), std::string::npos);

    folder.Write("Base_sp0.fbk", std::string(99999, 'x') + "y");
    EXPECT_NE(KeptFileProblem(kept).find("контрольная сумма"), std::string::npos);

    std::filesystem::remove(FsPath(folder / "Base_sp0.fbk"));
    EXPECT_NE(KeptFileProblem(kept).find("нет файла"), std::string::npos);
}

TEST(KeptRunRecord, TheRoomIsThatOfTheNamedFilesThatAreThereNow) {
    test::TempFolder folder;
    folder.Write("Base_sp0.fdb", std::string(3000, 'x'));
    folder.Write("vt700_h.exe", std::string(500, 'x'));
    KeptRun run = ARun("20261213-173000", 0);
    run.databases[0].backup = KeptFile{folder / "Base_sp0.fdb", 1, "crc32:00000000"};
    run.databases.push_back({"/data/Config.fdb", 0, 0, KeptFile{folder / "Config_sp0.fdb", 7, ""}});
    run.databases.push_back({"/data/Orders.fdb", 0, 0, std::nullopt});
    run.programFiles = {{"/p/vt700_h.exe", KeptFile{folder / "vt700_h.exe", 500, "crc32:1"}},
                        {"/p/indy70.bpl", std::nullopt}};
    EXPECT_EQ(KeptRunBytes(run), 3500u);
}

} // namespace
} // namespace vt
