/*
 * Shows a news window: a tab control with one tab per kTabs entry, and a read-only multiline edit
 * laid over the tab's page that lists the NewsTable entries whose ServicePack equals the selected
 * tab's key. The constructor creates the window hidden, stores the form in GWLP_USERDATA, swaps in
 * Procedure as its window procedure, adds both controls and runs FormCreate. FormCreate fills the
 * tabs, selects "SP 5" and fills the memo. Tab changes arrive as WM_NOTIFY and refill the memo;
 * closing only hides the window, and ShowModal's loop ends once the window is hidden or destroyed.
 * memoLines_ counts the lines AddToMemo has written, so MemoLines can tell an empty memo from one
 * blank line.
 */
#include "wizard/ui_win32/form_upgrade2_win32.h"

#include <commctrl.h>

#include "wizard/news.h"

namespace vt {
namespace {

using win32ui::W;

// Pairs a tab caption with the ServicePack value that TabControl1Change matches in NewsTable; the
// caption is also the key used to get back from the selected tab to this entry.
struct NewsTab {
    const char* caption;
    std::int32_t servicePack;
};
// "SP 5" lists the entries keyed 2: the key is the table's, not the tab's number.
constexpr NewsTab kTabs[] = {{"SP 0", 0}, {"SP 5", 2}};

// Control ids clear of IDOK and IDCANCEL, which the keyboard navigation sends.
constexpr int kTabsId = 101;
constexpr int kMemoId = 102;

// Border icons: the system menu and maximise only.
constexpr DWORD kStyle =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MAXIMIZEBOX | WS_CLIPCHILDREN;

// Registers the class at most once per process through a function-local static initialiser. The
// result is not checked here, so a failure shows only if CreateWindowExW then fails and the
// constructor throws.
void RegisterNewsClass() {
    static const bool done = [] {
        win32ui::InitControls();
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW; // replaced per window once it is created
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
        wc.lpszClassName = TFormUpgrade2::kClassName;
        return RegisterClassW(&wc) != 0;
    }();
    (void)done;
}

} // namespace

TFormUpgrade2::TFormUpgrade2(HWND owner)
    : owner_(owner), font_(win32ui::PixelFont(L"MS Sans Serif", 11)) {
    RegisterNewsClass();
    const POINT at = win32ui::CentredOnScreen(kOuterWidth, kOuterHeight);
    // WS_EX_CONTROLPARENT lets dialog-style keyboard navigation step into the tab control and the
    // memo.
    handle_ = CreateWindowExW(WS_EX_CONTROLPARENT, kClassName, L"Новости", kStyle, at.x, at.y,
                              kOuterWidth, kOuterHeight, owner, nullptr, GetModuleHandleW(nullptr),
                              nullptr);
    if (!handle_)
        throw std::runtime_error("Окно новостей не создаётся (" + std::to_string(GetLastError()) +
                                 ")");
    // The form pointer is stored before the procedure is swapped, so the first message Procedure
    // sees already finds its form; messages sent during CreateWindowExW went to DefWindowProcW.
    SetWindowLongPtrW(handle_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(handle_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Procedure));
    SendMessageW(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
    tabs_ = win32ui::CreateControl(handle_, WC_TABCONTROLW, L"",
                                   WS_VISIBLE | WS_CLIPSIBLINGS | WS_TABSTOP, 0, 0, 10, 10, kTabsId,
                                   font_.get());
    memo_ = win32ui::CreateControl(handle_, L"EDIT", L"",
                                   WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE |
                                       ES_READONLY | ES_AUTOVSCROLL,
                                   0, 0, 10, 10, kMemoId, font_.get(), WS_EX_CLIENTEDGE);
    // Raises the memo above the tab control it overlaps, so the memo draws over the page area; the
    // tab control's WS_CLIPSIBLINGS keeps the tab control from painting there.
    SetWindowPos(memo_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    FormCreate();
}

TFormUpgrade2::~TFormUpgrade2() {
    if (handle_) {
        // Clearing the pointer first sends the destruction messages to DefWindowProcW, so Handle
        // never runs on an object that is being destroyed.
        SetWindowLongPtrW(handle_, GWLP_USERDATA, 0);
        DestroyWindow(handle_);
    }
}

void TFormUpgrade2::FormCreate() {
    Layout(); // the tab control fills the window
    // Clearing first lets FormCreate run again without doubling the tabs.
    TabCtrl_DeleteAllItems(tabs_);
    int index = 0;
    for (const NewsTab& tab : kTabs) {
        std::wstring caption = W(tab.caption);
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = caption.data();
        SendMessageW(tabs_, TCM_INSERTITEMW, index++, reinterpret_cast<LPARAM>(&item));
    }
    // Selects by reading the captions back from the control; if several tabs matched, the last one
    // would stay selected.
    for (int i = 0; i < TabCtrl_GetItemCount(tabs_); ++i) {
        wchar_t text[64] = {};
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = text;
        item.cchTextMax = 64;
        SendMessageW(tabs_, TCM_GETITEMW, i, reinterpret_cast<LPARAM>(&item));
        if (std::wstring(text) == L"SP 5")
            TabCtrl_SetCurSel(tabs_, i);
    }
    Layout(); // the tab row may have changed the page's height
    // Fills the memo for the tab just selected, since TabCtrl_SetCurSel sends no TCN_SELCHANGE.
    TabControl1Change();
}

void TFormUpgrade2::TabControl1Change() {
    // Starts from an empty memo and a count of zero, which AddToMemo relies on to omit a leading
    // break.
    SetWindowTextW(memo_, L"");
    memoLines_ = 0;
    wchar_t text[64] = {};
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = 64;
    SendMessageW(tabs_, TCM_GETITEMW, TabCtrl_GetCurSel(tabs_), reinterpret_cast<LPARAM>(&item));
    const std::string caption = win32ui::Utf8(text);
    // Maps the selected caption back to its key. In NewsTable order, each entry with that key
    // gives a header line "<DateText>. Сборка <Build>", then its body when that is non-empty, then
    // a blank separator line.
    for (const NewsTab& tab : kTabs) {
        if (caption != tab.caption)
            continue;
        for (const TUpgradeNew& entry : NewsTable()) {
            if (entry.ServicePack != tab.servicePack)
                continue;
            AddToMemo(std::string(entry.DateText) + ". " + "Сборка " + std::to_string(entry.Build));
            if (entry.BodyText && *entry.BodyText)
                AddToMemo(entry.BodyText);
            AddToMemo("");
        }
    }
}

void TFormUpgrade2::AddToMemo(const std::string& text) {
    // Lines are counted as the user sees them: CR LF, CR and LF each break one.
    std::wstring add;
    const std::wstring wide = W(text);
    // A break goes before the text only when lines already exist. For example, with memoLines_ at
    // 2 the text "a\rb\r\nc" becomes "\r\na\r\nb\r\nc" and memoLines_ goes to 5: one for the
    // addition and one per break, with CR LF counting once.
    add += memoLines_ > 0 ? L"\r\n" : L"";
    ++memoLines_;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        if (wide[i] == L'\r' || wide[i] == L'\n') {
            if (wide[i] == L'\r' && i + 1 < wide.size() && wide[i + 1] == L'\n')
                ++i;
            add += L"\r\n";
            ++memoLines_;
        } else {
            add += wide[i];
        }
    }
    // Appends at the end by collapsing the selection there and replacing it, rather than resetting
    // the whole text.
    const LRESULT end = GetWindowTextLengthW(memo_);
    SendMessageW(memo_, EM_SETSEL, end, end);
    SendMessageW(memo_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(add.c_str()));
}

std::vector<std::string> TFormUpgrade2::MemoLines() const {
    std::vector<std::string> lines;
    // A zero count means nothing was added. A single AddToMemo("") gives a count of 1 and an empty
    // text, which the loop below returns as one empty line.
    if (memoLines_ == 0)
        return lines;
    const std::string text = win32ui::Utf8(win32ui::WindowText(memo_));
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find("\r\n", start);
        // Splits on CR LF only, which AddToMemo writes for every break: "a\r\nb" gives "a" and
        // "b", and a trailing CR LF gives a final empty line.
        lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            return lines;
        start = end + 2;
    }
}

void TFormUpgrade2::Layout() {
    RECT client;
    GetClientRect(handle_, &client);
    // The tab control takes the whole client area; TabCtrl_AdjustRect with FALSE turns that
    // rectangle into the display area under the tab row, which is where the memo goes.
    MoveWindow(tabs_, 0, 0, client.right, client.bottom, TRUE);
    RECT page = client;
    TabCtrl_AdjustRect(tabs_, FALSE, &page);
    MoveWindow(memo_, page.left, page.top, page.right - page.left, page.bottom - page.top, TRUE);
}

void TFormUpgrade2::ShowModal() {
    HWND owner = owner_;
    if (owner)
        EnableWindow(owner, FALSE);
    ShowWindow(handle_, SW_SHOW);
    SetForegroundWindow(handle_);
    SetFocus(memo_);
    // Runs messages until the window is hidden by WM_CLOSE or Esc, or destroyed, which clears
    // handle_ in WM_NCDESTROY.
    win32ui::RunMessageLoopUntil([this] { return handle_ == nullptr || !IsWindowVisible(handle_); },
                                 handle_);
    // The owner takes input again before this window goes, so that it becomes
    // the active window rather than some other program's.
    if (owner) {
        EnableWindow(owner, TRUE);
        SetActiveWindow(owner);
    }
}

LRESULT CALLBACK TFormUpgrade2::Procedure(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    auto* form = reinterpret_cast<TFormUpgrade2*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Messages that arrive before GWLP_USERDATA is set, or after the destructor or WM_NCDESTROY
    // clears it, get default handling.
    if (!form)
        return DefWindowProcW(window, message, wp, lp);
    return form->Handle(message, wp, lp);
}

LRESULT TFormUpgrade2::Handle(UINT message, WPARAM wp, LPARAM lp) {
    HWND window = handle_;
    switch (message) {
    case WM_SIZE:
        Layout();
        return 0;
    case WM_ACTIVATE:
        // The memo holds the focus whenever the window is the active one.
        if (LOWORD(wp) != WA_INACTIVE) {
            SetFocus(memo_);
            return 0;
        }
        break;
    case WM_SETFOCUS:
        SetFocus(memo_);
        return 0;
    case WM_NOTIFY:
        // Only selection changes from this form's own tab control refill the memo.
        if (reinterpret_cast<NMHDR*>(lp)->hwndFrom == tabs_ &&
            reinterpret_cast<NMHDR*>(lp)->code == TCN_SELCHANGE) {
            TabControl1Change();
            return 0;
        }
        break;
    case WM_COMMAND:
        // Esc, through the keyboard navigation (not a control's notification).
        if (LOWORD(wp) != IDCANCEL || lp != 0)
            break;
        [[fallthrough]];
    case WM_CLOSE:
        // Hidden here, freed by whoever showed it.
        if (owner_)
            EnableWindow(owner_, TRUE);
        ShowWindow(window, SW_HIDE);
        return 0;
    case WM_NCDESTROY:
        // Reached when the window is destroyed by something other than the destructor, for
        // instance together with its owner. Clearing handle_ ends ShowModal's loop and keeps the
        // destructor from destroying the window again.
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        handle_ = nullptr;
        break;
    default:
        break;
    }
    return DefWindowProcW(window, message, wp, lp);
}

void ShowNewsWindow() {
    // The owner is whatever window is active on this thread, possibly none; the form lives on the
    // stack, so its window is destroyed when ShowModal returns.
    HWND owner = GetActiveWindow();
    TFormUpgrade2 form(owner);
    form.ShowModal();
}

} // namespace vt
