#pragma once
// What a wizard test needs around it: a temporary installation folder named
// after the test, an in-memory registry, the running program's path, scripted
// dialogs, and the event log read back as codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "platform/platform.h"
#include "startup/installation.h"
#include "startup/settings.h"
#include "support/scripted_views.h"
#include "wizard/wizard_pages.h"

namespace vt::test {

class MemoryRegistry : public Registry {
  public:
    bool KeyExists(RegistryRoot root, const std::string& key) override {
        for (auto& [k, v] : values)
            if (std::get<0>(k) == root && std::get<1>(k) == Fold(key))
                return true;
        return false;
    }
    std::optional<RegistryValue> ReadValue(RegistryRoot root, const std::string& key,
                                           const std::string& name) override {
        auto it = values.find({root, Fold(key), Fold(name)});
        if (it == values.end())
            return std::nullopt;
        return it->second;
    }
    void WriteValue(RegistryRoot root, const std::string& key, const std::string& name,
                    const RegistryValue& value) override {
        values[{root, Fold(key), Fold(name)}] = value;
    }
    // Sets a dword under the current user's version key, where the suite keeps
    // its installed service pack and build.
    void SetInstalled(const std::string& name, std::uint32_t value) {
        WriteValue(RegistryRoot::CurrentUser, kUserVersionKey, name, value);
    }

  private:
    static std::string Fold(std::string text) {
        while (!text.empty() && text.back() == '\\')
            text.pop_back();
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return text;
    }
    std::map<std::tuple<RegistryRoot, std::string, std::string>, RegistryValue> values;
};

class FixedProcesses : public ProcessLauncher {
  public:
    std::string SelfPath() override { return selfPath; }
    long Start(const std::string&, const std::vector<std::string>&) override { return 0; }
    int Wait(long) override { return 1; }
    std::string selfPath = VT_PROGRAM_PATH;
};

class WizardFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        std::replace_if(
            name.begin(), name.end(), [](char c) { return !std::isalnum((unsigned char)c); }, '_');
        root = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "info");

        savedPlatform = platform();
        platform().registry = &registry;
        platform().processes = &processes;

        savedSetting = vtSetting();
        TvtSetting& s = vtSetting();
        s = TvtSetting{};
        s.Profile.EditionNumber = 12;
        s.Dir.InfoDir = (root / "info").string() + "/";
        s.Dir.BaseDir = (root / "data" / "Base").string() + "/";
        s.File.LogFile = s.Dir.InfoDir + "Register 2024.log";
        const std::string data = (root / "data").string() + "/";
        s.File.Db = DatabasePaths{data + "Base/Base.fdb",
                                  data + "Base/Config.fdb",
                                  data + "Base/Ruvoda.fdb",
                                  data + "Base/System.fdb",
                                  data + "Orders/Orders.fdb",
                                  data + "Orders/TMP/OrdersTMP.fdb",
                                  data + "Orders/TMP/OrdersTMP2.fdb",
                                  data + "Orders/TMP/OrdersTMP3.fdb",
                                  data + "Razivade/Razivade.fdb",
                                  data + "Razivade/Price.fdb",
                                  data + "DedudEde/DedudEde.fdb"};
    }

    void TearDown() override {
        SetInstallSequence(nullptr);
        vtSetting() = savedSetting;
        platform() = savedPlatform;
        std::filesystem::remove_all(root);
    }

    // Event codes of the log, in the order written.
    std::vector<int> LoggedEvents() const {
        std::vector<int> codes;
        std::ifstream log(vtSetting().File.LogFile, std::ios::binary);
        static const std::regex code(R"(: \*(\d{3,}) )");
        std::string line;
        while (std::getline(log, line)) {
            std::smatch m;
            if (std::regex_search(line, m, code))
                codes.push_back(std::stoi(m[1]));
        }
        return codes;
    }

    std::filesystem::path root;
    MemoryRegistry registry;
    FixedProcesses processes;
    ScopedViews views;

  private:
    Platform savedPlatform;
    TvtSetting savedSetting;
};

} // namespace vt::test
