// Drives the wizard of a running upgrade_7_06_h.exe from another process, as a
// user would with the mouse, for the end-to-end test of the windowed run:
//   vt_win32_wizard_driver <screenshot folder> <file name prefix>
// It waits for the splash window and the wizard, presses "Далее >", ticks the
// licence, presses "Далее >" and "Установить", answers any message box with its
// first button, waits until the install has ended, and presses "Выход". Each
// window and page is written as a PNG. On stdout: "splash" when the splash was
// seen, then "memo1: <line>", "box: <text>", "label: <text>" and "memo3: <line>"
// lines, and "closed" when the program's windows are gone. Exit code 0 when
// every step happened, 1 with the reason on stderr otherwise.
#include "platform/win32/win32_api.h"

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/wide_text.h"
#include "platform/win32/win32_screenshot.h"
#include "wizard/ui_win32/form_upgrade1_win32.h"

namespace {

using vt::TFormUpgrade1;

std::filesystem::path folder;
std::wstring prefix;

bool Wait(const std::function<bool()>& condition, DWORD boundMs) {
    const ULONGLONG end = GetTickCount64() + boundMs;
    while (!condition()) {
        if (GetTickCount64() > end)
            return false;
        Sleep(5); // polling another process's windows: nothing to wait on
    }
    return true;
}

// The text of another process's window; the wizard answers between the steps of
// a long install, so the bound is generous.
std::string TextOf(HWND window) {
    std::vector<wchar_t> buffer(65536);
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, buffer.size(),
                             reinterpret_cast<LPARAM>(buffer.data()), SMTO_NORMAL, 20000, &got))
        return {};
    return vt::win32::WideToUtf8Lenient(std::wstring(buffer.data(), got));
}

struct ById {
    int id;
    HWND found = nullptr;
};

BOOL CALLBACK MatchId(HWND child, LPARAM p) {
    auto* search = reinterpret_cast<ById*>(p);
    if (GetDlgCtrlID(child) == search->id) {
        search->found = child;
        return FALSE;
    }
    return TRUE;
}

// A control anywhere below the window (the wizard's controls sit on panels).
HWND Control(HWND window, int id) {
    ById search{id};
    EnumChildWindows(window, &MatchId, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void Shot(HWND window, const wchar_t* name) {
    const auto image = vt::test::CaptureWindow(window);
    vt::test::WritePng(image, folder / (prefix + name + L".png"));
}

void PrintLines(const char* tag, const std::string& text) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find("\r\n", start);
        std::printf("%s: %s\n", tag,
                    text.substr(start, end == std::string::npos ? end : end - start).c_str());
        if (end == std::string::npos)
            break;
        start = end + 2;
    }
    std::fflush(stdout);
}

int Fail(const char* reason) {
    std::fprintf(stderr, "vt_win32_wizard_driver: %s\n", reason);
    return 1;
}

void Press(HWND button) {
    // Posted: the press that starts the install returns only when it has ended.
    PostMessageW(button, BM_CLICK, 0, 0);
}

struct BoxSearch {
    DWORD process;
    HWND found = nullptr;
};

BOOL CALLBACK MatchBox(HWND w, LPARAM p) {
    auto* search = reinterpret_cast<BoxSearch*>(p);
    wchar_t cls[16] = {};
    GetClassNameW(w, cls, 16);
    DWORD process = 0;
    GetWindowThreadProcessId(w, &process);
    if (process == search->process && std::wstring(cls) == L"#32770" && IsWindowVisible(w)) {
        search->found = w;
        return FALSE;
    }
    return TRUE;
}

// A message box of the program, answered with its first button.
bool AnswerBox(DWORD process, int& answered) {
    BoxSearch search{process};
    EnumWindows(&MatchBox, reinterpret_cast<LPARAM>(&search));
    if (!search.found)
        return false;
    std::string text;
    for (HWND c = GetWindow(search.found, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        wchar_t cls[16] = {};
        GetClassNameW(c, cls, 16);
        if (lstrcmpiW(cls, L"Static") == 0)
            text += TextOf(c);
    }
    PrintLines("box", text);
    if (answered++ == 0)
        Shot(search.found, L"message");
    for (int id : {IDOK, IDYES})
        if (HWND button = GetDlgItem(search.found, id)) {
            Press(button);
            return true;
        }
    PostMessageW(search.found, WM_CLOSE, 0, 0);
    return true;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3)
        return Fail("usage: vt_win32_wizard_driver <screenshot folder> <file name prefix>");
    folder = argv[1];
    prefix = argv[2];

    // The splash shows while the start-up checks run; the wizard follows it.
    bool splash = false;
    HWND form = nullptr;
    if (!Wait(
            [&] {
                if (!splash)
                    if (HWND s = FindWindowW(L"TFormZastavka7", nullptr); s && IsWindowVisible(s)) {
                        splash = true;
                        std::puts("splash");
                        std::fflush(stdout);
                        Shot(s, L"splash");
                    }
                form = FindWindowW(TFormUpgrade1::kClassName, nullptr);
                return form && IsWindowVisible(form);
            },
            180000))
        return Fail("no wizard window within 180 s");
    DWORD process = 0;
    GetWindowThreadProcessId(form, &process);
    HWND button1 = Control(form, TFormUpgrade1::kButton1);
    HWND button2 = Control(form, TFormUpgrade1::kButton2);
    HWND check = Control(form, TFormUpgrade1::kCheckBox1);
    HWND memo1 = Control(form, TFormUpgrade1::kMemo1);
    HWND memo3 = Control(form, TFormUpgrade1::kMemo3);
    HWND label2 = Control(form, TFormUpgrade1::kLabel2);
    if (!button1 || !button2 || !check || !memo1 || !memo3 || !label2)
        return Fail("the wizard lacks a control");
    if (!Wait([&] { return IsWindowVisible(button1) != FALSE; }, 30000))
        return Fail("no \"Далее >\" on the start page");
    PrintLines("memo1", TextOf(memo1));
    Shot(form, L"start_page");

    Press(button1);
    if (!Wait([&] { return IsWindowVisible(check) && !IsWindowEnabled(button1); }, 10000))
        return Fail("no licence page after the first press");
    Shot(form, L"licence_page");
    Press(check);
    if (!Wait([&] { return IsWindowEnabled(button1) != FALSE; }, 10000))
        return Fail("ticking the licence did not enable \"Далее >\"");
    Press(button1);
    if (!Wait([&] { return TextOf(button1) == "Установить"; }, 10000))
        return Fail("no install page after the second press");
    Shot(form, L"install_page");

    Press(button1);
    // The install runs on the wizard's thread; its label names each step.
    std::set<std::string> labels;
    bool running = false;
    int boxes = 0;
    const bool ended = Wait(
        [&] {
            AnswerBox(process, boxes);
            const std::string label = TextOf(label2);
            if (!label.empty() && labels.insert(label).second) {
                std::printf("label: %s\n", label.c_str());
                std::fflush(stdout);
                if (!running && label.rfind(" Установка Service Pack", 0) == 0) {
                    running = true;
                    Shot(form, L"install_running");
                }
            }
            const std::string memo = TextOf(memo3);
            return memo.find("Обновление версии 7.00 успешно завершено") != std::string::npos ||
                   memo.find("Обновление не установлено") != std::string::npos ||
                   memo.find("Установлена следующая конфигурация") != std::string::npos;
        },
        600000);
    if (!ended)
        return Fail("the install did not end within 600 s");
    // The sequence's last step clears the label; then the page is final.
    Wait([&] { return TextOf(label2).empty(); }, 30000);
    PrintLines("memo3", TextOf(memo3));
    Shot(form, L"install_done");

    Press(button2);
    if (!Wait([&] { return !IsWindow(form); }, 30000))
        return Fail("\"Выход\" did not close the wizard");
    std::puts("closed");
    return 0;
}
