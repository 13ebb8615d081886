/*
 * Checks what an upgrade run left behind in the databases, the program files and the registry, and
 * turns it into an exit status. CheckEndState runs each check that the scope enables and gathers
 * the results into one EndState: a list of databases that did not open and a list of finding
 * lines. CheckDatabases hands each open database to DatabaseFindings, which compares its version
 * record and its catalogue with the target. CheckProgramFiles compares the files on disk with
 * their embedded payloads by digest, and CheckRegistry reads the version values back.
 * ReportEndState shows the verdict on the page, in a message and in the log, and ExitCode maps it
 * to the exit status.
 */
#include "wizard/end_state.h"

#include <array>
#include <exception>
#include <fstream>
#include <variant>

#include "platform/file_primitives.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "servicepacks/schema_check.h"
#include "servicepacks/service_packs.h"
#include "startup/event_log.h"
#include "startup/installation.h"
#include "startup/settings.h"
#include "startup/startup_sequence.h"
#include "startup/digest.h"
#include "startup/views.h"
#include "wizard/install_sequence.h"
#include "wizard/payloads.h"
#include "wizard/program_files.h"
#include "wizard/start_page.h"
#include "wizard/zlib_inflater.h"

namespace vt {
namespace {

// Each 64 KiB block is inflated and added to the digest, so the digest covers the uncompressed
// bytes that the file phase writes. The loop ends when Read returns 0.
Digest PayloadDigest(const EmbeddedPayload& payload) {
    ZlibInflater inflater({payload.Data, payload.Size}, payload.Name);
    std::array<std::uint8_t, 64 * 1024> block{};
    Digest digest;
    while (const std::size_t n = inflater.Read(block))
        digest.Add(block.data(), n);
    return digest;
}

std::string VersionText(std::int32_t servicePack, std::int32_t build) {
    return "Service Pack " + std::to_string(servicePack) + ", сборка " + std::to_string(build);
}

void CheckDatabases(EndState& state, TDM1& dm) {
    for (const std::string& path : PackDatabases()) {
        // A database that fails to open with no refusal text counts as absent and is skipped. One
        // that fails with a refusal is recorded as unopened.
        if (!dm.OpenDataBase(path)) {
            // Not there: an optional module this installation does not have.
            if (!dm.OpenRefusal().empty())
                state.unopened.push_back({path, dm.OpenRefusal()});
            continue;
        }
        std::vector<std::string> findings;
        try {
            findings = DatabaseFindings(dm, path);
        } catch (const std::exception& e) {
            // Its catalogue could not be read to the end: nothing can be said of it.
            state.unopened.push_back({path, RefusalReason(e)});
        }
        // The database is closed whether the findings were read or threw, because the catch block
        // falls through to here.
        dm.CloseDataBase();
        // A database whose catalogue threw still has empty findings, so its only trace is the
        // unopened entry.
        if (findings.empty())
            continue;
        LogEvent(kEventDatabaseDiffers, path + ": различий: " + std::to_string(findings.size()));
        state.findings.insert(state.findings.end(), findings.begin(), findings.end());
    }
}

// Every file the file phase writes from a payload equals that payload; a file it
// only writes when missing is there; an old file it deletes is gone.
void CheckProgramFiles(EndState& state) {
    const std::string& dir = vtSetting().Dir.ProgramDir;
    for (const OldProgramFile& old : OldProgramFiles())
        if (FileExists(dir + old.fileName))
            state.findings.push_back("файл программы " + dir + old.fileName +
                                     ": ожидается удалён, есть");
    for (const InstallFile& file : InstallFiles()) {
        const EmbeddedPayload* payload = FindPayload(file.resource, file.type);
        if (!payload)
            continue;
        const std::string path = dir + file.fileName;
        if (!FileExists(path)) {
            state.findings.push_back("файл программы " + path + ": ожидается новый, его нет");
            continue;
        }
        // A file that is only written when missing is not compared: being present is enough.
        if (!file.overwrite)
            continue;
        try {
            // A read or inflate error becomes a finding with the exception text, and the remaining
            // files are still checked.
            if (!(DigestOfFile(path) == PayloadDigest(*payload)))
                state.findings.push_back("файл программы " + path +
                                         ": ожидается новый, в папке другой");
        } catch (const std::exception& e) {
            state.findings.push_back("файл программы " + path + ": " + e.what());
        }
    }
}

void CheckRegistry(EndState& state) {
    const ProgramVersion& own = wizardValues().Version;
    const std::pair<const char*, std::int32_t> expected[] = {{"ServicePack", own.ServicePack},
                                                             {"Build", own.Build}};
    for (const auto& [name, value] : expected) {
        const std::string where =
            std::string("реестр HKEY_CURRENT_USER\\") + kUserVersionKey + name;
        try {
            if (!platform().registry)
                throw std::runtime_error("реестр недоступен");
            const auto read =
                platform().registry->ReadValue(RegistryRoot::CurrentUser, kUserVersionKey, name);
            // A value that is missing and a value that is not a DWORD both produce the "no value"
            // finding.
            const auto* dword = read ? std::get_if<std::uint32_t>(&*read) : nullptr;
            if (!dword)
                state.findings.push_back(where + ": ожидается " + std::to_string(value) +
                                         ", значения нет");
            else if (static_cast<std::int32_t>(*dword) != value)
                state.findings.push_back(where + ": ожидается " + std::to_string(value) +
                                         ", в реестре " + std::to_string(*dword));
        } catch (const std::exception& e) {
            // The absence of the registry interface is thrown so that it is reported in the same
            // form as a read failure.
            state.findings.push_back(where + ": не читается: " + e.what());
        }
    }
}

} // namespace

int EndState::ExitCode() const {
    // A database that did not open outranks any difference. One unopened database plus three
    // findings gives kExitFailed, not kExitDiffers.
    if (!unopened.empty())
        return kExitFailed;
    return findings.empty() ? kExitDone : kExitDiffers;
}

std::vector<std::string> DatabaseFindings(TDM1& dm, const std::string& path) {
    std::vector<std::string> findings;
    const VersionTarget target = TargetRecordOf(path);
    const std::int32_t servicePack = dm.control_Version();
    std::int32_t recorded = 0, build = 0;
    // A file of another family (Razivade and Price without the extended modules;
    // among the files that decide the level it stops the run before any change):
    // the packs pass it over, and so does the check.
    if (servicePack < 0 && dm.OfAnotherFamily())
        return findings;
    // With no record, or an unreadable current record, only this one finding is given and the
    // catalogue is not compared.
    if (servicePack < 0 || !dm.CurrentRecord(recorded, build)) {
        findings.push_back(path + ": запись версии 7.00 (vt_Setting): ожидается " +
                           VersionText(target.servicePack, target.build) +
                           ", в базе её нет или она не читается");
        return findings;
    }
    // The service pack must match exactly, but the build may be newer. With a target of SP 5 build
    // 120, SP 5 build 130 passes, while SP 5 build 110 and SP 6 build 100 are findings.
    if (servicePack != target.servicePack || build < target.build)
        findings.push_back(path + ": запись версии 7.00 (vt_Setting): ожидается " +
                           VersionText(target.servicePack, target.build) + ", в базе " +
                           VersionText(servicePack, build));
    // Each catalogue difference from the packs' definition becomes a finding line of its own.
    for (const SchemaDifference& d : CompareWithTarget(dm, path))
        findings.push_back(DifferenceLine(d));
    return findings;
}

EndState CheckEndState(const EndStateScope& scope) {
    EndState state;
    if (scope.databases)
        WithModule([&state](TDM1& dm) { CheckDatabases(state, dm); });
    if (scope.programFiles)
        CheckProgramFiles(state);
    if (scope.registry)
        CheckRegistry(state);
    return state;
}

// Both lists are appended without removing duplicates. The caller sets databases off when it adds
// the state checked on the copies, so nothing is counted twice.
void EndState::Add(const EndState& other) {
    unopened.insert(unopened.end(), other.unopened.begin(), other.unopened.end());
    findings.insert(findings.end(), other.findings.begin(), other.findings.end());
}

int ReportEndState(WizardView& view, const EndState& state) {
    const bool serviceMode = vtSetting().Profile.ServiceMode;
    if (state.Complete()) {
        // In service mode a success gives only a message box and writes no page lines.
        if (serviceMode) {
            dialogs().ShowMessage("Всё ОК");
            return kExitDone;
        }
        const ProgramVersion& own = wizardValues().Version;
        view.ZapisMemo3("");
        view.ZapisMemo3("Обновление версии 7.00 успешно завершено");
        view.ZapisMemo3("");
        view.ZapisMemo3("Установлена следующая конфигурация: ServicePack: " +
                        std::to_string(own.ServicePack) + ", Build: " + std::to_string(own.Build));
        return kExitDone;
    }
    // Databases that did not open are reported through their own message and are logged one event
    // each, before the findings.
    ReportUnopenedDatabases(state.unopened);
    for (const UnopenedDatabase& db : state.unopened)
        LogEvent(kEventNotComplete, db.database + ": " + db.reason);
    for (const std::string& line : state.findings)
        LogEvent(kEventNotComplete, line);
    std::string message = "Обновление версии 7.00 не завершено: базы данных, файлы программы или "
                          "реестр не такие, какими их оставляет это обновление:";
    view.ZapisMemo3("");
    view.ZapisMemo3("Не так, как оставляет это обновление:");
    for (const UnopenedDatabase& db : state.unopened)
        view.ZapisMemo3(db.database + ": не открывается: " + db.reason);
    for (const std::string& line : state.findings) {
        view.ZapisMemo3(line);
        // The findings are joined with "\r" into the dialog text, the same separator the other
        // messages use.
        message += "\r" + line;
    }
    // The message box appears only when there are findings. When only unopened databases are
    // listed, ReportUnopenedDatabases has already told the user.
    if (!state.findings.empty()) {
        message += "\rУстраните названное и запустите обновление ещё раз (или --verify).";
        dialogs().ShowMessage(message);
    }
    view.ZapisMemo3("");
    view.ZapisMemo3("Обновление версии 7.00 не завершено");
    // The status follows ExitCode, so an unopened database fails the run even when findings are
    // listed as well.
    return state.ExitCode();
}

} // namespace vt
