/*
 * Builds the wizard's Qt window in code: a raised heading panel at the top, a button panel at the
 * bottom, and a stack of three pages between them. It implements WizardView by writing straight to
 * those widgets and repainting at once, because the install steps run without returning to the
 * event loop. The constructor builds every widget, attaches the progress bar, and installs the
 * progress sink and log-failure reporter. Only then does it run StartPageCreate, which already
 * calls the view methods. Clicks are forwarded to WizardPages inside Guarded, and exitEnabled_
 * with closeRequested_ defers any close asked for while the install runs until
 * SetExitEnabled(true).
 */
#include "wizard/ui/form_upgrade1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <iostream>
#include <utility>

#include "migration/dm_service_pack.h"
#include "startup/event_log.h"
#include "wizard/news.h"

namespace vt {
namespace {

// Fixed client size; the page stack gets what the two panels leave: 466 - 81 - 55 = 330 pixels
// high.
constexpr int kClientWidth = 558;
constexpr int kClientHeight = 466;
constexpr int kPanel1Height = 81;
constexpr int kPanel2Height = 55;

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Sizes in pixels rather than points, so the fixed geometry below is not scaled by the screen's
// dots per inch.
QFont PixelFont(const QString& family, int pixels, bool bold = false) {
    QFont font(family);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// Memos that show text on the page's own background, as the suite's forms do.
QPlainTextEdit* PageMemo(QWidget* parent, bool pageBackground) {
    auto* memo = new QPlainTextEdit(parent);
    memo->setReadOnly(true);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    // A tab stop of 32 pixels lines up the text after the "\t" in the start page's version lines.
    memo->setTabStopDistance(32);
    if (pageBackground) {
        // The start and install memos have no scroll bars; the licence has one.
        memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        QPalette palette = memo->palette();
        // Painting the text area in the window colour makes the memo look like part of the page.
        palette.setColor(QPalette::Base, palette.color(QPalette::Window));
        memo->setPalette(palette);
    }
    return memo;
}

QFrame* RaisedPanel(QWidget* parent) {
    auto* panel = new QFrame(parent);
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Raised);
    return panel;
}

void AddLine(QPlainTextEdit* memo, const std::string& text) {
    memo->appendPlainText(Q(text));
    // Both repaints paint immediately instead of queueing, so a line appears even while a long
    // step keeps the event loop from running.
    memo->viewport()->repaint();
    memo->repaint();
}

// Errors must not cross Qt's event dispatch; they are shown like any other
// message of the program.
template <typename Step> void Guarded(Step step) {
    try {
        step();
    } catch (const std::exception& error) {
        try {
            // If showing the message throws as well, the original error text goes to standard
            // error; exceptions not derived from std::exception are not caught here.
            dialogs().ShowMessage(error.what());
        } catch (const std::exception&) {
            std::cerr << error.what() << '\n';
        }
    }
}

// A page of PageControl1: its design name, its (hidden) tab caption, and a
// column layout that its controls fill from the top.
struct Sheet {
    QWidget* page;
    QVBoxLayout* layout;
};

// The caption is kept only as the window title, since the stack shows no tabs; zero spacing lets
// the memos fill the page from the top.
Sheet NewSheet(const char* name, const char* caption) {
    auto* page = new QWidget;
    page->setObjectName(name);
    page->setWindowTitle(caption);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(0);
    return {page, layout};
}

} // namespace

int QtProgressBar::Position() const {
    // bar_ must be attached first; the constructor attaches it while building the install sheet,
    // before anything can call these methods.
    return bar_->value();
}

void QtProgressBar::SetPosition(int position) {
    // Out-of-range positions are clamped: with range 0 to 100, 130 shows as 100 and -5 as 0.
    bar_->setValue(std::clamp(position, bar_->minimum(), bar_->maximum()));
    bar_->repaint();
}

int QtProgressBar::Maximum() const {
    return bar_->maximum();
}

void QtProgressBar::SetMaximum(int maximum) {
    bar_->setMaximum(maximum);
    bar_->repaint();
}

QPixmap ProductPicture(const QSize& size) {
    // Drawn on a 70 x 81 design and scaled proportionally into the given size.
    QPixmap picture(size);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    // The smaller ratio keeps the proportions, and the offset centres the design. Image1's 70 x 81
    // label gives scale 1 and no offset; 140 x 81 also gives scale 1, but with a 35-pixel left
    // margin.
    const qreal scale = std::min(size.width() / 70.0, size.height() / 81.0);
    p.translate((size.width() - 70 * scale) / 2, (size.height() - 81 * scale) / 2);
    p.scale(scale, scale);

    const QRectF frame(6, 6, 58, 69);
    p.setPen(QPen(QColor(90, 90, 90), 1.5));
    p.setBrush(QColor(245, 245, 240));
    p.drawRoundedRect(frame, 2, 2);
    // Two sashes side by side, each with its glass.
    for (int i = 0; i < 2; ++i) {
        // Sashes start at x 10 and 36, each 24 wide inside the frame from 6 to 64; the glass is
        // inset 3 on each side, with a white diagonal highlight near its top left.
        const QRectF sash(10 + i * 26, 10, 24, 61);
        p.setBrush(QColor(230, 230, 225));
        p.drawRect(sash);
        const QRectF glass = sash.adjusted(3, 3, -3, -3);
        QLinearGradient sky(glass.topLeft(), glass.bottomRight());
        sky.setColorAt(0, QColor(170, 215, 250));
        sky.setColorAt(1, QColor(60, 130, 200));
        p.setBrush(sky);
        p.setPen(QPen(QColor(70, 100, 140), 1));
        p.drawRect(glass);
        p.setPen(QPen(QColor(255, 255, 255, 170), 2));
        p.drawLine(glass.topLeft() + QPointF(4, 14), glass.topLeft() + QPointF(14, 4));
        p.setPen(QPen(QColor(90, 90, 90), 1.5));
    }
    // The handle on the right sash.
    p.setBrush(QColor(200, 200, 195));
    // At x 55 to 59, inside the right sash, which spans 36 to 60.
    p.drawRoundedRect(QRectF(55, 36, 4, 12), 1.5, 1.5);
    return picture;
}

QString LicenceText() {
    QFile file(QStringLiteral(":/wizard/licence_ru.txt"));
    // A missing resource gives an empty string, so the licence page shows an empty memo rather
    // than failing.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

TFormUpgrade1::TFormUpgrade1(VersionReader reader, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
    setObjectName("FormUpgrade1");
    setWindowTitle(kDesignCaption);
    setFont(PixelFont("Arial", 12));
    setFixedSize(kClientWidth, kClientHeight);
    BuildPanel1();
    BuildPanel2();
    BuildPages();
    // The blink timer exists from the start, but only FormActivate starts it, and only when there
    // is news; each tick is 500 milliseconds.
    Timer1 = new QTimer(this);
    Timer1->setInterval(500);
    connect(Timer1, &QTimer::timeout, this, &TFormUpgrade1::Timer1Timer);
    // Centred on the primary screen's available area; without a screen the window stays where Qt
    // places it.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    // Emplaced after BuildPages has attached bar_ to its widget, so the sink is handed a bar that
    // already paints.
    sink_.emplace(&bar_);
    // A log that cannot be written is told on the page the user is looking at.
    logFailures_.emplace([this](const std::string& text) {
        // Lines go to the install memo while that page is current, otherwise to the start page
        // memo, which also covers the licence page.
        const bool install = PageControl1->currentIndex() == static_cast<int>(WizardPage::Install);
        AddLine(install ? Memo3 : Memo1, text);
    });
    // Must run last: StartPageCreate writes to Memo1, Label2, the buttons and the progress bar, so
    // all of them must exist; an exception from it leaves the constructor.
    FormCreate(reader);
}

TFormUpgrade1::~TFormUpgrade1() = default;

void TFormUpgrade1::BuildPanel1() {
    Panel1 = RaisedPanel(this);
    Panel1->setGeometry(0, 0, kClientWidth, kPanel1Height);
    Heading = new QLabel(kStartHeading, Panel1);
    Heading->setTextFormat(Qt::PlainText);
    Heading->setFont(PixelFont("Arial Narrow", 19, true));
    Heading->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Heading->setGeometry(1, 1, kClientWidth - 2, kPanel1Height - 2);
    Image1 = new QLabel(Panel1);
    Image1->setAttribute(Qt::WA_TranslucentBackground);
    // Placed at the panel's right edge, 70 wide and full height, over the heading's area; the
    // translucent background lets the panel show through the pixmap's transparent pixels.
    Image1->setGeometry(kClientWidth - 1 - 70, 0, 70, kPanel1Height);
    Image1->setPixmap(ProductPicture(Image1->size()));
}

void TFormUpgrade1::BuildPanel2() {
    Panel2 = RaisedPanel(this);
    Panel2->setGeometry(0, kClientHeight - kPanel2Height, kClientWidth, kPanel2Height);
    Button1 = new QPushButton("Далее >", Panel2);
    Button1->setGeometry(328, 16, 75, 25);
    Button2 = new QPushButton("Выход", Panel2);
    Button2->setGeometry(470, 16, 75, 25);
    Button3 = new QPushButton("Новости", Panel2);
    Button3->setGeometry(8, 16, 75, 25);
    Button3->setFont(PixelFont("Arial", 12));
    QPalette black = Button3->palette();
    black.setColor(QPalette::ButtonText, Qt::black);
    Button3->setPalette(black);
    connect(Button1, &QPushButton::clicked, this, &TFormUpgrade1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TFormUpgrade1::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TFormUpgrade1::Button3Click);
    // Between the news (which may grow to twice its width) and Далее.
    Button4 = new QPushButton("Откат", Panel2);
    Button4->setGeometry(245, 16, 75, 25);
    // Stays hidden until StartPageCreate calls SetRollbackVisible with the result of
    // RollbackOffered.
    Button4->setVisible(false);
    connect(Button4, &QPushButton::clicked, this, &TFormUpgrade1::Button4Click);
}

void TFormUpgrade1::BuildPages() {
    // The tabs are hidden: only the program changes pages.
    PageControl1 = new QStackedWidget(this);
    PageControl1->setFrameShape(QFrame::StyledPanel);
    PageControl1->setGeometry(0, kPanel1Height, kClientWidth,
                              kClientHeight - kPanel1Height - kPanel2Height);
    TabSheet1 = BuildStartSheet();
    TabSheet2 = BuildLicenceSheet();
    TabSheet3 = BuildInstallSheet();
    // The add order fixes the page indices: ShowPage and the log reporter cast WizardPage values
    // to indices of this stack, so the sheets must stay in the enum's order.
    for (QWidget* sheet : {TabSheet1, TabSheet2, TabSheet3})
        PageControl1->addWidget(sheet);
}

QWidget* TFormUpgrade1::BuildStartSheet() {
    auto [sheet, layout] = NewSheet("TabSheet1", "Начало");
    Memo1 = PageMemo(sheet, true);
    layout->addWidget(Memo1);
    return sheet;
}

QWidget* TFormUpgrade1::BuildLicenceSheet() {
    auto [sheet, layout] = NewSheet("TabSheet2", "Лиц. соглашение");
    // Unlike the other memos, it keeps its own background and a scroll bar and wraps at the
    // widget's width, since the licence text is long.
    Memo2 = PageMemo(sheet, false);
    Memo2->setFont(PixelFont("MS Sans Serif", 13));
    Memo2->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo2->setPlainText(LicenceText());
    layout->addWidget(Memo2);
    auto* panel = new QFrame(sheet);
    panel->setFixedHeight(41);
    CheckBox1 = new QCheckBox("Я принимаю условия лицензионного соглашения", panel);
    CheckBox1->setGeometry(8, 12, 400, 17);
    // toggled also fires when code changes the state, not only on a click.
    connect(CheckBox1, &QCheckBox::toggled, this, &TFormUpgrade1::CheckBox1Click);
    layout->addWidget(panel);
    return sheet;
}

QWidget* TFormUpgrade1::BuildInstallSheet() {
    auto [sheet, layout] = NewSheet("TabSheet3", "Установка");
    Memo3 = PageMemo(sheet, true);
    layout->addWidget(Memo3);
    auto* panel = new QFrame(sheet);
    panel->setFixedHeight(75);
    auto* panelLayout = new QVBoxLayout(panel);
    // The top margin of 32 places Label2 below the panel's top, and the stretch pushes the
    // progress bar to the panel's bottom.
    panelLayout->setContentsMargins(0, 32, 0, 0);
    panelLayout->setSpacing(0);
    Label2 = new QLabel("............", panel);
    Label2->setContentsMargins(8, 0, 0, 0);
    panelLayout->addWidget(Label2);
    panelLayout->addStretch();
    ProgressBarControl = new QProgressBar(panel);
    ProgressBarControl->setFixedHeight(21);
    ProgressBarControl->setTextVisible(false);
    // Starts at 0 of 100; the install sequence can change the maximum through QtProgressBar.
    ProgressBarControl->setRange(0, 100);
    ProgressBarControl->setValue(0);
    panelLayout->addWidget(ProgressBarControl);
    // From here on, bar_ forwards to this widget; QtProgressBar's methods use this pointer
    // directly.
    bar_.Attach(ProgressBarControl);
    layout->addWidget(panel);
    return sheet;
}

void TFormUpgrade1::FormCreate(const VersionReader& reader) {
    // The result is kept for StartResult; the window stays open whatever it is.
    startResult_ = StartPageCreate(*this, reader);
}

void TFormUpgrade1::FormActivate() {
    // Only the first activation draws attention to the news; later ones change nothing.
    if (activatedOnce_)
        return;
    activatedOnce_ = true;
    // Without news nothing changes, and later activations do nothing either, since activatedOnce_
    // is already set.
    if (!wizardValues().NewsFlag)
        return;
    QFont font = Button3->font();
    font.setPixelSize(16); // size 12 at 96 dots per inch
    Button3->setFont(font);
    Button3->setText(Button3->text() + " !!!");
    // The width doubles from 75 to 150 pixels, starting at x 8.
    Button3->resize(Button3->width() * 2, Button3->height());
    // Starts the blinking; Timer1Timer restarts itself, so the button blinks for as long as the
    // window lives.
    Timer1->start();
}

void TFormUpgrade1::FormClose() {
    LogEvent(9);
}

void TFormUpgrade1::Button1Click() {
    Guarded([this] { pages_.Button1Click(); });
}

void TFormUpgrade1::Button2Click() {
    if (exitEnabled_) // a press that bypasses the disabled button too
        close();
}

void TFormUpgrade1::Button3Click() {
    Guarded([] { ShowNews(); });
}

void TFormUpgrade1::Button4Click() {
    Guarded([this] { pages_.RollbackClick(); });
}

void TFormUpgrade1::CheckBox1Click(bool checked) {
    pages_.CheckBox1Click(checked);
}

void TFormUpgrade1::Timer1Timer() {
    // Stopping and restarting around the change makes the next interval count from after the
    // repaint; each tick flips bold, so one blink takes two ticks.
    Timer1->stop();
    QFont font = Button3->font();
    font.setBold(!font.bold());
    Button3->setFont(font);
    Button3->repaint();
    Timer1->start();
}

void TFormUpgrade1::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Only gaining activation calls FormActivate; losing it is ignored.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        FormActivate();
}

void TFormUpgrade1::closeEvent(QCloseEvent* event) {
    // The close box while the install sequence runs: the window stays.
    if (!exitEnabled_) {
        event->ignore();
        return;
    }
    // FormClose logs event 9; if that throws, the error is shown and the window still closes.
    Guarded([this] { FormClose(); });
    event->accept();
}

void TFormUpgrade1::ZapisLabel(const std::string& text) {
    Label2->setText(Q(text));
    Label2->repaint();
}

void TFormUpgrade1::ZapisMemo1(const std::string& text) {
    AddLine(Memo1, text);
}

void TFormUpgrade1::ZapisMemo3(const std::string& text) {
    AddLine(Memo3, text);
}

void TFormUpgrade1::SetButton1Visible(bool visible) {
    Button1->setVisible(visible);
}

void TFormUpgrade1::SetButton3Visible(bool visible) {
    Button3->setVisible(visible);
}

void TFormUpgrade1::SetRollbackVisible(bool visible) {
    Button4->setVisible(visible);
}

void TFormUpgrade1::SetProgressBarVisible(bool visible) {
    ProgressBarControl->setVisible(visible);
}

void TFormUpgrade1::SetLabel2Visible(bool visible) {
    Label2->setVisible(visible);
}

void TFormUpgrade1::SetCaption(const std::string& caption) {
    setWindowTitle(Q(caption));
}

void TFormUpgrade1::SetBusyCursor(bool busy) {
    // Qt keeps override cursors on a stack, so each call with true needs one with false to bring
    // back the normal cursor.
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void TFormUpgrade1::CloseWindow() {
    if (!exitEnabled_) {
        closeRequested_ = true; // the install sequence asks for it: done at its end
        return;
    }
    close();
}

void TFormUpgrade1::ShowPage(WizardPage page) {
    PageControl1->setCurrentIndex(static_cast<int>(page));
    PageControl1->repaint();
}

void TFormUpgrade1::SetHeading(const std::string& text) {
    Heading->setText(Q(text));
    Heading->repaint();
}

void TFormUpgrade1::SetButton1Caption(const std::string& caption) {
    Button1->setText(Q(caption));
}

void TFormUpgrade1::SetButton1Enabled(bool enabled) {
    Button1->setEnabled(enabled);
}

void TFormUpgrade1::SetExitEnabled(bool enabled) {
    // Button2's enabled state mirrors exitEnabled_, and the close box follows the same flag
    // through closeEvent.
    exitEnabled_ = enabled;
    Button2->setEnabled(enabled);
    Button2->repaint();
    // std::exchange clears the request before close runs, so a request made while exit was
    // disabled closes the window once, at the first re-enable.
    if (enabled && std::exchange(closeRequested_, false))
        close();
}

} // namespace vt
