// An upgrade killed half-way (power cut, killed session) and started again: the
// second run always completes, and the installation ends exactly as one upgraded
// without interruption. The kill comes at the start of a step (as its label is
// printed) or in the middle of the database writes (after the n-th change that the
// engine makes to a database file, seen through inotify).
#include <sys/inotify.h>

#include <set>

#include "e2e/e2e_support.h"

namespace vt::test {
namespace {

// What the packs do to the rows, beside the schema: the SP02 migration of sizes
// into products and the payment kinds.
std::vector<std::string> OrdersData(const SampleInstallation& inst, const fs::path& db) {
    std::vector<std::string> rows =
        QueryColumn(db, inst.UserName(),
                    "SELECT NOM || '/' || NumberProduct || '/' || COALESCE(pOtkos, -1) FROM "
                    "Product ORDER BY NOM, NumberProduct");
    for (const auto& r : QueryColumn(db, inst.UserName(),
                                     "SELECT vid || '/' || COUNT(*) FROM p_Razmer GROUP BY vid"))
        rows.push_back("p_Razmer " + r);
    for (const auto& r :
         QueryColumn(db, inst.UserName(),
                     "SELECT COALESCE(VidPaid, '<null>') || '/' || COUNT(*) FROM o_Paid GROUP BY "
                     "VidPaid"))
        rows.push_back("o_Paid " + r);
    return rows;
}

struct FullState {
    InstallationState state;
    std::vector<std::string> orders, serverOrders;
    std::vector<std::string> indexes; // of both orders databases, the upgrade's own included
    bool operator==(const FullState&) const = default;
};

std::vector<std::string> Indexes(const SampleInstallation& inst) {
    std::vector<std::string> all;
    for (const fs::path& db : {fs::path(inst.db.Orders), inst.serverOrdersPath})
        for (const auto& name : QueryColumn(db, inst.UserName(),
                                            "SELECT TRIM(RDB$INDEX_NAME) FROM RDB$INDICES "
                                            "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 ORDER BY 1"))
            all.push_back(db.filename().string() + " " + name);
    return all;
}

FullState FullStateOf(const SampleInstallation& inst) {
    return {StateOf(inst), OrdersData(inst, inst.db.Orders),
            OrdersData(inst, inst.serverOrdersPath), Indexes(inst)};
}

std::vector<std::string> Arguments() {
    return {VT_PROGRAM_PATH, "--unattended", "--accept-license"};
}

// Changes the engine makes to the installation's database files.
class DatabaseWrites {
  public:
    explicit DatabaseWrites(const SampleInstallation& inst) : fd_(::inotify_init1(IN_CLOEXEC)) {
        std::set<fs::path> folders;
        for (const auto& db : inst.Databases())
            folders.insert(db.parent_path());
        for (const auto& f : folders)
            ::inotify_add_watch(fd_, f.c_str(), IN_MODIFY);
    }
    ~DatabaseWrites() { ::close(fd_); }
    // Waits until `count` changes have been seen or the bound passed; true when seen.
    bool WaitFor(long count, std::chrono::milliseconds bound) {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (seen_ < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0) {
                if (left.count() <= 0)
                    return false;
                continue;
            }
            alignas(inotify_event) char buffer[16384];
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                auto* e = reinterpret_cast<inotify_event*>(buffer + at);
                // The databases and their working copies beside them.
                if (std::string(e->len ? e->name : "").find(".fdb") != std::string::npos)
                    ++seen_;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        return true;
    }
    long Seen() const { return seen_; }

  private:
    int fd_;
    long seen_ = 0;
};

// Kills once the program shows the label and the engine has changed the files a
// given number of times more.
std::function<bool(ProgramProcess&, DatabaseWrites&)> KillAfterWrites(const char* label,
                                                                      long count) {
    return [label, count](ProgramProcess& p, DatabaseWrites& writes) {
        if (!p.ReadUntil([label](const std::string& line) { return Contains(line, label); }))
            return false;
        writes.WaitFor(std::numeric_limits<long>::max(),
                       std::chrono::milliseconds(0)); // what came before
        const long target = writes.Seen() + count;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(300);
        while (!writes.WaitFor(target, std::chrono::milliseconds(100)))
            if (p.Exited() || std::chrono::steady_clock::now() > end)
                return false;
        return true;
    };
}

class E2eResume : public ::testing::Test {
  protected:
    static void TearDownTestSuite() {
        references_.clear();
        expected_.clear();
    }

    // The installation upgraded without interruption, once per kind of installation.
    static const FullState& Expected(const SampleOptions& options) {
        const bool key = options.rows.productKey;
        if (!expected_.count(key)) {
            auto folder = std::make_unique<SampleFolder>("e2e-resume-reference");
            const auto inst = BuildSampleInstallation(folder->path() / "suite", options);
            ProgramProcess program(Arguments(), ProgramEnv(inst));
            EXPECT_EQ(program.Wait(), 0) << program.out << program.err;
            expected_.emplace(key, FullStateOf(inst));
            references_.push_back(std::move(folder));
        }
        return expected_.at(key);
    }

    // Runs the upgrade on a fresh installation at service pack 0, kills it where
    // `killAt` says, runs it again to its end and compares the result.
    void KillAndResume(const std::string& name,
                       const std::function<bool(ProgramProcess&, DatabaseWrites&)>& killAt,
                       const SampleOptions& options = {}) {
        SCOPED_TRACE(name);
        const FullState& expected = Expected(options);
        SampleFolder folder("e2e-resume");
        const auto inst = BuildSampleInstallation(folder.path() / "suite", options);
        {
            DatabaseWrites writes(inst);
            ProgramProcess program(Arguments(), ProgramEnv(inst));
            const bool reached = killAt(program, writes);
            program.Kill();
            const int status = program.Wait();
            ASSERT_TRUE(reached) << "the kill point never came: " << program.out << program.err;
            ASSERT_EQ(status, -SIGKILL) << "ended before the kill: " << program.out;
        }
        ProgramProcess again(Arguments(), ProgramEnv(inst));
        ASSERT_EQ(again.Wait(), 0) << again.out << again.err;
        EXPECT_TRUE(Contains(again.out, "Обновление версии 7.00 успешно завершено\n"));
        const FullState state = FullStateOf(inst);
        EXPECT_EQ(state.state.records, expected.state.records);
        EXPECT_EQ(state.state.schemas, expected.state.schemas);
        EXPECT_TRUE(state.state.programFiles == expected.state.programFiles);
        EXPECT_EQ(state.state.userRegistry, expected.state.userRegistry);
        EXPECT_EQ(state.orders, expected.orders);
        EXPECT_EQ(state.serverOrders, expected.serverOrders);
        EXPECT_EQ(state.indexes, expected.indexes);
    }

    static std::vector<std::unique_ptr<SampleFolder>> references_;
    static std::map<bool, FullState> expected_;
};

std::vector<std::unique_ptr<SampleFolder>> E2eResume::references_;
std::map<bool, FullState> E2eResume::expected_;

// Killed as a step starts: each pack's label, and the file phase.
TEST_F(E2eResume, KilledAsAStepStartsTheNextRunCompletes) {
    for (const char* label : {"] Установка Service Pack 01", "] Установка Service Pack 02",
                              "] Установка Service Pack 04_1", "] Установка Service Pack 05",
                              "] Установка Service Pack 06", "] Установка Service Pack 06_1",
                              "] Установка Service Pack 06_3", "] Удаление: vt700_d.exe",
                              "] Установка kelbo700.exe", "] Регистрация"}) {
        KillAndResume(label, [label](ProgramProcess& p, DatabaseWrites&) {
            return p.ReadUntil([label](const std::string& line) { return Contains(line, label); });
        });
    }
}

// Killed in the middle of a pack's database writes: after its label, once the
// engine has changed the files a given number of times more. (The kernel merges
// changes that follow each other unread, so a count marks a point, not an
// exact write.)
TEST_F(E2eResume, KilledWhileTheDatabasesChangeTheNextRunCompletes) {
    const std::pair<const char*, long> points[] = {
        // SP01 starts with three table creations: a kill while one commits leaves
        // pages of a relation id that the next creation must get past.
        {"] Установка Service Pack 01", 1},    {"] Установка Service Pack 01", 3},
        {"] Установка Service Pack 01", 6},    {"] Установка Service Pack 01", 40},
        {"] Установка Service Pack 02", 10},   {"] Установка Service Pack 03", 10},
        {"] Установка Service Pack 04_1", 20}, {"] Установка Service Pack 05", 5},
        {"] Установка Service Pack 05", 40},   {"] Установка Service Pack 06", 5},
        {"] Установка Service Pack 06_1", 10}, {"] Установка Service Pack 06_2", 10},
    };
    for (const auto& [label, count] : points)
        KillAndResume(std::string(label) + " + " + std::to_string(count) + " writes",
                      KillAfterWrites(label, count));
}

// Without an index on Product's key SP02 brings its own for its write phase: a run
// killed among those writes (the index made, the sizes being moved, the index
// dropped) leaves the next run to finish, and nothing of ours stays in the schema.
// (Measured here: one of these points found the helper index in place when the run
// was killed; which one moves with the machine's speed. The state itself is
// tested exactly in the SP02 data tests.)
TEST_F(E2eResume, KilledInsideSP02WithoutAProductIndexLeavesNothingOfOursBehind) {
    SampleOptions options;
    options.rows.productKey = false;
    options.rows.products = 20000;
    options.rows.pRazmerKindA = 20000;
    for (long count : {20L, 40L, 80L, 160L})
        KillAndResume("SP02 + " + std::to_string(count) + " writes",
                      KillAfterWrites("] Установка Service Pack 02", count), options);
}

} // namespace
} // namespace vt::test
