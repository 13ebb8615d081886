#pragma once
// What the wizard logic and the install sequence need of the wizard window.
// Implemented by the Qt window, by the console view of headless runs and by the
// scripted view of the tests.
#include <string>

#include "startup/views.h"

namespace vt {

// The three pages of the wizard, in the only order in which they are shown.
enum class WizardPage { Start, Licence, Install };

class WizardView {
  public:
    virtual ~WizardView() = default;
    virtual void ZapisLabel(const std::string& text) = 0;
    virtual void ZapisMemo1(const std::string& text) = 0;
    virtual void ZapisMemo3(const std::string& text) = 0;
    virtual ProgressBar& ProgressBar1() = 0;
    virtual void SetButton1Visible(bool visible) = 0;
    virtual void SetButton3Visible(bool visible) = 0;
    virtual void SetProgressBarVisible(bool visible) = 0;
    virtual void SetLabel2Visible(bool visible) = 0;
    virtual void SetCaption(const std::string& caption) = 0;
    virtual void SetBusyCursor(bool busy) = 0;
    virtual void CloseWindow() = 0;

    // Page flow. Defaults do nothing so that views written before the flow
    // existed (progress-only test views) keep compiling.
    virtual void ShowPage(WizardPage /*page*/) {}
    virtual void SetHeading(const std::string& /*text*/) {}
    virtual void SetButton1Caption(const std::string& /*caption*/) {}
    virtual void SetButton1Enabled(bool /*enabled*/) {}
    // "Выход" and the window's close box. Off while the install sequence runs: the
    // packs go on changing the databases whatever the window does, so closing it
    // would only hide a running upgrade from the user. A close that the program
    // itself asks for meanwhile (CloseWindow) waits for the sequence's end.
    virtual void SetExitEnabled(bool /*enabled*/) {}
    // The start page's button that puts the installation back as it was before
    // the newest upgrade that kept a record (shown only when there is one).
    virtual void SetRollbackVisible(bool /*visible*/) {}
};

} // namespace vt
