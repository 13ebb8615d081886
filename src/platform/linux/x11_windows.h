#pragma once
// Top-level windows of an X11 display: the client windows (with or without a
// window manager), their WM_CLASS class, caption and WM_TRANSIENT_FOR owner.
#include <chrono>
#include <memory>
#include <string>

#include "platform/windows.h"

namespace vt {

class X11WindowSystem : public WindowSystem {
  public:
    // display: a display name as in DISPLAY; empty takes $DISPLAY. Without a
    // display (no name, or the server refuses) there are no windows.
    explicit X11WindowSystem(std::string display = {},
                             std::chrono::milliseconds closeWait = std::chrono::seconds(5));
    ~X11WindowSystem() override;
    X11WindowSystem(const X11WindowSystem&) = delete;
    X11WindowSystem& operator=(const X11WindowSystem&) = delete;

    std::vector<TopLevelWindow> TopLevelWindows() override;
    std::optional<WindowId> FindWindow(const std::string& className,
                                       const std::string& caption) override;
    // Sends WM_DELETE_WINDOW (when the window takes it) and waits until the
    // window is destroyed, at most closeWait.
    void RequestCloseAndWait(WindowId window) override;

    bool Connected();

  private:
    struct Connection;
    std::string display_;
    std::chrono::milliseconds closeWait_;
    std::unique_ptr<Connection> conn_;
    bool tried_ = false;
    Connection* Open();
};

} // namespace vt
