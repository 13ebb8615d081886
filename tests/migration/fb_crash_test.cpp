// A process killed while it commits a table creation can leave pages
// registered for a relation id that the next creation gets; its trigger then
// fails. aaTableAdd must still create a working table after such a crash.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "migration/fb_fixture.h"

extern char** environ;

namespace vt {
namespace {

const std::string kHelper = std::string(VT_BINARY_DIR) + "/tests/fb_table_churn";

class FbCrash : public test::EmbeddedDb {
  protected:
    // Runs the churn helper from table number `start`, lets it commit a few
    // tables and kills it at a varying point of a later creation.
    void KillDuringChurn(long start, std::mt19937& rng) {
        int out[2];
        if (::pipe(out) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string startText = std::to_string(start);
        std::string user = vtSetting().LoginUserLine;
        char* argv[] = {const_cast<char*>(kHelper.c_str()), path_.data(), user.data(),
                        startText.data(), nullptr};
        pid_t pid = 0;
        int rc = posix_spawn(&pid, kHelper.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0) {
            ::close(out[0]);
            ADD_FAILURE() << "cannot start " << kHelper;
            return;
        }
        const int wanted = std::uniform_int_distribution<int>(1, 3)(rng);
        int lines = 0;
        char buffer[256];
        while (lines < wanted) {
            ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0)
                break; // the helper ended on its own: reaped below
            for (ssize_t i = 0; i < n; ++i)
                lines += buffer[i] == '\n';
        }
        // Not a wait for anything: a varying delay moves the kill point
        // through the next creation and its commit.
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(rng)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(out[0]);
        EXPECT_TRUE(WIFSIGNALED(status)) << "the helper ended by itself";
    }

    std::int64_t OrphanedPages() {
        return Probe().Int(
            "SELECT COUNT(*) FROM RDB$PAGES P WHERE NOT EXISTS (SELECT 1 FROM RDB$RELATIONS R "
            "WHERE R.RDB$RELATION_ID = P.RDB$RELATION_ID)");
    }
};

TEST_F(FbCrash, TableAddAfterAKilledCreationGivesAWorkingTable) {
    ASSERT_TRUE(std::filesystem::exists(kHelper)) << "build the helper program fb_table_churn";
    std::mt19937 rng(std::random_device{}());
    bool provoked = false;
    for (int attempt = 0; attempt < 60 && !provoked && !HasFailure(); ++attempt) {
        KillDuringChurn(attempt * 1000000L, rng); // table names of each run apart
        provoked = OrphanedPages() > 0;
    }
    if (!provoked)
        GTEST_SKIP() << "no killed creation left orphaned pages in 60 attempts";

    TDM1 dm;
    ASSERT_TRUE(dm.OpenDataBase(path_));
    OperationCounter = 0;
    dm.aaTableAdd("after_crash", "Kod INTEGER, Name VARCHAR(20)", "Kod", 0);
    EXPECT_EQ(OperationCounter, 1);
    dm.CloseDataBase();
    auto p = Probe();
    p.Exec({"INSERT INTO AFTER_CRASH (Name) VALUES ('first')"});
    EXPECT_EQ(p.Int("SELECT Kod FROM AFTER_CRASH"), 1);
    EXPECT_EQ(p.Text("SELECT Name FROM AFTER_CRASH"), "first");
    EXPECT_EQ(OrphanedPages(), 0);
}

} // namespace
} // namespace vt
