// Cost of the toolkit's metadata operations on an embedded database with forced
// writes (as the suite's databases are): a column added at a position in one
// transaction (aaColumnAdd) against the addition and the repositioning committed
// separately, a table with generator and trigger (aaTableAdd), and an existence
// test (bbColumnControl).
//   fb_metadata_bench [folder]   (default: a new folder under /tmp)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "migration/dm_service_pack.h"
#include "migration/firebird/fb.h"
#include "startup/installation.h"
#include "startup/settings.h"
#include "support/scripted_views.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 60; // column additions per variant (a table allows 255 formats)

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Runs op(i) for i in [0, rounds) and returns the median time in ms.
double Measure(int rounds, const std::function<void(int)>& op) {
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        op(i);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return Median(ms);
}

} // namespace

int main(int argc, char** argv) {
    fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path("/tmp") / "vt_fb_metadata_bench";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string db = (dir / "bench.fdb").string();

    vt::test::ScopedViews views;
    vt::TvtSetting& s = vt::vtSetting();
    s.Profile.EditionNumber = 12;
    s.LoginUserLine = "user_name=vt5.12";
    s.LoginPasswordLine = "password=" + vt::DatabasePassword(12);
    vt::ServerVersionTenths = 30; // no version check in the figures

    {
        auto att = vt::fb::Attachment::Create(db, {s.LoginUserLine}); // forced writes on
        for (const char* sql : {"CREATE TABLE ONE_TX (C1 INTEGER, C2 INTEGER, C3 INTEGER)",
                                "CREATE TABLE TWO_TX (C1 INTEGER, C2 INTEGER, C3 INTEGER)"}) {
            vt::fb::Transaction tr;
            tr.Start(att, vt::fb::TransactionKind::Write);
            vt::fb::Statement(tr, sql).Execute();
            tr.Commit();
        }
        att.Detach();
    }

    vt::TDM1 dm;
    if (!dm.OpenDataBase(db)) {
        std::fprintf(stderr, "fb_metadata_bench: cannot open %s\n", db.c_str());
        return 1;
    }
    vt::OperationCounter = 0;
    double oneTx =
        Measure(kRounds, [&](int i) { dm.aaColumnAdd("ONE_TX", "A" + std::to_string(i), "i", 2); });
    double twoTx = Measure(kRounds, [&](int i) {
        std::string col = "A" + std::to_string(i);
        dm.ExecuteWrite({"ALTER TABLE TWO_TX", "ADD " + col + " INTEGER"}, {});
        dm.bbColumnPereNumber("TWO_TX", col, 2);
    });
    double table = Measure(20, [&](int i) {
        dm.aaTableAdd("BENCH_" + std::to_string(i), "KOD INTEGER, NAME VARCHAR(40)", "KOD", 0);
    });
    double test = Measure(200, [&](int) { dm.bbColumnControl("ONE_TX", "A7"); });
    int counted = vt::OperationCounter;
    dm.CloseDataBase();

    std::printf("aaColumnAdd, add+position in one transaction : %7.2f ms (median of %d)\n", oneTx,
                kRounds);
    std::printf("add, then position, two commits               : %7.2f ms (median of %d)\n", twoTx,
                kRounds);
    std::printf("aaTableAdd with generator and trigger         : %7.2f ms (median of 20)\n", table);
    std::printf("bbColumnControl                               : %7.3f ms (median of 200)\n", test);
    std::printf("operations counted: %d (expected %d)\n", counted, kRounds + 20);
    fs::remove_all(dir);
    return counted == kRounds + 20 ? 0 : 1;
}
