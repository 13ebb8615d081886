#pragma once
// The news window made with the Win32 API: per service pack, the dated news
// entries of NewsTable.
#include <string>
#include <vector>

#include "startup/ui_win32/win32_ui.h"

namespace vt {

class TFormUpgrade2 {
  public:
    static constexpr const wchar_t* kClassName = L"TFormUpgrade2";
    static constexpr int kOuterWidth = 569;
    static constexpr int kOuterHeight = 560;

    // Creates the window (hidden, centred, owned by `owner`) and runs FormCreate.
    explicit TFormUpgrade2(HWND owner = nullptr);
    ~TFormUpgrade2();
    TFormUpgrade2(const TFormUpgrade2&) = delete;
    TFormUpgrade2& operator=(const TFormUpgrade2&) = delete;

    HWND Handle() const { return handle_; }
    HWND TabControl1() const { return tabs_; }
    HWND Memo1() const { return memo_; }
    // The memo's lines, as the user sees them.
    std::vector<std::string> MemoLines() const;

    void FormCreate();
    void TabControl1Change();
    // Shows the window over its owner, which takes no input until it closes.
    void ShowModal();

  private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wp, LPARAM lp);
    LRESULT Handle(UINT message, WPARAM wp, LPARAM lp);
    void Layout();
    // One addition to the memo: line breaks inside the text start new lines.
    void AddToMemo(const std::string& text);

    HWND handle_ = nullptr;
    HWND owner_ = nullptr;
    HWND tabs_ = nullptr;
    HWND memo_ = nullptr;
    win32ui::Font font_; // MS Sans Serif 11
    int memoLines_ = 0;
};

// Creates the window over the active window, shows it modally and frees it when
// it closes.
void ShowNewsWindow();

} // namespace vt
