// The splash window, the message boxes and the environment of the Windows
// program's windowed run, on the desktop of Wine's X11 driver; each window is
// written as a PNG under the build folder for a look.
#include <gtest/gtest.h>

// <commctrl.h> needs <windows.h> first.
#include "platform/win32/win32_api.h"

#include <commctrl.h>

#include <cstdlib>

#include "platform/win32/win32_ui_test_support.h"
#include "startup/ui_win32/win32_views.h"
#include "startup/ui_win32/zastavka7_win32.h"

namespace vt {
namespace {

using test::ChildRect;
using test::Text;

TEST(SplashWin32, LooksAsDrawnAndPaintsEveryStepAtOnce) {
    Win32SplashView view;
    view.Show(30);
    TFormZastavka7* w = view.window();
    ASSERT_NE(w, nullptr);
    HWND form = w->Handle();
    EXPECT_TRUE(IsWindowVisible(form));
    const LONG style = GetWindowLongW(form, GWL_STYLE);
    const LONG exStyle = GetWindowLongW(form, GWL_EXSTYLE);
    // A popup with none of the caption, sizing or border bits matches the frameless Qt splash.
    EXPECT_TRUE(style & WS_POPUP);
    EXPECT_FALSE(style & (WS_CAPTION | WS_THICKFRAME | WS_BORDER)) << "no border";
    EXPECT_TRUE(exStyle & WS_EX_TOPMOST);
    RECT client, outer;
    GetClientRect(form, &client);
    GetWindowRect(form, &outer);
    EXPECT_EQ(client.right, 384);
    EXPECT_EQ(client.bottom, 133);
    // Centring is checked via sums. For a 1024-wide screen, left 320 plus right 704 gives 1024;
    // the one-pixel tolerance absorbs odd halving.
    EXPECT_LE(std::abs(outer.left + outer.right - GetSystemMetrics(SM_CXSCREEN)), 1) << "centred";
    EXPECT_LE(std::abs(outer.top + outer.bottom - GetSystemMetrics(SM_CYSCREEN)), 1) << "centred";

    EXPECT_EQ(Text(w->Label1), "Пожалуйста, подождите.");
    EXPECT_EQ(Text(w->Label2), "Идет проверка системы...");
    EXPECT_EQ(Text(w->Label3), "проверка системы ...");
    EXPECT_EQ(test::FontPixels(w->Label1), 16);
    EXPECT_EQ(test::FontPixels(w->Label3), 11);
    EXPECT_TRUE(GetWindowLongW(w->Label1, GWL_STYLE) & SS_CENTER);
    EXPECT_EQ(GetWindowLongW(w->Label3, GWL_STYLE) & SS_TYPEMASK, SS_LEFT);

    HWND bar = w->ProgressBar1;
    const RECT b = ChildRect(bar);
    EXPECT_EQ(b.bottom - b.top, 21);
    // A Win32 RECT bottom is exclusive, so 133 - 2 = 131 is the same pixel row as the Qt test's
    // inclusive 130.
    EXPECT_EQ(b.bottom, 133 - 2) << "at the bottom, inside the bevel";
    // With wParam FALSE, PBM_GETRANGE returns the high limit, which should equal the value passed
    // to Show.
    EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 30);
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 0);
    EXPECT_TRUE(test::PaintedAtOnce(form));
    test::Screenshot(form, "win32_splash_shown.png");

    view.Step();
    EXPECT_TRUE(test::PaintedAtOnce(bar)) << "the step is on the screen before the pause";
    view.Caption("проверка программ");
    EXPECT_TRUE(test::PaintedAtOnce(w->Label3));
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 10);
    EXPECT_EQ(Text(w->Label3), "проверка программ");
    test::Screenshot(form, "win32_splash_step1.png");
    view.Step();
    view.Step();
    view.Step();
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 30) << "never past the maximum";

    view.Close();
    EXPECT_EQ(view.window(), nullptr);
    // IsWindow being false proves the handle was destroyed, not merely hidden.
    EXPECT_FALSE(IsWindow(form));
}

// The box of this thread that shows the given title, and its parts.
struct BoxSearch {
    std::wstring title;
    HWND found = nullptr;
};

// Returning FALSE stops EnumThreadWindows at the first visible window whose text equals the title.
// Returning TRUE keeps searching.
BOOL CALLBACK MatchBox(HWND w, LPARAM p) {
    auto* s = reinterpret_cast<BoxSearch*>(p);
    if (IsWindowVisible(w) && win32ui::WindowText(w) == s->title) {
        s->found = w;
        return FALSE;
    }
    return TRUE;
}

// Searches only top-level windows of the calling thread, which is where the modal box opens.
// Returns nullptr when no such window is showing yet.
HWND FindBox(const std::wstring& title) {
    BoxSearch search{title};
    EnumThreadWindows(GetCurrentThreadId(), &MatchBox, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

struct BoxParts {
    std::vector<std::string> texts; // the static texts shown
    bool icon = false;
};

// The class name is compared case-insensitively with "Static". Hidden children and every other
// class, such as buttons, are skipped. EnumChildWindows also visits nested descendants.
BOOL CALLBACK CollectPart(HWND c, LPARAM p) {
    auto* parts = reinterpret_cast<BoxParts*>(p);
    wchar_t cls[32] = {};
    GetClassNameW(c, cls, 32);
    if (!IsWindowVisible(c) || lstrcmpiW(cls, L"Static") != 0)
        return TRUE;
    const LONG type = GetWindowLongW(c, GWL_STYLE) & SS_TYPEMASK;
    // An icon static counts only if it actually holds an icon. Once set, the flag stays true.
    if (type == SS_ICON)
        parts->icon = parts->icon || SendMessageW(c, STM_GETICON, 0, 0) != 0;
    else if (!win32ui::WindowText(c).empty())
        parts->texts.push_back(Text(c));
    return TRUE;
}

BoxParts PartsOf(HWND box) {
    BoxParts parts;
    EnumChildWindows(box, &CollectPart, reinterpret_cast<LPARAM>(&parts));
    return parts;
}

// Expects three Russian-captioned cases: a plain message, and a question answered Yes or No.
TEST(DialogsWin32, MessageBoxesCarryTheTitleBreakAtCarriageReturnsAndShowNoIcon) {
    struct Case {
        bool question;
        int press;
        bool expected;
        const char* screenshot;
    };
    const Case cases[] = {{false, IDOK, false, "win32_message.png"},
                          {true, IDYES, true, "win32_question_yes.png"},
                          {true, IDNO, false, "win32_question_no.png"}};
    Win32Dialogs dialogs;
    // Before SetTitle, the title falls back to a non-empty default, so boxes always carry a
    // caption.
    EXPECT_FALSE(dialogs.Title().empty()) << "the program's file name until it has a title";
    dialogs.SetTitle("vizevuz 7.06 o");
    const std::string text = "Выполняется обслуживание.\rПопробуйте запустить программу позже";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screenshot);
        HWND box = nullptr;
        BoxParts parts;
        std::string yes, no;
        // The first lambda both finds the box and stores it in box, which the second lambda then
        // reads. It must therefore report ready only once FindBox has succeeded.
        test::WhenReady answer([&] { return (box = FindBox(L"vizevuz 7.06 o")) != nullptr; },
                               [&] {
                                   parts = PartsOf(box);
                                   if (HWND b = GetDlgItem(box, IDYES))
                                       yes = Text(b);
                                   if (HWND b = GetDlgItem(box, IDNO))
                                       no = Text(b);
                                   test::Screenshot(box, c.screenshot);
                                   // The button is chosen by its dialog ID. Its click closes the
                                   // box and returns control to AskYesNo or ShowMessage.
                                   SendMessageW(GetDlgItem(box, c.press), BM_CLICK, 0, 0);
                               });
        bool result = false;
        if (c.question)
            result = dialogs.AskYesNo(text);
        else
            dialogs.ShowMessage(text);
        // ASSERT ends the test here, since the checks below would read empty parts if no box had
        // appeared.
        ASSERT_TRUE(answer.ran()) << "no box appeared";
        EXPECT_EQ(result, c.expected);
        // Exactly one text static means the \r breaks stayed inside a single message text rather
        // than splitting it.
        ASSERT_EQ(parts.texts.size(), 1u);
        EXPECT_EQ(parts.texts[0],
                  "Выполняется обслуживание.\nПопробуйте запустить программу позже");
        EXPECT_FALSE(parts.icon);
        EXPECT_EQ(yes, c.question ? "Да" : "");
        EXPECT_EQ(no, c.question ? "Нет" : "");
    }
}

// A plain window of this thread with something to paint.
class PaintedWindow {
  public:
    // UpdateWindow paints the new visible popup straight away, so the test starts from an already
    // painted window.
    PaintedWindow() {
        win32ui::InitControls();
        handle_ = CreateWindowExW(0, L"STATIC", L"Ожидание", WS_POPUP | WS_VISIBLE, 10, 10, 200, 60,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        UpdateWindow(handle_);
    }
    ~PaintedWindow() { DestroyWindow(handle_); }
    HWND handle() const { return handle_; }

  private:
    HWND handle_;
};

TEST(EnvironmentWin32, APausePaintsTheWindowsButLeavesInputQueued) {
    PaintedWindow window;
    Win32Environment environment;
    // Invalidating the whole window, with erase, leaves a repaint pending for the pause to handle.
    InvalidateRect(window.handle(), nullptr, TRUE);
    PostMessageW(window.handle(), WM_KEYDOWN, VK_SPACE, 0);
    const ULONGLONG before = GetTickCount64();
    environment.Pause(120);
    // 110 rather than 120 leaves room for the coarse granularity of the tick counter.
    EXPECT_GE(GetTickCount64() - before, 110u);
    EXPECT_TRUE(test::PaintedAtOnce(window.handle())) << "painted during the pause";
    MSG m;
    // PM_NOREMOVE only looks at the queue, so the key press remains for ProcessMessages to take.
    EXPECT_TRUE(PeekMessageW(&m, window.handle(), WM_KEYDOWN, WM_KEYDOWN, PM_NOREMOVE))
        << "the key press waits for the message loop";

    environment.ProcessMessages();
    EXPECT_FALSE(PeekMessageW(&m, window.handle(), WM_KEYDOWN, WM_KEYDOWN, PM_NOREMOVE))
        << "handled by ProcessMessages";

    EXPECT_EQ(environment.ScreenWidth(), GetSystemMetrics(SM_CXSCREEN));
    // Only positivity is checked for the height, while the width must match the system metric
    // exactly.
    EXPECT_GT(environment.ScreenHeight(), 0);
}

} // namespace
} // namespace vt
