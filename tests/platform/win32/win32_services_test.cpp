// Service status from the service control manager, with a service of the test's
// own (vt_win32_service) registered for the test and deleted afterwards. The
// service holds in "start pending" until the test lets it run.
#include <gtest/gtest.h>

#include "platform/win32/win32_services.h"
#include "win32_test_support.h"

namespace vt {
namespace {

using namespace std::chrono_literals;

TEST(Win32Services, WhatCannotBeQueriedIsUnknown) {
    Win32ServiceManager services;
    const std::string missing = "vt-test-missing-" + std::to_string(GetCurrentProcessId());
    const struct {
        const char* what;
        std::string machine;
        std::string name;
    } cases[] = {
        {"no such service", "", missing},
        {"no name", "", ""},
        {"a name that is not UTF-8", "", "DODEViv\xD0"},
        {"a machine that does not exist", "vt-no-such-host", "DODEViv"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(services.QueryState(c.machine, c.name), ServiceState::Unknown) << c.what;
}

// A service registered with the service control manager for one test: stopped
// and deleted with the fixture.
class Win32ServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::wstring pid = std::to_wstring(GetCurrentProcessId());
        name_ = L"vt-\x0442\x0435\x0441\x0442-" + pid; // vt-тест-<pid>
        startEvent_.Reset(CreateEventW(nullptr, TRUE, FALSE, (L"vt-test-start-" + pid).c_str()));
        ASSERT_TRUE(startEvent_);
        manager_.Reset(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        ASSERT_TRUE(manager_) << "no access to the service control manager: " << GetLastError();
        const std::string command =
            CommandLine(win32::WideToUtf8(test::HelperPath(L"vt_win32_service").wstring()),
                        {win32::WideToUtf8(name_), "vt-test-start-" + win32::WideToUtf8(pid)});
        service_.Reset(CreateServiceW(
            manager_.get(), name_.c_str(), name_.c_str(), SERVICE_ALL_ACCESS,
            SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
            win32::Utf8ToWide(command).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
        ASSERT_TRUE(service_) << "cannot create the service: " << GetLastError();
    }
    void TearDown() override {
        if (!service_)
            return;
        SetEvent(startEvent_.get()); // a service still starting can then take the stop
        SERVICE_STATUS status{};
        if (ControlService(service_.get(), SERVICE_CONTROL_STOP, &status))
            test::PollUntil([&] { return State() == ServiceState::Stopped; });
        DeleteService(service_.get());
    }

    ServiceState State() { return services_.QueryState("", win32::WideToUtf8(name_)); }
    bool Control(DWORD control) {
        SERVICE_STATUS status{};
        return ControlService(service_.get(), control, &status) != 0;
    }
    bool Reaches(ServiceState state) {
        return test::PollUntil([&] { return State() == state; });
    }

    std::wstring name_;
    win32::KernelHandle startEvent_;
    win32::ServiceHandle manager_;
    win32::ServiceHandle service_;
    Win32ServiceManager services_;
};

TEST_F(Win32ServiceTest, ReportsEachStateOfARealService) {
    EXPECT_EQ(State(), ServiceState::Stopped);

    ASSERT_TRUE(StartServiceW(service_.get(), 0, nullptr)) << GetLastError();
    EXPECT_EQ(State(), ServiceState::Pending); // held until the start event is set

    ASSERT_TRUE(SetEvent(startEvent_.get()));
    EXPECT_TRUE(Reaches(ServiceState::Running));

    ASSERT_TRUE(Control(SERVICE_CONTROL_PAUSE)) << GetLastError();
    EXPECT_TRUE(Reaches(ServiceState::Paused));
    ASSERT_TRUE(Control(SERVICE_CONTROL_CONTINUE)) << GetLastError();
    EXPECT_TRUE(Reaches(ServiceState::Running));

    ASSERT_TRUE(Control(SERVICE_CONTROL_STOP)) << GetLastError();
    EXPECT_TRUE(Reaches(ServiceState::Stopped));
}

} // namespace
} // namespace vt
