// f_DeleteFile and f_ResourceToFile on real folders: results, events, and what is
// left under the target name when a stream or the disk fails.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "startup/cp1251.h"
#include "startup/settings.h"
#include "support/scripted_views.h"
#include "support/scripted_wizard_view.h"
#include "wizard/install_sequence.h"
#include "wizard/payloads.h"
#include "wizard/program_files.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Level 9 with a 15-bit window gives one zlib stream. The buffer is sized with deflateBound, so a
// single Z_FINISH call must end the stream. EXPECT is used because ASSERT cannot be used in a
// function that returns a value.
Bytes Deflate(const Bytes& data) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out(deflateBound(&z, data.size()));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Half noise, half runs, so that the stream has real Huffman blocks.
Bytes Content(std::size_t size, unsigned seed) {
    Bytes b(size);
    // The multiplier spreads the seeds so neighbouring seeds give unrelated streams. The generator
    // advances on every byte, inside run blocks too, so a block's noise depends on its position.
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        // Blocks of 512 bytes alternate. Even blocks repeat their block number: bytes 0..511 are 0
        // and bytes 1024..1535 are 2. Odd blocks take the generator's top byte.
        b[i] =
            (i / 512) % 2 ? static_cast<std::uint8_t>(x >> 24) : static_cast<std::uint8_t>(i / 512);
    }
    return b;
}

Bytes ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The payloads of these tests: three good streams, of which KELBO7 inflates to an
// exact multiple of 1024 bytes, and streams damaged in each way a stream can be.
struct TestPayloads {
    // Members are built in declaration order, so the compressed copies are made from sources
    // already filled. kelbo is 4096 bytes, the exact multiple. main, at 200 KiB, is larger than
    // the 50 KiB file-size limit of the short-write test.
    Bytes bpl = Content(3000, 1), kelbo = Content(4 * 1024, 2), main = Content(200 * 1024, 3);
    Bytes bplZ = Deflate(bpl), kelboZ = Deflate(kelbo), mainZ = Deflate(main);
    Bytes badSum, truncated, trailing, notZlib;
    // Holds raw pointers into the vectors above, so it is only valid while this object lives and
    // the vectors are not resized.
    std::vector<vt::EmbeddedPayload> table;

    TestPayloads() {
        badSum = mainZ;
        badSum.back() ^= 0x01; // Adler-32 trailer
        // Dropping the last 7 bytes removes the 4-byte Adler-32 trailer and 3 bytes of the deflate
        // data before it.
        truncated.assign(mainZ.begin(), mainZ.end() - 7);
        trailing = mainZ;
        trailing.push_back(0);
        notZlib = mainZ;
        notZlib[0] = 0x12;
        // VT7D and INDY70, which the cases ask for, are left out of the table so that they stand
        // for payloads that are not carried.
        table = {{"BPL5", "BPL", bplZ.data(), bplZ.size()},
                 {"KELBO7", "EXE", kelboZ.data(), kelboZ.size()},
                 {"VT7H", "EXE", mainZ.data(), mainZ.size()},
                 {"BADSUM", "EXE", badSum.data(), badSum.size()},
                 {"TRUNC", "EXE", truncated.data(), truncated.size()},
                 {"TRAIL", "EXE", trailing.data(), trailing.size()},
                 {"NOTZLIB", "EXE", notZlib.data(), notZlib.size()}};
    }
};

// Clears attributes as the Linux backend does (owner write permission), and records.
class RecordingAttributes : public vt::FileAttributes {
  public:
    bool IsReadOnly(const std::string& path) override {
        return (fs::status(path).permissions() & fs::perms::owner_write) == fs::perms::none;
    }
    // The path is recorded before the attempt, so a failed clear is listed too. The error_code
    // overload turns a refused change into a Failed result rather than an exception.
    vt::FileResult Clear(const std::string& path) override {
        cleared.push_back(path);
        std::error_code ec;
        fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ec);
        return ec ? vt::FileResult::Failed(ec.message()) : vt::FileResult{};
    }
    std::vector<std::string> cleared;
};

// Takes the bytes but never puts a file under the target name: the file that
// vanishes after writing.
class LosingWriters : public vt::FileWriters {
    // Write drops the bytes and Commit does nothing, so nothing new appears under the target name:
    // an absent file stays absent and an old file stays as it was.
    struct Lost : vt::ReplacingFile {
        void Write(std::span<const std::uint8_t>) override {}
        void Commit() override {}
    };

  public:
    std::unique_ptr<vt::ReplacingFile> CreateReplacing(const std::string&) override {
        return std::make_unique<Lost>();
    }
};

class ProgramFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // There is one folder per test name, cleared first, so that a run killed earlier leaves
        // nothing a later test could see.
        root = fs::temp_directory_path() /
               (std::string("wizard_program_files_test.") +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "program");
        fs::create_directories(root / "info");
        // This copy is restored in TearDown, since the tests change the folders and the log file.
        saved = vt::vtSetting();
        vt::vtSetting().Dir.ProgramDir = (root / "program").string() + "/";
        vt::vtSetting().Dir.InfoDir = (root / "info").string() + "/";
        vt::vtSetting().File.LogFile = (root / "info" / "Register 2024.log").string();
        // The scopes are optional so they can be made here, after the settings change, and reset
        // in TearDown in the reverse order.
        backends.emplace(vt::PlatformWith<vt::FileAttributes>(&vt::Platform::files, &attributes));
        carried.emplace(payloads.table);
    }
    void TearDown() override {
        carried.reset();
        backends.reset();
        vt::vtSetting() = saved;
        fs::remove_all(root);
    }

    // Program("") is the folder itself with a trailing separator, because appending an empty path
    // adds one.
    fs::path Program(const std::string& name) const { return root / "program" / name; }

    std::vector<std::string> LogLines() const {
        std::ifstream in(root / "info" / "Register 2024.log", std::ios::binary);
        std::vector<std::string> lines;
        // getline splits at LF only, so each line keeps its CR, which IsEventLine expects. A
        // missing log gives no lines.
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // Names in the program folder: nothing but the expected files may be there,
    // in particular no temporary file.
    std::vector<std::string> ProgramFolder() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(root / "program"))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path root;
    vt::TvtSetting saved;
    vt::test::ScopedViews views; // the clock of the event lines
    TestPayloads payloads;
    // This is declared before backends, so it is destroyed after the scope that points at it.
    RecordingAttributes attributes;
    std::optional<vt::ScopedPlatform> backends;
    std::optional<vt::ScopedCarriedPayloads> carried;
};

// A coded event line of a code without a row: date, time, ": *", code, the title,
// and ": " with the detail when one is given.
::testing::AssertionResult IsEventLine(const std::string& line, int code,
                                       const std::string& detail = "") {
    char padded[16];
    // The code is written in three digits with leading zeros: 7 becomes 007, and 501 stays 501.
    std::snprintf(padded, sizeof padded, "%03d", code);
    const std::regex form(R"(\d\d\.\d\d\.\d{4}( \d\d:\d\d:\d\d)?: \*)" + std::string(padded) +
                          " vizevuz 7\\.06 o");
    std::smatch m;
    // The match must start at position 0, since regex_search alone would also accept it later in
    // the line. What follows must be exactly ": " and the detail after vt::Utf8ToCp1251, or
    // nothing, and then CR.
    if (std::regex_search(line, m, form) && m.position(0) == 0 &&
        line.substr(static_cast<std::size_t>(m.length(0))) ==
            (detail.empty() ? "" : ": " + vt::Utf8ToCp1251(detail)) + "\r")
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "'" << line << "' is not the line of event " << code
                                         << (detail.empty() ? "" : " with ") << detail;
}

enum class Before { Nothing, OldFile };
enum class After { Written, Absent, Untouched };

// In every case of these tests, event is 500 + 10 * result + eventBase. For example, result 0 with
// base 1 gives 501, result 2 with base 4 gives 524, and result 4 with base 5 gives 545.
struct WriteCase {
    const char* what;
    std::int32_t eventBase;
    const char* name;
    const char* type;
    bool overwrite;
    const char* fileName;
    Before before;
    bool losingWriter;
    int result;
    int event;
    After after;
    const char* reason = ""; // for results 1 and 2: why, also in the event's line
};

TEST_F(ProgramFiles, ResourceToFileResultsAndEvents) {
    const WriteCase cases[] = {
        {"replaces the old file", 1, "VT7H", "EXE", true, "vt700_h.exe", Before::OldFile, false, 0,
         501, After::Written},
        {"nothing under the name after writing", 4, "BPL5", "BPL", true, "vt5.bpl", Before::Nothing,
         true, 2, 524, After::Absent,
         "после записи файла нет под этим именем: No such file or directory"},
        {"writes an absent file without overwrite", 4, "BPL5", "BPL", false, "vt5.bpl",
         Before::Nothing, false, 0, 504, After::Written},
        {"the written file is not there afterwards: the old one stays", 3, "KELBO7", "EXE", true,
         "kelbo700.exe", Before::OldFile, true, 2, 523, After::Untouched,
         "после записи под этим именем файл размером 16 байт, записано 4096"},
        {"payload not carried", 2, "VT7D", "EXE", true, "vt700_d.exe", Before::Nothing, false, 3,
         532, After::Absent},
        {"not carried, file absent", 5, "INDY70", "BPL", false, "indy70.bpl", Before::Nothing,
         false, 3, 535, After::Absent},
        {"present and no overwrite", 5, "INDY70", "BPL", false, "indy70.bpl", Before::OldFile,
         false, 4, 545, After::Untouched},
    };
    const std::map<std::string, const Bytes*> sources = {
        {"VT7H", &payloads.main}, {"BPL5", &payloads.bpl}, {"KELBO7", &payloads.kelbo}};
    LosingWriters losing;
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path target = Program(c.fileName);
        // The folder is not cleared between cases, so order matters. vt5.bpl is absent for the
        // write without overwrite only because the losing case before it left nothing. indy70.bpl
        // gets its old file only after the case that expects it absent.
        if (c.before == Before::OldFile)
            WriteAll(target, "old program file");
        // With nullptr, the cases still expect the real bytes on disk. losing is declared outside
        // the loop, so it outlives each scope.
        const vt::ScopedPlatform writers(vt::PlatformWith<vt::FileWriters>(
            &vt::Platform::writers, c.losingWriter ? &losing : nullptr));
        const std::size_t linesBefore = LogLines().size();

        std::string reason;
        EXPECT_EQ(
            vt::f_ResourceToFile(c.eventBase, c.name, c.type, c.overwrite, c.fileName, &reason),
            c.result);

        EXPECT_EQ(reason, c.reason);
        const auto lines = LogLines();
        ASSERT_EQ(lines.size(), linesBefore + 1);
        // The detail is the file name, ": " and the reason, and it is used only when a reason is
        // expected.
        EXPECT_TRUE(IsEventLine(lines.back(), c.event,
                                *c.reason ? std::string(c.fileName) + ": " + c.reason : ""));
        switch (c.after) {
        case After::Written:
            // EXPECT_TRUE is used rather than EXPECT_EQ, so a mismatch does not print a whole 200
            // KiB vector.
            EXPECT_TRUE(ReadAll(target) == *sources.at(c.name));
            break;
        case After::Absent:
            EXPECT_FALSE(fs::exists(target));
            break;
        case After::Untouched:
            // These are the 16 bytes of the old file, the size the KELBO7 reason reports against
            // the 4096 written.
            EXPECT_EQ(ReadAll(target), (Bytes{'o', 'l', 'd', ' ', 'p', 'r', 'o', 'g', 'r', 'a', 'm',
                                              ' ', 'f', 'i', 'l', 'e'}));
            break;
        }
    }
    // The cases leave written files for vt700_h.exe and vt5.bpl, old ones for indy70.bpl and
    // kelbo700.exe, and no vt700_d.exe.
    EXPECT_EQ(ProgramFolder(),
              (std::vector<std::string>{"indy70.bpl", "kelbo700.exe", "vt5.bpl", "vt700_h.exe"}));
}

// A file that cannot be made writable: procfs refuses even root.
TEST_F(ProgramFiles, ResourceToFileLeavesAFileThatCannotBeMadeWritable) {
    // The procfs status file exists but refuses a change of permissions, so the clear fails. The
    // result is 1, the event is 514 (500 + 10 + 4), the file stays, and one clear is recorded.
    vt::vtSetting().Dir.ProgramDir = "/proc/self/";
    std::string reason;
    EXPECT_EQ(vt::f_ResourceToFile(4, "BPL5", "BPL", true, "status", &reason), 1);
    EXPECT_EQ(reason, "Operation not permitted");
    EXPECT_TRUE(IsEventLine(LogLines().back(), 514, "status: Operation not permitted"));
    EXPECT_TRUE(fs::exists("/proc/self/status"));
    EXPECT_EQ(attributes.cleared, std::vector<std::string>{"/proc/self/status"});
}

TEST_F(ProgramFiles, ReadOnlyFileIsClearedAndReplaced) {
    const fs::path target = Program("vt700_h.exe");
    WriteAll(target, "old");
    // With read bits only, IsReadOnly sees no owner write permission, which makes the call below
    // go through Clear.
    fs::permissions(target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    ASSERT_TRUE(attributes.IsReadOnly(target.string()));

    EXPECT_EQ(vt::f_ResourceToFile(1, "VT7H", "EXE", true, "vt700_h.exe"), 0);
    EXPECT_EQ(attributes.cleared, std::vector<std::string>{target.string()});
    EXPECT_TRUE(ReadAll(target) == payloads.main);
    EXPECT_FALSE(attributes.IsReadOnly(target.string()));
    EXPECT_TRUE(IsEventLine(LogLines().back(), 501));
}

TEST_F(ProgramFiles, InflatedSizeOfAnExactMultipleOf1024IsWrittenExactly) {
    // kelbo is 4096 bytes, a multiple of 1024; the written file must have exactly that size,
    // neither shorter nor padded.
    ASSERT_EQ(payloads.kelbo.size() % 1024, 0u);
    EXPECT_EQ(vt::f_ResourceToFile(3, "KELBO7", "EXE", true, "kelbo700.exe"), 0);
    EXPECT_EQ(fs::file_size(Program("kelbo700.exe")), payloads.kelbo.size());
    EXPECT_TRUE(ReadAll(Program("kelbo700.exe")) == payloads.kelbo);
}

// A damaged stream raises an error that names the file, logs nothing, and leaves the
// old file as it was (it is never removed before its new copy is complete) and no
// temporary file.
TEST_F(ProgramFiles, DamagedStreamsRaiseAndKeepTheOldFile) {
    const struct {
        const char* name;
        const char* message;
    } cases[] = {{"BADSUM", "damaged"},
                 {"TRUNC", "ends before its end marker"},
                 {"TRAIL", "goes on after its end"},
                 {"NOTZLIB", "damaged"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The old file is written again on each pass, because the folder is kept between cases.
        WriteAll(Program("vt700_h.exe"), "old");
        try {
            vt::f_ResourceToFile(1, c.name, "EXE", true, "vt700_h.exe");
            ADD_FAILURE() << "no error raised";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("vt700_h.exe"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        // Only the old name may be in the folder, which means no temporary file was left behind.
        EXPECT_EQ(ProgramFolder(), std::vector<std::string>{"vt700_h.exe"});
        EXPECT_EQ(ReadAll(Program("vt700_h.exe")), (Bytes{'o', 'l', 'd'}));
        // Nothing must be logged. LogLines is empty whether the log is absent or empty.
        EXPECT_TRUE(LogLines().empty());
    }
}

// The disk runs out (a file-size limit) in the middle of the write: an error naming
// the file and the system's reason, and the old file under its name. Run in a
// child process, which alone gets the limit.
TEST_F(ProgramFiles, ShortWriteRaisesWithTheReasonAndKeepsTheOldFile) {
    WriteAll(Program("vt700_h.exe"), "old program file");
    // The limit is set in the child only, so the parent and the rest of the suite keep writing
    // without it.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With SIGXFSZ ignored, a write past the limit fails with EFBIG, "File too large", instead
        // of killing the process.
        signal(SIGXFSZ, SIG_IGN);
        // 50 KiB is well under the 200 KiB that VT7H inflates to, so the write must stop midway.
        rlimit limit{50 * 1024, 50 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        // The code stays 3 when an exception other than runtime_error is caught.
        int code = 3;
        try {
            vt::f_ResourceToFile(1, "VT7H", "EXE", true, "vt700_h.exe");
            code = 1;
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            code = what.find("vt700_h.exe") != std::string::npos &&
                           what.find("File too large") != std::string::npos
                       ? 0
                       : 2;
        } catch (...) {
        }
        // _exit leaves at once, so the child never returns into gtest to run later tests or the
        // fixture's TearDown, which would remove the folder the parent still checks.
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no error, 2: the message lacks the file or reason";
    // The parent checks the folder only after the child has ended: the old file must be there,
    // whole, and nothing else.
    EXPECT_EQ(ProgramFolder(), std::vector<std::string>{"vt700_h.exe"});
    EXPECT_EQ(ReadAll(Program("vt700_h.exe")), (Bytes{'o', 'l', 'd', ' ', 'p', 'r', 'o', 'g', 'r',
                                                      'a', 'm', ' ', 'f', 'i', 'l', 'e'}));
}

// A file that UstanovkaFile could not write is named on the page and in a message
// with the reason, whichever way it failed.
TEST_F(ProgramFiles, UstanovkaFileNamesTheFileAndTheReasonOfEachFailure) {
    LosingWriters losing;
    // The page line differs with the kind of failure. The 2 in the second line matches the result
    // the first test expects from f_ResourceToFile for this same failure.
    const struct {
        const char* what;
        std::string folder;
        const char* fileName;
        vt::FileWriters* writers;
        std::string pageLine;
        std::string message;
    } cases[] = {
        {"cannot be made writable", "/proc/self/", "status", nullptr,
         "status занят: Operation not permitted",
         "Не переписан файл /proc/self/status\rOperation not permitted"},
        {"nothing under the name after writing", Program("").string(), "vt5.bpl", &losing,
         "vt5.bpl- не переписан. Сбой в системе - 2: после записи файла нет под этим именем: No "
         "such file or directory",
         "Не переписан файл " + Program("vt5.bpl").string() +
             "\rпосле записи файла нет под этим именем: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vt::vtSetting().Dir.ProgramDir = c.folder;
        const vt::ScopedPlatform writers(vt::PlatformWith(&vt::Platform::writers, c.writers));
        // The messages are cleared on each pass, so each case sees only its own message.
        views.dialogs.messages.clear();
        vt::test::ScriptedWizardView view;
        bool errorFlag = false;

        vt::UstanovkaFile(view, errorFlag, 4, "BPL5", "BPL", true, c.fileName);

        EXPECT_TRUE(errorFlag);
        // The page must hold exactly one line, the one for this failure.
        EXPECT_EQ(view.memo3, std::vector<std::string>{c.pageLine});
        EXPECT_EQ(views.dialogs.messages, std::vector<std::string>{c.message});
    }
}

// What a killed run left beside a program file goes; an old file that stepped
// aside for its replacement and never got it takes its name back instead, so that
// the program is not lost with it.
TEST_F(ProgramFiles, LeftoversGoAndAnOldFileWithoutItsReplacementGetsItsNameBack) {
    const struct {
        const char* what;
        bool target;
        std::string content;
    } cases[] = {
        {"the target is there", true, "new"},
        {"the target is missing", false, "old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The folder is rebuilt on each pass, so the second case starts without the first case's
        // file.
        fs::remove_all(Program(""));
        fs::create_directories(Program(""));
        if (c.target)
            WriteAll(Program("vt700_h.exe"), "new");
        // vt700_h.exe.old stands for an old file that stepped aside, and .vt700_h.exe.Ab12Cd
        // stands for a half-written temporary copy.
        WriteAll(Program("vt700_h.exe.old"), "old");
        WriteAll(Program(".vt700_h.exe.Ab12Cd"), "half");

        vt::RemoveLeftovers(Program("").string(), "vt700_h.exe");

        EXPECT_EQ(ProgramFolder(), std::vector<std::string>{"vt700_h.exe"});
        // With a target present, the .old file is removed and "new" stays. Without one, the .old
        // file takes the name back.
        EXPECT_EQ(ReadAll(Program("vt700_h.exe")), Bytes(c.content.begin(), c.content.end()));
    }
}

TEST_F(ProgramFiles, DeleteFileIsTrueWhenNoFileRemains) {
    WriteAll(Program("present.exe"), "x");
    WriteAll(Program("readonly.exe"), "x");
    fs::permissions(Program("readonly.exe"), fs::perms::owner_read);
    fs::create_directories(Program("folder.exe") / "inside");
    // A folder counts as no file: done is true with no reason, and the folder stays, as the final
    // listing shows.
    const struct {
        std::string path;
        bool expected;
        std::string reason;
    } cases[] = {{Program("present.exe").string(), true, ""},
                 {Program("readonly.exe").string(), true, ""},
                 {Program("absent.exe").string(), true, ""},
                 {Program("folder.exe").string(), true, ""}, // a folder is no file
                 {"/proc/self/status", false, "Operation not permitted"}};
    for (const auto& c : cases) {
        const vt::FileResult deleted = vt::f_DeleteFile(c.path);
        EXPECT_EQ(deleted.done, c.expected) << c.path;
        EXPECT_EQ(deleted.reason, c.reason) << c.path;
    }
    EXPECT_EQ(ProgramFolder(), std::vector<std::string>{"folder.exe"});
    // A clear is recorded for each existing regular file, writable or not, but not for the absent
    // file or the folder.
    EXPECT_EQ(attributes.cleared,
              (std::vector<std::string>{Program("present.exe").string(),
                                        Program("readonly.exe").string(), "/proc/self/status"}));
}

} // namespace
