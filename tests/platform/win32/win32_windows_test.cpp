// Top-level windows through user32, with windows of this test program and of a
// helper program (vt_win32_window) bearing the suite's classes and captions.
// Needs a desktop: under Wine, an X display.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/win32/win32_api.h"
#include "platform/win32/win32_windows.h"
#include "win32_test_support.h"

namespace vt {
namespace {

using namespace std::chrono_literals;

// Class registered for this program's own windows; TopLevelWindows is expected to report it back
// as "TFormVT" in UTF-8.
const std::wstring kOwnClass = L"TFormVT";

// WindowId carries the handle's value as an integer, so it passes through uintptr_t to reach
// pointer width before becoming an HWND again.
HWND ToHwnd(WindowId id) {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id));
}

// Linear search by handle; the pointer returned points into `windows`, so it is valid only while
// that vector lives unchanged, and is null when the handle is not listed.
const TopLevelWindow* Listed(const std::vector<TopLevelWindow>& windows, HWND w) {
    auto it = std::find_if(windows.begin(), windows.end(),
                           [&](const TopLevelWindow& t) { return ToHwnd(t.id) == w; });
    return it == windows.end() ? nullptr : &*it;
}

// Windows of this program, made on the test's thread and destroyed with the fixture.
class Win32WindowsTest : public ::testing::Test {
  protected:
    // The window procedure is DefWindowProcW, so these windows do nothing of their own;
    // registering fails if the class is still registered, which the assertion reports.
    void SetUp() override {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kOwnClass.c_str();
        ASSERT_TRUE(RegisterClassW(&wc)) << GetLastError();
    }
    void TearDown() override {
        // Newest first, so owned windows go before their owners; every window of the class must be
        // gone before UnregisterClassW can succeed.
        for (auto it = made_.rbegin(); it != made_.rend(); ++it)
            DestroyWindow(*it);
        UnregisterClassW(kOwnClass.c_str(), GetModuleHandleW(nullptr));
    }
    // A failed creation returns null and is not recorded, so callers assert on the handle
    // themselves.
    HWND Make(const std::wstring& caption, HWND owner = nullptr) {
        HWND w = CreateWindowExW(0, kOwnClass.c_str(), caption.c_str(), WS_OVERLAPPEDWINDOW, 0, 0,
                                 200, 100, owner, nullptr, GetModuleHandleW(nullptr), nullptr);
        if (w)
            made_.push_back(w);
        return w;
    }

    // A helper program's window, found by class and caption; null when it does not
    // appear in time.
    std::optional<WindowId> Show(test::Child& child, const std::string& className,
                                 const std::string& caption) {
        // Left empty at once when the helper did not start, instead of polling out the whole
        // bound; the lambda stores each lookup, so the last result is returned.
        std::optional<WindowId> found;
        if (child.started())
            test::PollUntil(
                [&] { return (found = windows_.FindWindow(className, caption)).has_value(); });
        return found;
    }

    Win32WindowSystem windows_;

  private:
    std::vector<HWND> made_;
};

TEST_F(Win32WindowsTest, OwnWindowsAreListedWithClassCaptionAndOwnerButNotFound) {
    HWND main = Make(L"\x0412\x0435\x043B\x0442\x0430\x0440\x0430 7.00"); // Велтара 7.00
    HWND owned = Make(L"vt700_h", main);
    // A caption this long checks that TopLevelWindows returns the whole caption, not a truncated
    // one.
    HWND longCaption = Make(std::wstring(300, L'\x0416')); // 300 × Ж
    ASSERT_TRUE(main && owned && longCaption);

    const auto windows = windows_.TopLevelWindows();
    const TopLevelWindow* m = Listed(windows, main);
    const TopLevelWindow* o = Listed(windows, owned);
    const TopLevelWindow* l = Listed(windows, longCaption);
    ASSERT_TRUE(m && o && l);
    EXPECT_EQ(m->className, "TFormVT");
    EXPECT_EQ(m->caption, "Велтара 7.00");
    EXPECT_TRUE(m->ownWindow);
    EXPECT_FALSE(m->hasOwner);
    EXPECT_EQ(o->caption, "vt700_h");
    EXPECT_TRUE(o->hasOwner);
    std::string zhe300;
    for (int i = 0; i < 300; ++i)
        zhe300 += "Ж";
    EXPECT_EQ(l->caption, zhe300); // whole: the guard decides how much it compares

    // The guard must not find the program it runs in.
    EXPECT_EQ(windows_.FindWindow("TFormVT", "Велтара 7.00"), std::nullopt);
    // An empty caption matches any caption, as the helper's test shows, yet this program's windows
    // stay excluded.
    EXPECT_EQ(windows_.FindWindow("TFormVT", ""), std::nullopt);
}

TEST_F(Win32WindowsTest, AnotherProgramsWindowIsFoundAndClosesOnRequest) {
    // The helper is given its window class and caption; the Child ends the helper when the test
    // ends.
    test::Child kelbo(test::HelperPath(L"vt_win32_window"), {"TFormKelbo", "Келбо 7.00"});
    const auto found = Show(kelbo, "TFormKelbo", "Келбо 7.00");
    ASSERT_TRUE(found) << "the helper's window did not appear";

    DWORD pid = 0;
    GetWindowThreadProcessId(ToHwnd(*found), &pid);
    EXPECT_EQ(pid, kelbo.pid());
    const auto windows = windows_.TopLevelWindows();
    const TopLevelWindow* listed = Listed(windows, ToHwnd(*found));
    ASSERT_TRUE(listed);
    EXPECT_FALSE(listed->ownWindow);
    EXPECT_FALSE(listed->hasOwner);
    EXPECT_EQ(listed->caption, "Келбо 7.00");

    EXPECT_EQ(windows_.FindWindow("TFormKelbo", ""), found); // any caption
    // Matching is exact: a caption or class one character short finds nothing.
    EXPECT_EQ(windows_.FindWindow("TFormKelbo", "Келбо 7.0"), std::nullopt);
    EXPECT_EQ(windows_.FindWindow("TFormKelb", "Келбо 7.00"), std::nullopt);

    // The request returns only once the window is gone, so IsWindow can be checked straight after.
    windows_.RequestCloseAndWait(*found);
    EXPECT_FALSE(IsWindow(ToHwnd(*found))) << "still there when the request returned";
    EXPECT_EQ(windows_.FindWindow("TFormKelbo", ""), std::nullopt);
    EXPECT_TRUE(kelbo.ExitsWithin(5s));
}

TEST_F(Win32WindowsTest, AWindowThatRefusesOrHangsHoldsTheRequestOnlyUntilTheBound) {
    const std::chrono::milliseconds bound = 600ms;
    // A separate window system with a short bound keeps each refused or hung request to about 600
    // ms.
    Win32WindowSystem windows(bound);
    for (const char* behaviour : {"--refuse", "--hang"}) {
        SCOPED_TRACE(behaviour);
        // A fresh helper per behaviour; it is terminated when the Child leaves scope at the end of
        // the iteration.
        test::Child helper(test::HelperPath(L"vt_win32_window"),
                           {"TForm301", "Келбо 7.00", behaviour});
        const auto found = Show(helper, "TForm301", "Келбо 7.00");
        ASSERT_TRUE(found) << "the helper's window did not appear";

        const auto start = std::chrono::steady_clock::now();
        windows.RequestCloseAndWait(*found);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, bound - 50ms) << "gave up before the window could go";
        EXPECT_LT(took, bound + 2s) << "waited past the bound";
        // The window survives because the helper refused or hung, so the return came from the
        // bound alone.
        EXPECT_TRUE(IsWindow(ToHwnd(*found)));
    }
}

} // namespace
} // namespace vt
