#pragma once
// The program's start-up: environment check, splash window (or the move into the
// suite's version folder), program guard, database paths and the main window,
// with the failure guard around the last three steps.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vt {

// The splash window as the start-up sequence drives it. The Qt window and the
// console view of headless runs implement it.
class SplashView {
  public:
    virtual ~SplashView() = default;
    // Shows the window, paints it at once and sets the bar's maximum.
    virtual void Show(int maximum) = 0;
    // Advances the bar by its step (10), never past the maximum.
    virtual void Step() = 0;
    // Sets the step text (Label3) and repaints it at once.
    virtual void Caption(const std::string& text) = 0;
    // Hides and destroys the window.
    virtual void Close() = 0;
};

// Exit codes of the program.
enum ExitCode : int {
    kExitDone = 0,
    kExitFailed = 1,      // the install did not complete
    kExitUsage = 2,       // unknown option, licence not accepted
    kExitRefused = 3,     // start-up refused
    kExitNotPossible = 4, // own version unreadable, or a downgrade
    kExitInUse = 5,       // the databases are in use elsewhere; nothing changed
    kExitDiffers = 6,     // the databases differ from what their service pack defines
};

// What the start-up sequence needs from the program's entry and its UI layer.
struct StartupHooks {
    bool headless = false;              // no screen check, console splash
    std::vector<std::string> arguments; // the command line, for a relocated copy
    bool serviceMode = false;           // command-line flags for InstallProfile
    bool keepRegistry = false;
    bool noBackup = false;
    std::function<std::unique_ptr<SplashView>()> createSplash;
    std::function<void(const std::string&)> setApplicationTitle;
    std::function<void()> createMainWindow; // may throw: the failure guard catches it
    std::function<int()> runMessageLoop;    // runs until the main window closes
    std::function<void()> terminate;        // asks the application to terminate
};

inline constexpr int kSplashMaximum = 30;
inline constexpr int kFailurePauseMs = 2000;

// Runs the whole sequence and returns the program's exit code. In a headless run
// that moved itself into the version folder, this is the exit code of the copy.
int RunStartupSequence(const StartupHooks& hooks);

// True when the screen is at least 1024 x 600 pixels.
bool f_ControlScreen();
// The environment check: screen (unless skipped), formats, year, installation
// and folders. Shows its own message when it returns false.
bool f_ControlSystem(const std::string& letter, bool checkScreen = true);

// The splash operations. They act on the sequence that RunStartupSequence runs.
bool ZastavkaShow(int maximum);
void ZastavkaStep();
void ZastavkaCaption(const std::string& text);
void ZastavkaClose();

// Upper case of the letters that the Windows Cyrillic code page holds (ASCII and
// Cyrillic), as the folder comparison of the relocation needs; other text stays.
std::string AnsiUpperCase(const std::string& utf8);

// True when a program file in this folder (ending with '/') already runs from
// the suite's version folder and needs no move: by the registry's text, or by
// the names the system gives both folders (symbolic links, mapped drives and
// short names resolved).
bool RunsFromVersionFolder(const std::string& folder);
// True when the version folder's copy of this program is the running image
// itself: it is never removed to make room for a copy of itself.
bool IsRunningImage(const std::string& self);

} // namespace vt
