#pragma once
// Top-level windows of the desktop through user32: the windows EnumWindows lists,
// with their class, caption and owner. This program's own windows are listed as
// such and skipped by FindWindow, so that the guard never finds itself.
#include <chrono>

#include "platform/windows.h"

namespace vt {

class Win32WindowSystem : public WindowSystem {
  public:
    explicit Win32WindowSystem(std::chrono::milliseconds closeWait = std::chrono::seconds(5));

    std::vector<TopLevelWindow> TopLevelWindows() override;
    std::optional<WindowId> FindWindow(const std::string& className,
                                       const std::string& caption) override;
    // Sends WM_CLOSE and waits until the window is destroyed, at most closeWait in
    // all: a program that hangs or refuses does not hold this one up longer.
    void RequestCloseAndWait(WindowId window) override;

  private:
    std::chrono::milliseconds closeWait_;
};

} // namespace vt
