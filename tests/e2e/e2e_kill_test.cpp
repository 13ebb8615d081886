// An upgrade killed by the system right after a page write of the database engine,
// then run again, as a killed session or a crash leaves a workstation. The kill
// points sweep SP04_1 write by write at a fixed stride: its column retypes, its new
// tables and the drop of de_Risunok in Base and Config. A kill while the engine
// frees a dropped table's pages, before the drop commits, leaves a table whose
// pointer page is gone ("missing pointer page in DPM_data_pages") when the files
// are changed in place. Whatever the point, after the second run every database
// must read to its last row and hold what an uninterrupted upgrade leaves.
//
// The kill comes from a library preloaded into the program (and so into the copy
// of it that the program starts in the version folder): it counts the engine's
// writes to files whose path holds ".fdb", a copy beside a database included.
#include <sys/statvfs.h>

#include <algorithm>
#include <future>
#include <iterator>
#include <tuple>

#include "e2e/e2e_support.h"

namespace vt::test {
namespace {

// Kill points: every kStride-th write across the pack. The window in which a
// dropped table is left half freed spans 8 to 14 writes with forced writes on
// (measured write by write); this stride puts a point into each such window.
constexpr long kStride = 8;

// The pack whose writes are swept, and the label of the step after it.
constexpr const char* kPackLabel = "] Установка Service Pack 04_1";
constexpr const char* kNextLabel = "] Установка Service Pack 04_2";

// The installation just before SP04_1 runs, with forced writes as installed
// databases have them.
SampleOptions BeforeThePack() {
    SampleOptions options;
    options.servicePack = 4;
    options.forcedWrites = true;
    return options;
}

// The preload's environment for the program and the count it reports.
class WriteCounter {
  public:
    explicit WriteCounter(fs::path report) : report_(std::move(report)) {}

    // killAfter 0: count only.
    std::vector<std::string> Env(long killAfter = 0) const {
        return {"LD_PRELOAD=" VT_KILL_PRELOAD_LIST, "VT_KILL_WRITES_MATCH=.fdb",
                "VT_KILL_WRITES_REPORT=" + report_.string(),
                "VT_KILL_AFTER_WRITES=" + std::to_string(killAfter)};
    }
    // The writes counted so far by the run (0 before the first).
    long Count() const {
        long count = 0;
        std::ifstream(report_) >> count;
        return count;
    }
    void Reset() const { fs::remove(report_); }

  private:
    fs::path report_;
};

std::vector<std::string> Upgrade() {
    return {VT_PROGRAM_PATH, "--unattended", "--accept-license"};
}

// Every user table's row count, every generator's value and the version record,
// one line each; every table is read to its end.
const char* const kContentScript =
    "SET HEADING OFF;\n"
    "SET TERM ^;\n"
    "EXECUTE BLOCK RETURNS (line VARCHAR(200)) AS\n"
    "DECLARE name VARCHAR(63);\n"
    "DECLARE n BIGINT;\n"
    "BEGIN\n"
    "  FOR SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS\n"
    "      WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$VIEW_BLR IS NULL ORDER BY 1\n"
    "      INTO name DO BEGIN\n"
    "    EXECUTE STATEMENT 'SELECT COUNT(*) FROM \"' || name || '\"' INTO n;\n"
    "    line = 'rows ' || name || ' ' || n;\n"
    "    SUSPEND;\n"
    "  END\n"
    "  FOR SELECT TRIM(RDB$GENERATOR_NAME) FROM RDB$GENERATORS\n"
    "      WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 ORDER BY 1 INTO name DO BEGIN\n"
    "    EXECUTE STATEMENT 'SELECT GEN_ID(\"' || name || '\", 0) FROM RDB$DATABASE' INTO n;\n"
    "    line = 'value ' || name || ' ' || n;\n"
    "    SUSPEND;\n"
    "  END\n"
    "END^\n"
    "SET TERM ;^\n"
    "SELECT 'record ' || Version || '/' || ServicePack || '/' || Build FROM vt_Setting;\n";

// What a database holds: its schema (tables, columns, generators, triggers) and
// the lines of kContentScript. One that does not read gives the engine's answer.
std::vector<std::string> ContentsOf(const SampleInstallation& inst, const fs::path& db) {
    try {
        std::vector<std::string> lines = SchemaDump(db, inst.UserName());
        for (const auto& line : Lines(RunIsql(kContentScript, inst.UserName(), db)))
            if (line.find_first_not_of(' ') != std::string::npos)
                lines.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
        return lines;
    } catch (const std::exception& e) {
        return {std::string("does not read: ") + e.what()};
    }
}

using Contents = std::map<std::string, std::vector<std::string>>;

Contents ContentsOf(const SampleInstallation& inst) {
    Contents all;
    for (const auto& db : inst.Databases())
        all[db.filename().string()] = ContentsOf(inst, db);
    return all;
}

// The engine's answer in a "does not read" text: from the failed statement on.
std::string Reason(const std::string& text) {
    const auto at = text.find("Statement failed");
    return at == std::string::npos ? text : text.substr(at);
}

// The lines that one side has and the other has not, per database (a database
// that does not read: the engine's answer only).
std::string Difference(const Contents& expected, const Contents& actual) {
    constexpr std::size_t kShown = 12; // lines shown per database and side
    std::ostringstream text;
    for (const auto& [name, want] : expected) {
        const auto it = actual.find(name);
        if (it == actual.end()) {
            text << "  " << name << " is gone\n";
            continue;
        }
        if (it->second.size() == 1 && it->second.front().starts_with("does not read")) {
            text << "  " << name << " " << Reason(it->second.front()) << "\n";
            continue;
        }
        std::vector<std::string> a = want, b = it->second;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        for (const auto& [sign, from, to] : {std::tuple{'-', &a, &b}, std::tuple{'+', &b, &a}}) {
            std::vector<std::string> lines;
            std::set_difference(from->begin(), from->end(), to->begin(), to->end(),
                                std::back_inserter(lines));
            for (std::size_t i = 0; i < std::min(lines.size(), kShown); ++i)
                text << "  " << name << " " << sign << " " << lines[i] << "\n";
            if (lines.size() > kShown)
                text << "  " << name << " " << sign << " ... " << lines.size() - kShown
                     << " more\n";
        }
    }
    return text.str();
}

std::vector<std::string> WithPreload(const SampleInstallation& inst, const WriteCounter& counter,
                                     long killAfter = 0) {
    auto env = ProgramEnv(inst);
    for (auto& e : counter.Env(killAfter))
        env.push_back(e);
    return env;
}

// A tmpfs when it has room: the kill is the process's, not the machine's, so the
// disk's flushes add nothing but time (the engine writes the same pages either way).
fs::path Scratch() {
    struct statvfs s {};
    constexpr unsigned long long kNeeded = 1ull << 30;
    if (::statvfs("/dev/shm", &s) == 0 &&
        static_cast<unsigned long long>(s.f_bavail) * s.f_frsize >= kNeeded)
        return "/dev/shm";
    return {};
}

struct Reference {
    Contents contents;
    long atThePack = 0; // writes counted when the pack's label was read
};

// An uninterrupted upgrade of the installation, counted: where the pack's writes
// begin (the count is read once the label has arrived, so it is at or after the
// pack's first write) and what every database holds at the end.
Reference Uninterrupted(const SampleInstallation& inst, const WriteCounter& counter) {
    Reference reference;
    ProgramProcess program(Upgrade(), WithPreload(inst, counter));
    EXPECT_TRUE(program.ReadUntil([&](const std::string& line) {
        if (!Contains(line, kPackLabel))
            return false;
        reference.atThePack = counter.Count();
        return true;
    })) << program.out;
    EXPECT_EQ(program.Wait(), 0) << program.out << program.err;
    reference.contents = ContentsOf(inst);
    return reference;
}

// One kill point: where the killed run stood, and what the rerun left that an
// uninterrupted upgrade does not (empty: nothing).
struct KillOutcome {
    long point = 0;
    bool beforeThePack = false, afterThePack = false;
    std::string failure;
};

KillOutcome KillAndRerun(const fs::path& folder, long point, const Contents& expected) {
    KillOutcome outcome;
    outcome.point = point;
    const fs::path root = folder / ("killed-" + std::to_string(point));
    const WriteCounter counter(root.string() + ".writes");
    const auto inst = BuildSampleInstallation(root, BeforeThePack());
    {
        ProgramProcess killed(Upgrade(), WithPreload(inst, counter, point));
        killed.Wait();
        if (counter.Count() != point) {
            outcome.failure = "the run ended before the kill, after " +
                              std::to_string(counter.Count()) + " writes:\n" + killed.err;
            return outcome;
        }
        // Each step's label is on stdout before the step writes anything.
        outcome.beforeThePack = !Contains(killed.out, kPackLabel);
        outcome.afterThePack = Contains(killed.out, kNextLabel);
    }
    if (!outcome.beforeThePack && !outcome.afterThePack) {
        const ProgramResult again = RunProgram(inst);
        if (again.status != 0)
            outcome.failure =
                "the rerun ended with " + std::to_string(again.status) + ":\n" + again.err;
        outcome.failure += Difference(expected, ContentsOf(inst));
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return outcome;
}

TEST(E2eKill, KilledAfterAnyPageWriteOfSP04_1TheRerunLeavesEveryDatabaseWhole) {
    SampleFolder folder("e2e-kill", Scratch());
    const auto reference =
        Uninterrupted(BuildSampleInstallation(folder.path() / "reference", BeforeThePack()),
                      WriteCounter(folder.path() / "reference.writes"));
    ASSERT_GT(reference.atThePack, 0);
    for (const auto& [name, lines] : reference.contents)
        ASSERT_FALSE(lines.front().starts_with("does not read")) << name << ": " << lines.front();
    fs::remove_all(folder.path() / "reference");

    // The points lie kStride apart around the count read at the label: down to the
    // first kill before the pack, up to the first after it. Two at a time (they
    // share nothing).
    std::vector<KillOutcome> outcomes;
    const auto sweep = [&](long from, long step, auto beyond) {
        for (long point = from;; point += 2 * step) {
            auto other = std::async(std::launch::async, KillAndRerun, folder.path(), point + step,
                                    std::cref(reference.contents));
            const KillOutcome first = KillAndRerun(folder.path(), point, reference.contents);
            const KillOutcome second = other.get();
            outcomes.push_back(first);
            outcomes.push_back(second);
            if (beyond(first) || beyond(second) || point + 2 * step <= 0)
                break;
        }
    };
    sweep(reference.atThePack - kStride, -kStride,
          [](const KillOutcome& o) { return o.beforeThePack || !o.failure.empty(); });
    sweep(reference.atThePack, kStride, [](const KillOutcome& o) {
        return o.afterThePack || o.failure.starts_with("the run ended before the kill");
    });
    std::sort(outcomes.begin(), outcomes.end(),
              [](const KillOutcome& a, const KillOutcome& b) { return a.point < b.point; });

    long first = 0, last = 0;
    std::ostringstream damaged;
    for (const auto& o : outcomes) {
        if (o.beforeThePack || o.afterThePack)
            continue;
        first = first ? first : o.point;
        last = o.point;
        if (o.failure.empty())
            continue;
        damaged << ' ' << o.point;
        ADD_FAILURE() << "killed after write " << o.point << ", then run again:\n" << o.failure;
    }
    EXPECT_GT(last - first, 4 * kStride) << "the pack's writes were not reached";
    EXPECT_EQ(damaged.str(), "") << "kill points in the pack (writes " << first << ".." << last
                                 << ") that the rerun did not mend";
}

} // namespace
} // namespace vt::test
