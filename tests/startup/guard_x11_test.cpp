// The program guard against real X11 windows (Xvfb from ./scripts/test, display
// in VT_TEST_DISPLAY), made by the vt_x11_window helper with the classes and
// captions the guard looks for.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/linux/x11_windows.h"
#include "startup/program_guard.h"
#include "startup/settings.h"
#include "support/fake_platform.h"
#include "support/scripted_views.h"
#include "support/temp_folder.h"

// This is the process environment, which posix_spawn hands unchanged to each helper.
extern char** environ;

namespace vt {
namespace {

using namespace std::chrono_literals;

// Returns null when VT_TEST_DISPLAY is unset or empty. SetUp then skips every test, so no helper
// or connection is ever made with a null display.
const char* TestDisplay() {
    const char* d = std::getenv("VT_TEST_DISPLAY");
    return d && *d ? d : nullptr;
}

// Polls a condition every few milliseconds until it holds or the bound passes.
template <typename F> bool PollUntil(F condition, std::chrono::milliseconds bound = 5s) {
    // The steady clock is not moved by changes to the wall clock. The condition is checked before
    // the deadline, so it gets at least one try even with a zero bound. A false result means it
    // still failed once the bound had passed.
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// One helper window process; killed (if still there) when the object goes.
class HelperWindow {
  public:
    // Spawns the vt_x11_window helper with the class, the caption and any extra flags as
    // arguments, then waits until the X server can find it.
    HelperWindow(X11WindowSystem& x, const std::string& className, const std::string& caption,
                 std::initializer_list<std::string> flags = {}) {
        std::vector<std::string> args = {VT_BINARY_DIR "/tests/vt_x11_window",
                                         "--display",
                                         TestDisplay(),
                                         "--class",
                                         className,
                                         "--caption",
                                         caption};
        args.insert(args.end(), flags.begin(), flags.end());
        std::vector<char*> argv;
        // argv points into the strings of args, which must stay alive until posix_spawn returns;
        // both are locals of this constructor.
        for (auto& a : args)
            argv.push_back(a.data());
        // posix_spawn needs the argument list to end with a null pointer.
        argv.push_back(nullptr);
        // On failure pid_ is 0, which stops visible() and the destructor from acting on a process
        // that does not exist.
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            pid_ = 0;
        // Shown once the server knows it by class and caption.
        visible_ =
            pid_ > 0 && PollUntil([&] { return x.FindWindow(className, caption).has_value(); });
    }
    // Sends SIGTERM, then a blocking waitpid reaps the helper so no zombie is left for the next
    // case. This is skipped once Exited() has already reaped it.
    ~HelperWindow() {
        if (pid_ > 0 && !Exited()) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool visible() const { return visible_; }
    // The result is kept once it is true, because a reaped pid cannot be waited for again. With
    // WNOHANG, waitpid returns 0 while the helper still runs.
    bool Exited() {
        if (exited_)
            return true;
        exited_ = waitpid(pid_, nullptr, WNOHANG) == pid_;
        return exited_;
    }
    bool ExitsWithin(std::chrono::milliseconds bound) {
        return PollUntil([&] { return Exited(); }, bound);
    }

  private:
    pid_t pid_ = 0;
    bool visible_ = false;
    bool exited_ = false;
};

// Pauses are recorded, but the clock is the real one: the guard's time budget for
// looking up a refusing window runs out as it would in the program.
class RealClockEnvironment : public test::FakeEnvironment {
  public:
    // Only Now() is overridden; pauses and everything else stay as FakeEnvironment has them.
    std::chrono::system_clock::time_point Now() override {
        return std::chrono::system_clock::now();
    }
};

// Runs the guard against the real X server named in VT_TEST_DISPLAY. Services and dialogs are
// fake, the settings point at a temporary folder, and the real-clock environment is installed.
class GuardX11Test : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!TestDisplay())
            GTEST_SKIP() << "VT_TEST_DISPLAY is not set (./scripts/test starts Xvfb)";
        // A server that has just lost its last client resets for a moment.
        ASSERT_TRUE(PollUntil([&] {
            x_ = std::make_unique<X11WindowSystem>(TestDisplay(), 1s);
            return x_->Connected();
        })) << "cannot open "
            << TestDisplay();
        // With a fake service manager, the service wait depends on the fake and not on the host.
        scope_ = std::make_unique<test::ScopedBackends>(x_.get(), &services_, nullptr);
        // emplace builds the ScopedEnvironment only once SetUp has got this far.
        clockSet_.emplace(&clock_);
        saved_ = vtSetting();
        vtSetting().Dir.InfoDir = folder_.path() + "/";
        vtSetting().File.LogFile = folder_.path() + "/Register 2024.log";
    }
    // scope_ is set only when SetUp got past the skip and the connection, which is also when
    // saved_ was filled. Restoring in any other case would overwrite the settings with a
    // default-constructed copy.
    void TearDown() override {
        if (scope_)
            vtSetting() = saved_;
    }

    // The lines the guard logged, without their date.
    std::vector<std::string> Events() const {
        // Each logged line carries ': *' before its event. The text after those three characters,
        // up to the CR LF, is kept, so a line with ': *011 vizevuz 7.06 o' gives '011 vizevuz 7.06
        // o'.
        std::vector<std::string> events;
        std::string log = folder_.Read("Register 2024.log");
        for (std::size_t at = log.find(": *"); at != std::string::npos;
             at = log.find(": *", at + 1))
            events.push_back(log.substr(at + 3, log.find("\r\n", at) - at - 3));
        return events;
    }

    std::unique_ptr<X11WindowSystem> x_;
    test::FakeServiceManager services_;
    test::ScopedViews views_;
    RealClockEnvironment clock_;
    test::TempFolder folder_;

  private:
    std::unique_ptr<test::ScopedBackends> scope_;
    std::optional<ScopedEnvironment> clockSet_;
    TvtSetting saved_;
};

// Each case starts one helper window and expects exactly one message and one logged event. Only
// the maintenance case sends a close request, and its helper refuses it, so every helper is still
// running at the end.
TEST_F(GuardX11Test, EachRunningSuiteProgramIsRefusedWithItsMessageAndEvent) {
    struct Case {
        const char* className;
        const char* caption;
        const char* message;
        const char* event;
        std::initializer_list<std::string> flags;
    };
    const char* velt = "Закройте программу: 'ВЕЛТАРА'";
    const char* setup = "Закройте программу: setup 7.06";
    const Case cases[] = {
        {"TFormVT", "Велтара 7.00", velt, "011 vizevuz 7.06 o", {}},
        {"Other", "vt700_d", velt, "011 vizevuz 7.06 o", {}},
        {"Other", "vt700_h", velt, "011 vizevuz 7.06 o", {}},
        {"Other", "vt700_free", velt, "011 vizevuz 7.06 o", {}},
        {"Other", "Велтара 7", velt, "011 vizevuz 7.06 o", {}},
        {"TFormSetup7", "setup 7.06 h", setup, "011 vizevuz 7.06 o", {}},
        {"TFormSetup7", "setup 7.06 d", setup, "011 vizevuz 7.06 o", {}},
        {"Other", "setup 7.00 h", setup, "011 vizevuz 7.06 o", {}},
        {"Other", "setup 7.00 d", setup, "011 vizevuz 7.06 o", {}},
        {"TFormKelbo",
         "Келбо 7.00",
         "Закройте программу: 'КЕЛБО'",
         "012 vizevuz 7.06 o",
         {"--refuse-close"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.className) + " / " + c.caption);
        std::error_code ec;
        // The log is deleted before each case so Events() sees only this case's line. The
        // error_code overload keeps a missing file from throwing.
        std::filesystem::remove(vtSetting().File.LogFile, ec);
        views_.dialogs.messages.clear();
        // The helper is killed when window goes out of scope at the end of the iteration, before
        // the next case starts its own.
        HelperWindow window(*x_, c.className, c.caption, c.flags);
        ASSERT_TRUE(window.visible());
        EXPECT_FALSE(f_ControlPrograms());
        EXPECT_EQ(views_.dialogs.messages, std::vector<std::string>{c.message});
        EXPECT_EQ(Events(), std::vector<std::string>{c.event});
        EXPECT_FALSE(window.Exited());
    }
}

// These windows nearly match the refused ones: a longer caption, an owned window, the installer
// caption on a class other than TFormSetup7, and the main caption on a class that differs only in
// case. In the cases above, 'Other' with 'setup 7.00 d' is refused on its caption alone. 'setup
// 7.06 d' and 'Велтара 7.00' are refused only together with their exact class.
TEST_F(GuardX11Test, WindowsThatDoNotMatchExactlyAreLetPass) {
    HelperWindow longer(*x_, "Other", "vt700_h and more");
    HelperWindow owned(*x_, "Other", "Велтара 7", {"--owned"});
    HelperWindow otherClass(*x_, "TFormOther", "setup 7.06 d");
    HelperWindow otherCase(*x_, "tformvt", "Велтара 7.00");
    ASSERT_TRUE(longer.visible() && owned.visible() && otherClass.visible() && otherCase.visible());
    EXPECT_FALSE(f_FindWindowCaption("vt700_h"));
    // The whole caption matches, so the miss above comes from exact comparison and not from the
    // window being absent.
    EXPECT_TRUE(f_FindWindowCaption("vt700_h and more"));
    EXPECT_FALSE(f_FindWindowCaption("Велтара 7")) << "an owned window does not count";
    EXPECT_TRUE(f_ControlPrograms());
    EXPECT_TRUE(views_.dialogs.messages.empty());
    EXPECT_TRUE(Events().empty());
}

// Windows made by this test process itself, over its own connection.
class InProcessWindows {
  public:
    InProcessWindows() : c_(xcb_connect(TestDisplay(), nullptr)) {
        // The first screen supplies the root window and the visual that Create uses.
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    }
    ~InProcessWindows() { xcb_disconnect(c_); }
    bool ok() const { return !xcb_connection_has_error(c_); }

    // Creates a mapped 50 by 50 input-output window as a child of parent, or of the root when no
    // parent is given.
    xcb_window_t Create(xcb_window_t parent = XCB_NONE) {
        xcb_window_t w = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, parent ? parent : screen_->root, 0, 0, 50,
                          50, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr);
        xcb_map_window(c_, w);
        return w;
    }
    // Interns the name and creates the atom if the server lacks it. xcb allocates the reply and it
    // is freed here; XCB_NONE comes back on error.
    xcb_atom_t Atom(const char* name) {
        auto* r = xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr);
        xcb_atom_t a = r ? r->atom : XCB_NONE;
        std::free(r);
        return a;
    }
    void SetText(xcb_window_t w, const char* property, const char* type, const std::string& text) {
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, Atom(property), Atom(type), 8,
                            static_cast<std::uint32_t>(text.size()), text.data());
    }
    void SetCard32(xcb_window_t w, const char* property, xcb_atom_t type, std::uint32_t value) {
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, Atom(property), type, 32, 1, &value);
    }
    // WM_CLASS holds the instance name and then the class name, each ended by a NUL. The explicit
    // length 5 keeps the NUL after 'inst', which building from a plain literal would drop.
    void SetClass(xcb_window_t w, const std::string& className) {
        SetText(w, "WM_CLASS", "STRING", std::string("inst\0", 5) + className + '\0');
    }
    // A round trip: the server has every window and property before anyone looks.
    void Sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  private:
    xcb_connection_t* c_;
    xcb_screen_t* screen_ = nullptr;
};

TEST_F(GuardX11Test, OwnWindowsAreSkipped) {
    // A window of this very process with a suite caption: the guard must not see it.
    InProcessWindows own;
    ASSERT_TRUE(own.ok());
    const std::string caption = "Велтара 7.00";
    xcb_window_t w = own.Create();
    own.SetClass(w, "TFormVT");
    own.SetText(w, "_NET_WM_NAME", "UTF8_STRING", caption);
    // With this process's pid in _NET_WM_PID, the listing below still reads the window's class and
    // caption but reports ownWindow.
    own.SetCard32(w, "_NET_WM_PID", XCB_ATOM_CARDINAL, static_cast<std::uint32_t>(getpid()));
    // Its hidden client leader, as a toolkit makes one: no pid, a name of its own.
    xcb_window_t leader = own.Create();
    own.SetText(leader, "WM_NAME", "STRING", "vt700_h");
    // The leader carries no pid of its own; this property on w is all that ties it to this
    // process.
    own.SetCard32(w, "WM_CLIENT_LEADER", XCB_ATOM_WINDOW, leader);
    own.Sync();

    // The window must appear in the listing at all, so the failed lookups below cannot come from
    // the server not having it yet.
    bool seen = false;
    for (const auto& t : x_->TopLevelWindows())
        if (t.id == w) {
            seen = true;
            EXPECT_TRUE(t.ownWindow);
            EXPECT_EQ(t.className, "TFormVT");
            EXPECT_EQ(t.caption, caption);
        }
    EXPECT_TRUE(seen);
    EXPECT_FALSE(x_->FindWindow("TFormVT", caption).has_value());
    EXPECT_FALSE(f_FindWindowCaption("vt700_h")) << "the client leader is ours too";
    EXPECT_TRUE(f_ControlPrograms());
}

TEST_F(GuardX11Test, ClientsInsideWindowManagerFramesAreFound) {
    // What a reparenting window manager leaves: a frame (here with a name of its own)
    // holding a decoration window that holds the client, marked by WM_STATE.
    InProcessWindows wm;
    ASSERT_TRUE(wm.ok());
    xcb_window_t frame = wm.Create();
    wm.SetText(frame, "WM_NAME", "STRING", "frame");
    xcb_window_t decoration = wm.Create(frame);
    xcb_window_t client = wm.Create(decoration);
    wm.SetClass(client, "TFormSetup7");
    wm.SetText(client, "WM_NAME", "UTF8_STRING", "setup 7.06 d");
    // Only the client has WM_STATE, typed with the WM_STATE atom itself; 1 is the ICCCM
    // NormalState.
    wm.SetCard32(client, "WM_STATE", wm.Atom("WM_STATE"), 1);
    wm.Sync();

    // The lookup returns the client's id, not the frame's or the decoration's.
    auto found = x_->FindWindow("TFormSetup7", "setup 7.06 d");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, client);
    EXPECT_FALSE(f_FindWindowCaption("frame")) << "the frame stands for its client";
    EXPECT_FALSE(f_ControlPrograms());
    EXPECT_EQ(views_.dialogs.messages, std::vector<std::string>{"Закройте программу: setup 7.06"});
}

// A maintenance window that obeys the close request: the guard logs event 012 and lets the start
// go on, and the helper exits. The Latin-caption case also shows one box whose text is the
// caption.
TEST_F(GuardX11Test, MaintenanceProgramThatClosesOnRequestLetsTheGuardGoOn) {
    struct Case {
        const char* className;
        const char* caption;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"TFormKelbo", "Келбо 7.00", {}},
        // Its Latin caption first shows a box with that caption.
        {"TForm301", "kelbo700", {"kelbo700"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption);
        std::error_code ec;
        std::filesystem::remove(vtSetting().File.LogFile, ec);
        views_.dialogs.messages.clear();
        HelperWindow window(*x_, c.className, c.caption);
        ASSERT_TRUE(window.visible());
        EXPECT_TRUE(f_ControlPrograms());
        EXPECT_EQ(views_.dialogs.messages, c.messages);
        EXPECT_EQ(Events(), std::vector<std::string>{"012 vizevuz 7.06 o"});
        // The helper exits only if the request reached it; 5 s bounds the wait.
        EXPECT_TRUE(window.ExitsWithin(5s)) << "the close request reached the window";
    }
}

TEST_F(GuardX11Test, MaintenanceCaptionOnAnotherClassIsLoggedButNotAskedToClose) {
    // The maintenance caption on a class other than TFormKelbo and TForm301 is only logged: no
    // dialog, no close request, and the guard passes.
    HelperWindow window(*x_, "TFormOther", "Келбо 7.00");
    ASSERT_TRUE(window.visible());
    EXPECT_TRUE(f_ControlPrograms());
    EXPECT_TRUE(views_.dialogs.messages.empty());
    EXPECT_EQ(Events(), std::vector<std::string>{"012 vizevuz 7.06 o"});
    EXPECT_FALSE(window.Exited()) << "no close request was sent";
}

} // namespace
} // namespace vt
