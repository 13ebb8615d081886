#include "support/test_server.h"

#include <cstdlib>

#include "migration/firebird/fb.h"
#include "startup/installation.h"

namespace vt::test {

std::optional<TestServer> PrivateServer() {
    const char* prefix = std::getenv("VT_FB_SERVER");
    const char* sysdba = std::getenv("VT_FB_SYSDBA_PASSWORD");
    if (!prefix || !*prefix || !sysdba || !*sysdba)
        return std::nullopt;
    return TestServer{prefix, sysdba};
}

void EnsureEditionAccount(const TestServer& server, std::int32_t edition) {
    auto att = fb::Attachment::Attach(server.prefix + "security.db", server.Sysdba());
    const std::string user = "\"vt5." + std::to_string(edition) + "\"";
    for (const std::string& sql :
         {"CREATE OR ALTER USER " + user + " PASSWORD '" + DatabasePassword(edition) + "'",
          "GRANT CREATE DATABASE TO USER " + user}) {
        try {
            fb::Transaction tr;
            tr.Start(att, fb::TransactionKind::Write);
            fb::Statement st(tr, sql);
            st.Execute();
            tr.Commit();
        } catch (const fb::FbError&) {
        }
    }
    att.Detach();
}

} // namespace vt::test
