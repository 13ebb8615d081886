// What one window lookup costs on X11, and so how long the program guard's busy
// repetition of the maintenance window's lookup (up to 100 001 times, two lookups
// each) lasts when that program refuses to close.
//   guard_x11_bench [display] [windows]   (default: $VT_TEST_DISPLAY or $DISPLAY, 20)
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/linux/x11_windows.h"
#include "startup/program_guard.h"

namespace {

using Clock = std::chrono::steady_clock;

// Creates count windows with suite-like properties that belong to "another" process.
std::vector<xcb_window_t> CreateWindows(xcb_connection_t* c, int count) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto atom = [&](const char* name) {
        auto* r = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        xcb_atom_t a = r ? r->atom : XCB_NONE;
        std::free(r);
        return a;
    };
    const xcb_atom_t netName = atom("_NET_WM_NAME"), utf8 = atom("UTF8_STRING"),
                     netPid = atom("_NET_WM_PID");
    std::uint32_t otherPid = static_cast<std::uint32_t>(getpid()) + 1;
    std::vector<xcb_window_t> windows;
    for (int i = 0; i < count; ++i) {
        xcb_window_t w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 20, 20, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        const bool kelbo = i == count - 1; // the one looked for, last in the stacking order
        const std::string cls =
            kelbo ? std::string("kelbo\0TFormKelbo\0", 17) : std::string("other\0TFormOther\0", 17);
        const std::string caption = kelbo ? "Келбо 7.00" : "window " + std::to_string(i);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(cls.size()), cls.data());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, netName, utf8, 8,
                            static_cast<std::uint32_t>(caption.size()), caption.data());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, netPid, XCB_ATOM_CARDINAL, 32, 1,
                            &otherPid);
        xcb_map_window(c, w);
        windows.push_back(w);
    }
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return windows;
}

} // namespace

int main(int argc, char** argv) {
    const char* env = std::getenv("VT_TEST_DISPLAY");
    if (!env || !*env)
        env = std::getenv("DISPLAY");
    const std::string display = argc > 1 ? argv[1] : (env ? env : "");
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    if (display.empty()) {
        std::fprintf(stderr, "guard_x11_bench: no display (give one, or set VT_TEST_DISPLAY)\n");
        return 2;
    }
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "guard_x11_bench: cannot open %s\n", display.c_str());
        return 1;
    }
    std::vector<xcb_window_t> windows = CreateWindows(c, count);

    vt::X11WindowSystem x(display);
    constexpr int kLookups = 2000;
    int found = 0;
    auto start = Clock::now();
    for (int i = 0; i < kLookups; ++i)
        found += x.FindWindow("TFormKelbo", "Келбо 7.00").has_value() ? 1 : 0;
    const double perLookupUs =
        std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kLookups;

    const vt::GuardLimits limits;
    const double repeatSeconds = perLookupUs * 2.0 * limits.closeLookups / 1e6;
    std::printf("display %s, %d top-level windows\n", display.c_str(), count);
    std::printf("FindWindow(class, caption): %.1f us per lookup (%d of %d found)\n", perLookupUs,
                found, kLookups);
    std::printf("refusing maintenance program: %d repeats x 2 lookups would take about %.1f s;"
                " the guard stops after %d ms\n",
                limits.closeLookups, repeatSeconds, limits.closeLookupBudgetMs);

    for (auto w : windows)
        xcb_destroy_window(c, w);
    xcb_disconnect(c);
    return found == kLookups ? 0 : 1;
}
