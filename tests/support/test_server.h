#pragma once
// The private Firebird servers that ./scripts/test starts on loopback: Firebird 3
// (scripts/services/firebird exports VT_FB_SERVER, the "localhost/<port>:" prefix
// of database and service names, and the SYSDBA password) and Firebird 4
// (scripts/services/firebird4: VT_FB4_SERVER, VT_FB4_SYSDBA_PASSWORD, its own
// gbak and the account it runs as). Tests that need one skip without it; tests of
// what differs between server versions run against each (kServerVersions).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vt::test {

struct TestServer {
    int major = 3;
    std::string prefix; // "localhost/<port>:"
    std::string sysdbaPassword;
    std::string gbak;    // its own backup tool, run as a command ("gbak": the machine's)
    std::string account; // the system account it runs as; empty: the tests' own
    std::vector<std::string> Sysdba() const {
        return {"user_name=SYSDBA", "password=" + sysdbaPassword};
    }
    // A database file of this server's own on-disk structure: Firebird 4 opens
    // no other, and the engine inside the tests (Firebird 3) none of Firebird 4's.
    bool OwnFormatOnly() const { return major >= 4; }
};

inline constexpr int kServerVersions[] = {3, 4};
// "Firebird3" for test names.
std::string ServerTestName(const ::testing::TestParamInfo<int>& info);

// The server of this test run of that major version, if one was started.
std::optional<TestServer> PrivateServer(int major = 3);
// The skip message for a server that was not started.
std::string NoServer(int major);

// The account vt5.<edition> with the derived password, created as SYSDBA in lower
// case (a name holding a dot is not upper-cased at login), allowed to create
// databases. Both live in the server's security database, the only place where
// such a grant takes effect. Tests run in parallel: one that finds the account
// being made by another goes on and relies on the login that follows.
void EnsureEditionAccount(const TestServer& server, std::int32_t edition);

// Restores a backup (of any version that server reads) through the server's
// service manager into a new database file there, as user; throws with gbak's
// output when it fails. Any gbak can do this: the server does the work.
void RestoreThroughServer(const TestServer& server, const std::filesystem::path& backup,
                          const std::filesystem::path& database, const std::string& user,
                          const std::string& password);

// Turns an embedded (Firebird 3) database file into one of the server's own
// on-disk structure, in place, owned by user: backed up by the engine inside the
// tests, restored through the server. Nothing to do for a Firebird 3 server.
void ConvertForServer(const TestServer& server, const std::filesystem::path& database,
                      const std::string& user, const std::string& password);

} // namespace vt::test
