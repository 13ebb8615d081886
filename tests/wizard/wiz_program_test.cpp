// The built program run headless, as an administrator runs it: the start page on
// stdout and the exit status.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sys/wait.h>

#include "support/temp_folder.h"

namespace vt::test {
namespace {

// Holds one run's result. status stays -1 when popen fails or the child did not exit normally (for
// example it was killed by a signal); out gathers everything the program wrote to stdout.
struct ProgramRun {
    int status = -1;
    std::string out;
};

// A minimal installation: the machine key with its folders, and the user key
// with the given installed service pack (none when negative).
class WizProgram : public ::testing::Test {
  protected:
    // The folder / "program" results are joined into the .reg text, so DirProgram and DirBase
    // point into this temporary folder. The .keep files make both folders exist before the program
    // looks for them.
    void SetUp() override {
        folder.Write("program/.keep", "");
        folder.Write("data/.keep", "");
        folder.Write("registry/machine.reg", "Windows Registry Editor Version 5.00\n\n"
                                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brel\\Велтара\\7.00]\n"
                                             "\"DirProgram\"=\"" +
                                                 folder / "program" +
                                                 "\"\n"
                                                 "\"DirBase\"=\"" +
                                                 folder / "data" +
                                                 "\"\n"
                                                 "\"typeInstall\"=\"h\"\n"
                                                 "\"EditionNumber\"=dword:0000000c\n");
    }
    // The %08x conversion writes the eight hex digits a dword value needs, so servicePack 6
    // becomes dword:00000006. The user key is written only when a test calls this.
    void Installed(int servicePack, int build) {
        char values[128];
        std::snprintf(values, sizeof values, "\"ServicePack\"=dword:%08x\n\"Build\"=dword:%08x\n",
                      servicePack, build);
        folder.Write("registry/user.reg",
                     std::string("Windows Registry Editor Version 5.00\n\n"
                                 "[HKEY_CURRENT_USER\\SOFTWARE\\Brel\\Velt700]\n") +
                         values);
    }
    // env -u DISPLAY drops the display so the program runs without a window. VT_REGISTRY_DIR
    // points it at the .reg files written above. stderr goes to /dev/null so out holds stdout
    // alone. arguments is appended unquoted, so "--unattended --accept-license" reaches the
    // program as two arguments.
    ProgramRun Program(const std::string& arguments) {
        const std::string command = "env -u DISPLAY VT_REGISTRY_DIR='" + folder / "registry" +
                                    "' '" VT_PROGRAM_PATH "' " + arguments + " 2>/dev/null";
        ProgramRun run;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe)
            return run;
        std::array<char, 4096> buffer;
        std::size_t n;
        // fread returns 0 at end of file or on error, which ends the loop once the child closes
        // its stdout.
        while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
            run.out.append(buffer.data(), n);
        // pclose waits for the child and returns its raw wait status. That status is decoded here
        // into an exit code.
        const int wait = ::pclose(pipe);
        run.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
        return run;
    }
    TempFolder folder;
};

// Installed 6.5 equals the build the program carries, 7.6.5, so the start page offers a reinstall
// and the run exits with 0.
TEST_F(WizProgram, StatusPrintsTheStartPage) {
    Installed(6, 5);
    const ProgramRun run = Program("--status");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("Текущая сборка: \t7.6.5\n"
                           "У Вас установлены последние обновления\n"
                           "Вы можете установить их еще раз\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\nНажмите кн. Далее для продолжения установки\n"), std::string::npos);
}

// Installed service pack 7 is newer than the carried 6. Both the status run and the unattended run
// must refuse with exit status 4. They show the carried build and never the "press Next" line.
TEST_F(WizProgram, DowngradeExitsWithFour) {
    Installed(7, 0);
    for (const char* arguments : {"--status", "--unattended --accept-license"}) {
        SCOPED_TRACE(arguments);
        const ProgramRun run = Program(arguments);
        EXPECT_EQ(run.status, 4);
        EXPECT_NE(run.out.find("Файл содержит следующую сборку: 7.6.5\n"), std::string::npos)
            << run.out;
        EXPECT_EQ(run.out.find("Нажмите кн. Далее"), std::string::npos);
    }
}

} // namespace
} // namespace vt::test
