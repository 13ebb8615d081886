// The program guard with fake windows and services: the service wait, the order
// of the checks and the status codes. The same checks against real X11 windows
// are in guard_x11_test.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/linux/systemd_services.h"
#include "platform/linux/x11_windows.h"
#include "startup/program_guard.h"
#include "startup/settings.h"
#include "support/fake_platform.h"
#include "support/scripted_views.h"
#include "support/temp_folder.h"

namespace vt {
namespace {

using test::FakeServiceManager;
using test::FakeWindowSystem;

// Runs the guard against fake windows and services installed through ScopedBackends, with the
// settings pointed at a temporary folder. Members are built in declaration order, so windows,
// services and folder_ exist before scope_ takes their addresses and outlive it. saved_ is
// assigned back in the destructor, so no other test sees these settings.
class GuardTest : public ::testing::Test {
  protected:
    GuardTest() : scope_(&windows, &services, nullptr) {
        // vtSetting() returns one shared object; this copy is assigned back in the destructor.
        saved_ = vtSetting();
        vtSetting().Dir.InfoDir = folder_.path() + "/";
        // Log() reads this same file name back, and the tests expect it to be empty when the guard
        // logs nothing.
        vtSetting().File.LogFile = folder_.path() + "/Register 2024.log";
    }
    ~GuardTest() override { vtSetting() = saved_; }

    std::string Log() const { return folder_.Read("Register 2024.log"); }

    FakeWindowSystem windows;
    FakeServiceManager services;
    test::ScopedViews views;

  private:
    test::TempFolder folder_;
    test::ScopedBackends scope_;
    TvtSetting saved_;
};

// With the service always Running, the guard makes 30 queries and 30 pauses of 100 ms, 3000 ms in
// all, and only then refuses with one message.
TEST_F(GuardTest, MaintenanceServiceIsWaitedForThirtyTimesThenRefused) {
    services.state = ServiceState::Running;
    EXPECT_FALSE(f_ControlPrograms());
    EXPECT_EQ(services.queries.size(), 30u);
    // The first query names no host, only the service.
    EXPECT_EQ(services.queries.front(), std::make_pair(std::string(), std::string("DODEViv")));
    EXPECT_EQ(views.env.pauses, std::vector<int>(30, 100));
    EXPECT_EQ(views.dialogs.messages,
              std::vector<std::string>{
                  "Выполняется обслуживание.\rПопробуйте запустить программу позже"});
    EXPECT_EQ(Log(), "") << "a refusal for the service logs nothing";
}

// services.script answers one query per entry, and every later query gets after. The stops-soon
// case is Running, Running, Stopped: 3 queries. Pending and Paused end the wait just as Stopped
// and Unknown do.
TEST_F(GuardTest, MaintenanceServiceThatStopsOrIsMissingLetsTheGuardGoOn) {
    struct Case {
        std::deque<ServiceState> script;
        ServiceState after;
        std::size_t queries;
    };
    const Case cases[] = {
        {{}, ServiceState::Unknown, 1},                                             // not installed
        {{ServiceState::Running, ServiceState::Running}, ServiceState::Stopped, 3}, // stops soon
        {{ServiceState::Running}, ServiceState::Pending, 2}, // stop pending is not running
        {{}, ServiceState::Paused, 1},
    };
    for (const auto& c : cases) {
        services.script = c.script;
        services.state = c.after;
        services.queries.clear();
        views.env.pauses.clear();
        EXPECT_TRUE(f_ControlPrograms());
        EXPECT_EQ(services.queries.size(), c.queries);
        // A pause follows only a Running answer, so there is one pause fewer than queries, for
        // example 3 queries and 2 pauses.
        EXPECT_EQ(views.env.pauses.size(), c.queries - 1);
    }
    // Dialogs are not cleared between cases, so this shows that no case put up any message.
    EXPECT_TRUE(views.dialogs.messages.empty());
    EXPECT_EQ(Log(), "");
}

// Each ServiceState maps to a fixed status code, and Pending alone is negative.
TEST_F(GuardTest, ServiceStatusCodes) {
    const std::pair<ServiceState, int> cases[] = {{ServiceState::Unknown, 0},
                                                  {ServiceState::Running, 1},
                                                  {ServiceState::Paused, 8},
                                                  {ServiceState::Stopped, 9},
                                                  {ServiceState::Pending, -1}};
    for (auto [state, code] : cases) {
        services.state = state;
        EXPECT_EQ(f_ServiceStatus("", "DODEViv"), code);
    }
    // This copies the current platform without its service manager and installs it for the rest of
    // the test. f_ServiceStatus then answers 0, as it does for Unknown.
    Platform withoutServices = platform();
    withoutServices.services = nullptr;
    const ScopedPlatform none(withoutServices);
    EXPECT_EQ(f_ServiceStatus("", "DODEViv"), 0) << "no service manager";
}

TEST_F(GuardTest, MaintenanceProgramThatRefusesIsLookedUpAgainThenRefused) {
    windows.Add("TForm301", "Келбо 7.00", /*closesOnRequest=*/false);
    // lookups is reset after Add, so only the guard's own lookups are counted.
    windows.lookups = 0;
    EXPECT_FALSE(f_ControlPrograms());
    // Exactly one close request is sent, however often the window is looked up afterwards. The
    // lookup count below works out to 200005.
    ASSERT_EQ(windows.closeRequests.size(), 1u);
    // The main program's class lookup, then TFormKelbo and TForm301 once before the
    // request and again for each of the 100 001 repeats.
    EXPECT_EQ(windows.lookups, 1 + 2 * (1 + 100001));
    EXPECT_EQ(views.dialogs.messages, std::vector<std::string>{"Закройте программу: 'КЕЛБО'"});
    // The maintenance event 012 is logged even though the guard refuses.
    EXPECT_NE(Log().find("*012 vizevuz 7.06 o\r\n"), std::string::npos);
    EXPECT_TRUE(views.env.pauses.empty()) << "the repeats do not pause";
}

TEST_F(GuardTest, SlowLookupsEndTheRepetitionAfterItsTimeBudget) {
    windows.Add("TFormKelbo", "Келбо 7.00", /*closesOnRequest=*/false);
    // Each lookup moves the fake clock on by 1 ms, so the repeats end on time rather than on
    // count: 1002 lookups here, against 200005 in the test above.
    windows.onLookup = [this] { views.env.now += std::chrono::milliseconds(1); };
    windows.lookups = 0;
    EXPECT_FALSE(f_ControlPrograms());
    // 1 ms a lookup, one lookup a repeat (TFormKelbo is found first): 1000 repeats.
    EXPECT_EQ(windows.lookups, 1 + 1 + 1000);
    EXPECT_EQ(views.dialogs.messages, std::vector<std::string>{"Закройте программу: 'КЕЛБО'"});
}

TEST_F(GuardTest, ChecksStopAtTheFirstRefusal) {
    // The main program wins over the installer; the maintenance program is never asked.
    windows.Add("Any", "setup 7.00 d");
    windows.Add("Any", "kelbo700");
    windows.Add("Any", "vt700_free");
    EXPECT_FALSE(f_ControlPrograms());
    EXPECT_EQ(views.dialogs.messages, std::vector<std::string>{"Закройте программу: 'ВЕЛТАРА'"});
    EXPECT_TRUE(windows.closeRequests.empty());
}

// Each window here breaks one rule: it has an owner, belongs to this process, has no title,
// differs in case, or has a leading space. None of them matches, and neither does an empty
// caption, until a plain window with the exact caption is added.
TEST_F(GuardTest, CaptionLookupSkipsOwnOwnedAndUntitledWindowsAndComparesExactly) {
    windows.Add("A", "vt700_h", true, /*hasOwner=*/true);
    windows.Add("A", "vt700_h", true, false, /*own=*/true);
    windows.Add("A", "");
    windows.Add("A", "VT700_H");
    windows.Add("A", " vt700_h");
    EXPECT_FALSE(f_FindWindowCaption("vt700_h"));
    EXPECT_FALSE(f_FindWindowCaption(""));
    windows.Add("A", "vt700_h");
    EXPECT_TRUE(f_FindWindowCaption("vt700_h"));
}

// The freezer state chooses between Running, Paused and Pending only while the unit is active.
// Inactive and failed units are Stopped whatever the freezer state says, and the transitional
// active states are Pending. A not-found or empty load state is Unknown.
TEST(GuardPlatform, SystemdUnitStatesMapToServiceStates) {
    struct Case {
        UnitStatus unit;
        ServiceState state;
    };
    const Case cases[] = {
        {{"loaded", "active", "running", "running"}, ServiceState::Running},
        {{"loaded", "active", "running", "frozen"}, ServiceState::Paused},
        {{"loaded", "active", "running", "freezing"}, ServiceState::Pending},
        {{"loaded", "active", "running", "thawing"}, ServiceState::Pending},
        {{"loaded", "inactive", "dead", "running"}, ServiceState::Stopped},
        {{"loaded", "failed", "failed", ""}, ServiceState::Stopped},
        {{"loaded", "activating", "start", ""}, ServiceState::Pending},
        {{"loaded", "deactivating", "stop-sigterm", ""}, ServiceState::Pending},
        {{"loaded", "reloading", "reload", ""}, ServiceState::Pending},
        {{"not-found", "inactive", "dead", ""}, ServiceState::Unknown},
        {{"", "", "", ""}, ServiceState::Unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ServiceStateFromUnit(c.unit), c.state)
            << c.unit.loadState << "/" << c.unit.activeState << "/" << c.unit.freezerState;
}

TEST(GuardPlatform, RealServiceQueryOfAMissingServiceIsUnknown) {
    // Without systemd there is no bus; with it, the unit does not exist: 0 both ways.
    SystemdServiceManager services;
    EXPECT_EQ(services.QueryState("", "DODEViv"), ServiceState::Unknown);
    EXPECT_EQ(services.QueryState("some-other-host.invalid", "dbus"), ServiceState::Unknown);
    // This installs the real manager as the service backend, so f_ServiceStatus goes through it
    // and gives the same 0.
    test::ScopedBackends scope(nullptr, &services, nullptr);
    EXPECT_EQ(f_ServiceStatus("", "DODEViv"), 0);
}

TEST(GuardPlatform, NoDisplayMeansNoWindows) {
    // No server answers at this display, so the object stays unconnected and every query comes
    // back empty.
    X11WindowSystem refused(":9999");
    EXPECT_FALSE(refused.Connected());
    EXPECT_TRUE(refused.TopLevelWindows().empty());
    EXPECT_FALSE(refused.FindWindow("TFormVT", "").has_value());
    refused.RequestCloseAndWait(42); // nothing to ask, returns at once
}

} // namespace
} // namespace vt
