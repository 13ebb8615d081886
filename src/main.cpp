// upgrade_7_06_h: brings the suite's databases and program files up to this release.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/registry.h"
#include "startup/console_views.h"
#include "startup/interruption.h"
#include "startup/settings.h"
#include "startup/startup_sequence.h"
#include "startup/views.h"
#include "wizard/headless_wizard.h"
#include "wizard/install_sequence.h"
#include "wizard/rollback.h"
#include "wizard/upgrade_reports.h"
#include "wizard/windowed_run.h"
#include "wizard/wizard_pages.h"

namespace {

constexpr const char* kVersionText = "upgrade_7_06_h 7.0.6.5";

constexpr const char* kUsage =
    "Usage: upgrade_7_06_h [options]\n"
    "\n"
    "Without options: the splash window and the upgrade wizard.\n"
    "\n"
    "  --unattended       run the start-up and the install headless (needs --accept-license)\n"
    "  --accept-license   accept the licence agreement (for --unattended)\n"
    "  --status           start-up checks, then the start page and the service packs due;\n"
    "                     changes nothing\n"
    "  --plan             start-up checks, then every statement the upgrade would send to\n"
    "                     each database, the program files and registry values it would\n"
    "                     write; changes nothing\n"
    "  --verify           each database against what the service packs define up to its\n"
    "                     own service pack; changes nothing\n"
    "  --rollback         put the installation back as it was before the newest upgrade\n"
    "                     it keeps (databases, program files, registry); says what it\n"
    "                     will do and acts only with --yes\n"
    "  --json             with --status, --plan, --verify or --rollback: the report as\n"
    "                     one JSON document on stdout\n"
    "  --service-mode     service mode (diagnostic messages, program files are kept)\n"
    "  --keep-registry    do not record the new service pack and build in the registry\n"
    "  --no-backup        no backup of the databases before the upgrade (keep your own)\n"
    "  --yes              answer Yes to the questions of a headless run (default: No)\n"
    "  --help             this text\n"
    "  --version          the program's version\n"
    "\n"
    "Exit codes: 0 done and checked, 1 install not completed (or a database does not\n"
    "open, cannot be reached or cannot be found), 2 usage (unknown option, two modes,\n"
    "licence not accepted), 3 start-up refused, 4 installing not possible (version\n"
    "unreadable, a downgrade, or databases of a newer release),\n"
    "5 the databases are in use elsewhere (other attachments, another upgrade, or\n"
    "another program of this computer); nothing changed, 6 what the run left differs\n"
    "from this release (--verify, or an upgrade whose final check found a difference;\n"
    "a rerun says 6 again until it is mended), 130 interrupted (Ctrl-C, a closed\n"
    "terminal or console), 143 ended by SIGTERM: the databases are given back, a rerun\n"
    "goes on.\n";

struct Options {
    bool unattended = false;
    bool acceptLicense = false;
    bool status = false;
    bool plan = false;
    bool verify = false;
    bool rollback = false;
    bool json = false;
    bool serviceMode = false;
    bool keepRegistry = false;
    bool noBackup = false;
    bool yes = false;
    bool help = false;
    bool version = false;
    std::vector<std::string> arguments; // as given, for a relocated copy
    std::string unknown;                // the first option not understood
};

Options ParseCommandLine(int argc, char** argv) {
    struct Flag {
        const char* name;
        bool Options::*field;
    };
    static constexpr Flag kFlags[] = {
        {"--unattended", &Options::unattended},
        {"--accept-license", &Options::acceptLicense},
        {"--status", &Options::status},
        {"--plan", &Options::plan},
        {"--verify", &Options::verify},
        {"--rollback", &Options::rollback},
        {"--json", &Options::json},
        {"--service-mode", &Options::serviceMode},
        {"--keep-registry", &Options::keepRegistry},
        {"--no-backup", &Options::noBackup},
        {"--yes", &Options::yes},
        {"--help", &Options::help},
        {"--version", &Options::version},
    };
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        options.arguments.push_back(arg);
        bool known = false;
        for (const auto& flag : kFlags) {
            if (arg == flag.name) {
                options.*flag.field = true;
                known = true;
            }
        }
        if (!known && options.unknown.empty())
            options.unknown = arg;
    }
    return options;
}

vt::StartupHooks CommonHooks(const Options& options) {
    vt::StartupHooks hooks;
    hooks.arguments = options.arguments;
    hooks.serviceMode = options.serviceMode;
    hooks.keepRegistry = options.keepRegistry;
    hooks.noBackup = options.noBackup;
    return hooks;
}

// Where the page lines go: nowhere when the report is one JSON document.
class NullBuffer : public std::streambuf {
  protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
};

int RunHeadless(const Options& options) {
    NullBuffer nothing;
    std::ostream silent(&nothing);
    std::ostream& out = options.json ? silent : std::cout;
    vt::ConsoleDialogs dialogs(options.yes, std::cerr);
    vt::ConsoleEnvironment environment;
    const vt::ScopedDialogs dialogsSet(&dialogs);
    const vt::ScopedEnvironment environmentSet(&environment);

    vt::StartupHooks hooks = CommonHooks(options);
    hooks.headless = true;
    hooks.createSplash = [&out] { return std::make_unique<vt::ConsoleSplash>(out); };
    // The wizard's pages on stdout: the start page is built where the window
    // would be created, inside the start-up's failure guard.
    vt::HeadlessWizard wizard(out, std::cerr,
                              {.statusOnly = options.status,
                               .acceptLicence = options.acceptLicense,
                               .plan = options.plan,
                               .verify = options.verify,
                               .rollback = options.rollback,
                               .json = options.json});
    hooks.createMainWindow = [&wizard] { wizard.Create(); };
    hooks.runMessageLoop = [&wizard] { return wizard.Run(); };
    int code = vt::RunStartupSequence(hooks);
    if (options.json && vt::LastReport().made)
        std::cout << vt::ReportJson(vt::LastReport()) << '\n' << std::flush;
    if (options.json && vt::LastRollback().made)
        std::cout << vt::RollbackJson(vt::LastRollback()) << '\n' << std::flush;
    return code;
}

} // namespace

int main(int argc, char** argv) {
    const Options options = ParseCommandLine(argc, argv);
    // Every headless line, the usage and the refusals go to the console that
    // started the program, or to the files and pipes it was given.
    vt::PrepareConsoleOutput();
    vt::PrepareProcess();
    // From here on Ctrl-C, a kill or a closed console reach the run as its own
    // interruptions, on a thread of their own.
    vt::WatchInterruptions(vt::NoteInterruption);
    if (!options.unknown.empty()) {
        std::cerr << "upgrade_7_06_h: unknown option " << options.unknown << "\n\n"
                  << kUsage << vt::SystemRegistryDescription() << '\n';
        return vt::kExitUsage;
    }
    if (options.help) {
        std::cout << kUsage << vt::SystemRegistryDescription() << '\n';
        return vt::kExitDone;
    }
    if (options.version) {
        std::cout << kVersionText << '\n';
        return vt::kExitDone;
    }
    // One mode per run: a second one would be dropped without a word.
    if (options.unattended + options.status + options.plan + options.verify + options.rollback >
        1) {
        std::cerr << "upgrade_7_06_h: --unattended, --status, --plan, --verify and --rollback "
                     "are modes: give one of them\n";
        return vt::kExitUsage;
    }
    if (options.json && !options.status && !options.plan && !options.verify && !options.rollback) {
        std::cerr << "upgrade_7_06_h: --json goes with --status, --plan, --verify or --rollback\n";
        return vt::kExitUsage;
    }
    if (options.unattended && !options.acceptLicense) {
        std::cerr << "upgrade_7_06_h: --unattended needs --accept-license: the licence "
                     "agreement must be accepted before anything is installed\n";
        return vt::kExitUsage;
    }

    std::unique_ptr<vt::Registry> registry;
    try {
        registry = vt::MakeSystemRegistry();
    } catch (const std::exception& e) {
        std::cerr << "upgrade_7_06_h: " << e.what() << '\n';
        return vt::kExitRefused;
    }
    vt::Platform system = vt::SystemPlatform();
    system.registry = registry.get();
    const vt::ScopedPlatform backends(system);
    // The third press of Button1, in the window and in the headless run.
    const vt::ScopedInstallSequence installSequence(vt::InstallSequence);

    const bool headless =
        options.unattended || options.status || options.plan || options.verify || options.rollback;
    try {
        return headless ? RunHeadless(options) : vt::RunWindowed(argc, argv, CommonHooks(options));
    } catch (const std::exception& e) {
        // Start-up checks report their own refusals; anything else ends up here.
        std::cerr << "upgrade_7_06_h: " << e.what() << '\n';
        return vt::kExitRefused;
    }
}
