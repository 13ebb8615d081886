#include "startup/program_guard.h"

#include <array>
#include <chrono>
#include <optional>

#include "platform/platform.h"
#include "startup/event_log.h"
#include "startup/views.h"

namespace vt {
namespace {

constexpr const char* kMaintenanceService = "DODEViv";

struct ClassCaption {
    const char* className;
    const char* caption;
};

// A guarded program: windows found by class and caption, then by caption alone.
struct GuardedProgram {
    std::array<ClassCaption, 2> byClass;
    std::array<const char*, 4> byCaption;
};

constexpr GuardedProgram kSuiteMainProgram{{{{"TFormVT", "Велтара 7.00"}, {nullptr, nullptr}}},
                                           {"vt700_d", "vt700_h", "vt700_free", "Велтара 7"}};
constexpr GuardedProgram kSuiteInstaller{
    {{{"TFormSetup7", "setup 7.06 h"}, {"TFormSetup7", "setup 7.06 d"}}},
    {"setup 7.00 h", "setup 7.00 d", nullptr, nullptr}};

constexpr const char* kKelboCaptionLatin = "kelbo700";
constexpr const char* kKelboCaption = "Келбо 7.00";

constexpr std::size_t kCaptionBufferChars = 127;

// The first count code points of a UTF-8 text.
std::string FirstChars(const std::string& text, std::size_t count) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (chars == count)
                return text.substr(0, i);
            ++chars;
        }
    }
    return text;
}

std::optional<WindowId> FindByClass(const char* className, const char* caption) {
    WindowSystem* windows = platform().windows;
    if (!windows)
        return std::nullopt;
    return windows->FindWindow(className, caption);
}

bool IsRunning(const GuardedProgram& program) {
    for (const auto& cc : program.byClass)
        if (cc.className && FindByClass(cc.className, cc.caption))
            return true;
    for (const char* caption : program.byCaption)
        if (caption && f_FindWindowCaption(caption))
            return true;
    return false;
}

std::optional<WindowId> MaintenanceWindow() {
    if (auto w = FindByClass("TFormKelbo", kKelboCaption))
        return w;
    return FindByClass("TForm301", "");
}

bool MaintenanceServiceStops(const GuardLimits& limits) {
    for (int i = 0; i < limits.serviceQueries; ++i) {
        if (f_ServiceStatus("", kMaintenanceService) != 1)
            return true;
        environment().Pause(limits.servicePauseMs);
    }
    return false;
}

// Asks the maintenance program to close; true when its window is gone.
bool MaintenanceProgramCloses(const GuardLimits& limits) {
    std::optional<WindowId> window = MaintenanceWindow();
    if (window)
        platform().windows->RequestCloseAndWait(*window);
    // The repetition is a short busy wait where a lookup costs microseconds; over
    // X11 one costs a few round trips per window, so the time bounds it as well.
    const auto deadline =
        environment().Now() + std::chrono::milliseconds(limits.closeLookupBudgetMs);
    for (int i = 0; window && i < limits.closeLookups && environment().Now() < deadline; ++i)
        window = MaintenanceWindow();
    return !window;
}

bool Refuse(int event, const char* message) {
    if (event)
        LogEvent(event);
    dialogs().ShowMessage(message);
    return false;
}

} // namespace

int ServiceStatusCode(ServiceState state) {
    switch (state) {
    case ServiceState::Running:
        return 1;
    case ServiceState::Paused:
        return 8;
    case ServiceState::Stopped:
        return 9;
    case ServiceState::Pending:
        return -1;
    case ServiceState::Unknown:
        break;
    }
    return 0;
}

int f_ServiceStatus(const std::string& machine, const std::string& name) {
    ServiceManager* services = platform().services;
    if (!services)
        return 0;
    return ServiceStatusCode(services->QueryState(machine, name));
}

bool f_FindWindowCaption(const std::string& caption) {
    WindowSystem* windows = platform().windows;
    if (!windows)
        return false;
    for (const auto& w : windows->TopLevelWindows()) {
        if (w.ownWindow || w.hasOwner || w.caption.empty())
            continue;
        if (FirstChars(w.caption, kCaptionBufferChars) == caption)
            return true;
    }
    return false;
}

bool f_ControlPrograms(const GuardLimits& limits) {
    if (!MaintenanceServiceStops(limits))
        return Refuse(0, "Выполняется обслуживание.\rПопробуйте запустить программу позже");

    if (IsRunning(kSuiteMainProgram))
        return Refuse(11, "Закройте программу: 'ВЕЛТАРА'");

    if (f_FindWindowCaption(kKelboCaptionLatin))
        dialogs().ShowMessage(kKelboCaptionLatin);
    if (f_FindWindowCaption(kKelboCaptionLatin) || f_FindWindowCaption(kKelboCaption)) {
        LogEvent(12);
        if (!MaintenanceProgramCloses(limits))
            return Refuse(0, "Закройте программу: 'КЕЛБО'");
    }

    if (IsRunning(kSuiteInstaller))
        return Refuse(11, "Закройте программу: setup 7.06");
    return true;
}

} // namespace vt
