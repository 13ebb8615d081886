#include "startup/interruption.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace vt {
namespace {

constexpr int kSigTerm = 15;

std::atomic<int>& Signal() {
    static std::atomic<int> signal{0};
    return signal;
}

struct Hooks {
    std::mutex lock;
    int nextId = 1;
    std::vector<std::pair<int, std::function<void(int)>>> list;
};
Hooks& TheHooks() {
    static Hooks hooks;
    return hooks;
}

} // namespace

int InterruptionSignal() {
    return Signal().load();
}

void NoteInterruption(int signal) {
    int none = 0;
    Signal().compare_exchange_strong(none, signal);
    Hooks& hooks = TheHooks();
    const std::lock_guard<std::mutex> guard(hooks.lock);
    // Nothing that could stop the run at a safe point is listening (the start-up,
    // a page waiting for a click, a report): the interruption ends the process as
    // the signal itself would have.
    if (hooks.list.empty())
        std::_Exit(InterruptionExitCode(signal));
    for (const auto& [id, hook] : hooks.list) {
        try {
            hook(signal);
        } catch (...) {
            // A hook that fails leaves the others to act; the run still stops.
        }
    }
}

int InterruptionExitCode(int signal) {
    return signal == kSigTerm ? 143 : 130;
}

ScopedInterruptionHook::ScopedInterruptionHook(std::function<void(int)> hook) {
    Hooks& hooks = TheHooks();
    const std::lock_guard<std::mutex> guard(hooks.lock);
    id_ = hooks.nextId++;
    hooks.list.emplace_back(id_, std::move(hook));
}

ScopedInterruptionHook::~ScopedInterruptionHook() {
    Hooks& hooks = TheHooks();
    const std::lock_guard<std::mutex> guard(hooks.lock);
    hooks.list.erase(std::remove_if(hooks.list.begin(), hooks.list.end(),
                                    [this](const auto& entry) { return entry.first == id_; }),
                     hooks.list.end());
}

} // namespace vt
