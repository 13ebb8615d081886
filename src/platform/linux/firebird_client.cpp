// The client library is linked in: its master interface is always there.
#include "platform/firebird_client.h"

#include <firebird/Interface.h>

namespace vt {

const FirebirdClient& LoadFirebirdClient() {
    static const FirebirdClient client{Firebird::fb_get_master_interface(), {}};
    return client;
}

} // namespace vt
