// The backups before the upgrade, against the engine's own backup tool: the orders
// databases of a sample installation with realistic row counts, backed up by the
// program (the service manager streams each backup to the program, which writes
// it into a private file of its own, flushes it and gives it its name, with the
// names and room checks around it) and by gbak writing a file itself, on the same
// files, alternately, in one run. Prints the median of each and the ratio.
//
//   backup_bench [--rows N] [--rounds R]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/sample_installation.h"
#include "migration/database_backup.h"
#include "platform/paths.h"
#include "support/scripted_views.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// gbak backs up each database into the folder; false when it failed.
bool Gbak(const std::vector<std::string>& databases, const std::string& user,
          const fs::path& folder) {
    for (const std::string& db : databases) {
        const fs::path out = folder / (fs::path(db).stem().string() + ".gbak.fbk");
        const std::string command =
            "gbak -b -user '" + user + "' '" + db + "' '" + out.string() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            return false;
        fs::remove(out);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    int rows = 100000, rounds = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rows" && i + 1 < argc)
            rows = std::atoi(argv[++i]);
        else if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: backup_bench [--rows N] [--rounds R]\n");
            return 2;
        }
    }
    const fs::path root = fs::temp_directory_path() / "vt-backup-bench";
    fs::remove_all(root);
    const auto inst =
        vt::test::BuildSampleInstallation(root / "suite", vt::test::RealisticOptions(rows));
    vt::test::ScopedViews views;
    vt::test::UseInstallation(inst);
    const std::vector<std::string> orders = {inst.db.Orders, inst.serverOrdersPath.string()};
    std::uintmax_t bytes = 0;
    for (const std::string& db : orders)
        bytes += fs::file_size(db);
    std::printf("orders databases: %zu, %d rows each in Product, p_Razmer, o_Paid; %.1f MiB\n",
                orders.size(), rows, static_cast<double>(bytes) / (1 << 20));

    std::vector<double> ours, tool;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        const vt::BackupRun run = vt::BackUpDatabases(orders, {});
        ours.push_back(Ms(Clock::now() - start));
        if (!run.refusal.empty()) {
            std::printf("the program's backup FAILED: %s\n", run.refusal.c_str());
            return 1;
        }
        for (const std::string& made : run.made)
            fs::remove(vt::FsPath(made));

        start = Clock::now();
        if (!Gbak(orders, inst.UserName(), root)) {
            std::printf("gbak FAILED\n");
            return 1;
        }
        tool.push_back(Ms(Clock::now() - start));
        std::printf("round %d: program %.0f ms, gbak %.0f ms\n", round + 1, ours.back(),
                    tool.back());
    }
    const double a = Median(ours), b = Median(tool);
    std::printf("median of %d rounds: program %.0f ms, gbak %.0f ms, ratio %.2f (goal 1.10)\n",
                rounds, a, b, a / b);
    fs::remove_all(root);
    return 0;
}
