/*
 * Implements dialogs, environment and splash for runs without a window, writing to the stream each
 * object was given. AskYesNo prints the question and the preset answer, then returns that answer
 * without reading any input. The splash counts progress in steps of ten up to the maximum set by
 * Show, and prints a percentage with each caption.
 */
#include "startup/console_views.h"

#include <algorithm>
#include <ostream>
#include <thread>

namespace vt {

std::string MessageText(const std::string& text) {
    std::string out = text;
    // Each CR becomes an LF, so a message-box line break becomes a console line break.
    std::replace(out.begin(), out.end(), '\r', '\n');
    return out;
}

ConsoleDialogs::ConsoleDialogs(bool answerYes, std::ostream& out)
    : answerYes_(answerYes), out_(out) {}

void ConsoleDialogs::ShowMessage(const std::string& text) {
    out_ << MessageText(text) << '\n' << std::flush;
}

bool ConsoleDialogs::AskYesNo(const std::string& text) {
    out_ << MessageText(text) << '\n'
         << (answerYes_ ? "-> Да (--yes)" : "-> Нет (без --yes)") << '\n'
         << std::flush;
    return answerYes_;
}

std::chrono::system_clock::time_point ConsoleEnvironment::Now() {
    return std::chrono::system_clock::now();
}

void ConsoleEnvironment::Pause(int milliseconds) {
    // Zero or negative durations return at once without sleeping.
    if (milliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void ConsoleSplash::Show(int maximum) {
    maximum_ = maximum;
    position_ = 0;
    out_ << "проверка системы ..." << '\n' << std::flush;
}

void ConsoleSplash::Step() {
    // Capped at the maximum: with maximum 35, three steps give 30, and a fourth gives 35 instead
    // of 40.
    position_ = std::min(position_ + 10, maximum_);
}

void ConsoleSplash::Caption(const std::string& text) {
    // The window blanks the caption before each new one; a console has no need.
    if (text.empty())
        return;
    // Integer percentage: position 30 of 35 prints 85%. A maximum of 0, or Caption before Show,
    // prints 0% instead of dividing by zero.
    int percent = maximum_ > 0 ? position_ * 100 / maximum_ : 0;
    out_ << text << " [" << percent << "%]" << '\n' << std::flush;
}

} // namespace vt
