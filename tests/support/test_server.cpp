#include "support/test_server.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "migration/firebird/fb.h"
#include "startup/installation.h"

namespace vt::test {
namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs a shell command; its output in the exception when it fails.
void Run(const std::string& command, const std::filesystem::path& log) {
    const std::string full = command + " >" + Quote(log.string()) + " 2>&1";
    if (std::system(full.c_str()) != 0) {
        std::ifstream in(log);
        std::ostringstream out;
        out << in.rdbuf();
        std::filesystem::remove(log);
        throw std::runtime_error(command + " failed:\n" + out.str());
    }
    std::filesystem::remove(log);
}

} // namespace

std::string ServerTestName(const ::testing::TestParamInfo<int>& info) {
    return "Firebird" + std::to_string(info.param);
}

std::optional<TestServer> PrivateServer(int major) {
    const std::string infix = major == 3 ? "" : std::to_string(major);
    TestServer server;
    server.major = major;
    server.prefix = Env(("VT_FB" + infix + "_SERVER").c_str());
    server.sysdbaPassword = Env(("VT_FB" + infix + "_SYSDBA_PASSWORD").c_str());
    server.gbak = Env(("VT_FB" + infix + "_GBAK").c_str());
    server.account = Env(("VT_FB" + infix + "_SERVER_USER").c_str());
    if (server.prefix.empty() || server.sysdbaPassword.empty())
        return std::nullopt;
    if (server.gbak.empty())
        server.gbak = "gbak";
    return server;
}

std::string NoServer(int major) {
    return "no Firebird " + std::to_string(major) + " server (" +
           (major == 3 ? "VT_FB_SERVER" : "VT_FB" + std::to_string(major) + "_SERVER") +
           " unset; run ./scripts/test)";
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

void RestoreThroughServer(const TestServer& server, const std::filesystem::path& backup,
                          const std::filesystem::path& database, const std::string& user,
                          const std::string& password) {
    Run("gbak -c -rep -se " + Quote(server.prefix + "service_mgr") + " -user " + Quote(user) +
            " -pas " + Quote(password) + " " + Quote(backup.string()) + " " +
            Quote(database.string()),
        database.string() + ".restore.log");
}

void ConvertForServer(const TestServer& server, const std::filesystem::path& database,
                      const std::string& user, const std::string& password) {
    if (!server.OwnFormatOnly())
        return;
    const std::filesystem::path backup = database.string() + ".convert.fbk";
    Run("gbak -b -g -user " + Quote(user) + " " + Quote(database.string()) + " " +
            Quote(backup.string()),
        database.string() + ".backup.log");
    // The server makes the file anew, as its account's (as a site's server owns
    // its databases), rather than rewrite one that the tests' account owns.
    std::filesystem::remove(database);
    RestoreThroughServer(server, backup, database, user, password);
    std::filesystem::remove(backup);
}

} // namespace vt::test
