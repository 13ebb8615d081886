// The splash window and the Qt message boxes under the offscreen platform; each
// window is also written as a PNG under the build folder for a look.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "migration/database_users.h"
#include "startup/ui/qt_views.h"
#include "startup/ui/zastavka7.h"
#include "support/qt_app.h"

namespace vt {
namespace {

// Creates the screenshots folder under VT_BINARY_DIR, along with any missing parents, before
// returning the file path inside it. mkpath also succeeds when the folder already exists, so
// repeated calls and later tests share the same folder.
QString ScreenshotPath(const QString& name) {
    QDir dir(QStringLiteral(VT_BINARY_DIR "/screenshots"));
    dir.mkpath(QStringLiteral("."));
    return dir.filePath(name);
}

// A message box is modal: the test answers it from the event loop it runs, as
// soon as it shows.
void AnswerWhenShown(const std::function<void(QMessageBox*)>& answer) {
    // Only a modal QMessageBox counts. If none is active yet, it polls again every 10 ms from
    // inside whatever event loop is running, until a box appears.
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        answer(box);
        return;
    }
    QTimer::singleShot(10, [answer] { AnswerWhenShown(answer); });
}

void WhenMessageBoxShows(const std::function<void(QMessageBox*)>& answer) {
    // The zero-delay timer fires only once an event loop runs. The box's own modal loop is that
    // loop, so this must be armed before the blocking dialog call, not after it.
    QTimer::singleShot(0, [answer] { AnswerWhenShown(answer); });
}

class SplashUiTest : public ::testing::Test {
  protected:
    // The environment variable only takes effect if set before a QApplication exists, because Qt
    // picks its platform plugin when the application is constructed. A value already set by the
    // caller wins.
    static void SetUpTestSuite() {
        if (!std::getenv("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        vt::test::TestApp();
    }
};

TEST_F(SplashUiTest, SplashWindowLooksAsDrawnAndFollowsTheSteps) {
    QtSplashView view;
    // The argument becomes the bar's maximum, checked below as 30.
    view.Show(30);
    TFormZastavka7* w = view.window();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(w->size(), QSize(384, 133));
    const QRect screen = w->screen()->geometry();
    EXPECT_EQ(w->geometry().center(), screen.center()) << "centred on the screen";

    EXPECT_EQ(w->font().family(), QStringLiteral("Arial"));
    EXPECT_EQ(w->font().pixelSize(), 16);
    EXPECT_EQ(w->Label1->text(), QStringLiteral("Пожалуйста, подождите."));
    EXPECT_EQ(w->Label2->text(), QStringLiteral("Идет проверка системы..."));
    EXPECT_EQ(w->Label3->text(), QStringLiteral("проверка системы ..."));
    EXPECT_EQ(w->Label3->font().pixelSize(), 11);
    EXPECT_TRUE(w->Label1->alignment().testFlag(Qt::AlignHCenter));
    EXPECT_TRUE(w->Label3->alignment().testFlag(Qt::AlignLeft));
    EXPECT_EQ(w->Panel1->geometry(), QRect(0, 0, 384, 133));
    EXPECT_EQ(w->Panel1->frameShadow(), QFrame::Raised);
    EXPECT_EQ(w->Panel1->lineWidth(), 2);

    QProgressBar* bar = w->ProgressBar1;
    EXPECT_EQ(bar->height(), 21);
    // QRect::bottom() is top + height - 1. So 133 minus the 2-pixel bevel minus 1 gives 130: the
    // bar's last pixel row sits just inside the raised frame.
    EXPECT_EQ(bar->geometry().bottom(), 133 - 2 - 1) << "at the bottom, inside the bevel";
    EXPECT_EQ(bar->maximum(), 30);
    EXPECT_EQ(bar->value(), 0);
    ASSERT_TRUE(w->grab().save(ScreenshotPath("startup_splash_shown.png")));

    view.Step();
    view.Caption("проверка программ");
    // A single Step moves the bar from 0 to 10. Three more steps would reach 40, so the check
    // below shows the value is clamped at the maximum of 30.
    EXPECT_EQ(bar->value(), 10);
    EXPECT_EQ(w->Label3->text(), QStringLiteral("проверка программ"));
    ASSERT_TRUE(w->grab().save(ScreenshotPath("startup_splash_step1.png")));
    view.Step();
    view.Step();
    view.Step();
    EXPECT_EQ(bar->value(), 30) << "never past the maximum";

    view.Close();
    // After Close, window() no longer hands out the form.
    EXPECT_EQ(view.window(), nullptr);
}

TEST_F(SplashUiTest, MessageBoxesBreakLinesAtCarriageReturnsAndShowNoIcon) {
    struct Case {
        bool question;
        QMessageBox::StandardButton press;
        bool expected;
        const char* screenshot;
    };
    // A plain message returns nothing, so its expected result is the untouched false. Only the Yes
    // press of a question yields true.
    const Case cases[] = {{false, QMessageBox::Ok, false, "startup_message.png"},
                          {true, QMessageBox::Yes, true, "startup_question_yes.png"},
                          {true, QMessageBox::No, false, "startup_question_no.png"}};
    for (const auto& c : cases) {
        QString seenText;
        // Each starting value fails its check, so a box that never showed cannot pass by accident.
        QMessageBox::Icon seenIcon = QMessageBox::Critical;
        bool pressed = false;
        QString seenButtons;
        // Capturing by reference is sound because the answer runs inside the modal loop, before
        // the dialog call below returns.
        WhenMessageBoxShows([&](QMessageBox* box) {
            seenText = box->text();
            // With both buttons present this builds "Да/Нет". A plain message has neither button,
            // so the string stays empty.
            if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                seenButtons += yes->text() + QStringLiteral("/");
            if (QAbstractButton* no = box->button(QMessageBox::No))
                seenButtons += no->text();
            seenIcon = box->icon();
            box->grab().save(ScreenshotPath(c.screenshot));
            if (QAbstractButton* b = box->button(c.press)) {
                pressed = true;
                // Clicking closes the modal box, which ends its loop and lets the dialog call
                // return.
                b->click();
            }
        });
        QtDialogs dialogs;
        const std::string text = "Выполняется обслуживание.\rПопробуйте запустить программу позже";
        bool result = false;
        if (c.question)
            result = dialogs.AskYesNo(text);
        else
            dialogs.ShowMessage(text);
        EXPECT_TRUE(pressed);
        EXPECT_EQ(result, c.expected);
        // The \r separator in the input must arrive as \n in the box's text.
        EXPECT_EQ(seenText, QStringLiteral(
                                "Выполняется обслуживание.\nПопробуйте запустить программу позже"));
        EXPECT_EQ(seenIcon, QMessageBox::NoIcon);
        EXPECT_EQ(seenButtons, c.question ? QStringLiteral("Да/Нет") : QString());
    }
}

// The install's refusals are long messages: every database and every other
// attachment on a line of its own, readable in the box.
TEST_F(SplashUiTest, TheInstallsRefusalsListEveryDatabaseOnALineOfItsOwn) {
    // Two other attachments are listed, so the built message is expected to span 6 lines.
    const std::vector<OtherAttachment> others = {
        {"srv/3050:/data/Velt700/Base/Base.fdb", "vt5.12", "192.168.1.17/50412",
         "C:\\Program Files\\Велтара\\vt700_h.exe", "12.12.2026 09:14:03"},
        {"srv/3050:/data/Velt700/Orders/Orders.fdb", "vt5.12", "192.168.1.23/49803",
         "C:\\Велтара\\Версия\\700\\upgrade_7_06_h.exe", "12.12.2026 09:20:41"},
    };
    const struct {
        std::string text;
        const char* screenshot;
        int lines;
    } cases[] = {
        {DatabasesInUseMessage(others), "install_databases_in_use.png", 6},
        {"Базы данных не открываются:\rsrv/3050:/data/Velt700/Base/Base.fdb\rUnable to complete "
         "network request to host \"srv\".\r-Failed to establish a connection.",
         "install_databases_not_opening.png", 4},
    };
    for (const auto& c : cases) {
        QString seenText;
        WhenMessageBoxShows([&](QMessageBox* box) {
            seenText = box->text();
            box->grab().save(ScreenshotPath(c.screenshot));
            // The OK button is clicked without a null check, so each case relies on the box
            // offering OK.
            box->button(QMessageBox::Ok)->click();
        });
        QtDialogs().ShowMessage(c.text);
        // Lines are counted as newlines plus one. The second case has three \r, so 4 lines means
        // every \r became a break.
        EXPECT_EQ(seenText.count(QLatin1Char('\n')) + 1, c.lines) << seenText.toStdString();
        EXPECT_TRUE(seenText.contains(QStringLiteral("/data/Velt700/Base/Base.fdb")));
    }
}

} // namespace
} // namespace vt
