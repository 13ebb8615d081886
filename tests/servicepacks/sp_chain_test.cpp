// The whole chain SP01 ... SP06_3 from service pack 0 on a full installation: every
// pack reaches its constant, the builds end as the release leaves them, and the
// schema of every file matches the snapshot kept in data/chain_schema.txt.
// VT_UPDATE_SNAPSHOT=1 rewrites the snapshot from this run (review the diff).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "servicepacks/pack_test_support.h"

namespace vt::test {
namespace {

const std::filesystem::path kSnapshot =
    std::filesystem::path(VT_SOURCE_DIR) / "tests/servicepacks/data/chain_schema.txt";

std::string Render(const std::map<std::string, std::vector<std::string>>& dumps) {
    std::string out;
    for (const auto& name : SlotNames()) {
        auto it = dumps.find(name);
        if (it == dumps.end())
            continue;
        out += "== " + name + "\n";
        for (const auto& line : it->second)
            out += line + "\n";
    }
    return out;
}

std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ServicePackChain, FromServicePack0ToTheLastBuild) {
    SampleFolder folder("sp-chain");
    auto inst = BuildSampleInstallation(folder.path(), {});
    for (const auto& step : ServicePackChain()) {
        PackRun run = RunPack(inst, step.entry);
        EXPECT_TRUE(run.result) << step.pack;
        EXPECT_EQ(run.counter, step.constant) << step.pack;
        EXPECT_TRUE(run.messages.empty()) << step.pack;
    }
    EXPECT_EQ(Versions(inst),
              ExpectedVersions(inst, "all=6/0 Base=6/3 Config=6/3 Razivade=6/2 Price=6/2"));

    std::string schema = Render(DumpAll(inst));
    if (std::getenv("VT_UPDATE_SNAPSHOT")) {
        std::ofstream(kSnapshot, std::ios::binary | std::ios::trunc) << schema;
        GTEST_SKIP() << "snapshot written to " << kSnapshot;
    }
    EXPECT_EQ(schema, ReadFile(kSnapshot)) << "schema differs from " << kSnapshot;

    // Every key generator the chain created starts at 0: the first row gets 1.
    const std::vector<std::pair<std::string, std::string>> firstRows = {
        {"Base", "INSERT INTO stanok_mission (FileName) VALUES ('a') RETURNING NumberMain"},
        {"Config", "INSERT INTO stanok_work (Vid) VALUES (1) RETURNING KodWork"},
        {"Base", "INSERT INTO stanok_operation (NumberWork) VALUES (1) RETURNING NumberMain"},
        {"Config", "INSERT INTO de_template (NameTemplate) VALUES ('t') RETURNING NumberMain"},
        {"Base", "INSERT INTO set_ParameterDE (NAMEParameter) VALUES ('p') RETURNING NumberMain"},
        {"System", "INSERT INTO history_Money (Rate) VALUES (1) RETURNING NumberMain"},
    };
    for (const auto& [file, insert] : firstRows)
        EXPECT_EQ(Query(inst, file, insert), std::vector<std::string>{"1"}) << insert;
}

} // namespace
} // namespace vt::test
