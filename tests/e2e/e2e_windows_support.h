#pragma once
// The Windows program under Wine, as the end-to-end tests run it: the rig that
// ./scripts/test provides (the program, the prefix, the client bridge), Windows
// paths through Wine's Z: drive, registry imports, and a fixture that runs the
// program and Wine's own tools with the test display.
#include <cstdlib>
#include <optional>

#include "e2e/e2e_support.h"
#include "support/test_server.h"

namespace vt::test {

struct Wine {
    std::string program; // the Windows program
    std::string bridge;  // the folder whose fbclient.dll reaches the test server
};

inline std::optional<Wine> WineRig() {
    const char* ready = std::getenv("VT_WINE_READY");
    const char* program = std::getenv("VT_WINDOWS_PROGRAM");
    const char* bridge = std::getenv("VT_WINE_FBCLIENT_DIR");
    if (!ready || std::string(ready) != "1" || !program || !fs::exists(program))
        return std::nullopt;
    return Wine{program, bridge ? bridge : ""};
}

// A Linux path as the Windows program sees it through Wine's Z: drive.
inline std::string WindowsPath(const fs::path& path) {
    std::string p = "Z:" + path.string();
    for (char& c : p)
        if (c == '/')
            c = '\\';
    return p;
}

inline std::string RegText(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// UTF-8 to the UTF-16LE (with its byte-order mark) that regedit reads.
inline std::string Utf16File(const std::string& utf8) {
    std::string out = "\xFF\xFE";
    for (std::size_t i = 0; i < utf8.size();) {
        auto c = static_cast<unsigned char>(utf8[i]);
        char32_t cp = c;
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (extra)
            cp = c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += 1 + extra;
        out += static_cast<char>(cp & 0xFF);
        out += static_cast<char>(cp >> 8);
    }
    return out;
}

// The prefix of this test run. Every Wine process gets the test display: the first
// one after the prefix's server starts decides whether its desktop has one.
inline std::vector<std::string> WineEnvironment() {
    std::vector<std::string> env;
    for (const char* name : {"WINEPREFIX", "WINEARCH", "WINEDEBUG", "WINEDLLPATH"})
        if (const char* v = std::getenv(name))
            env.push_back(std::string(name) + "=" + v);
    if (const char* display = std::getenv("VT_TEST_DISPLAY"))
        env.push_back(std::string("DISPLAY=") + display);
    return env;
}

// The locales the Windows program runs under. Under C.UTF-8 Wine's ANSI code
// page is 1252, that of a workstation that is not Russian (Cyrillic survives only
// the W calls); under ru_RU.UTF-8 it is 1251, as on the suite's users' Russian
// Windows. The Unix side of Wine's file names stays UTF-8 in both.
enum class WineLocale { Western, Russian };

struct WineLocaleInfo {
    const char* name;
    const char* codePages; // "<ANSI> <OEM>", as vt_win32_codepage prints them
};

inline WineLocaleInfo InfoOf(WineLocale locale) {
    return locale == WineLocale::Russian ? WineLocaleInfo{"Russian", "1251 866"}
                                         : WineLocaleInfo{"Western", "1252 437"};
}

// The environment entries that put a Wine process in the locale; empty when the
// rig has no Russian locale.
inline std::vector<std::string> LocaleEnvironment(WineLocale locale) {
    if (locale == WineLocale::Western)
        return {"LC_ALL=C.UTF-8"};
    const char* dir = std::getenv("VT_WINE_LOCALE_DIR");
    if (!dir || !*dir)
        return {};
    // LOCPATH only for Wine's processes: it replaces the system's own locales.
    return {std::string("LOCPATH=") + dir, "LC_ALL=ru_RU.UTF-8"};
}

inline void PrintTo(WineLocale locale, std::ostream* out) {
    *out << InfoOf(locale).name;
}

inline std::string LocaleName(const ::testing::TestParamInfo<WineLocale>& info) {
    return InfoOf(info.param).name;
}

// Every test runs in both locales (INSTANTIATE_TEST_SUITE_P in each test file).
class E2eWindows : public ::testing::TestWithParam<WineLocale> {
  protected:
    void SetUp() override {
        rig_ = WineRig();
        if (!rig_)
            GTEST_SKIP() << "no Windows program or Wine prefix (run ./scripts/test)";
        locale_ = LocaleEnvironment(GetParam());
        ASSERT_FALSE(locale_.empty()) << "no Russian locale in the rig (VT_WINE_LOCALE_DIR)";
        // The locale must really give Wine the code pages it stands for.
        const fs::path helper =
            fs::path(rig_->program).parent_path() / "tests/vt_win32_codepage.exe";
        const ProgramResult cp = RunTool({"wine", helper.string()});
        ASSERT_EQ(cp.status, 0) << cp.err;
        ASSERT_EQ(cp.out, std::string(InfoOf(GetParam()).codePages) + "\r\n")
            << "Wine's code pages under this locale";
    }

    // Runs the Windows program under Wine; bridge: with the test-only fbclient.dll.
    ProgramResult Run(const std::vector<std::string>& arguments, bool bridge,
                      const fs::path& workdir = "/tmp") {
        std::vector<std::string> argv = {"/usr/bin/env", "-C", workdir.string(), "wine",
                                         rig_->program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        ProgramProcess p(argv, ProgramEnvironment(bridge));
        ProgramResult r;
        r.status = p.Wait();
        r.out = p.out;
        r.err = p.err;
        return r;
    }

    // The environment of a run of the program; bridge: with the test-only fbclient.dll.
    std::vector<std::string> ProgramEnvironment(bool bridge) const {
        std::vector<std::string> env = WineEnvironment();
        const char* overrides = std::getenv("WINEDLLOVERRIDES");
        std::string o = overrides ? overrides : "";
        // Without the bridge the program must find no client library at all.
        env.push_back("WINEDLLOVERRIDES=" + o + (o.empty() ? "" : ";") +
                      (bridge ? "fbclient=b" : "fbclient="));
        env.insert(env.end(), locale_.begin(), locale_.end());
        return env;
    }

    void Regedit(const std::string& text, const fs::path& folder) {
        const fs::path file = folder / "import.reg";
        std::ofstream(file, std::ios::binary) << Utf16File(text);
        const ProgramResult r = RunTool({"wine", "regedit", "/S", WindowsPath(file)});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }

    std::string RegQuery(const std::string& key, const std::string& value) {
        return RunTool({"wine", "reg", "query", key, "/v", value}).out;
    }

    ProgramResult RunTool(const std::vector<std::string>& tail) {
        std::vector<std::string> env = WineEnvironment();
        if (const char* v = std::getenv("WINEDLLOVERRIDES"))
            env.push_back(std::string("WINEDLLOVERRIDES=") + v);
        env.insert(env.end(), locale_.begin(), locale_.end());
        return RunIn("/tmp", tail, env);
    }

    // A Wine program run in a folder (its current folder under Wine too).
    static ProgramResult RunIn(const fs::path& workdir, const std::vector<std::string>& tail,
                               const std::vector<std::string>& env) {
        std::vector<std::string> argv = {"/usr/bin/env", "-C", workdir.string()};
        argv.insert(argv.end(), tail.begin(), tail.end());
        ProgramProcess p(argv, env);
        ProgramResult r;
        r.status = p.Wait();
        r.out = p.out;
        r.err = p.err;
        return r;
    }

    // The installation's keys in Wine's registry, its folders through Z:.
    void Register(const SampleInstallation& inst, const std::string& basePath = {}) {
        std::string reg = "Windows Registry Editor Version 5.00\r\n\r\n"
                          "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Brel]\r\n\r\n"
                          "[-HKEY_CURRENT_USER\\SOFTWARE\\Brel]\r\n\r\n"
                          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brel\\Велтара\\7.00]\r\n"
                          "\"DirProgram\"=" +
                          RegText(WindowsPath(inst.programDir)) +
                          "\r\n"
                          "\"DirBase\"=" +
                          RegText(WindowsPath(inst.dataRoot)) +
                          "\r\n"
                          "\"typeInstall\"=\"h\"\r\n"
                          "\"EditionNumber\"=dword:0000000c\r\n"
                          "\"ExtendedModules\"=dword:00000001\r\n"
                          "\"ServerOrders\"=dword:00000000\r\n";
        if (!basePath.empty())
            reg += "\"NetworkedInstall\"=dword:00000001\r\n\r\n"
                   "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brel\\corvant]\r\n"
                   "\"BasePath706\"=" +
                   RegText(basePath) + "\r\n";
        reg += "\r\n[HKEY_CURRENT_USER\\SOFTWARE\\Brel\\Velt700]\r\n"
               "\"ServicePack\"=dword:00000000\r\n"
               "\"Build\"=dword:00000000\r\n";
        Regedit(reg, inst.root);
    }

    // A networked installation under a Cyrillic folder, its databases served by the
    // private server, with the client library (the placeholder that loads the
    // bridge) beside the program in the version folder, as an installation keeps it.
    SampleInstallation BuildNetworked(const SampleFolder& folder, const TestServer& server) {
        EnsureEditionAccount(server, 12);
        SampleOptions options;
        options.serverOrders = false;
        auto inst = BuildSampleInstallation(folder.path() / "Велтара", options);
        Register(inst, server.prefix + inst.baseDir.string() + "/");
        fs::create_directories(inst.infoDir.parent_path());
        fs::copy_file(fs::path(rig_->bridge) / "fbclient.dll",
                      inst.infoDir.parent_path() / "fbclient.dll");
        return inst;
    }

    std::optional<Wine> rig_;
    std::vector<std::string> locale_; // the environment entries of the locale
};

inline std::string LogOf(const SampleInstallation& inst) {
    std::string log;
    for (const auto& entry : fs::directory_iterator(inst.infoDir))
        log += ReadBytes(entry.path());
    return log;
}

} // namespace vt::test
