// The client library is linked in: its master interface is always there.
#include "platform/firebird_client.h"

#include <firebird/Interface.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace vt {

const FirebirdClient& LoadFirebirdClient() {
    static const FirebirdClient client{Firebird::fb_get_master_interface(), {}};
    return client;
}

ClientProcess OwnClientProcess() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return {ec ? std::string() : self.string(), static_cast<int>(getpid())};
}

} // namespace vt
