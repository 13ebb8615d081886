// The news table, HasNews, and the news window under the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include "support/qt_app.h"
#include "wizard/news.h"
#include "wizard/ui/form_upgrade2.h"

namespace {

// vt::test::TestApp is called once per suite, before the first window test, not once per test. The
// plain News test below does not use this fixture and builds no widget.
class NewsWindow : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { vt::test::TestApp(); }
};

TEST(News, HasNewsOnlyForAnEntryWithThatServicePackAndBuild) {
    struct Case {
        int servicePack, build;
        bool expected;
    };
    // Only 0/0 and 2/0 expect news. 2/5 and 0/2 reuse the service pack of a true case with another
    // build, so the service pack alone does not decide.
    const Case cases[] = {{6, 5, false}, {0, 0, true},  {2, 0, true},
                          {5, 0, false}, {2, 5, false}, {0, 2, false}};
    for (const Case& c : cases)
        EXPECT_EQ(vt::HasNews(c.servicePack, c.build), c.expected)
            << c.servicePack << "/" << c.build;
}

const QStringList kEntry2 = {QString::fromUtf8("20.05.2013. Сборка 0"), "", "", "", ""};
const QStringList kEntry1 = {QString::fromUtf8("22.01.2013. Сборка 0"), ""};

TEST_F(NewsWindow, OpensOnSp5AndSwitchingTabsLeavesNothingOver) {
    vt::TFormUpgrade2 form;
    form.show();
    // Focus and frame geometry are checked only once the window is exposed, since before that they
    // need not have their final values.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    EXPECT_EQ(form.windowTitle(), QString::fromUtf8("Новости"));
    EXPECT_EQ(form.frameGeometry().size(), QSize(569, 560));
    EXPECT_EQ(form.font().family(), "MS Sans Serif");
    EXPECT_EQ(form.font().pixelSize(), 11);
    QTabBar* tabs = form.TabControl1();
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), "SP 0");
    EXPECT_EQ(tabs->tabText(1), "SP 5");
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_TRUE(form.Memo1()->isReadOnly());
    EXPECT_TRUE(form.Memo1()->hasFocus());
    // Heading, the body's line breaks as empty lines, one further empty line.
    EXPECT_EQ(form.MemoLines(), kEntry2);

    QDir().mkpath(VT_BINARY_DIR "/screenshots");
    EXPECT_TRUE(form.grab().save(VT_BINARY_DIR "/screenshots/news_window.png"));

    // Each click lands on the centre of a tab's rectangle, so the switch goes through the tab
    // bar's mouse handling, as a user's would, rather than setting the index.
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(form.MemoLines(), kEntry1);
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    EXPECT_EQ(form.MemoLines(), kEntry2);
}

TEST_F(NewsWindow, ShowNewsOpensTheWindowModallyOnceInstalledAndFreesIt) {
    vt::ShowNews(); // headless: nothing to open, returns at once

    const vt::ScopedShowNewsHandler news(&vt::ShowNewsWindow);
    QStringList seen;
    // ShowNews blocks in the modal window's event loop, so this zero-delay timer, queued before
    // that call, fires inside that loop, reads the lines and closes whatever is modal.
    QTimer::singleShot(0, [&seen] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* form = qobject_cast<vt::TFormUpgrade2*>(modal))
            seen = form->MemoLines();
        if (modal)
            modal->close(); // whatever opened, the test must not hang on it
    });
    vt::ShowNews();
    EXPECT_EQ(seen, kEntry2);
    // A closed but undeleted window would still be a top-level widget, so this checks that
    // ShowNews freed the form.
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<vt::TFormUpgrade2*>(w), nullptr) << "a news window survived";
}

} // namespace
