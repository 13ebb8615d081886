#pragma once
// The splash window of the start-up sequence, made with the Win32 API.
#include <memory>

#include "startup/startup_sequence.h"
#include "startup/ui_win32/win32_ui.h"

namespace vt {

class TFormZastavka7 {
  public:
    static constexpr int kClientWidth = 384;
    static constexpr int kClientHeight = 133;
    static constexpr int kBarHeight = 21;
    static constexpr int kBevel = 2;
    static constexpr const wchar_t* kClassName = L"TFormZastavka7";

    // Creates the window hidden, centred on the screen, with Label3 set by the
    // creation handler.
    TFormZastavka7();
    ~TFormZastavka7();
    TFormZastavka7(const TFormZastavka7&) = delete;
    TFormZastavka7& operator=(const TFormZastavka7&) = delete;

    HWND Handle() const { return handle_; }

    HWND Panel1 = nullptr;
    HWND Label1 = nullptr;
    HWND Label2 = nullptr;
    HWND Label3 = nullptr;
    HWND ProgressBar1 = nullptr;

  private:
    HWND handle_ = nullptr;
    win32ui::Font font_;     // Arial 16 pixels: the window's font
    win32ui::Font stepFont_; // Arial 11 pixels: Label3
};

// The splash view over TFormZastavka7.
class Win32SplashView : public SplashView {
  public:
    Win32SplashView();
    ~Win32SplashView() override;
    void Show(int maximum) override;
    void Step() override;
    void Caption(const std::string& text) override;
    void Close() override;

    TFormZastavka7* window() const { return window_.get(); }

  private:
    std::unique_ptr<TFormZastavka7> window_;
};

} // namespace vt
