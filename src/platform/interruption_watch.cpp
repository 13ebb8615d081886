// The callback of WatchInterruptions, shared by every system's source.
#include <mutex>
#include <utility>

#include "platform/interruption_source.h"
#include "platform/process.h"

namespace vt {
namespace {

std::mutex g_mutex;
std::function<void(int)> g_callback;

} // namespace

void WatchInterruptions(std::function<void(int signal)> onInterruption) {
    {
        std::lock_guard lock(g_mutex);
        g_callback = std::move(onInterruption);
    }
    static std::once_flag once;
    std::call_once(once, InstallInterruptionSource);
}

void DeliverInterruption(int signal) {
    std::function<void(int)> callback;
    {
        std::lock_guard lock(g_mutex);
        callback = g_callback;
    }
    if (callback)
        callback(signal);
}

} // namespace vt
