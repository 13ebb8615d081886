#pragma once
// What the wizard logic and the install sequence need of the wizard window.
// Implemented by the Qt window, by the console view of headless runs and by the
// scripted view of the tests.
#include <string>

#include "startup/views.h"

namespace vt {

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
};

} // namespace vt
