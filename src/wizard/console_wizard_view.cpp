/*
 * Writes the headless wizard's output as lines on a stream; each label line starts with the
 * percentage from a ConsoleProgressBar that keeps its position within [0, maximum].
 */
#include "wizard/console_wizard_view.h"

#include <algorithm>
#include <cstdio>

#include "migration/dm_service_pack.h"

namespace vt {

void ConsoleProgressBar::SetPosition(int position) {
    position_ = std::clamp(position, 0, maximum_);
}

void ConsoleProgressBar::SetMaximum(int maximum) {
    // A smaller maximum pulls the position down: at position 80, setting the maximum to 50 leaves
    // the position at 50.
    maximum_ = std::max(maximum, 0);
    position_ = std::min(position_, maximum_);
}

int ConsoleProgressBar::Percent() const {
    // 100LL keeps the product from overflowing int; 7 of 20 gives 35, and maximum 0 gives 0.
    return maximum_ > 0 ? static_cast<int>(100LL * position_ / maximum_) : 0;
}

ConsoleWizardView::ConsoleWizardView(std::ostream& out) : out_(out) {}

void ConsoleWizardView::ZapisLabel(const std::string& text) {
    // The window clears its label between steps; a blank line would say nothing.
    if (text.empty())
        return;
    char percent[8];
    // "[%3d%%]" pads to three digits, so 35 prints "[ 35%]"; 8 bytes hold "[100%]" and its null.
    std::snprintf(percent, sizeof percent, "[%3d%%]", bar_.Percent());
    // Labels carry their own leading blank, apart from "Регистрация".
    out_ << percent << (text.front() == ' ' ? "" : " ") << text << '\n' << std::flush;
}

void ConsoleWizardView::ZapisMemo1(const std::string& text) {
    out_ << text << '\n' << std::flush;
}

void ConsoleWizardView::ZapisMemo3(const std::string& text) {
    out_ << text << '\n' << std::flush;
}

void ConsoleWizardView::SetHeading(const std::string& text) {
    // Leading blanks are dropped, and an all-blank heading prints "==  ==".
    auto first = text.find_first_not_of(' ');
    out_ << "== " << (first == std::string::npos ? std::string() : text.substr(first))
         << " ==" << '\n'
         << std::flush;
}

} // namespace vt
