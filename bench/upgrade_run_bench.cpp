// The whole upgrade as an administrator runs it: the built program, headless, on a
// sample installation at service pack 0 with realistic row counts, from start to
// exit, its phases timed from the lines it prints as they arrive. Beside it, in
// the same run: the isql floor of the chain's statements and gbak of the same
// databases, and the program's peak resident memory. Prints one table per size.
//
//   upgrade_run_bench [--rows N[,M...]] [--no-index] [--keep] [--against PROGRAM]
// --rows: rows per orders database (default 100000); --no-index: the program's
// installation has Product without its key index (the floor always has it);
// --against: another build of the program (an earlier release of this code) runs
// too, on an installation of its own made the same way, and the table gives the
// ratio of the whole runs. The program runs from the installation's version
// folder, as it does once it has copied itself there.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "chain_floor.h"
#include "e2e/e2e_support.h"

namespace {

namespace fs = std::filesystem;

struct Line {
    Clock::time_point at;
    std::string text;
};

struct Phase {
    std::string name;
    double ms = 0;
};

bool Has(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// The phases between the lines that open them; each phase ends where the next
// begins, the last at the program's exit.
std::vector<Phase> Phases(Clock::time_point start, const std::vector<Line>& lines,
                          Clock::time_point end) {
    struct Mark {
        Clock::time_point at;
        std::string name;
    };
    std::vector<Mark> marks = {{start, "start-up (splash, guard, paths, start page)"}};
    bool backups = false, files = false;
    for (const Line& line : lines) {
        const std::string& t = line.text;
        if (t == "Установка обновлений...")
            marks.push_back({line.at, "check of other users, plan, room check"});
        else if (Has(t, "] Резервная копия:") && !backups) {
            backups = true;
            marks.push_back({line.at, "backups"});
        } else if (Has(t, "] Копии баз данных")) {
            marks.push_back({line.at, "copies of the local databases"});
        } else if (Has(t, "] Проверка баз данных")) {
            marks.push_back({line.at, "check of the copies, swap, online"});
        } else if (Has(t, "] Установка Service Pack ")) {
            marks.push_back({line.at, t.substr(t.find("Service Pack "))});
        } else if ((Has(t, "] Удаление:") || Has(t, "] Установка vt5.bpl")) && !files) {
            files = true;
            marks.push_back({line.at, "file phase"});
        } else if (Has(t, "] Регистрация")) {
            marks.push_back({line.at, "registry and final check"});
        }
    }
    std::vector<Phase> phases;
    for (std::size_t i = 0; i < marks.size(); ++i)
        phases.push_back(
            {marks[i].name, Ms((i + 1 < marks.size() ? marks[i + 1].at : end) - marks[i].at)});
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

// One headless upgrade from start to exit, its lines timed as they arrive. With
// a program given, that build replaces the one in the version folder.
Run RunUpgrade(const fs::path& root, int rows, bool productKey, const std::string& other) {
    auto inst = vt::test::BuildSampleInstallation(root, vt::test::RealisticOptions(rows, productKey));
    const std::string program = vt::test::ProgramInVersionFolder(inst);
    if (!other.empty())
        fs::copy_file(other, program, fs::copy_options::overwrite_existing);
    std::vector<Line> lines;
    const auto start = Clock::now();
    vt::test::ProgramProcess run({program, "--unattended", "--accept-license"},
                                 vt::test::ProgramEnv(inst));
    run.ReadUntil(
        [&lines](const std::string& text) {
            lines.push_back({Clock::now(), text});
            return false;
        },
        std::chrono::seconds(3600));
    Run result;
    result.status = run.Wait();
    const auto end = Clock::now();
    result.total = Ms(end - start);
    result.phases = Phases(start, lines, end);
    result.peakKiB = run.PeakResidentKiB();
    return result;
}

int Measure(const fs::path& root, int rows, bool productKey, const std::string& against) {
    // The floor always has Product's index: without it each size's update would scan
    // the table, which the program's own helper index avoids.
    auto floor =
        vt::test::BuildSampleInstallation(root / "floor", vt::test::RealisticOptions(rows, true));
    const Run earlier =
        against.empty() ? Run{} : RunUpgrade(root / "against", rows, productKey, against);
    const Run now = RunUpgrade(root / "run", rows, productKey, {});
    const int status = now.status;
    const double total = now.total;
    const std::vector<Phase>& phases = now.phases;

    // gbak first: the floor changes the databases it runs on.
    const double gbakMs = GbakMs(floor);
    const double floorMs = FloorMs(floor);
    double packsMs = 0, planMs = 0;
    for (const Phase& p : phases) {
        if (p.name.rfind("Service Pack ", 0) == 0)
            packsMs += p.ms;
        if (p.name.rfind("check of other users", 0) == 0)
            planMs = p.ms;
    }

    std::printf("\n%d rows per orders database, Product %s; exit %d\n", rows,
                productKey ? "with its key index" : "without an index", status);
    std::printf("  %-46s %10s\n", "phase", "ms");
    for (const Phase& p : phases)
        std::printf("  %-46s %10.0f\n", p.name.c_str(), p.ms);
    std::printf("  %-46s %10.0f\n", "whole run", total);
    std::printf("  %-46s %10.0f\n", "isql floor (the chain's statements)", floorMs);
    std::printf("  %-46s %10.0f\n", "gbak of the same databases", gbakMs);
    std::printf("  whole run / (floor + gbak) %.2f; packs / floor %.2f; "
                "check, plan and room / whole run %.2f\n",
                total / (floorMs + gbakMs), packsMs / floorMs, planMs / total);
    std::printf("  peak resident memory of the program: %ld MiB\n", now.peakKiB / 1024);
    if (!against.empty()) {
        std::printf("  %s (exit %d):\n", against.c_str(), earlier.status);
        for (const Phase& p : earlier.phases)
            std::printf("    %-44s %10.0f\n", p.name.c_str(), p.ms);
        std::printf("    %-44s %10.0f\n", "whole run", earlier.total);
        std::printf("  whole run / the other build's whole run %.2f\n", total / earlier.total);
    }
    std::fflush(stdout);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes = {100000};
    bool productKey = true, keep = false;
    std::string against;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rows" && i + 1 < argc) {
            sizes.clear();
            std::stringstream list(argv[++i]);
            for (std::string n; std::getline(list, n, ',');)
                sizes.push_back(std::atoi(n.c_str()));
        } else if (a == "--no-index") {
            productKey = false;
        } else if (a == "--keep") {
            keep = true;
        } else if (a == "--against" && i + 1 < argc) {
            against = argv[++i];
        } else {
            std::fprintf(stderr, "usage: upgrade_run_bench [--rows N[,M...]] [--no-index] "
                                 "[--keep] [--against PROGRAM]\n");
            return 2;
        }
    }
    const fs::path root = fs::temp_directory_path() / "vt-upgrade-run-bench";
    int failures = 0;
    for (int rows : sizes) {
        fs::remove_all(root);
        failures += Measure(root, rows, productKey, against) == 0 ? 0 : 1;
        if (!keep)
            fs::remove_all(root);
    }
    if (keep)
        std::printf("kept %s\n", root.c_str());
    return failures == 0 ? 0 : 1;
}
