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

std::atomic<int> g_first{0};
std::mutex g_mutex; // held while hooks are added, removed or run
std::vector<ScopedInterruptionHook*> g_hooks;

} // namespace

int InterruptionSignal() {
    return g_first.load();
}

int InterruptionExitCode(int signal) {
    return signal == kSigTerm ? 143 : 130;
}

void NoteInterruption(int signal) {
    int none = 0;
    g_first.compare_exchange_strong(none, signal);
    std::lock_guard lock(g_mutex);
    // Nothing that could stop the run gracefully is waiting: the interruption ends
    // the process as the signal itself would have.
    if (g_hooks.empty())
        std::_Exit(InterruptionExitCode(signal));
    for (ScopedInterruptionHook* hook : g_hooks)
        hook->hook_(signal);
}

ScopedInterruptionHook::ScopedInterruptionHook(std::function<void(int)> hook)
    : hook_(std::move(hook)) {
    std::lock_guard lock(g_mutex);
    g_hooks.push_back(this);
}

ScopedInterruptionHook::~ScopedInterruptionHook() {
    std::lock_guard lock(g_mutex);
    g_hooks.erase(std::remove(g_hooks.begin(), g_hooks.end(), this), g_hooks.end());
}

} // namespace vt
