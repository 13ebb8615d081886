#pragma once
// The built program run as an administrator runs it, on a sample installation:
// headless, with the installation's registry files, stdout and stderr apart, and
// the installation read back afterwards (version records, schema, program files,
// registry, event log).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/sample_installation.h"
#include "support/event_codes.h"

namespace vt::test {

namespace fs = std::filesystem;

inline std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The sanitizers' settings of the test's own run, "NAME=value" each, for the programs
// it starts with a clean environment: in the sanitizer build the program's runtime
// reads them (the suppressions of the libraries' own allocations among them). None
// is set in a normal run.
inline std::vector<std::string> SanitizerEnv() {
    std::vector<std::string> entries;
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* value = std::getenv(name))
            entries.push_back(std::string(name) + "=" + value);
    return entries;
}

// The program as a child process in its own process group (a headless run that
// relocates itself waits for its copy, so a kill must reach both).
class ProgramProcess {
  public:
    // argv[0] is the program; env entries "NAME=value" are added to a clean
    // environment without a display, which keeps the sanitizers' settings alone
    // of the test's own.
    ProgramProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
        std::vector<std::string> environment = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin",
                                                "LANG=C.UTF-8", "HOME=/tmp"};
        for (auto& entry : SanitizerEnv())
            environment.push_back(std::move(entry));
        environment.insert(environment.end(), env.begin(), env.end());
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ < 0)
            throw std::runtime_error("fork");
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            int devnull = ::open("/dev/null", O_RDONLY);
            ::dup2(devnull, 0);
            std::vector<char*> a, e;
            for (const auto& s : argv)
                a.push_back(const_cast<char*>(s.c_str()));
            a.push_back(nullptr);
            for (const auto& s : environment)
                e.push_back(const_cast<char*>(s.c_str()));
            e.push_back(nullptr);
            ::execve(a[0], a.data(), e.data());
            ::_exit(127);
        }
        ::setpgid(pid_, pid_);
        ::close(out[1]);
        ::close(err[1]);
        outFd_ = out[0];
        errFd_ = err[0];
    }
    ~ProgramProcess() {
        if (pid_ > 0 && !waited_) {
            ::kill(-pid_, SIGKILL);
            Wait();
        }
        if (outFd_ >= 0)
            ::close(outFd_);
        if (errFd_ >= 0)
            ::close(errFd_);
    }
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    // Reads output until a stdout line satisfies the predicate (true) or the
    // program closed its output or the bound passed (false).
    bool ReadUntil(const std::function<bool(const std::string&)>& line,
                   std::chrono::seconds bound = std::chrono::seconds(120)) {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (outFd_ >= 0 || errFd_ >= 0) {
            // Lines already read first: the one asked for may have come with others.
            std::size_t eol;
            while ((eol = pending_.find('\n')) != std::string::npos) {
                std::string l = pending_.substr(0, eol);
                pending_.erase(0, eol + 1);
                if (line && line(l))
                    return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            Pump(-1, static_cast<int>(left.count()));
        }
        std::size_t eol;
        while ((eol = pending_.find('\n')) != std::string::npos) {
            std::string l = pending_.substr(0, eol);
            pending_.erase(0, eol + 1);
            if (line && line(l))
                return true;
        }
        return false;
    }
    // Waits for the program's own process alone, reading its output meanwhile, and
    // returns its status as Wait does; whatever else of its process group still
    // runs is left as it is, for a test that looks for what the program left.
    // Nothing when the bound passed first.
    std::optional<int> WaitForItself(std::chrono::seconds bound) {
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        if (pidfd < 0)
            throw std::runtime_error("pidfd_open");
        const auto end = std::chrono::steady_clock::now() + bound;
        bool ended = reaped_;
        while (!ended) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            ended = Pump(pidfd, static_cast<int>(left.count()));
        }
        ::close(pidfd);
        if (!ended)
            return std::nullopt;
        if (!reaped_)
            ::wait4(pid_, &status_, 0, &usage_);
        reaped_ = true;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -WTERMSIG(status_);
    }
    pid_t Pid() const { return pid_; }
    void Kill() { ::kill(-pid_, SIGKILL); }
    // True once the program has ended (it is reaped then; Wait gives its status).
    bool Exited() {
        if (!reaped_ && ::wait4(pid_, &status_, WNOHANG, &usage_) == pid_)
            reaped_ = true;
        return reaped_;
    }
    // The exit status; -signal when killed.
    int Wait() {
        if (!waited_) {
            ReadUntil(nullptr, std::chrono::seconds(600));
            if (!reaped_)
                ::wait4(pid_, &status_, 0, &usage_);
            reaped_ = true;
            // The relocated copy may still be dying; nothing of the group may go on.
            ::kill(-pid_, SIGKILL);
            waited_ = true;
        }
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -WTERMSIG(status_);
    }

    // The peak resident memory of the program and the copies it waited for, in KiB
    // (once it has ended).
    long PeakResidentKiB() const { return usage_.ru_maxrss; }

    std::string out, err;

  private:
    // Waits up to timeoutMs for output or for another descriptor (-1: none) to be
    // readable; appends what came. True when the other one is readable.
    bool Pump(int other, int timeoutMs) {
        pollfd fds[3] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}, {other, POLLIN, 0}};
        if (::poll(fds, 3, timeoutMs) <= 0)
            return false;
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[4096];
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(fds[i].fd);
                (i == 0 ? outFd_ : errFd_) = -1;
                continue;
            }
            (i == 0 ? out : err).append(buffer, static_cast<std::size_t>(n));
            if (i == 0)
                pending_.append(buffer, static_cast<std::size_t>(n));
        }
        return (fds[2].revents & POLLIN) != 0;
    }

    rusage usage_{};
    pid_t pid_ = -1;
    int outFd_ = -1, errFd_ = -1;
    int status_ = 0;
    bool waited_ = false;
    bool reaped_ = false;
    std::string pending_;
};

// An isql-fb session attached to one database, as another program of the
// workstation (or of another one, over a server) holds it: attached when the
// constructor returns, detached by Close() or the object's end.
// Adds a table of rows to a database, so that its backup is large: random text,
// which the backup cannot compress, about 200 bytes a row.
inline void AddFiller(const fs::path& database, const std::string& user, int rows) {
    RunIsql("CREATE TABLE Filler (Id INTEGER, Text VARCHAR(200));\nCOMMIT;\n"
            "SET TERM ^;\nEXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < " +
                std::to_string(rows) +
                ") DO BEGIN INSERT INTO Filler VALUES (:i, UUID_TO_CHAR(GEN_UUID()) || "
                "UUID_TO_CHAR(GEN_UUID()) || UUID_TO_CHAR(GEN_UUID()) || "
                "UUID_TO_CHAR(GEN_UUID()) || UUID_TO_CHAR(GEN_UUID())); "
                "i = i + 1; END END^\nSET TERM ;^\nCOMMIT;\n",
            user, database);
}

// In a child process: becomes isql-fb on database, reading its script from
// stdin and stopping at the first error.
[[noreturn]] inline void ExecIsql(const std::string& database, const std::string& user,
                                  const std::string& password) {
    std::vector<std::string> args = {"isql-fb", "-b", "-q", "-user", user};
    if (!password.empty())
        args.insert(args.end(), {"-password", password});
    args.push_back(database);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

class IsqlSession {
  public:
    IsqlSession(const std::string& database, const std::string& user,
                const std::string& password = {}) {
        int input[2], ready[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(ready, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ < 0)
            throw std::runtime_error("fork");
        if (pid_ == 0) {
            ::dup2(input[0], 0);
            ::dup2(ready[1], 3); // without close-on-exec: SHELL's commands write to it
            int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            ExecIsql(database, user, password);
        }
        ::close(input[0]);
        ::close(ready[1]);
        input_ = input[1];
        // With -b a failed query ends isql before SHELL: the word comes only from
        // a session that is attached.
        const std::string script = "SELECT 1 FROM RDB$DATABASE;\nSHELL echo attached >&3;\n";
        const bool written =
            ::write(input_, script.data(), script.size()) == static_cast<ssize_t>(script.size());
        pollfd p{ready[0], POLLIN, 0};
        char word[16] = {};
        const bool attached = written && ::poll(&p, 1, 60000) == 1 &&
                              ::read(ready[0], word, sizeof word - 1) > 0 &&
                              std::string(word).rfind("attached", 0) == 0;
        ::close(ready[0]);
        if (!attached) {
            Close();
            throw std::runtime_error("isql-fb did not attach to " + database);
        }
    }
    ~IsqlSession() { Close(); }
    IsqlSession(const IsqlSession&) = delete;
    IsqlSession& operator=(const IsqlSession&) = delete;

    // Ends the session: isql detaches and exits at the end of its input.
    void Close() {
        if (input_ >= 0) {
            ::close(input_);
            input_ = -1;
        }
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
};

// A process as /proc/<pid>/stat shows it.
struct ProcStat {
    pid_t pid;
    char state;
    pid_t parent;
    pid_t group;
};

// Every process of the system, as /proc shows it.
inline std::vector<ProcStat> Processes() {
    std::vector<ProcStat> all;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = ReadBytes(entry.path() / "stat");
        // "pid (comm) state ppid pgrp ...": the command may hold blanks and parentheses.
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        ProcStat p{std::stoi(name), ' ', 0, 0};
        std::istringstream rest(stat.substr(close + 1));
        rest >> p.state >> p.parent >> p.group;
        all.push_back(p);
    }
    return all;
}

// The processes for which which is true.
inline std::vector<pid_t> Matching(const std::function<bool(const ProcStat&)>& which) {
    std::vector<pid_t> pids;
    for (const ProcStat& p : Processes())
        if (which(p))
            pids.push_back(p.pid);
    return pids;
}

struct ProgramResult {
    int status = -1;
    std::string out, err;
};

// The program copied into the installation's version folder, where it runs without
// copying itself first (a file size limit would stop that copy).
inline std::string ProgramInVersionFolder(const SampleInstallation& inst) {
    const fs::path copy = inst.infoDir.parent_path() / "upgrade_7_06_h";
    fs::create_directories(copy.parent_path());
    fs::copy_file(VT_PROGRAM_PATH, copy, fs::copy_options::overwrite_existing);
    return copy.string();
}

inline std::vector<std::string> ProgramEnv(const SampleInstallation& inst) {
    return {"VT_REGISTRY_DIR=" + inst.registryDir.string()};
}

// The account of an unprivileged workstation user: it may change what it is
// handed and nothing else (root's permissions do not hold for it).
inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNogroup = 65534;

// Hands the installation to nobody: every file and folder under its root, and
// lockDir (created) for the engine's lock files, except those for which kept is
// true, which stay root's.
inline void HandOver(const SampleInstallation& inst, const fs::path& lockDir,
                     const std::function<bool(const fs::path&)>& kept) {
    fs::create_directories(lockDir);
    const auto give = [](const fs::path& p) {
        ASSERT_EQ(::lchown(p.c_str(), kNobody, kNogroup), 0) << p;
    };
    give(inst.root);
    give(lockDir);
    for (const auto& entry : fs::recursive_directory_iterator(inst.root))
        if (!kept(entry.path()))
            give(entry.path());
}

// A command line run as nobody, without supplementary groups.
inline std::vector<std::string> AsNobody(const std::vector<std::string>& argv) {
    std::vector<std::string> prefixed = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kNobody),
                                         "--regid=" + std::to_string(kNogroup), "--clear-groups",
                                         "--"};
    prefixed.insert(prefixed.end(), argv.begin(), argv.end());
    return prefixed;
}

// Runs the built program to its end: --unattended --accept-license unless other
// arguments are given; prefix runs it through another program (setpriv).
inline ProgramResult
RunProgram(const SampleInstallation& inst,
           std::vector<std::string> arguments = {"--unattended", "--accept-license"},
           const std::vector<std::string>& prefix = {}, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = prefix;
    argv.push_back(VT_PROGRAM_PATH);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment = ProgramEnv(inst);
    environment.insert(environment.end(), env.begin(), env.end());
    ProgramProcess p(argv, environment);
    ProgramResult r;
    r.status = p.Wait();
    r.out = p.out;
    r.err = p.err;
    return r;
}

// The event codes of every line of the installation's event log, in order.
inline std::vector<int> EventCodes(const SampleInstallation& inst) {
    std::vector<int> codes;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(inst.infoDir, ec)) {
        if (entry.path().filename().string().rfind("Register ", 0) != 0)
            continue;
        std::istringstream log(ReadBytes(entry.path()));
        for (int c : vt::test::EventCodes(log))
            codes.push_back(c);
    }
    return codes;
}

// "Version/ServicePack/Build" of every database of the installation, by file name
// ("Base.fdb", "ServerOrders.fdb" ...).
inline std::map<std::string, std::string> VersionRecords(const SampleInstallation& inst) {
    std::map<std::string, std::string> v;
    for (const auto& db : inst.Databases()) {
        auto rows = QueryColumn(db, inst.UserName(),
                                "SELECT Version || '/' || ServicePack || '/' || Build FROM "
                                "vt_Setting");
        v[db.filename().string()] = rows.empty() ? "" : rows.front();
    }
    return v;
}

// The records an upgrade from service pack 0 leaves with ExtendedModules and a
// server orders database: builds 3 in Base and Config, 2 in the Razivade files.
inline std::map<std::string, std::string> UpgradedRecords() {
    return {{"Base.fdb", "700/6/3"},     {"Config.fdb", "700/6/3"}, {"Ruvoda.fdb", "700/6/0"},
            {"System.fdb", "700/6/0"},   {"Orders.fdb", "700/6/0"}, {"ServerOrders.fdb", "700/6/0"},
            {"Razivade.fdb", "700/6/2"}, {"Price.fdb", "700/6/2"},  {"DedudEde.fdb", "700/6/0"}};
}

// Target file name -> the file the build compressed into its payload.
inline std::map<std::string, fs::path> PayloadSources() {
    std::map<std::string, fs::path> sources;
    std::ifstream list(std::string(VT_BINARY_DIR) + "/resources/payload_sources.txt");
    std::string name, type, source;
    while (list >> name >> type >> source)
        sources[fs::path(source).filename().string()] = source;
    return sources;
}

// Every regular file of the program folder with its bytes.
inline std::map<std::string, std::string> ProgramFiles(const SampleInstallation& inst) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(inst.programDir))
        if (entry.is_regular_file())
            files[entry.path().filename().string()] = ReadBytes(entry.path());
    return files;
}

inline std::string UserRegistry(const SampleInstallation& inst) {
    return ReadBytes(inst.registryDir / "user.reg");
}

// Everything an upgrade leaves that another run must leave the same: schema and
// version record of each database, program files, registry.
struct InstallationState {
    std::map<std::string, std::vector<std::string>> schemas;
    std::map<std::string, std::string> records;
    std::map<std::string, std::string> programFiles;
    std::string userRegistry;
    bool operator==(const InstallationState&) const = default;
};

inline InstallationState StateOf(const SampleInstallation& inst) {
    InstallationState s;
    for (const auto& db : inst.Databases())
        s.schemas[db.filename().string()] = SchemaDump(db, inst.UserName());
    s.records = VersionRecords(inst);
    s.programFiles = ProgramFiles(inst);
    // vt.ini names the installation's own folders; the program never writes it.
    if (auto ini = s.programFiles.find("vt.ini"); ini != s.programFiles.end())
        for (auto at = ini->second.find(inst.root.string()); at != std::string::npos;
             at = ini->second.find(inst.root.string()))
            ini->second.replace(at, inst.root.string().size(), "<root>");
    s.userRegistry = UserRegistry(inst);
    return s;
}

inline void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The lines of a program's output.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

inline bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The working copies under root that a run upgrades local databases on; none
// may stay once the run has ended.
inline std::vector<fs::path> WorkingCopies(const fs::path& root) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.path().extension() == ".upgrade-copy")
            found.push_back(entry.path());
    return found;
}

// The label lines of a headless run's stdout ("[ 37%] Установка Service Pack 04_1").
inline std::vector<std::string> PackLines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
        if (Contains(line, "] Установка Service Pack"))
            lines.push_back(line);
    return lines;
}

} // namespace vt::test
