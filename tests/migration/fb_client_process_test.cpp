// What the database server learns of this program with each attachment: its own
// path and process id, given by the program in UTF-8 rather than worked out by the
// client. The client would convert the path itself: on Linux with the C library's
// character type (a Cyrillic folder fails every attach under the "C" locale), on
// Windows with the ANSI code page; under Wine the client is the Linux one and
// would name Wine's loader and a Linux process. The test runs a copy of itself
// from a Cyrillic folder (on Linux under the "C" locale), which attaches to the
// private server and reports what the server shows. Runs on Linux and, in the
// Windows build, under Wine (through the test client bridge, whose placeholder
// DLL goes beside the copy as an installation keeps fbclient.dll); needs the
// private server of ./scripts/test and skips without it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "migration/firebird/fb.h"
#include "platform/firebird_client.h"
#include "platform/platform.h"

#ifdef _WIN32
#include "platform/win32/wide_text.h"
#include "platform/win32/win32_api.h"
#else
#include <unistd.h>
#endif

namespace vt {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProbe = "VT_FB_PROCESS_PROBE"; // the copy's report file

// UTF-8 paths both ways: a Cyrillic path must not pass through the code page.
fs::path PathOf(const std::string& utf8) {
#ifdef _WIN32
    return win32::Utf8ToWide(utf8);
#else
    return utf8;
#endif
}

std::string Utf8Of(const fs::path& path) {
#ifdef _WIN32
    return win32::WideToUtf8(path.wstring());
#else
    return path.string();
#endif
}

// This program's path and process id, as the system tells them.
ClientProcess Self() {
#ifdef _WIN32
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return {win32::WideToUtf8(path), static_cast<int>(GetCurrentProcessId())};
#else
    return {fs::read_symlink("/proc/self/exe").string(), static_cast<int>(getpid())};
#endif
}

// An environment variable in UTF-8 (the C library's getenv gives the ANSI code
// page's version on Windows); empty when it is not set.
std::string Variable(const char* name) {
#ifdef _WIN32
    std::wstring value(32767, L'\0');
    value.resize(GetEnvironmentVariableW(win32::Utf8ToWide(name).c_str(), value.data(),
                                         static_cast<DWORD>(value.size())));
    return win32::WideToUtf8(value);
#else
    const char* value = std::getenv(name);
    return value ? value : "";
#endif
}

void SetVariable(const char* name, const std::string& value) {
#ifdef _WIN32
    SetEnvironmentVariableW(win32::Utf8ToWide(name).c_str(),
                            value.empty() ? nullptr : win32::Utf8ToWide(value).c_str());
#else
    if (value.empty())
        unsetenv(name);
    else
        setenv(name, value.c_str(), 1);
#endif
}

struct Server {
    std::string prefix, password;
};

std::optional<Server> PrivateServer() {
    const char* prefix = std::getenv("VT_FB_SERVER");
    const char* password = std::getenv("VT_FB_SYSDBA_PASSWORD");
    if (!prefix || !*prefix || !password || !*password)
        return std::nullopt;
    return Server{prefix, password};
}

// The copy's part: attach, and write what the server shows of this attachment and
// what the system says of this program, one per line (or why it did not attach).
void Probe(const std::string& report) {
    std::ofstream out(PathOf(report), std::ios::binary);
    const auto server = PrivateServer();
    if (!server) {
        out << "no server\n";
        return;
    }
    try {
        auto att = fb::Attachment::Attach(
            server->prefix + "security.db",
            {"user_name=SYSDBA", "password=" + server->password, "lc_ctype=UTF8"});
        fb::Transaction tr;
        tr.Start(att, fb::TransactionKind::Read);
        fb::Statement st(tr, "SELECT MON$REMOTE_PROCESS, MON$REMOTE_PID FROM MON$ATTACHMENTS "
                             "WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION");
        st.Open();
        if (!st.Fetch()) {
            out << "no row of this attachment\n";
            return;
        }
        const ClientProcess self = Self();
        out << st.AsString(0) << '\n'
            << st.AsInt(1) << '\n'
            << self.name << '\n'
            << self.id << '\n';
        st.Close();
        tr.Commit();
        att.Detach();
    } catch (const fb::FbError& e) {
        out << "attach failed: " << e.what() << '\n';
    }
}

// The copy probes before any test runs, and ends there.
const bool kProbed = [] {
    const std::string report = Variable(kProbe);
    if (report.empty())
        return false;
    Probe(report);
    std::exit(0);
}();

TEST(FbClientProcess, TheServerSeesTheProgramsOwnPathFromACyrillicFolder) {
    if (!PrivateServer())
        GTEST_SKIP() << "no Firebird server (VT_FB_SERVER unset; run ./scripts/test)";
    Platform system = SystemPlatform();
    const fs::path self = PathOf(system.processes->SelfPath());
    const fs::path folder = fs::temp_directory_path() /
                            PathOf("vt-процесс-" + std::to_string(Self().id)) / PathOf("Версия") /
                            "700";
    fs::create_directories(folder);
    const fs::path copy = folder / self.filename();
    fs::copy_file(self, copy);
#ifdef _WIN32
    // The client library as an installation keeps it, beside the program.
    if (const std::string bridge = Variable("VT_WINE_FBCLIENT_DIR"); !bridge.empty())
        fs::copy_file(PathOf(bridge) / "fbclient.dll", folder / "fbclient.dll");
#else
    SetVariable("LC_ALL", "C"); // no UTF-8 character type for the client
#endif
    const fs::path report = folder / "report.txt";
    SetVariable(kProbe, Utf8Of(report));
    const long started = system.processes->Start(Utf8Of(copy), {}, ChildLifetime::Own);
    SetVariable(kProbe, "");
#ifndef _WIN32
    SetVariable("LC_ALL", "");
#endif
    ASSERT_GT(started, 0);
    const int code = system.processes->Wait(started);

    std::ifstream in(report, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    in.close();
    std::error_code ec;
    fs::remove_all(folder.parent_path().parent_path(), ec);
    ASSERT_EQ(code, 0) << text.str();
    std::string remoteProcess, remotePid, path, pid;
    ASSERT_TRUE(std::getline(text, remoteProcess) && std::getline(text, remotePid) &&
                std::getline(text, path) && std::getline(text, pid))
        << text.str();
    EXPECT_EQ(path, Utf8Of(copy));
    EXPECT_EQ(remoteProcess, fb::ProcessNameParameter(path));
#ifdef _WIN32
    // The network client puts its own process id in place of the one given: on
    // Windows that is the same; under Wine it is the Linux process's.
    EXPECT_GT(std::stol(remotePid), 0);
#else
    EXPECT_EQ(remotePid, pid);
#endif
    EXPECT_EQ(OwnClientProcess().name, Self().name);
    EXPECT_EQ(OwnClientProcess().id, Self().id);
}

} // namespace
} // namespace vt
