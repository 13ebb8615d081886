#pragma once
// Top-level windows of the desktop, as the program guard needs them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vt {

using WindowId = std::uint64_t;

struct TopLevelWindow {
    WindowId id = 0;
    std::string className; // UTF-8
    std::string caption;   // UTF-8
    bool hasOwner = false;
    bool ownWindow = false; // belongs to this program
};

class WindowSystem {
  public:
    virtual ~WindowSystem() = default;
    // Top-level windows in the platform's order; none without a display.
    virtual std::vector<TopLevelWindow> TopLevelWindows() = 0;
    // First top-level window whose class and caption both equal the arguments;
    // an empty caption matches any caption (as FindWindow with no window name).
    virtual std::optional<WindowId> FindWindow(const std::string& className,
                                               const std::string& caption) = 0;
    // Asks the window to close and waits (bounded) until it has handled the request.
    virtual void RequestCloseAndWait(WindowId window) = 0;
};

} // namespace vt
