#pragma once
// The private Firebird server that ./scripts/test starts on loopback
// (scripts/services/firebird exports VT_FB_SERVER, the "localhost/<port>:" prefix
// of database and service names, and the SYSDBA password). Tests that need it
// skip without it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vt::test {

struct TestServer {
    std::string prefix; // "localhost/<port>:"
    std::string sysdbaPassword;
    std::vector<std::string> Sysdba() const {
        return {"user_name=SYSDBA", "password=" + sysdbaPassword};
    }
};

// The server of this test run, if one was started.
std::optional<TestServer> PrivateServer();

// The account vt5.<edition> with the derived password, created as SYSDBA in lower
// case (a name holding a dot is not upper-cased at login), allowed to create
// databases. Both live in the server's security database, the only place where
// such a grant takes effect. Tests run in parallel: one that finds the account
// being made by another goes on and relies on the login that follows.
void EnsureEditionAccount(const TestServer& server, std::int32_t edition);

} // namespace vt::test
