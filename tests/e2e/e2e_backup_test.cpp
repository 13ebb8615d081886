// The backups the built program leaves of the databases it changes: a local
// database's original file, kept beside it, opens as the database was; a server
// database's engine backup restores, with the engine's own tool, to the database
// as it was. A copy that cannot be made stops the install before any change; a
// run killed while it copies leaves the originals as they were. Each run that
// changes something keeps a record of what was there before; retention keeps
// the run from before this release and the newest two, with their backups.
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "e2e/e2e_support.h"
#include "migration/database_backup.h"
#include "migration/kept_runs.h"
#include "startup/event_log.h"
#include "startup/installation.h"
#include "support/test_server.h"

namespace vt::test {
namespace {

// An engine backup, an unfinished one, or a kept original.
const std::regex kBackupName(R"(.*_sp\d+_\d{8}-\d{6}\.(fbk(\.part)?|fdb))");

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

// Each generator of the database with its value, "<name> <value>".
std::vector<std::string> GeneratorValues(const fs::path& database, const std::string& user) {
    std::vector<std::string> values;
    for (const std::string& name :
         QueryColumn(database, user,
                     "SELECT TRIM(RDB$GENERATOR_NAME) FROM RDB$GENERATORS "
                     "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 ORDER BY 1"))
        values.push_back(
            name + " " +
            QueryColumn(database, user, "SELECT GEN_ID(\"" + name + "\", 0) FROM RDB$DATABASE")
                .at(0));
    return values;
}

struct DatabaseContent {
    std::string servicePack;
    std::vector<std::string> schema, rows, generators;
    bool operator==(const DatabaseContent&) const = default;
};

DatabaseContent ContentOf(const fs::path& database, const std::string& user) {
    const auto record = QueryColumn(database, user, "SELECT ServicePack FROM vt_Setting");
    return {record.empty() ? "0" : record.front(), SchemaDump(database, user),
            RowDump(database, user), GeneratorValues(database, user)};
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

// The records the runs kept in the installation's backup folder, newest first.
std::vector<KeptRun> Records(const SampleInstallation& inst) {
    std::vector<std::pair<fs::path, KeptRun>> found;
    const fs::path folder = inst.dataRoot / "Резервные копии";
    if (fs::exists(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".json")
                found.emplace_back(entry.path(), ParseKeptRun(ReadBytes(entry.path())));
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<KeptRun> runs;
    for (auto& [path, run] : found)
        runs.push_back(std::move(run));
    return runs;
}

// The one record an upgrade from servicePack kept: every database with that
// level before and a backup as recorded, the old program files set aside byte
// for byte and only readable by this account, the registry values before.
void ExpectRecordOfUpgrade(const SampleInstallation& inst, const std::string& prefix,
                           std::int32_t servicePack,
                           const std::map<std::string, std::string>& oldFiles,
                           const std::map<fs::path, fs::path>& backupOf) {
    const std::vector<KeptRun> runs = Records(inst);
    ASSERT_EQ(runs.size(), 1u);
    const KeptRun& run = runs[0];
    EXPECT_TRUE(run.complete);
    EXPECT_EQ(run.outcome, "done");
    EXPECT_EQ(run.databases.size(), inst.Databases().size());
    for (const KeptDatabase& db : run.databases) {
        SCOPED_TRACE(db.database);
        EXPECT_EQ(db.servicePack, servicePack);
        ASSERT_TRUE(db.backup);
        EXPECT_EQ(KeptFileProblem(*db.backup), "");
        const fs::path database = db.database.substr(prefix.size());
        ASSERT_TRUE(backupOf.count(database));
        EXPECT_EQ(fs::path(db.backup->path), backupOf.at(database));
    }
    ASSERT_FALSE(run.programFiles.empty());
    for (const KeptProgramFile& file : run.programFiles) {
        SCOPED_TRACE(file.target);
        const std::string name = fs::path(file.target).filename().string();
        ASSERT_EQ(oldFiles.count(name), file.kept ? 1u : 0u);
        if (!file.kept)
            continue;
        EXPECT_EQ(ReadBytes(file.kept->path), oldFiles.at(name));
        struct stat info {};
        ASSERT_EQ(::stat(file.kept->path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
    }
    ASSERT_TRUE(run.registryKept);
    ASSERT_EQ(run.registry.size(), 2u);
    EXPECT_EQ(run.registry[0].name, "ServicePack");
    EXPECT_EQ(run.registry[0].value, std::optional<std::uint32_t>(servicePack));
}

// --status lists the one kept run with the way back before it, and --status
// --json has it with the room its files take.
void ExpectStatusListsTheRun(const SampleInstallation& inst) {
    const std::vector<KeptRun> runs = Records(inst);
    ASSERT_EQ(runs.size(), 1u);
    const KeptRun& run = runs[0];
    const std::string& s = run.stamp;
    const std::string time = s.substr(6, 2) + "." + s.substr(4, 2) + "." + s.substr(0, 4) + " " +
                             s.substr(9, 2) + ":" + s.substr(11, 2) + ":" + s.substr(13, 2);
    const ProgramResult status = RunProgram(inst, {"--status"});
    EXPECT_EQ(status.status, 0) << status.out << status.err;
    EXPECT_TRUE(
        Contains(status.out, "\n  " + time + " — Service Pack 6, сборка 5; изменено: баз данных " +
                                 std::to_string(run.databases.size()) + ", файлов программы " +
                                 std::to_string(run.programFiles.size()) +
                                 ", значения реестра; завершено успешно; занято "))
        << status.out;
    EXPECT_TRUE(Contains(status.out, "upgrade_7_06_h --rollback вернёт установку к состоянию до "
                                     "обновления " +
                                         time + "\n"))
        << status.out;

    const ProgramResult json = RunProgram(inst, {"--status", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto kept = nlohmann::json::parse(json.out)["keptRuns"];
    ASSERT_EQ(kept.size(), 1u) << json.out;
    EXPECT_EQ(kept[0]["stamp"], run.stamp);
    EXPECT_EQ(kept[0]["complete"], true);
    EXPECT_EQ(kept[0]["outcome"], "done");
    EXPECT_EQ(kept[0]["programFiles"], run.programFiles.size());
    EXPECT_EQ(kept[0]["registry"], true);
    std::uintmax_t bytes = 0;
    ASSERT_EQ(kept[0]["databases"].size(), run.databases.size());
    for (std::size_t i = 0; i < run.databases.size(); ++i) {
        EXPECT_EQ(kept[0]["databases"][i]["path"], run.databases[i].database);
        EXPECT_EQ(kept[0]["databases"][i]["servicePackBefore"], run.databases[i].servicePack);
        EXPECT_EQ(kept[0]["databases"][i]["backup"], run.databases[i].backup->path);
        bytes += fs::file_size(run.databases[i].backup->path);
    }
    for (const KeptProgramFile& file : run.programFiles)
        if (file.kept)
            bytes += fs::file_size(file.kept->path);
    EXPECT_EQ(kept[0]["bytes"], bytes);
}

// The upgrade keeps each local database's original, shut down so that nobody
// changes it; --rollback without --yes only says what it would do, with --yes
// it puts back every database (tables, rows, generators), every program file
// and the registry as they were, and once more it changes nothing.
TEST(E2eBackup, AnUpgradeKeepsItsOriginalsAndRollsBackToThem) {
    struct Case {
        const char* name;
        std::int32_t servicePack;
    };
    const Case cases[] = {{"sp0", 0}, {"sp4", 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleFolder folder(std::string("e2e-backup-") + c.name);
        SampleOptions options;
        options.servicePack = c.servicePack;
        const auto inst = BuildSampleInstallation(folder.path() / "suite", options);
        std::map<fs::path, DatabaseContent> before;
        for (const fs::path& db : inst.Databases())
            before[db] = ContentOf(db, inst.UserName());
        const std::map<std::string, std::string> oldFiles = ProgramFiles(inst);
        const std::string oldRegistry = UserRegistry(inst);

        const ProgramResult run = RunProgram(inst);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        // The original is kept, not backed up by the engine.
        EXPECT_FALSE(Contains(run.out, "] Резервная копия:")) << run.out;

        std::map<fs::path, fs::path> backupOf;
        for (const fs::path& db : inst.Databases()) {
            const auto backups = BackupsIn(db.parent_path(), Stem(db));
            if (backups.size() == 1)
                backupOf[db] = backups[0];
        }
        ExpectRecordOfUpgrade(inst, "", c.servicePack, oldFiles, backupOf);
        ExpectStatusListsTheRun(inst);
        // A rerun changes nothing and keeps nothing.
        const ProgramResult again = RunProgram(inst);
        ASSERT_EQ(again.status, 0) << again.out << again.err;
        EXPECT_EQ(Records(inst).size(), 1u);

        for (const auto& [db, content] : before) {
            SCOPED_TRACE(db.string());
            const auto backups = BackupsIn(db.parent_path(), Stem(db));
            ASSERT_EQ(backups.size(), 1u);
            const std::string name = backups[0].filename().string();
            EXPECT_EQ(name.rfind(Stem(db) + "_sp" + content.servicePack + "_", 0), 0u) << name;
            EXPECT_EQ(backups[0].extension(), ".fdb") << name;
            EXPECT_THROW(QueryColumn(backups[0], inst.UserName(), "SELECT 1 FROM RDB$DATABASE"),
                         std::runtime_error)
                << "a kept original opens";
        }
        EXPECT_TRUE(Contains(run.out, "Обновление версии 7.00 успешно завершено")) << run.out;
        EXPECT_EQ(VersionRecords(inst), UpgradedRecords());

        const ProgramResult asked = RunProgram(inst, {"--rollback"});
        EXPECT_EQ(asked.status, 0) << asked.out << asked.err;
        EXPECT_TRUE(Contains(asked.out, "Данные, записанные в эти базы данных после "))
            << asked.out;
        EXPECT_TRUE(Contains(asked.out, "Откат не выполнен: ничего не изменено")) << asked.out;
        const ProgramResult json = RunProgram(inst, {"--rollback", "--json"});
        EXPECT_EQ(json.status, 0) << json.err;
        const auto report = nlohmann::json::parse(json.out);
        EXPECT_EQ(report["report"], "rollback");
        EXPECT_EQ(report["state"], "declined");
        EXPECT_EQ(report["run"], Records(inst).at(0).stamp);
        EXPECT_EQ(report["databases"].size(), inst.Databases().size());
        EXPECT_EQ(report["databases"][0]["back"], false);
        EXPECT_EQ(VersionRecords(inst), UpgradedRecords());
        EXPECT_NE(ProgramFiles(inst), oldFiles);

        const ProgramResult back = RunProgram(inst, {"--rollback", "--yes"});
        ASSERT_EQ(back.status, 0) << back.out << back.err;
        EXPECT_TRUE(Contains(back.out, "Установка возвращена к состоянию до обновления"))
            << back.out;
        for (const auto& [db, content] : before) {
            SCOPED_TRACE(db.string());
            EXPECT_TRUE(ContentOf(db, inst.UserName()) == content);
            EXPECT_TRUE(BackupsIn(db.parent_path(), Stem(db)).empty());
            EXPECT_FALSE(fs::exists(db.string() + ".upgraded"));
        }
        EXPECT_EQ(ProgramFiles(inst), oldFiles);
        EXPECT_EQ(UserRegistry(inst), oldRegistry);
        EXPECT_TRUE(Records(inst).at(0).rolledBack);
        const std::vector<int> events = EventCodes(inst);
        EXPECT_NE(std::find(events.begin(), events.end(), kEventRollback), events.end());

        const ProgramResult once = RunProgram(inst, {"--rollback", "--yes"});
        EXPECT_EQ(once.status, 0) << once.out << once.err;
        EXPECT_TRUE(Contains(once.out, "Установка уже возвращена")) << once.out;
        for (const auto& [db, content] : before)
            EXPECT_EQ(ContentOf(db, inst.UserName()).servicePack, content.servicePack) << db;
    }
}

// A kept file of the record missing or damaged: --rollback names it and stops
// before any change (exit 1); with the file whole again, it completes.
TEST(E2eBackup, ARollbackWithAKeptFileMissingOrDamagedChangesNothing) {
    SampleFolder folder("e2e-rollback-damaged");
    const auto inst = BuildSampleInstallation(folder.path() / "suite");
    std::map<fs::path, DatabaseContent> before;
    for (const fs::path& db : inst.Databases())
        before[db] = ContentOf(db, inst.UserName());
    ASSERT_EQ(RunProgram(inst).status, 0);
    const KeptRun run = Records(inst).at(0);
    const std::string original = run.databases.at(0).backup->path;
    std::string programFile;
    for (const KeptProgramFile& file : run.programFiles)
        if (file.kept)
            programFile = file.kept->path;
    ASSERT_FALSE(programFile.empty());
    const InstallationState upgraded = StateOf(inst);

    struct Damage {
        const char* name;
        std::string file;
        std::function<void(const fs::path& file, const fs::path& whole)> make;
        const char* said;
    };
    const Damage damages[] = {
        {"a kept original removed", original,
         [](const fs::path& file, const fs::path&) { fs::remove(file); }, ": нет файла"},
        {"a kept original cut short", original,
         [](const fs::path& file, const fs::path& whole) {
             fs::copy_file(whole, file);
             fs::resize_file(file, fs::file_size(whole) / 2);
         },
         ": размер "},
        {"a program file set aside changed", programFile,
         [](const fs::path& file, const fs::path& whole) {
             std::string bytes = ReadBytes(whole);
             bytes[bytes.size() / 2] ^= 0x20;
             WriteText(file, bytes);
         },
         ": контрольная сумма "},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        const fs::path whole = folder.path() / "whole";
        fs::rename(d.file, whole);
        d.make(d.file, whole);
        const ProgramResult refused = RunProgram(inst, {"--rollback", "--yes"});
        EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
        EXPECT_TRUE(Contains(refused.out, "Откат невозможен, ничего не изменено:\n"))
            << refused.out;
        EXPECT_TRUE(Contains(refused.out, d.file + d.said)) << refused.out;
        EXPECT_TRUE(StateOf(inst) == upgraded);
        fs::remove(d.file);
        fs::rename(whole, d.file);
    }
    const ProgramResult back = RunProgram(inst, {"--rollback", "--yes"});
    ASSERT_EQ(back.status, 0) << back.out << back.err;
    for (const auto& [db, content] : before)
        EXPECT_TRUE(ContentOf(db, inst.UserName()) == content) << db;
}

// A rollback killed after it renamed some databases back: the rerun gives the
// databases back, goes on from there and completes.
TEST(E2eBackup, ARollbackKilledHalfWayCompletesWhenRunAgain) {
    SampleFolder folder("e2e-rollback-killed");
    const auto inst = BuildSampleInstallation(folder.path() / "suite");
    std::map<fs::path, DatabaseContent> before;
    for (const fs::path& db : inst.Databases())
        before[db] = ContentOf(db, inst.UserName());
    const std::map<std::string, std::string> oldFiles = ProgramFiles(inst);
    ASSERT_EQ(RunProgram(inst).status, 0);
    {
        ProgramProcess program({VT_PROGRAM_PATH, "--rollback", "--yes"}, ProgramEnv(inst));
        ASSERT_TRUE(program.ReadUntil([](const std::string& line) {
            return Contains(line, "] Откат: Razivade.fdb");
        })) << program.out
            << program.err;
        program.Kill();
        program.Wait();
    }
    EXPECT_FALSE(Records(inst).at(0).rolledBack);
    const ProgramResult rerun = RunProgram(inst, {"--rollback", "--yes"});
    ASSERT_EQ(rerun.status, 0) << rerun.out << rerun.err;
    for (const auto& [db, content] : before) {
        EXPECT_TRUE(ContentOf(db, inst.UserName()) == content) << db;
        EXPECT_FALSE(fs::exists(db.string() + ".upgraded")) << db;
    }
    EXPECT_EQ(ProgramFiles(inst), oldFiles);
}

// An upgrade killed in the packs (its copies never took the databases' place)
// or in the file phase (the copies in place, the program files set aside):
// --rollback gives back what the killed run left and puts the installation
// back as it was before it.
TEST(E2eBackup, AKilledUpgradeRollsBackToTheStateBeforeIt) {
    struct Case {
        const char* name;
        const char* killedAt;
        const char* said;
    };
    const Case cases[] = {
        {"in the packs", "] Установка Service Pack 04", "прервано до первого изменения"},
        {"in the file phase", "] Удаление: vt700_d.exe", "Установка возвращена к состоянию"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleFolder folder("e2e-rollback-killed-upgrade");
        const auto inst = BuildSampleInstallation(folder.path() / "suite");
        const InstallationState before = StateOf(inst);
        {
            ProgramProcess program({VT_PROGRAM_PATH, "--unattended", "--accept-license"},
                                   ProgramEnv(inst));
            const std::string label = c.killedAt;
            ASSERT_TRUE(program.ReadUntil([&label](const std::string& line) {
                return Contains(line, label);
            })) << program.out
                << program.err;
            program.Kill();
            program.Wait();
        }
        const ProgramResult back = RunProgram(inst, {"--rollback", "--yes"});
        ASSERT_EQ(back.status, 0) << back.out << back.err;
        EXPECT_TRUE(Contains(back.out, c.said)) << back.out;
        EXPECT_TRUE(StateOf(inst) == before);
        EXPECT_EQ(WorkingCopies(inst.root), std::vector<fs::path>{});
    }
}

// A networked installation, against each server version of the rig: the backup
// of each database comes to the workstation's backup folder, readable by this
// account only, and restores to the database as it was, both with the server's
// own gbak and with any gbak through the server's service manager (the backup is
// in the server's format: a Firebird 4 server's is not for Firebird 3's gbak);
// --rollback then restores every database through the server as it was.
class E2eServerBackup : public ::testing::TestWithParam<int> {};

TEST_P(E2eServerBackup, EachBackupComesToTheWorkstationPrivateAndRestores) {
    const auto server = PrivateServer(GetParam());
    if (!server)
        GTEST_SKIP() << NoServer(GetParam());
    EnsureEditionAccount(*server, 12);
    SampleFolder folder("e2e-backup-networked");
    SampleOptions options;
    options.serverOrders = false; // every database over the server
    const auto inst = BuildSampleInstallation(folder.path() / "suite", options);
    const std::string password = DatabasePassword(12);
    for (const fs::path& db : inst.Databases())
        ConvertForServer(*server, db, inst.UserName(), password);
    if (server->OwnFormatOnly())
        ServeThrough(folder.path(), server->prefix, password);
    MakeNetworked(inst, server->prefix);
    std::map<fs::path, DatabaseContent> before;
    for (const fs::path& db : inst.Databases())
        before[db] = ContentOf(db, inst.UserName());
    const std::map<std::string, std::string> oldFiles = ProgramFiles(inst);

    const ProgramResult run = RunProgram(inst);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, "Обновление версии 7.00 успешно завершено")) << run.out;
    std::map<fs::path, fs::path> backupOf;
    for (const fs::path& db : inst.Databases()) {
        const auto backups = BackupsIn(inst.dataRoot / "Резервные копии",
                                       BackupPlaceOf(server->prefix + db.string()).stem);
        if (backups.size() == 1)
            backupOf[db] = backups[0];
    }
    ExpectRecordOfUpgrade(inst, server->prefix, 0, oldFiles, backupOf);

    const fs::path serverFolder = inst.dataRoot / "Резервные копии";
    struct stat info {};
    ASSERT_EQ(::stat(serverFolder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    for (const auto& [db, content] : before) {
        SCOPED_TRACE(db.string());
        const std::string stem = BackupPlaceOf(server->prefix + db.string()).stem;
        const auto backups = BackupsIn(serverFolder, stem);
        ASSERT_EQ(backups.size(), 1u) << stem;
        ASSERT_EQ(::stat(backups[0].c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(info.st_uid, ::geteuid());

        const fs::path throughServer = folder.path() / (stem + ".service.fdb");
        RestoreThroughServer(*server, backups[0], throughServer, inst.UserName(), password);
        EXPECT_TRUE(ContentOf(throughServer, inst.UserName()) == content);

        const fs::path withOwnGbak = folder.path() / (stem + ".own.fdb");
        const std::string command = server->gbak + " -c -user " + inst.UserName() + " '" +
                                    backups[0].string() + "' '" + withOwnGbak.string() +
                                    "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_EQ(QueryColumn(withOwnGbak, inst.UserName(), "SELECT ServicePack FROM vt_Setting"),
                  std::vector<std::string>{content.servicePack});
        if (server->OwnFormatOnly()) {
            const fs::path older = folder.path() / (stem + ".older.fdb");
            const std::string refused = "gbak -c -user " + inst.UserName() + " '" +
                                        backups[0].string() + "' '" + older.string() +
                                        "' >/dev/null 2>&1";
            EXPECT_NE(std::system(refused.c_str()), 0) << "an older gbak reads this backup";
        }
    }
    EXPECT_EQ(VersionRecords(inst),
              (std::map<std::string, std::string>{{"Base.fdb", "700/6/3"},
                                                  {"Config.fdb", "700/6/3"},
                                                  {"Ruvoda.fdb", "700/6/0"},
                                                  {"System.fdb", "700/6/0"},
                                                  {"Orders.fdb", "700/6/0"},
                                                  {"Razivade.fdb", "700/6/2"},
                                                  {"Price.fdb", "700/6/2"},
                                                  {"DedudEde.fdb", "700/6/0"}}));

    // The server restores each database from the backup the workstation holds.
    const ProgramResult back = RunProgram(inst, {"--rollback", "--yes"});
    ASSERT_EQ(back.status, 0) << back.out << back.err;
    for (const auto& [db, content] : before)
        EXPECT_TRUE(ContentOf(db, inst.UserName()) == content) << db;
    EXPECT_EQ(ProgramFiles(inst), oldFiles);
}

INSTANTIATE_TEST_SUITE_P(Servers, E2eServerBackup, ::testing::ValuesIn(kServerVersions),
                         ServerTestName);

// A file size limit smaller than one database: its copy fails, the install does
// not start, nothing is left of the copies and every database opens as before;
// without the kept originals (--no-backup) the same installation upgrades and
// keeps none.
TEST(E2eBackup, ACopyThatDoesNotFitStopsTheInstallBeforeAnyChange) {
    SampleFolder folder("e2e-backup-no-room");
    const auto inst = BuildSampleInstallation(folder.path() / "suite");
    AddFiller(inst.db.Orders, inst.UserName(), 40000); // a database of about 10 MB
    const std::string program = ProgramInVersionFolder(inst);
    const InstallationState before = StateOf(inst);

    ProgramProcess limited(
        {"/usr/bin/prlimit", "--fsize=4000000", program, "--unattended", "--accept-license"},
        ProgramEnv(inst));
    EXPECT_EQ(limited.Wait(), 1) << limited.out << limited.err;
    EXPECT_TRUE(Contains(limited.err, "Не удалось сделать копию базы данных для обновления:\n" +
                                          inst.db.Orders + "\n"))
        << limited.err;
    EXPECT_TRUE(Contains(limited.err, "ничего не изменено")) << limited.err;
    const std::vector<int> codes = EventCodes(inst);
    EXPECT_NE(std::find(codes.begin(), codes.end(), kEventBackupRefused), codes.end());
    EXPECT_TRUE(Contains(limited.out, "Обновление не установлено")) << limited.out;
    EXPECT_TRUE(PackLines(limited.out).empty()) << limited.out;
    EXPECT_EQ(WorkingCopies(inst.root), std::vector<fs::path>{});
    EXPECT_EQ(BackupFiles(inst.root), std::vector<fs::path>{});
    EXPECT_TRUE(StateOf(inst) == before); // every database opens: online again

    ProgramProcess unlimited({program, "--unattended", "--accept-license", "--no-backup"},
                             ProgramEnv(inst));
    EXPECT_EQ(unlimited.Wait(), 0) << unlimited.out << unlimited.err;
    EXPECT_EQ(VersionRecords(inst), UpgradedRecords());
    EXPECT_EQ(BackupFiles(inst.root), std::vector<fs::path>{});
    EXPECT_EQ(WorkingCopies(inst.root), std::vector<fs::path>{});
}

// Killed while it copies Orders: the originals are left shut down, which
// --status says, and nobody opens them meanwhile; the next run opens them,
// removes the copy and upgrades, and keeps the original of Orders with its rows,
// which --rollback brings back.
TEST(E2eBackup, ARunKilledWhileItCopiesLeavesTheOriginalsAndTheRerunCompletes) {
    SampleFolder folder("e2e-backup-killed");
    const auto inst = BuildSampleInstallation(folder.path() / "suite");
    AddFiller(inst.db.Orders, inst.UserName(), 400000); // a database of about 100 MB
    const fs::path copy = inst.db.Orders + ".upgrade-copy";
    std::map<fs::path, std::vector<std::string>> schemas;
    for (const fs::path& db : inst.Databases())
        schemas[db] = SchemaDump(db, inst.UserName());

    {
        ProgramProcess program({VT_PROGRAM_PATH, "--unattended", "--accept-license"},
                               ProgramEnv(inst));
        ASSERT_TRUE(program.ReadUntil([](const std::string& line) {
            return Contains(line, "] Копии баз данных");
        })) << program.out
            << program.err;
        bool copying = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!copying && !program.Exited() && std::chrono::steady_clock::now() < end) {
            std::error_code ec;
            copying = fs::file_size(copy, ec) > (1u << 20) && !ec;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        program.Kill();
        program.Wait();
        ASSERT_TRUE(copying) << "the copy of Orders.fdb was not seen growing\n" << program.out;
        EXPECT_TRUE(PackLines(program.out).empty()) << "killed after the copies: " << program.out;
    }
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_TRUE(BackupsIn(fs::path(inst.db.Orders).parent_path(), "Orders").empty());

    const ProgramResult status = RunProgram(inst, {"--status"});
    // Every database of the run named, between the heading and the advice.
    const std::string heading = "Закрыты прерванным обновлением, никто не может с ними работать:\n";
    const std::string advice =
        "  Запустите обновление ещё раз: оно откроет их и завершит обновление.\n";
    const auto from = status.out.find(heading);
    const auto to = status.out.find(advice);
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to) << status.out;
    std::vector<std::string> named =
        Lines(status.out.substr(from + heading.size(), to - from - heading.size()));
    std::vector<std::string> expected;
    for (const fs::path& db : inst.Databases())
        expected.push_back("  " + db.string());
    std::sort(named.begin(), named.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(named, expected);
    EXPECT_THROW(QueryColumn(inst.db.Orders, inst.UserName(), "SELECT 1 FROM RDB$DATABASE"),
                 std::runtime_error)
        << "a database left shut down opens";

    const ProgramResult rerun = RunProgram(inst);
    ASSERT_EQ(rerun.status, 0) << rerun.out << rerun.err;
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(WorkingCopies(inst.root), std::vector<fs::path>{});
    EXPECT_EQ(VersionRecords(inst), UpgradedRecords());
    for (const auto& [db, schema] : schemas)
        EXPECT_EQ(BackupsIn(db.parent_path(), Stem(db)).size(), 1u) << db;
    // What the rerun kept is each database as the killed run found it.
    const ProgramResult back = RunProgram(inst, {"--rollback", "--yes"});
    ASSERT_EQ(back.status, 0) << back.out << back.err;
    for (const auto& [db, schema] : schemas)
        EXPECT_EQ(SchemaDump(db, inst.UserName()), schema) << db;
    EXPECT_EQ(QueryColumn(inst.db.Orders, inst.UserName(), "SELECT COUNT(*) FROM Filler"),
              std::vector<std::string>{"400000"});
}

// Five upgrades, each with packs due: the first run (the databases' state
// before this release) stays with the newest two, and so do their backups; the
// backups of the runs let go go with them, an engine backup that an earlier
// release made (no record names it) goes by the count of three, other files
// beside them are untouched, and --status names the newest.
TEST(E2eBackup, FiveRunsKeepThePreUpgradeRunAndTheNewestTwo) {
    SampleFolder folder("e2e-backup-kept");
    const auto inst = BuildSampleInstallation(folder.path() / "suite");
    const fs::path baseFolder = fs::path(inst.db.Base).parent_path();
    const std::map<std::string, std::string> others = {
        {"Base_sp0_20200101-000000.fbk.bak", "a copy of an administrator's"},
        {"Base_sp0_20200101-000000.fdb.bak", "a copy of an administrator's"},
        {"Base_old.fbk", "another backup"},
        {"BaseArchive_sp0_20200101-000000.fbk", "another database's"},
        {"BaseArchive_sp0_20200101-000000.fdb", "another database's"},
        {"notes.txt", "notes"}};
    for (const auto& [name, content] : others)
        std::ofstream(baseFolder / name) << content;
    const fs::path earlier = baseFolder / "Base_sp0_20190101-000000.fbk";
    std::ofstream(earlier) << "an earlier release's backup";

    std::vector<std::vector<fs::path>> made; // each run's backups
    for (int run = 1; run <= 5; ++run) {
        SCOPED_TRACE(run);
        if (run > 1) // due again: service pack 6 and what follows
            for (const fs::path& db : inst.Databases())
                RunIsql("UPDATE vt_Setting SET ServicePack = 5; COMMIT;", inst.UserName(), db);
        std::vector<fs::path> before = BackupFiles(inst.root);
        const ProgramResult result = RunProgram(inst);
        ASSERT_EQ(result.status, 0) << result.out << result.err;
        made.emplace_back();
        for (const fs::path& file : BackupFiles(inst.root))
            if (std::find(before.begin(), before.end(), file) == before.end())
                made.back().push_back(file);
        ASSERT_EQ(made.back().size(), inst.Databases().size());
    }

    const std::vector<KeptRun> runs = Records(inst);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_TRUE(runs[2].TookFromBelow(6)) << "the first run's record";
    for (const KeptDatabase& db : runs[2].databases)
        EXPECT_EQ(db.servicePack, 0) << db.database;
    for (const KeptRun& run : runs)
        for (const KeptDatabase& db : run.databases) {
            ASSERT_TRUE(db.backup) << db.database;
            EXPECT_EQ(KeptFileProblem(*db.backup), "") << db.database;
        }
    for (int run : {0, 3, 4})
        for (const fs::path& file : made[run])
            EXPECT_TRUE(fs::exists(file)) << "run " << run + 1 << ": " << file;
    for (int run : {1, 2})
        for (const fs::path& file : made[run])
            EXPECT_FALSE(fs::exists(file)) << "run " << run + 1 << ": " << file;
    EXPECT_FALSE(fs::exists(earlier));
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
