// A headless run interrupted while its relocated copy works: the launcher passes
// the interruption on, waits for the copy, ends with the copy's exit code, and
// leaves no process of the program behind. The copy is held at a known point of
// its start-up: vt.ini, which only the copy reads, is a FIFO that the test opens
// for writing, so the copy is running (and cannot finish) when the signal comes.
#include <sys/stat.h>

#include <future>
#include <set>

#include "e2e/e2e_support.h"

namespace vt::test {
namespace {

// vt.ini as a FIFO: the reader that opens it waits for its text.
class IniGate {
  public:
    explicit IniGate(const SampleInstallation& inst)
        : path_(inst.programDir / "vt.ini"), text_(ReadBytes(path_)) {
        fs::remove(path_);
        if (::mkfifo(path_.c_str(), 0644) != 0)
            throw std::runtime_error("mkfifo");
    }
    ~IniGate() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    IniGate(const IniGate&) = delete;
    IniGate& operator=(const IniGate&) = delete;

    // Waits until a reader has opened the FIFO (false when the bound passed first),
    // then puts the regular file back for every later reading: the reader holds
    // the FIFO open and waits on it.
    bool AwaitReader(std::chrono::seconds bound) {
        auto opened = std::async(std::launch::async,
                                 [this] { return ::open(path_.c_str(), O_WRONLY | O_CLOEXEC); });
        if (opened.wait_for(bound) != std::future_status::ready) {
            // Releases the blocked open with a reader of our own.
            const int self = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            const int fd = opened.get();
            ::close(fd);
            ::close(self);
            return false;
        }
        fd_ = opened.get();
        const fs::path regular = path_.string() + ".tmp";
        WriteText(regular, text_);
        fs::rename(regular, path_);
        return fd_ >= 0;
    }

    // Lets the reader go on: the text, then the end of the file. A reader that has
    // ended meanwhile makes the write fail, which is fine.
    void Release() {
        if (fd_ < 0)
            return;
        [[maybe_unused]] const ssize_t n = ::write(fd_, text_.data(), text_.size());
        ::close(fd_);
        fd_ = -1;
    }

  private:
    fs::path path_;
    std::string text_;
    int fd_ = -1;
};

TEST(E2eInterruption, TheLauncherPassesTheInterruptionOnWaitsAndEndsWithTheCopysCode) {
    // A write to the gate after the copy has ended must not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    struct Case {
        const char* name;
        int signal;
        bool wholeGroup; // Ctrl-C in a terminal reaches every process of the group
        std::set<int> codes;
    };
    // The copy ends by the signal (128 + it) or by the run's own reaction to it
    // (130, 143 for SIGTERM): the launcher passes its code through.
    const Case cases[] = {
        {"sigterm-to-the-launcher", SIGTERM, false, {143}},
        {"sigint-to-the-group", SIGINT, true, {130}},
        {"sighup-to-the-launcher", SIGHUP, false, {129, 130}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleFolder folder(std::string("e2e-interruption-") + c.name);
        const auto inst = BuildSampleInstallation(folder.path() / "suite", SampleOptions{});
        IniGate gate(inst);
        ProgramProcess program({VT_PROGRAM_PATH, "--unattended", "--accept-license"},
                               ProgramEnv(inst));
        const pid_t launcher = program.Pid();
        ASSERT_TRUE(gate.AwaitReader(std::chrono::seconds(120))) << program.out << program.err;

        const std::vector<pid_t> copies =
            Matching([launcher](const ProcStat& p) { return p.parent == launcher; });
        ASSERT_EQ(copies.size(), 1u) << "the relocated copy, started by the launcher";
        const pid_t copy = copies.front();
        EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(copy) + "/exe"),
                  inst.infoDir.parent_path() / "upgrade_7_06_h");

        ::kill(c.wholeGroup ? -launcher : launcher, c.signal);
        // Whatever the copy does with the interruption, it is no longer held.
        gate.Release();
        const std::optional<int> status = program.WaitForItself(std::chrono::seconds(300));
        ASSERT_TRUE(status.has_value()) << "the launcher did not end";

        // The launcher ended only after its copy: nothing of the program is left.
        EXPECT_FALSE(fs::exists("/proc/" + std::to_string(copy)))
            << "the copy runs on as an orphan";
        EXPECT_EQ(Matching([launcher](const ProcStat& p) { return p.group == launcher; }),
                  std::vector<pid_t>{})
            << "processes of the program's group left";
        EXPECT_TRUE(c.codes.count(*status)) << *status << "\n" << program.out << program.err;
        EXPECT_FALSE(Contains(program.out, "успешно завершено")) << program.out;
        program.Kill();
    }
}

} // namespace
} // namespace vt::test
