#pragma once
// What a wizard test needs around it: a temporary installation folder named
// after the test, an in-memory registry, the running program's path, scripted
// dialogs, and the event log read back as codes.
#include <gtest/gtest.h>
#include <optional>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "startup/installation.h"
#include "startup/settings.h"
#include "support/event_codes.h"
#include "support/fake_registry.h"
#include "support/scripted_views.h"
#include "support/temp_folder.h"
#include "wizard/wizard_pages.h"

namespace vt::test {

class FixedProcesses : public ProcessLauncher {
  public:
    std::string SelfPath() override { return selfPath; }
    long Start(const std::string&, const std::vector<std::string>&, ChildLifetime) override {
        return 0;
    }
    void Interrupt(long, int) override {}
    int Wait(long) override { return 1; }
    std::string selfPath = VT_PROGRAM_PATH;
};

class WizardFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        root = folder.path();
        std::filesystem::create_directories(root / "info");

        Platform fakes = platform();
        fakes.registry = &registry;
        fakes.processes = &processes;
        backends.emplace(fakes);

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
        vtSetting() = savedSetting;
        backends.reset();
    }

    // Sets a dword under the current user's version key, where the suite keeps
    // its installed service pack and build.
    void SetInstalled(const std::string& name, std::uint32_t value) {
        registry.WriteValue(RegistryRoot::CurrentUser, kUserVersionKey, name, value);
    }

    // Event codes of the log, in the order written.
    std::vector<int> LoggedEvents() const {
        std::ifstream log(vtSetting().File.LogFile, std::ios::binary);
        return test::EventCodes(log);
    }

    TempFolder folder;
    std::filesystem::path root;
    FakeRegistry registry;
    FixedProcesses processes;
    ScopedViews views;

  private:
    std::optional<ScopedPlatform> backends; // the fakes, for the test's life
    TvtSetting savedSetting;
};

} // namespace vt::test
