// The install sequence in the program's own process, on sample installations with
// real databases: the wizard window's third press, and payload streams damaged in
// transit, which only a payload table of the test's own can show.
#include <gtest/gtest.h>
#include <zlib.h>

#include <QProgressBar>
#include <QTest>

#include <functional>
#include <optional>
#include <set>

#include "fixtures/sample_installation.h"
#include "migration/dm_service_pack.h"
#include "servicepacks/pack_test_support.h"
#include "startup/event_log.h"
#include "support/qt_app.h"
#include "support/scripted_wizard_view.h"
#include "support/wizard_fixture.h"
#include "wizard/end_state.h"
#include "wizard/install_sequence.h"
#include "wizard/payloads.h"
#include "wizard/start_page.h"
#include "wizard/ui/form_upgrade1.h"

namespace vt::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> Deflate(const std::string& bytes) {
    uLongf size = compressBound(bytes.size());
    std::vector<std::uint8_t> out(size);
    EXPECT_EQ(
        compress2(out.data(), &size, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size(), 9),
        Z_OK);
    out.resize(size);
    return out;
}

// The three carried payloads as streams of the test's own; one of them can be
// damaged in its deflate data, past the header, as a bad copy would be.
struct TestPayloads {
    explicit TestPayloads(const std::string& damaged = "") {
        for (const char* name : {"BPL5", "KELBO7", "VT7H"}) {
            std::string content(70000, '\0');
            for (std::size_t i = 0; i < content.size(); ++i)
                content[i] = static_cast<char>((i * 131 + name[0]) % 251);
            contents[name] = content;
            streams[name] = Deflate(content);
            if (name == damaged) {
                auto& s = streams[name];
                for (std::size_t i = s.size() / 2; i < s.size() / 2 + 16; ++i)
                    s[i] ^= 0x5A;
            }
        }
        table = {{"BPL5", "BPL", streams["BPL5"].data(), streams["BPL5"].size()},
                 {"KELBO7", "EXE", streams["KELBO7"].data(), streams["KELBO7"].size()},
                 {"VT7H", "EXE", streams["VT7H"].data(), streams["VT7H"].size()}};
        carried.emplace(table);
    }
    std::map<std::string, std::string> contents;
    std::map<std::string, std::vector<std::uint8_t>> streams;
    std::vector<EmbeddedPayload> table;
    std::optional<ScopedCarriedPayloads> carried; // the table, while it lives
};

// A sample installation at service pack 6 used in this process as the program
// would use it after start-up: settings, registry (in memory), its own version.
class InstallSequenceRun : public WizardFixture {
  protected:
    void SetUp() override {
        WizardFixture::SetUp();
        SampleOptions options;
        options.servicePack = 6;
        inst = BuildSampleInstallation(sample.path() / "suite", options);
        UseInstallation(inst);
        vtSetting().File.LogFile = vtSetting().Dir.InfoDir + "Register 2024.log";
        ServerOrdersPath().clear(); // the sequence reads it itself
        wizardValues() = WizardValues{};
        wizardValues().Version = ProgramVersion{7, 0, 6, 5};
        SetInstallDeclined(false);
    }
    std::optional<std::uint32_t> Registered(const std::string& name) {
        auto v = registry.ReadValue(RegistryRoot::CurrentUser, kUserVersionKey, name);
        if (!v)
            return std::nullopt;
        return std::get<std::uint32_t>(*v);
    }
    std::string ProgramFile(const std::string& name) {
        std::ifstream in(inst.programDir / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::set<std::string> ProgramFolder() {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(inst.programDir))
            names.insert(e.path().filename().string());
        return names;
    }

    SampleFolder sample{"wiz-install-sequence"};
    SampleInstallation inst;
};

// A stream that does not inflate: the flag, the row's event with the reason, the
// file and the reason in a message and on the page, every later message, exit 1.
// The old file stays under its name (no partial one beside it), and so do those
// after it: no program file is ever missing.
struct DamageCase {
    const char* payload;
    const char* file;
    int event;
    std::vector<std::string> messages; // after the one naming the file
};

TEST_F(InstallSequenceRun, ADamagedPayloadStreamFailsTheFilePhaseAndLeavesNoTruncatedFile) {
    const DamageCase cases[] = {
        {"BPL5", "vt5.bpl", 61, {"Error 6_104", "Error 6_105", "Error 6_106", "Error 6_107"}},
        {"KELBO7", "kelbo700.exe", 62, {"Error 6_105", "Error 6_106", "Error 6_107"}},
        {"VT7H", "vt700_h.exe", 64, {"Error 6_107"}},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.payload);
        // Each case on a fresh copy of the old program files.
        for (const char* f : {"kelbo700.exe", "vt700_d.exe", "vt700_h.exe", "vt5.bpl"})
            std::ofstream(inst.programDir / f) << "old " << f;
        fs::remove(vtSetting().File.LogFile);
        views.dialogs.messages.clear();
        TestPayloads payloads(c.payload);
        ScriptedWizardView view;

        EXPECT_EQ(InstallSequence(view), 1);
        ASSERT_FALSE(views.dialogs.messages.empty());
        const std::string named = "Не переписан файл " + (inst.programDir / c.file).string() + "\r";
        EXPECT_EQ(views.dialogs.messages[0].rfind(named, 0), 0u) << views.dialogs.messages[0];
        EXPECT_NE(views.dialogs.messages[0].find("damaged"), std::string::npos)
            << "the reason: " << views.dialogs.messages[0];
        EXPECT_EQ(std::vector<std::string>(views.dialogs.messages.begin() + 1,
                                           views.dialogs.messages.end()),
                  c.messages);
        EXPECT_EQ(ProgramFolder(),
                  (std::set<std::string>{"vt.ini", "vt5.bpl", "kelbo700.exe", "vt700_h.exe"}))
            << "none missing, no truncated or temporary file";
        EXPECT_EQ(ProgramFile(c.file), std::string("old ") + c.file);
        EXPECT_NE(std::find(view.memo3.begin(), view.memo3.end(),
                            std::string(c.file) + " - не переписан: " +
                                views.dialogs.messages[0].substr(named.size())),
                  view.memo3.end());
        std::vector<int> events = LoggedEvents();
        EXPECT_NE(std::find(events.begin(), events.end(), c.event), events.end());
        EXPECT_EQ(std::vector<int>(events.end() - 2, events.end()), (std::vector<int>{5, 4}));
        EXPECT_EQ(view.memo3.back(), "Попробуйте еще раз установить обновления");
        EXPECT_FALSE(Registered("ServicePack"));
        EXPECT_EQ(view.label, "");
        EXPECT_EQ(view.bar.position, 0);
        EXPECT_FALSE(view.busy);
    }
}

// The event log cannot be written once the install has begun (a folder stands
// where its file goes): the failure is reported once, the install does all of its
// work and its status is the install's.
TEST_F(InstallSequenceRun, ALogThatCannotBeWrittenDoesNotDecideTheOutcome) {
    TestPayloads payloads;
    std::vector<std::string> reports;
    const ScopedLogFailureReporter logReporter(
        [&](const std::string& text) { reports.push_back(text); });
    struct Restore {
        ~Restore() { ResetLogFailureReport(); }
    } restore;
    fs::remove(vtSetting().File.LogFile);
    fs::create_directories(vtSetting().File.LogFile);
    ScriptedWizardView view;

    EXPECT_EQ(InstallSequence(view), 0);
    EXPECT_TRUE(ProgramFile("vt700_h.exe") == payloads.contents["VT7H"]);
    EXPECT_EQ(Registered("ServicePack"), 6u);
    ASSERT_FALSE(view.memo3.empty());
    EXPECT_EQ(view.memo3.back(), "Установлена следующая конфигурация: ServicePack: 6, Build: 5");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].rfind("Журнал событий не записывается: " + vtSetting().File.LogFile, 0),
              0u);
}

// A pack that would fail is not a plan with nothing to do: on an upgraded
// installation whose orders database loses its reads (a connection lost after the
// attach), the plan records no statement, yet the run must go the normal way, run
// the pack and report its failure, never pass the chain over and report success.
TEST_F(InstallSequenceRun, APackThatWouldFailIsNotAnEmptyPlan) {
    TestPayloads payloads;
    {
        ScriptedWizardView view;
        ASSERT_EQ(InstallSequence(view), 0);
    }
    Sql(inst, "Orders",
        "CREATE EXCEPTION reads_lost 'connection lost';\n"
        "SET TERM ^ ;\n"
        "CREATE TRIGGER lose_reads ON TRANSACTION START AS DECLARE n INT; BEGIN "
        "IF (RDB$GET_CONTEXT('SYSTEM', 'ISOLATION_LEVEL') = 'READ COMMITTED') THEN BEGIN "
        "n = COALESCE(CAST(RDB$GET_CONTEXT('USER_SESSION', 'reads') AS INT), 0) + 1; "
        "RDB$SET_CONTEXT('USER_SESSION', 'reads', n); "
        "IF (n > 4) THEN EXCEPTION reads_lost; END END^\n"
        "SET TERM ; ^\nCOMMIT;");
    const UpgradePlan plan = PlanUpgrade();
    ASSERT_TRUE(plan.catalogue.Empty());
    ASSERT_FALSE(plan.failedPack.empty());

    ScriptedWizardView view;
    views.dialogs.messages.clear();
    EXPECT_EQ(InstallSequence(view), 1);
    ASSERT_FALSE(views.dialogs.messages.empty());
    EXPECT_EQ(views.dialogs.messages[0].rfind("Установка невозможна", 0), 0u)
        << views.dialogs.messages[0];
    EXPECT_EQ(
        std::find(view.memo3.begin(), view.memo3.end(), "Обновление версии 7.00 успешно завершено"),
        view.memo3.end());
}

// The verdict is what the run leaves: after a complete upgrade, each way the end
// state can fall short of the release is one finding, with its exit code, and
// nothing else; undone, the state is complete again.
TEST_F(InstallSequenceRun, TheEndStateNamesEachShortfallWithItsExitCode) {
    TestPayloads payloads;
    {
        ScriptedWizardView view;
        ASSERT_EQ(InstallSequence(view), 0);
    }
    ASSERT_TRUE(CheckEndState({}).Complete());
    const fs::path program = inst.programDir;
    const fs::path price = inst.db.Price;
    struct Case {
        const char* name;
        std::function<void()> spoil, mend;
        int exitCode;
        std::string finding; // part of the one line expected
    };
    const Case cases[] = {
        {"program file changed", [&] { std::ofstream(program / "vt5.bpl", std::ios::app) << 'x'; },
         [&] { fs::resize_file(program / "vt5.bpl", fs::file_size(program / "vt5.bpl") - 1); }, 6,
         (program / "vt5.bpl").string() + ": ожидается новый, в папке другой"},
        {"program file missing", [&] { fs::rename(program / "vt700_h.exe", program / "kept"); },
         [&] { fs::rename(program / "kept", program / "vt700_h.exe"); }, 6,
         (program / "vt700_h.exe").string() + ": ожидается новый, его нет"},
        {"old program file back", [&] { std::ofstream(program / "vt700_d.exe") << "old"; },
         [&] { fs::remove(program / "vt700_d.exe"); }, 6, "vt700_d.exe: ожидается удалён, есть"},
        {"registry build", [&] { SetInstalled("Build", 4); }, [&] { SetInstalled("Build", 5); }, 6,
         "Build: ожидается 5, в реестре 4"},
        {"version record", [&] { Sql(inst, "Config", "UPDATE vt_Setting SET Build = 2;"); },
         [&] { Sql(inst, "Config", "UPDATE vt_Setting SET Build = 3;"); }, 6,
         "ожидается Service Pack 6, сборка 3, в базе Service Pack 6, сборка 2"},
        {"column of a pack without a build",
         [&] { Sql(inst, "Orders", "ALTER TABLE o_Info DROP Massa;"); },
         [&] { Sql(inst, "Orders", "ALTER TABLE o_Info ADD Massa INTEGER;"); }, 6,
         "столбец O_INFO.MASSA: ожидается INTEGER, в базе нет"},
        {"database out of reach",
         [&] {
             fs::rename(price, price.string() + ".kept");
             fs::create_directory(price);
         },
         [&] {
             fs::remove(price);
             fs::rename(price.string() + ".kept", price);
         },
         1, "это папка"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.spoil();
        const EndState state = CheckEndState({});
        EXPECT_EQ(state.ExitCode(), c.exitCode);
        std::vector<std::string> lines = state.findings;
        for (const UnopenedDatabase& db : state.unopened)
            lines.push_back(db.database + ": " + db.reason);
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_NE(lines[0].find(c.finding), std::string::npos) << lines[0];
        c.mend();
        EXPECT_TRUE(CheckEndState({}).Complete());
    }
    // Service mode leaves the program files and the registry as they are.
    SetInstalled("Build", 4);
    EXPECT_TRUE(CheckEndState({.programFiles = false, .registry = false}).Complete());
}

// The registry takes the new service pack but refuses the build (a key the account
// may not write): the old values are put back, the reason is shown and nothing says
// success; the install did not complete.
TEST_F(InstallSequenceRun, ARegistryThatRefusesTheBuildKeepsTheOldValuesAndFails) {
    TestPayloads payloads;
    SetInstalled("ServicePack", 5);
    SetInstalled("Build", 3);
    RefusingRegistry refusing(registry);
    refusing.refuse = [](const std::string& name) {
        return name == "Build" ? "Access is denied (5)" : "";
    };
    const ScopedRegistry refusingRegistry(&refusing);
    ScriptedWizardView view;

    EXPECT_EQ(InstallSequence(view), 1);
    EXPECT_EQ(Registered("ServicePack"), 5u);
    EXPECT_EQ(Registered("Build"), 3u);
    ASSERT_FALSE(views.dialogs.messages.empty());
    EXPECT_NE(views.dialogs.messages.back().find("Build: Access is denied (5)"), std::string::npos)
        << views.dialogs.messages.back();
    for (const std::string& line : view.memo3)
        EXPECT_EQ(line.find("успешно"), std::string::npos) << line;
    EXPECT_TRUE(ProgramFile("vt700_h.exe") == payloads.contents["VT7H"]) << "the files are new";
}

// The wizard window runs the real sequence on its third press: label and bar move,
// Memo3 receives the lines, Button1 stays hidden; a screenshot of the page after a
// success and after a failure.
class InstallWindow : public InstallSequenceRun {
  protected:
    void SetUp() override {
        TestApp();
        InstallSequenceRun::SetUp();
        sequence_.emplace(InstallSequence);
    }
    static void Screenshot(QWidget& form, const char* name) {
        const fs::path dir = fs::path(VT_BINARY_DIR) / "screenshots";
        fs::create_directories(dir);
        ASSERT_TRUE(form.grab().save(QString::fromStdString((dir / name).string())));
    }
    static std::vector<std::string> Lines(const QPlainTextEdit* memo) {
        std::vector<std::string> lines;
        for (const QString& line : memo->toPlainText().split('\n'))
            lines.push_back(line.toStdString());
        return lines;
    }
    // Presses Button1 three times, noting the labels seen while the bar moved and
    // the bar's highest value.
    void Install(TFormUpgrade1& form) {
        QObject::connect(form.ProgressBarControl, &QProgressBar::valueChanged, &form,
                         [this, &form](int value) {
                             highest = std::max(highest, value);
                             labels.insert(form.Label2->text().toStdString());
                         });
        form.Button1Click();
        form.CheckBox1->setChecked(true);
        form.Button1Click();
        form.Button1Click();
    }
    std::set<std::string> labels;
    int highest = 0;
    std::optional<ScopedInstallSequence> sequence_;
};

TEST_F(InstallWindow, ThirdPressInstallsAndShowsTheResult) {
    TestPayloads payloads;
    TFormUpgrade1 form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    Install(form);

    EXPECT_TRUE(labels.count(" Установка Service Pack 06_1")) << "the bar moved during the pack";
    EXPECT_TRUE(labels.count(" Установка kelbo700.exe"));
    EXPECT_EQ(highest, kInstallBarMaximum);
    EXPECT_TRUE(form.Button1->isHidden());
    EXPECT_EQ(form.Label2->text(), "");
    EXPECT_EQ(form.ProgressBarControl->value(), 0);
    const auto lines = Lines(form.Memo3);
    const std::vector<std::string> tail = {"Установка обновлений...",
                                           "vt5.bpl - переписан",
                                           "kelbo700.exe - переписан",
                                           "vt700_h.exe - переписан",
                                           "",
                                           "Обновление версии 7.00 успешно завершено",
                                           "",
                                           "Установлена следующая конфигурация: ServicePack: 6, "
                                           "Build: 5"};
    ASSERT_GE(lines.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - tail.size(), lines.end()), tail);
    EXPECT_EQ(ProgramFile("vt700_h.exe"), payloads.contents["VT7H"]);
    EXPECT_EQ(Registered("ServicePack"), 6u);
    EXPECT_EQ(Registered("Build"), 5u);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the cursor is back";
    Screenshot(form, "wiz_install_done.png");

    // The sequence runs once per program run: a further press does nothing.
    const QString memo = form.Memo3->toPlainText();
    form.Button1Click();
    EXPECT_TRUE(form.Button1->isHidden());
    EXPECT_EQ(form.Memo3->toPlainText(), memo);
}

TEST_F(InstallWindow, AFailedFilePhaseShowsItsLinesAndKeepsTheButtonHidden) {
    TestPayloads payloads("KELBO7");
    TFormUpgrade1 form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    Install(form);

    EXPECT_TRUE(form.Button1->isHidden());
    const auto lines = Lines(form.Memo3);
    const std::vector<std::string> tail = {"Обновление не установлено", "",
                                           "Перезагрузите компьютер",
                                           "Попробуйте еще раз установить обновления"};
    ASSERT_GE(lines.size(), tail.size() + 2);
    EXPECT_EQ(std::vector<std::string>(lines.end() - tail.size(), lines.end()), tail);
    EXPECT_EQ(lines[lines.size() - tail.size() - 2], "vt5.bpl - переписан");
    EXPECT_EQ(lines[lines.size() - tail.size() - 1].rfind("kelbo700.exe - не переписан: ", 0), 0u);
    ASSERT_EQ(views.dialogs.messages.size(), 4u);
    EXPECT_EQ(
        std::vector<std::string>(views.dialogs.messages.begin() + 1, views.dialogs.messages.end()),
        (std::vector<std::string>{"Error 6_105", "Error 6_106", "Error 6_107"}));
    EXPECT_FALSE(Registered("ServicePack"));
    Screenshot(form, "wiz_install_failed.png");
}

// A site's column of another type where a pack adds one: the packs pass it over and
// count right, but the page ends with the finding and "не завершено", never with
// the success line.
TEST_F(InstallWindow, AnEndStateThatDiffersShowsTheFindingAndNoSuccess) {
    TestPayloads payloads;
    Sql(inst, "Orders", "ALTER TABLE o_Info ADD Massa VARCHAR(10);");
    TFormUpgrade1 form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    Install(form);

    const auto lines = Lines(form.Memo3);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "Обновление версии 7.00 не завершено");
    EXPECT_NE(
        std::find(lines.begin(), lines.end(),
                  inst.db.Orders + ": столбец O_INFO.MASSA: ожидается INTEGER, в базе VARCHAR(10)"),
        lines.end());
    for (const std::string& line : lines)
        EXPECT_EQ(line.find("успешно"), std::string::npos) << line;
    Screenshot(form, "wiz_install_not_complete.png");
}

// An error that no step catches (here the page's output breaks down) ends the
// sequence with event 98 before any pack, and a message that says what failed;
// the common end still clears the label, the bar and the cursor.
class InstallSequenceError : public WizardFixture {};

// A page whose output breaks down halfway: nothing of the sequence expects that.
class BrokenPageView : public ScriptedWizardView {
  public:
    void ZapisMemo3(const std::string& text) override {
        ScriptedWizardView::ZapisMemo3(text);
        throw std::runtime_error("страница мастера недоступна");
    }
};

TEST_F(InstallSequenceError, AnUnexpectedErrorLogs98AndEndsTheSequence) {
    BrokenPageView view;

    EXPECT_EQ(InstallSequence(view), 1);
    EXPECT_EQ(LoggedEvents(), (std::vector<int>{3, 98}));
    ASSERT_EQ(views.dialogs.messages.size(), 1u);
    const std::string& message = views.dialogs.messages[0];
    EXPECT_EQ(message, "Обновление не установлено из-за непредвиденной ошибки:\r"
                       "страница мастера недоступна");
    EXPECT_EQ(view.memo3, std::vector<std::string>{"Установка обновлений..."});
    EXPECT_FALSE(view.button1Visible);
    EXPECT_EQ(view.label, "");
    EXPECT_EQ(view.bar.position, 0);
    EXPECT_EQ(view.bar.maximum, kInstallBarMaximum);
    EXPECT_FALSE(view.busy);
    EXPECT_EQ(views.env.processed, 1);
}

} // namespace
} // namespace vt::test
