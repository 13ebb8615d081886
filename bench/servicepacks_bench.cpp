// The whole service-pack chain on a sample installation with realistic row counts,
// timed per pack, against a floor: isql-fb running the statements the packs make in
// the same order on a copy of the same installation, one commit per operation
// (without the existence tests, which the floor does not need). Prints the figures.
//
//   servicepacks_bench [--rows N] [--keep]
//   servicepacks_bench --scale [--rows N,M]
// --scale: the whole chain alone at N and M rows per orders database (default
// 100000,1000000), each with Product's key index and without any index, side by
// side, with the ratios and the peak resident memory of the process.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "chain_floor.h"
#include "fixtures/sample_installation.h"
#include "migration/dm_service_pack.h"
#include "servicepacks/service_packs.h"
#include "support/scripted_views.h"

namespace {

// The whole chain on a fresh installation; ms, or a negative value when a pack failed.
double ChainMs(const std::filesystem::path& root, int rows, bool productKey) {
    auto inst =
        vt::test::BuildSampleInstallation(root, vt::test::RealisticOptions(rows, productKey));
    vt::test::ScopedViews views;
    vt::test::UseInstallation(inst);
    const auto start = Clock::now();
    bool ok = true;
    for (const auto& step : vt::ServicePackChain())
        ok = step.entry() && ok;
    const double ms = Ms(Clock::now() - start);
    std::filesystem::remove_all(root);
    return ok ? ms : -ms;
}

long PeakResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

int Scale(int small, int large) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / "vt-servicepacks-scale";
    fs::remove_all(root);
    std::printf("%10s %14s %14s %8s\n", "rows", "key index ms", "no index ms", "ratio");
    double keyed[2], bare[2];
    const int sizes[2] = {small, large};
    for (int i = 0; i < 2; ++i) {
        keyed[i] = ChainMs(root / "keyed", sizes[i], true);
        bare[i] = ChainMs(root / "bare", sizes[i], false);
        std::printf("%10d %14.0f %14.0f %8.2f  (peak resident so far %ld MiB)\n", sizes[i],
                    keyed[i], bare[i], bare[i] / keyed[i], PeakResidentMiB());
        std::fflush(stdout);
    }
    std::printf("growth %d -> %d rows: key index %.1fx, no index %.1fx\n", small, large,
                keyed[1] / keyed[0], bare[1] / bare[0]);
    std::printf("peak resident memory: %ld MiB\n", PeakResidentMiB());
    const bool failed = keyed[0] < 0 || keyed[1] < 0 || bare[0] < 0 || bare[1] < 0;
    if (failed)
        std::printf("a pack FAILED (negative time)\n");
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--scale") {
        int small = 100000, large = 1000000;
        if (argc > 3 && std::string(argv[2]) == "--rows")
            std::sscanf(argv[3], "%d,%d", &small, &large);
        return Scale(small, large);
    }
    int rows = 100000;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--rows" && i + 1 < argc)
            rows = std::atoi(argv[++i]);
        else if (a == "--keep")
            keep = true;
        else {
            std::fprintf(stderr, "usage: servicepacks_bench [--rows N] [--keep]\n");
            return 2;
        }
    }
    namespace fs = std::filesystem;
    fs::path root = fs::temp_directory_path() / "vt-servicepacks-bench";
    fs::remove_all(root);

    const vt::test::SampleOptions options = vt::test::RealisticOptions(rows);
    auto built = Clock::now();
    auto ours = vt::test::BuildSampleInstallation(root / "packs", options);
    auto floor = vt::test::BuildSampleInstallation(root / "floor", options);
    std::printf("sample installation: %d products, %d p_Razmer rows of kind A, %d o_Paid rows "
                "(built and copied in %.0f ms)\n",
                rows, rows, rows, Ms(Clock::now() - built));

    vt::test::ScopedViews views;
    std::printf("%-8s %10s %10s %7s %12s %7s  %s\n", "pack", "packs ms", "floor ms", "ratio",
                "net floor ms", "ratio", "count");
    double sumOurs = 0, sumFloor = 0, sumNet = 0;
    int failures = 0;
    for (const auto& step : vt::ServicePackChain()) {
        vt::test::UseInstallation(ours);
        auto start = Clock::now();
        bool ok = step.entry();
        double t = Ms(Clock::now() - start);
        int count = vt::OperationCounter;
        const vt::PackDefinition* pack = nullptr;
        for (const auto* p : vt::AllPacks())
            if (std::string(p->name) == step.pack)
                pack = p;
        FloorTime f = Floor(floor, *pack);
        double net = f.total - f.startup;
        sumOurs += t;
        sumFloor += f.total;
        sumNet += net;
        failures += ok ? 0 : 1;
        std::printf("%-8s %10.1f %10.1f %7.2f %12.1f %7.2f  %d/%d%s\n", step.pack, t, f.total,
                    f.total > 0 ? t / f.total : 0.0, net, net > 0 ? t / net : 0.0, count,
                    step.constant, ok ? "" : "  FAILED");
    }
    std::printf("%-8s %10.1f %10.1f %7.2f %12.1f %7.2f\n", "chain", sumOurs, sumFloor,
                sumOurs / sumFloor, sumNet, sumOurs / sumNet);
    std::printf("net floor: the floor less the cost of the same isql sessions without "
                "statements\n");
    if (!views.dialogs.messages.empty())
        std::printf("messages shown: %zu (first: %s)\n", views.dialogs.messages.size(),
                    views.dialogs.messages.front().c_str());
    if (!keep)
        fs::remove_all(root);
    else
        std::printf("kept %s\n", root.c_str());
    return failures == 0 ? 0 : 1;
}
