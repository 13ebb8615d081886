// The plan against the upgrade it describes, on one sample installation with
// realistic row counts: PlanUpgrade (every pack of the chain recording into a
// plan, reading the catalogue and counting rows) and then the chain itself, as
// the install sequence walks it. The plan only reads, so it should take at most
// a tenth of the upgrade's time. Prints both times and their ratio.
//
//   plan_bench [--rows N]     (default 100000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fixtures/sample_installation.h"
#include "migration/dm_service_pack.h"
#include "servicepacks/service_packs.h"
#include "startup/installation.h"
#include "support/scripted_views.h"
#include "wizard/install_sequence.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The chain as the install sequence walks it: a step runs at its level, the level
// is read again after the steps that raise it.
bool RunChain() {
    std::int32_t level = vt::QueryLowestServicePack();
    for (const auto& step : vt::ServicePackChain()) {
        if (level != step.requiredLevel)
            continue;
        if (!step.entry())
            return false;
        if (step.rereadLevel)
            level = vt::QueryLowestServicePack();
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    int rows = 100000;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--rows" && i + 1 < argc) {
            rows = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: plan_bench [--rows N]\n");
            return 2;
        }
    }
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / "vt-plan-bench";
    fs::remove_all(root);
    const auto inst = vt::test::BuildSampleInstallation(root, vt::test::RealisticOptions(rows));
    vt::test::ScopedViews views;
    vt::test::UseInstallation(inst);
    vt::ServerOrdersPath() = vt::f_ServerOrdersPath();

    auto start = Clock::now();
    const vt::UpgradePlan plan = vt::PlanUpgrade();
    const double planMs = Ms(Clock::now() - start);

    start = Clock::now();
    const bool upgraded = RunChain();
    const double upgradeMs = Ms(Clock::now() - start);
    fs::remove_all(root);

    std::printf("%d rows per orders database: plan %.0f ms (%zu statements), upgrade %.0f ms%s\n",
                rows, planMs, plan.catalogue.Statements().size(), upgradeMs,
                upgraded ? "" : " (FAILED)");
    std::printf("plan / upgrade = %.3f (goal: at most 0.1)\n", planMs / upgradeMs);
    return upgraded && planMs <= upgradeMs / 10 ? 0 : 1;
}
