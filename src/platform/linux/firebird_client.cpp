// The client library is linked in: its master interface is always there.
#include "platform/firebird_client.h"

#include <firebird/Interface.h>
#include <ibase.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace vt {

namespace {

// The client linked in shuts its engine down on SIGINT and SIGTERM, which cuts
// every attachment of the run in the middle of its work ("connection shutdown").
// The program handles those interruptions itself: it cancels the running
// statement, rolls back and brings its databases back. So the engine is told no.
int RefuseShutdownOnSignal(const int reason, const int, void*) {
    return reason == fb_shutrsn_signal ? 1 : 0;
}

Firebird::IMaster* MasterKeptThroughSignals() {
    ISC_STATUS_ARRAY status = {};
    fb_shutdown_callback(status, RefuseShutdownOnSignal, fb_shut_confirmation, nullptr);
    return Firebird::fb_get_master_interface();
}

} // namespace

const FirebirdClient& LoadFirebirdClient() {
    static const FirebirdClient client{MasterKeptThroughSignals(), {}};
    return client;
}

ClientProcess OwnClientProcess() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return {ec ? std::string() : self.string(), static_cast<int>(getpid())};
}

} // namespace vt
