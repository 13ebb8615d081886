#pragma once
// TFormUpgrade1: the wizard window, the program's main window. Three pages with
// hidden tabs (start page, licence, install page); the logic of each step lives
// in vt_core (start_page, wizard_pages), this class only shows it.
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QWidget>
#include <optional>

#include "migration/dm_service_pack.h"
#include "startup/event_log.h"

#include "wizard/start_page.h"
#include "wizard/wizard_pages.h"
#include "wizard/wizard_view.h"

namespace vt {

// ProgressBar1 as the toolkit and the install sequence see it: every change is
// painted at once, since the long steps run without a message loop.
class QtProgressBar : public ProgressBar {
  public:
    void Attach(QProgressBar* bar) { bar_ = bar; }
    int Position() const override;
    void SetPosition(int position) override;
    int Maximum() const override;
    void SetMaximum(int maximum) override;

  private:
    QProgressBar* bar_ = nullptr;
};

class TFormUpgrade1 : public QWidget, public WizardView {
    Q_OBJECT

  public:
    // Builds the window and runs FormCreate (which logs event 0 first and may
    // throw when the event log cannot be written).
    explicit TFormUpgrade1(VersionReader reader = GetProgramVersion, QWidget* parent = nullptr);
    ~TFormUpgrade1() override;

    StartPageResult StartResult() const { return startResult_; }
    WizardPage Page() const { return pages_.Page(); }

    // WizardView
    void ZapisLabel(const std::string& text) override;
    void ZapisMemo1(const std::string& text) override;
    void ZapisMemo3(const std::string& text) override;
    ProgressBar& ProgressBar1() override { return bar_; }
    void SetButton1Visible(bool visible) override;
    void SetButton3Visible(bool visible) override;
    void SetProgressBarVisible(bool visible) override;
    void SetLabel2Visible(bool visible) override;
    void SetCaption(const std::string& caption) override;
    void SetBusyCursor(bool busy) override;
    void CloseWindow() override;
    void ShowPage(WizardPage page) override;
    void SetHeading(const std::string& text) override;
    void SetButton1Caption(const std::string& caption) override;
    void SetButton1Enabled(bool enabled) override;
    void SetExitEnabled(bool enabled) override;
    void SetRollbackVisible(bool visible) override;

    // The window's parts, named as the suite's developers know them.
    QFrame* Panel1 = nullptr;
    QLabel* Heading = nullptr; // Panel1's caption
    QLabel* Image1 = nullptr;
    QFrame* Panel2 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* Button4 = nullptr; // "Откат": the installation as before the newest upgrade
    QStackedWidget* PageControl1 = nullptr;
    QWidget* TabSheet1 = nullptr;
    QWidget* TabSheet2 = nullptr;
    QWidget* TabSheet3 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QPlainTextEdit* Memo2 = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QPlainTextEdit* Memo3 = nullptr;
    QLabel* Label2 = nullptr;
    QProgressBar* ProgressBarControl = nullptr; // ProgressBar1's widget
    QTimer* Timer1 = nullptr;

  public slots:
    void FormActivate();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void CheckBox1Click(bool checked);
    void Timer1Timer();

  protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void BuildPanel1();
    void BuildPanel2();
    void BuildPages();
    QWidget* BuildStartSheet();
    QWidget* BuildLicenceSheet();
    QWidget* BuildInstallSheet();
    void FormCreate(const VersionReader& reader);
    void FormClose();

    QtProgressBar bar_;
    // While the window lives: the packs move its bar, and a log that cannot be
    // written is told on its pages. Set once the pages are built.
    std::optional<ScopedProgressSink> sink_;
    std::optional<ScopedLogFailureReporter> logFailures_;
    WizardPages pages_{*this};
    StartPageResult startResult_ = StartPageResult::InstallingNotPossible;
    bool activatedOnce_ = false;
    bool exitEnabled_ = true;     // off while the install sequence runs
    bool closeRequested_ = false; // CloseWindow while it runs: done at its end
};

// The product picture of Image1: a window frame, drawn rather than shipped.
QPixmap ProductPicture(const QSize& size);

// The licence agreement shown on the second page (UTF-8, from the resources).
QString LicenceText();

} // namespace vt
