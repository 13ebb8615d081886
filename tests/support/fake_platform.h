#pragma once
// Fakes of the window system, the service manager and the process launcher, and
// a scope that installs them into vt::platform().
#include <algorithm>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace vt::test {

class FakeWindowSystem : public WindowSystem {
  public:
    // Adds a window; closesOnRequest: it goes away when asked to close.
    WindowId Add(std::string className, std::string caption, bool closesOnRequest = true,
                 bool hasOwner = false, bool own = false) {
        TopLevelWindow w;
        w.id = nextId_++;
        w.className = std::move(className);
        w.caption = std::move(caption);
        w.hasOwner = hasOwner;
        w.ownWindow = own;
        windows.push_back(w);
        if (closesOnRequest)
            closing_.insert(w.id);
        return w.id;
    }

    std::vector<TopLevelWindow> TopLevelWindows() override {
        ++enumerations;
        return windows;
    }
    std::optional<WindowId> FindWindow(const std::string& className,
                                       const std::string& caption) override {
        ++lookups;
        if (onLookup)
            onLookup();
        for (const auto& w : windows)
            if (!w.ownWindow && w.className == className &&
                (caption.empty() || w.caption == caption))
                return w.id;
        return std::nullopt;
    }
    void RequestCloseAndWait(WindowId window) override {
        closeRequests.push_back(window);
        if (closing_.count(window))
            std::erase_if(windows, [window](const TopLevelWindow& w) { return w.id == window; });
    }

    std::vector<TopLevelWindow> windows;
    std::vector<WindowId> closeRequests;
    int lookups = 0;
    std::function<void()> onLookup; // e.g. lets a test's clock run
    int enumerations = 0;

  private:
    WindowId nextId_ = 100;
    std::set<WindowId> closing_;
};

class FakeServiceManager : public ServiceManager {
  public:
    // Answers from the script first, then `state` for ever.
    ServiceState QueryState(const std::string& machine, const std::string& name) override {
        queries.emplace_back(machine, name);
        if (!script.empty()) {
            ServiceState s = script.front();
            script.pop_front();
            return s;
        }
        return state;
    }
    std::deque<ServiceState> script;
    ServiceState state = ServiceState::Unknown;
    std::vector<std::pair<std::string, std::string>> queries;
};

class FakeProcessLauncher : public ProcessLauncher {
  public:
    struct Started {
        std::string path;
        std::vector<std::string> args;
        ChildLifetime lifetime;
    };
    std::string SelfPath() override { return selfPath; }
    long Start(const std::string& path, const std::vector<std::string>& args,
               ChildLifetime lifetime) override {
        if (!startSucceeds)
            return 0;
        started.push_back({path, args, lifetime});
        return static_cast<long>(started.size()) + 1000;
    }
    int Wait(long handle) override {
        waited.push_back(handle);
        return exitCode;
    }
    void Interrupt(long, int) override {}

    std::string selfPath;
    bool startSucceeds = true;
    int exitCode = 0;
    std::vector<Started> started;
    std::vector<long> waited;
};

// Installs the given backends into vt::platform() (null keeps the current one)
// for its lifetime.
class ScopedBackends {
  public:
    ScopedBackends(WindowSystem* windows, ServiceManager* services, ProcessLauncher* processes,
                   FileAttributes* files = nullptr)
        : set_(With(windows, services, processes, files)) {}

  private:
    static Platform With(WindowSystem* windows, ServiceManager* services,
                         ProcessLauncher* processes, FileAttributes* files) {
        Platform p = platform();
        if (windows)
            p.windows = windows;
        if (services)
            p.services = services;
        if (processes)
            p.processes = processes;
        if (files)
            p.files = files;
        return p;
    }
    vt::ScopedPlatform set_;
};

} // namespace vt::test
