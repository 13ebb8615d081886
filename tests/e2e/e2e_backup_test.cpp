// The backups the built program makes before it changes a database: each one
// restores, with the engine's own tool, to the database as it was; a backup that
// cannot be made stops the install before any change; a killed backup leaves no
// file under a backup's name; only the newest three stay.
#include <optional>
#include <thread>

#include "e2e/e2e_support.h"
#include "migration/database_backup.h"
#include "support/test_server.h"

namespace vt::test {
namespace {

const std::regex kBackupName(R"(.*_sp\d+_\d{8}-\d{6}\.fbk(\.part)?)");

// Every row of every table, as sorted lines "<table>: <values>": what a restore
// must bring back. Blobs are compared by their hash.
std::vector<std::string> RowDump(const fs::path& database, const std::string& user) {
    const auto fields =
        QueryColumn(database, user,
                    "SELECT TRIM(rf.RDB$RELATION_NAME) || ' ' || TRIM(rf.RDB$FIELD_NAME) || ' ' || "
                    "f.RDB$FIELD_TYPE FROM RDB$RELATION_FIELDS rf "
                    "JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE "
                    "JOIN RDB$RELATIONS r ON r.RDB$RELATION_NAME = rf.RDB$RELATION_NAME "
                    "WHERE COALESCE(r.RDB$SYSTEM_FLAG, 0) = 0 AND r.RDB$VIEW_BLR IS NULL "
                    "ORDER BY rf.RDB$RELATION_NAME, rf.RDB$FIELD_POSITION");
    std::map<std::string, std::string> selects;
    for (const std::string& line : fields) {
        std::istringstream in(line);
        std::string table, field;
        int type = 0;
        in >> table >> field >> type;
        const std::string column = "\"" + field + "\"";
        const std::string value = type == 261 ? "CAST(HASH(" + column + ") AS VARCHAR(30))"
                                              : "CAST(" + column + " AS VARCHAR(255))";
        std::string& select = selects[table];
        select += (select.empty() ? "" : " || '|' || ") + ("COALESCE(" + value + ", '<null>')");
    }
    std::vector<std::string> rows;
    for (const auto& [table, select] : selects)
        for (const std::string& row :
             QueryColumn(database, user, "SELECT " + select + " FROM \"" + table + "\""))
            rows.push_back(table + ": " + row);
    std::sort(rows.begin(), rows.end());
    return rows;
}

struct DatabaseContent {
    std::string servicePack;
    std::vector<std::string> schema, rows;
    bool operator==(const DatabaseContent&) const = default;
};

DatabaseContent ContentOf(const fs::path& database, const std::string& user) {
    const auto record = QueryColumn(database, user, "SELECT ServicePack FROM vt_Setting");
    return {record.empty() ? "0" : record.front(), SchemaDump(database, user),
            RowDump(database, user)};
}

// Files under root that carry a backup's name or an unfinished backup's.
std::vector<fs::path> BackupFiles(const fs::path& root) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() &&
            std::regex_match(entry.path().filename().string(), kBackupName))
            found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

// Our backups of one database in a folder, oldest first.
std::vector<fs::path> BackupsIn(const fs::path& folder, const std::string& stem) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (!BackupStampOf(entry.path().filename().string(), stem).empty())
            found.push_back(entry.path());
    std::sort(found.begin(), found.end(), [&](const fs::path& a, const fs::path& b) {
        return BackupStampOf(a.filename().string(), stem) <
               BackupStampOf(b.filename().string(), stem);
    });
    return found;
}

std::string Stem(const fs::path& database) {
    return database.stem().string();
}

// The engine's tool restores a backup into a new database file.
fs::path Restore(const fs::path& backup, const std::string& user, const fs::path& folder) {
    const fs::path restored = folder / (backup.stem().string() + ".restored.fdb");
    const std::string command = "gbak -c -user '" + user + "' '" + backup.string() + "' '" +
                                restored.string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("gbak could not restore " + backup.string());
    return restored;
}

// Adds a table of rows to a database, so that its backup is large: random text,
// which the backup cannot compress, about 200 bytes a row.
void AddFiller(const fs::path& database, const std::string& user, int rows) {
    RunIsql("CREATE TABLE Filler (Id INTEGER, Text VARCHAR(200));\nCOMMIT;\n"
            "SET TERM ^;\nEXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < " +
                std::to_string(rows) +
                ") DO BEGIN INSERT INTO Filler VALUES (:i, UUID_TO_CHAR(GEN_UUID()) || "
                "UUID_TO_CHAR(GEN_UUID()) || UUID_TO_CHAR(GEN_UUID()) || "
                "UUID_TO_CHAR(GEN_UUID()) || UUID_TO_CHAR(GEN_UUID())); "
                "i = i + 1; END END^\nSET TERM ;^\nCOMMIT;\n",
            user, database);
}

TEST(E2eBackup, EachBackupRestoresToTheDatabaseAsItWasBeforeTheUpgrade) {
    struct Case {
        const char* name;
        std::int32_t servicePack;
        bool networked; // databases over the server: their backups come to the workstation
    };
    const Case cases[] = {{"sp0", 0, false}, {"sp4", 4, false}, {"networked-sp0", 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleFolder folder(std::string("e2e-backup-") + c.name);
        SampleOptions options;
        options.servicePack = c.servicePack;
        const auto inst = BuildSampleInstallation(folder.path() / "suite", options);
        std::string prefix;
        if (c.networked) {
            const auto server = PrivateServer();
            if (!server)
                GTEST_SKIP() << "no Firebird server (VT_FB_SERVER unset; run ./scripts/test)";
            EnsureEditionAccount(*server, 12);
            MakeNetworked(inst, server->prefix);
            prefix = server->prefix;
        }
        std::map<fs::path, DatabaseContent> before;
        for (const fs::path& db : inst.Databases())
            before[db] = ContentOf(db, inst.UserName());

        const ProgramResult run = RunProgram(inst);
        ASSERT_EQ(run.status, 0) << run.out << run.err;

        const fs::path serverFolder = inst.dataRoot / "Резервные копии";
        for (const auto& [db, content] : before) {
            SCOPED_TRACE(db.string());
            const bool onServer = c.networked && db != inst.serverOrdersPath;
            const auto backups = BackupsIn(onServer ? serverFolder : db.parent_path(), Stem(db));
            ASSERT_EQ(backups.size(), 1u);
            const std::string name = backups[0].filename().string();
            EXPECT_EQ(name.rfind(Stem(db) + "_sp" + content.servicePack + "_", 0), 0u) << name;
            EXPECT_TRUE(Contains(run.out, "] Резервная копия: " + db.filename().string() + "\n"))
                << run.out;
            const fs::path restored = Restore(backups[0], inst.UserName(), folder.path());
            EXPECT_TRUE(ContentOf(restored, inst.UserName()) == content);
        }
        EXPECT_TRUE(Contains(run.out, "Обновление версии 7.00 успешно завершено")) << run.out;
        EXPECT_EQ(VersionRecords(inst), UpgradedRecords());
    }
}

// A file size limit smaller than one backup: the backup fails, the install does
// not start and nothing is left under a backup's name; without the backup
// (--no-backup) the same installation upgrades.
TEST(E2eBackup, ABackupThatDoesNotFitStopsTheInstallBeforeAnyChange) {
    SampleFolder folder("e2e-backup-no-room");
    const auto inst = BuildSampleInstallation(folder.path() / "suite");
    AddFiller(inst.db.Orders, inst.UserName(), 40000); // a backup of about 8 MB
    const std::string program = ProgramInVersionFolder(inst);
    const InstallationState before = StateOf(inst);

    ProgramProcess limited(
        {"/usr/bin/prlimit", "--fsize=4000000", program, "--unattended", "--accept-license"},
        ProgramEnv(inst));
    EXPECT_EQ(limited.Wait(), 1) << limited.out << limited.err;
    EXPECT_TRUE(Contains(limited.err,
                         "Не удалось сделать резервную копию базы данных:\n" + inst.db.Orders +
                             "\nПапка: " + fs::path(inst.db.Orders).parent_path().string() + "/\n"))
        << limited.err;
    EXPECT_TRUE(Contains(limited.err, "ничего не изменено")) << limited.err;
    EXPECT_TRUE(Contains(limited.out, "Обновление не установлено")) << limited.out;
    EXPECT_TRUE(PackLines(limited.out).empty()) << limited.out;
    EXPECT_EQ(BackupFiles(inst.root), std::vector<fs::path>{});
    EXPECT_TRUE(StateOf(inst) == before);

    ProgramProcess unlimited({program, "--unattended", "--accept-license", "--no-backup"},
                             ProgramEnv(inst));
    EXPECT_EQ(unlimited.Wait(), 0) << unlimited.out << unlimited.err;
    EXPECT_EQ(VersionRecords(inst), UpgradedRecords());
    EXPECT_EQ(BackupFiles(inst.root), std::vector<fs::path>{});
    EXPECT_FALSE(Contains(unlimited.out, "Резервная копия:")) << unlimited.out;
}

// Killed while the engine writes a backup: what it leaves has a temporary name
// only, and the next run removes it, backs up again and upgrades.
TEST(E2eBackup, AKilledBackupLeavesNoFileUnderABackupNameAndTheRerunCompletes) {
    SampleFolder folder("e2e-backup-killed");
    const auto inst = BuildSampleInstallation(folder.path() / "suite");
    AddFiller(inst.db.Orders, inst.UserName(), 400000); // a backup of about 80 MB
    const fs::path ordersFolder = fs::path(inst.db.Orders).parent_path();

    std::optional<fs::path> unfinished;
    {
        ProgramProcess program({VT_PROGRAM_PATH, "--unattended", "--accept-license"},
                               ProgramEnv(inst));
        ASSERT_TRUE(program.ReadUntil([](const std::string& line) {
            return Contains(line, "] Резервная копия: Orders.fdb");
        })) << program.out
            << program.err;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!unfinished && std::chrono::steady_clock::now() < end) {
            for (const auto& entry : fs::directory_iterator(ordersFolder)) {
                std::error_code ec;
                if (IsUnfinishedBackup(entry.path().filename().string(), "Orders") &&
                    fs::file_size(entry.path(), ec) > (1u << 20))
                    unfinished = entry.path();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        program.Kill();
        program.Wait();
    }
    ASSERT_TRUE(unfinished) << "the backup of Orders.fdb was not seen in the middle";
    EXPECT_TRUE(fs::exists(*unfinished));
    EXPECT_TRUE(BackupsIn(ordersFolder, "Orders").empty());

    const ProgramResult rerun = RunProgram(inst);
    ASSERT_EQ(rerun.status, 0) << rerun.out << rerun.err;
    EXPECT_FALSE(fs::exists(*unfinished));
    for (const fs::path& file : BackupFiles(inst.root))
        EXPECT_EQ(file.extension(), ".fbk") << file;
    const auto backups = BackupsIn(ordersFolder, "Orders");
    ASSERT_EQ(backups.size(), 1u);
    const fs::path restored = Restore(backups[0], inst.UserName(), folder.path());
    EXPECT_EQ(QueryColumn(restored, inst.UserName(), "SELECT COUNT(*) FROM Filler"),
              std::vector<std::string>{"400000"});
    EXPECT_EQ(VersionRecords(inst), UpgradedRecords());
}

// Four upgrades, each with packs due: the newest three backups of each database
// stay, other files beside them are untouched, and --status names the newest.
TEST(E2eBackup, OnlyTheNewestThreeBackupsOfEachDatabaseStay) {
    SampleFolder folder("e2e-backup-kept");
    const auto inst = BuildSampleInstallation(folder.path() / "suite");
    const fs::path baseFolder = fs::path(inst.db.Base).parent_path();
    const std::map<std::string, std::string> others = {
        {"Base_sp0_20200101-000000.fbk.bak", "a copy of an administrator's"},
        {"Base_old.fbk", "another backup"},
        {"BaseArchive_sp0_20200101-000000.fbk", "another database's"},
        {"notes.txt", "notes"}};
    for (const auto& [name, content] : others)
        std::ofstream(baseFolder / name) << content;

    const std::vector<fs::path> notOurs = BackupFiles(inst.root); // BaseArchive's
    std::vector<fs::path> firstBackups;
    for (int run = 1; run <= 4; ++run) {
        SCOPED_TRACE(run);
        if (run > 1) // due again: service pack 6 and what follows
            for (const fs::path& db : inst.Databases())
                RunIsql("UPDATE vt_Setting SET ServicePack = 5; COMMIT;", inst.UserName(), db);
        const ProgramResult result = RunProgram(inst);
        ASSERT_EQ(result.status, 0) << result.out << result.err;
        if (run == 1)
            for (const fs::path& file : BackupFiles(inst.root))
                if (std::find(notOurs.begin(), notOurs.end(), file) == notOurs.end())
                    firstBackups.push_back(file);
    }

    ASSERT_EQ(firstBackups.size(), inst.Databases().size());
    for (const fs::path& db : inst.Databases()) {
        SCOPED_TRACE(db.string());
        const auto kept = BackupsIn(db.parent_path(), Stem(db));
        ASSERT_EQ(kept.size(), 3u);
        for (const fs::path& backup : kept)
            EXPECT_EQ(backup.filename().string().rfind(Stem(db) + "_sp5_", 0), 0u) << backup;
    }
    for (const fs::path& first : firstBackups)
        EXPECT_FALSE(fs::exists(first)) << first;
    for (const auto& [name, content] : others)
        EXPECT_EQ(ReadBytes(baseFolder / name), content) << name;

    const ProgramResult status = RunProgram(inst, {"--status"});
    EXPECT_EQ(status.status, 0) << status.out << status.err;
    EXPECT_TRUE(Contains(status.out, "Резервные копии баз данных:\n")) << status.out;
    EXPECT_TRUE(Contains(status.out, "  " + inst.db.Base + ": " +
                                         BackupsIn(baseFolder, "Base").back().string() + "\n"))
        << status.out;
}

} // namespace
} // namespace vt::test
