/*
 * Shows the news dialog: a tab row over a read-only memo, one tab per entry of kTabs. The memo
 * lists the news table's entries whose service pack key matches the current tab. The constructor
 * builds the widgets, and FormCreate lays them out and fills the memo for the SP 5 tab. Only after
 * that is the tab change signal connected. On the first show, the dialog is resized so that its
 * outer size, frame included, is kOuterWidth by kOuterHeight, and then centred.
 */
#include "wizard/ui/form_upgrade2.h"

#include <QApplication>
#include <QFont>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTabBar>
#include <QVBoxLayout>

#include "wizard/news.h"

namespace vt {

namespace {

struct NewsTab {
    const char* caption;
    std::int32_t servicePack;
};
// "SP 5" lists the entries keyed 2: the key is the table's, not the tab's number.
constexpr NewsTab kTabs[] = {{"SP 0", 0}, {"SP 5", 2}};

} // namespace

TFormUpgrade2::TFormUpgrade2(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                          Qt::WindowCloseButtonHint) {
    setObjectName("FormUpgrade2");
    setWindowTitle(QString::fromUtf8("Новости"));
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    setFont(font);
    resize(kOuterWidth, kOuterHeight);

    // A tab control: the tab row over one page that holds the memo.
    tabControl_ = new QWidget(this);
    tabControl_->setObjectName("TabControl1");
    tabs_ = new QTabBar(tabControl_);
    tabs_->setObjectName("TabControl1Tabs");
    tabs_->setExpanding(false);
    memo_ = new QPlainTextEdit(tabControl_);
    memo_->setObjectName("Memo1");
    memo_->setReadOnly(true);
    memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memo_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QPalette palette = memo_->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Window)); // parent's colour
    memo_->setPalette(palette);
    auto* page = new QVBoxLayout(tabControl_);
    page->setContentsMargins(4, 0, 4, 4);
    page->setSpacing(0);
    page->addWidget(tabs_);
    page->addWidget(memo_);

    FormCreate();
    connect(tabs_, &QTabBar::currentChanged, this, [this] { TabControl1Change(); });
}

void TFormUpgrade2::FormCreate() {
    auto* fill = new QVBoxLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(tabControl_);

    // Removes any tabs first so the tab indices follow kTabs; addTab on the empty bar makes tab 0
    // current, and the loop then moves to SP 5.
    while (tabs_->count() > 0)
        tabs_->removeTab(0);
    for (const NewsTab& tab : kTabs)
        tabs_->addTab(QString::fromUtf8(tab.caption));
    for (int i = 0; i < tabs_->count(); ++i)
        if (tabs_->tabText(i) == QStringLiteral("SP 5"))
            tabs_->setCurrentIndex(i);
    // Called directly because currentChanged is connected only after FormCreate returns, so the
    // tab changes above fill nothing by themselves.
    TabControl1Change();
}

void TFormUpgrade2::TabControl1Change() {
    memo_->clear();
    const QString caption = tabs_->tabText(tabs_->currentIndex());
    for (const NewsTab& tab : kTabs) {
        if (caption != QString::fromUtf8(tab.caption))
            continue;
        // Entries follow the table's own order; each gives a header line of date and build, then
        // its body when not empty, then a blank separator line.
        for (const TUpgradeNew& entry : NewsTable()) {
            if (entry.ServicePack != tab.servicePack)
                continue;
            AddToMemo(QString::fromUtf8(entry.DateText) + ". " + QString::fromUtf8("Сборка ") +
                      QString::number(entry.Build));
            const QString body = QString::fromUtf8(entry.BodyText);
            if (!body.isEmpty())
                AddToMemo(body);
            AddToMemo(QString());
        }
    }
}

void TFormUpgrade2::AddToMemo(const QString& text) {
    // CRLF is tried before a lone CR or LF, so a Windows line end makes one break rather than an
    // extra empty line; the static pattern is compiled once.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    for (const QString& line : text.split(lineBreak))
        memo_->appendPlainText(line);
}

QStringList TFormUpgrade2::MemoLines() const {
    // An empty document returns no lines, rather than the one empty string that split would give.
    if (memo_->document()->isEmpty())
        return {};
    return memo_->toPlainText().split(QChar('\n'));
}

void TFormUpgrade2::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (sized_)
        return;
    sized_ = true;
    // The documented size is the outer one, frame and caption included.
    const QSize frame = frameGeometry().size() - geometry().size();
    resize(kOuterWidth - frame.width(), kOuterHeight - frame.height());
    if (QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - QPoint(kOuterWidth / 2, kOuterHeight / 2));
    memo_->setFocus();
}

void ShowNewsWindow() {
    // Modal and on the stack: exec returns when the dialog closes, and the form is destroyed when
    // this function returns.
    TFormUpgrade2 form(QApplication::activeWindow());
    form.exec();
}

} // namespace vt
