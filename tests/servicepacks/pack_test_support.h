#pragma once
// Helpers shared by the service-pack tests: running a pack through its entry
// routine with scripted dialogs, reading version records and schema dumps of a
// sample installation's files by short names.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/sample_installation.h"
#include "migration/dm_service_pack.h"
#include "servicepacks/service_packs.h"
#include "support/scripted_views.h"

namespace vt::test {

// The nine slot files by the names the tests use.
inline const std::vector<std::string>& SlotNames() {
    static const std::vector<std::string> names = {
        "Base", "Config", "Orders", "Server", "Razivade", "Price", "DedudEde", "Ruvoda", "System"};
    return names;
}

inline std::filesystem::path PathOf(const SampleInstallation& inst, const std::string& name) {
    const auto& d = inst.db;
    const std::map<std::string, std::string> paths = {
        {"Base", d.Base},         {"Config", d.Config},
        {"Orders", d.Orders},     {"Server", inst.serverOrdersPath.string()},
        {"Razivade", d.Razivade}, {"Price", d.Price},
        {"DedudEde", d.DedudEde}, {"Ruvoda", d.Ruvoda},
        {"System", d.System}};
    return paths.at(name);
}

struct PackRun {
    bool result = false;
    int counter = 0;
    std::vector<std::string> messages;
};

// Runs an entry routine on the installation as the program would.
inline PackRun RunPack(const SampleInstallation& inst, bool (*entry)(), bool serviceMode = false) {
    ScopedViews views;
    UseInstallation(inst, serviceMode);
    PackRun run;
    run.result = entry();
    run.counter = OperationCounter;
    run.messages = views.dialogs.messages;
    return run;
}

inline std::string Sql(const SampleInstallation& inst, const std::string& name,
                       const std::string& script) {
    return RunIsql(script, inst.UserName(), PathOf(inst, name));
}

inline std::vector<std::string> Query(const SampleInstallation& inst, const std::string& name,
                                      const std::string& select) {
    return QueryColumn(PathOf(inst, name), inst.UserName(), select);
}

// "ServicePack/Build" of a file's version record.
inline std::string VersionOf(const SampleInstallation& inst, const std::string& name) {
    auto rows = Query(inst, name, "SELECT ServicePack || '/' || Build FROM vt_Setting");
    return rows.empty() ? "" : rows.front();
}

inline std::map<std::string, std::string> Versions(const SampleInstallation& inst) {
    std::map<std::string, std::string> v;
    for (const auto& n : SlotNames())
        if (std::filesystem::exists(PathOf(inst, n)))
            v[n] = VersionOf(inst, n);
    return v;
}

// "all=6/0 Base=6/3" -> a version for every existing slot file.
inline std::map<std::string, std::string> ExpectedVersions(const SampleInstallation& inst,
                                                           const std::string& expected) {
    std::map<std::string, std::string> v;
    std::istringstream in(expected);
    std::string item, all;
    std::map<std::string, std::string> given;
    while (in >> item) {
        auto eq = item.find('=');
        given[item.substr(0, eq)] = item.substr(eq + 1);
    }
    for (const auto& n : SlotNames())
        if (std::filesystem::exists(PathOf(inst, n)))
            v[n] = given.count(n) ? given[n] : given.at("all");
    return v;
}

inline std::vector<std::string> Dump(const SampleInstallation& inst, const std::string& name) {
    return SchemaDump(PathOf(inst, name), inst.UserName());
}

inline std::map<std::string, std::vector<std::string>> DumpAll(const SampleInstallation& inst) {
    std::map<std::string, std::vector<std::string>> all;
    for (const auto& n : SlotNames())
        if (std::filesystem::exists(PathOf(inst, n)))
            all[n] = Dump(inst, n);
    return all;
}

// Expectations on a dump: "line" must be present, "prefix*" must start a line,
// "!prefix" must start none.
inline void ExpectSchema(const std::vector<std::string>& dump,
                         const std::vector<std::string>& expected, const std::string& where) {
    for (const auto& e : expected) {
        bool absent = !e.empty() && e[0] == '!';
        std::string text = absent ? e.substr(1) : e;
        bool prefix = absent || (!text.empty() && text.back() == '*');
        if (!absent && prefix)
            text.pop_back();
        bool found = std::any_of(dump.begin(), dump.end(), [&](const std::string& line) {
            return prefix ? line.rfind(text, 0) == 0 : line == text;
        });
        EXPECT_EQ(found, !absent) << where << ": " << e;
    }
}

// The columns of one table in order, as "NN NAME TYPE".
inline std::vector<std::string> Columns(const std::vector<std::string>& dump,
                                        const std::string& table) {
    std::vector<std::string> cols;
    const std::string head = "column " + table + " ";
    for (const auto& line : dump)
        if (line.rfind(head, 0) == 0)
            cols.push_back(line.substr(head.size()));
    return cols;
}

} // namespace vt::test
