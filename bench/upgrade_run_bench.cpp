// The whole upgrade as an administrator runs it: the built program, headless, on a
// sample installation at service pack 0 with realistic row counts, from start to
// exit, its phases timed from the marks it leaves (VT_PHASE_MARKS). Beside it, in
// the same run: the isql floor of the chain's statements and gbak of the same
// databases, and the program's peak resident memory. Prints one table per run and
// size, and with several runs the ratios' minimum, median and maximum.
//
//   upgrade_run_bench [--rows N[,M...]] [--runs K] [--no-index] [--keep] [--against PROGRAM]
// --rows: rows per orders database (default 100000); --runs: measurements per size
// (default 1); --no-index: the program's installation has Product without its key
// index (the floor always has it); --against: another build of the program (an
// earlier release of this code) runs too, on an installation of its own made the
// same way, and the table gives the ratio of the whole runs. The program runs from
// the installation's version folder, as it does once it has copied itself there.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "chain_floor.h"
#include "e2e/e2e_support.h"

namespace {

namespace fs = std::filesystem;

struct Phase {
    std::string name;
    double ms = 0;
};

// Each timed part starts with the disk quiet: what building an installation
// left in the system's cache would otherwise be written while the next part runs.
void QuietDisk() {
    ::sync();
}

bool StartsWith(const std::string& text, const char* part) {
    return text.rfind(part, 0) == 0;
}

// The phases between the program's marks: the first from the start of the
// process to its first mark, each other from its mark to the next, the last to
// the program's exit. A pack's mark is its name ("SP02").
std::vector<Phase> Phases(Clock::time_point start, const fs::path& marks, Clock::time_point end) {
    struct Mark {
        Clock::time_point at;
        std::string name;
    };
    std::vector<Mark> list = {{start, "process start, libraries"}};
    std::ifstream in(marks);
    for (std::string line; std::getline(in, line);) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        const Clock::time_point at{std::chrono::microseconds(std::atoll(line.c_str()))};
        std::string name = line.substr(tab + 1);
        if (StartsWith(name, "SP"))
            name = "Service Pack " + name.substr(2);
        list.push_back({at, name});
    }
    std::vector<Phase> phases;
    for (std::size_t i = 0; i < list.size(); ++i)
        phases.push_back(
            {list[i].name, Ms((i + 1 < list.size() ? list[i + 1].at : end) - list[i].at)});
    return phases;
}

double FloorMs(const SampleInstallation& inst) {
    double ms = 0;
    for (const vt::PackDefinition* pack : vt::AllPacks())
        ms += Floor(inst, *pack).total;
    return ms;
}

// gbak of every database the upgrade changes (all of them, from service pack 0),
// one after the other, into files beside them.
double GbakMs(const SampleInstallation& inst) {
    double ms = 0;
    for (const fs::path& db : inst.Databases()) {
        const fs::path out = db.string() + ".bench.fbk";
        const std::string command = "gbak -b -user " + inst.UserName() + " '" + db.string() +
                                    "' '" + out.string() + "' >/dev/null 2>&1";
        const auto start = Clock::now();
        const int status = std::system(command.c_str());
        ms += Ms(Clock::now() - start);
        if (status != 0)
            std::fprintf(stderr, "gbak failed on %s\n", db.c_str());
        fs::remove(out);
    }
    return ms;
}

struct Run {
    int status = 0;
    double total = 0;
    std::vector<Phase> phases;
    long peakKiB = 0;
};

// One headless upgrade from start to exit, timed by its marks. With a program
// given, that build replaces the one in the version folder (an earlier build
// leaves no marks: its table has the whole run only).
Run RunUpgrade(const fs::path& root, int rows, bool productKey, const std::string& other) {
    auto inst =
        vt::test::BuildSampleInstallation(root, vt::test::RealisticOptions(rows, productKey));
    const std::string program = vt::test::ProgramInVersionFolder(inst);
    if (!other.empty())
        fs::copy_file(other, program, fs::copy_options::overwrite_existing);
    const fs::path marks = root / "phase-marks.txt";
    std::vector<std::string> env = vt::test::ProgramEnv(inst);
    env.push_back("VT_PHASE_MARKS=" + marks.string());
    QuietDisk();
    const auto start = Clock::now();
    vt::test::ProgramProcess run({program, "--unattended", "--accept-license"}, env);
    run.ReadUntil([](const std::string&) { return false; }, std::chrono::seconds(3600));
    Run result;
    result.status = run.Wait();
    const auto end = Clock::now();
    result.total = Ms(end - start);
    result.phases = Phases(start, marks, end);
    result.peakKiB = run.PeakResidentKiB();
    return result;
}

// The ratios the targets are set in.
struct Ratios {
    double wholeToFloorAndGbak = 0, packsToFloor = 0, planToUpgrade = 0;
    double wholeMs = 0, peakMiB = 0;
};

double Sum(const std::vector<Phase>& phases, bool (*counts)(const std::string&)) {
    double ms = 0;
    for (const Phase& p : phases)
        if (counts(p.name))
            ms += p.ms;
    return ms;
}

bool IsPack(const std::string& name) {
    return StartsWith(name, "Service Pack ");
}

bool IsPlan(const std::string& name) {
    return StartsWith(name, "plan");
}

Ratios Measure(const fs::path& root, int rows, bool productKey, const std::string& against,
               int& failures) {
    // The floor always has Product's index: without it each size's update would scan
    // the table, which the program's own helper index avoids.
    auto floor =
        vt::test::BuildSampleInstallation(root / "floor", vt::test::RealisticOptions(rows, true));
    const Run earlier =
        against.empty() ? Run{} : RunUpgrade(root / "against", rows, productKey, against);
    const Run now = RunUpgrade(root / "run", rows, productKey, {});
    if (now.status != 0)
        ++failures;

    // gbak first: the floor changes the databases it runs on.
    QuietDisk();
    const double gbakMs = GbakMs(floor);
    QuietDisk();
    const double floorMs = FloorMs(floor);
    Ratios r;
    r.wholeMs = now.total;
    r.peakMiB = static_cast<double>(now.peakKiB) / 1024;
    r.wholeToFloorAndGbak = now.total / (floorMs + gbakMs);
    r.packsToFloor = Sum(now.phases, IsPack) / floorMs;
    r.planToUpgrade = Sum(now.phases, IsPlan) / now.total;

    std::printf("\n%d rows per orders database, Product %s; exit %d\n", rows,
                productKey ? "with its key index" : "without an index", now.status);
    std::printf("  %-46s %10s\n", "phase", "ms");
    for (const Phase& p : now.phases)
        std::printf("  %-46s %10.0f\n", p.name.c_str(), p.ms);
    std::printf("  %-46s %10.0f\n", "whole run", now.total);
    std::printf("  %-46s %10.0f\n", "  of which the packs", Sum(now.phases, IsPack));
    std::printf("  %-46s %10.0f\n", "  of which the plans", Sum(now.phases, IsPlan));
    std::printf("  %-46s %10.0f\n", "isql floor (the chain's statements)", floorMs);
    std::printf("  %-46s %10.0f\n", "gbak of the same databases", gbakMs);
    std::printf("  whole run / (floor + gbak) %.2f; packs / floor %.2f; plans / whole run %.2f\n",
                r.wholeToFloorAndGbak, r.packsToFloor, r.planToUpgrade);
    std::printf("  peak resident memory of the program: %.0f MiB\n", r.peakMiB);
    if (!against.empty()) {
        std::printf("  %s (exit %d): whole run %.0f ms, peak resident memory %ld MiB\n",
                    against.c_str(), earlier.status, earlier.total, earlier.peakKiB / 1024);
        std::printf("  whole run / the other build's whole run %.2f\n", now.total / earlier.total);
    }
    std::fflush(stdout);
    return r;
}

// Minimum, median and maximum of one figure over the runs of a size.
void Spread(const char* name, std::vector<Ratios> runs, double Ratios::*figure,
            const char* format) {
    std::sort(runs.begin(), runs.end(),
              [figure](const Ratios& a, const Ratios& b) { return a.*figure < b.*figure; });
    const std::string line =
        std::string("  %-34s ") + format + "  " + format + "  " + format + "\n";
    std::printf(line.c_str(), name, runs.front().*figure, runs[runs.size() / 2].*figure,
                runs.back().*figure);
}

void PrintSpread(int rows, const std::vector<Ratios>& runs) {
    std::printf("\n%d rows, %zu runs: %-20s %8s %8s %8s\n", rows, runs.size(), "", "min", "median",
                "max");
    Spread("whole run, ms", runs, &Ratios::wholeMs, "%8.0f");
    Spread("whole run / (floor + gbak)", runs, &Ratios::wholeToFloorAndGbak, "%8.2f");
    Spread("packs / floor", runs, &Ratios::packsToFloor, "%8.2f");
    Spread("plans / whole run", runs, &Ratios::planToUpgrade, "%8.2f");
    Spread("peak resident memory, MiB", runs, &Ratios::peakMiB, "%8.0f");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes = {100000};
    int runs = 1;
    bool productKey = true, keep = false;
    std::string against;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rows" && i + 1 < argc) {
            sizes.clear();
            std::stringstream list(argv[++i]);
            for (std::string n; std::getline(list, n, ',');)
                sizes.push_back(std::atoi(n.c_str()));
        } else if (a == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--no-index") {
            productKey = false;
        } else if (a == "--keep") {
            keep = true;
        } else if (a == "--against" && i + 1 < argc) {
            against = argv[++i];
        } else {
            std::fprintf(stderr, "usage: upgrade_run_bench [--rows N[,M...]] [--runs K] "
                                 "[--no-index] [--keep] [--against PROGRAM]\n");
            return 2;
        }
    }
    const fs::path root = fs::temp_directory_path() / "vt-upgrade-run-bench";
    int failures = 0;
    for (int rows : sizes) {
        std::vector<Ratios> measured;
        for (int run = 0; run < runs; ++run) {
            fs::remove_all(root);
            measured.push_back(Measure(root, rows, productKey, against, failures));
            if (!keep)
                fs::remove_all(root);
        }
        if (runs > 1)
            PrintSpread(rows, measured);
    }
    if (keep)
        std::printf("kept %s\n", root.c_str());
    return failures == 0 ? 0 : 1;
}
