/*
 * Shows the Qt splash window of the start-up sequence. TFormZastavka7 lays out a fixed, frameless,
 * always-on-top window, and QtSplashView owns one such window from Show to Close, moving its bar
 * and step label in between. Step and Caption do nothing outside that span, and each change is
 * repainted at once rather than left to the event loop.
 */
#include "startup/ui/zastavka7.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

namespace vt {
namespace {

// Sizes by pixels, not points, so the text height is fixed in screen pixels.
QFont ArialPixels(int pixels) {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(pixels);
    return font;
}

constexpr int kProgressStep = 10;

} // namespace

TFormZastavka7::TFormZastavka7(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("FormZastavka7"));
    setFixedSize(kClientWidth, kClientHeight);
    setFont(ArialPixels(16));

    Panel1 = new QFrame(this);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(kBevel);
    Panel1->setGeometry(0, 0, kClientWidth, kClientHeight);

    // Controls sit inside the 2-pixel frame: inner is 384 - 4 = 380, and the bar's top is 133 - 2
    // - 21 = 110, so the bar rests on the bottom bevel.
    const int inner = kClientWidth - 2 * kBevel;
    Label1 = new QLabel(QStringLiteral("Пожалуйста, подождите."), Panel1);
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setGeometry(kBevel, 14, inner, 24);

    Label2 = new QLabel(QStringLiteral("Идет проверка системы..."), Panel1);
    Label2->setAlignment(Qt::AlignCenter);
    Label2->setGeometry(kBevel, 42, inner, 24);

    Label3 = new QLabel(QStringLiteral("..."), Panel1);
    Label3->setFont(ArialPixels(11));
    Label3->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Label3->setGeometry(16, 84, inner - 28, 16);

    ProgressBar1 = new QProgressBar(Panel1);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setGeometry(kBevel, kClientHeight - kBevel - kBarHeight, inner, kBarHeight);

    // Creation handler: the design-time "..." gives way to the first step's text.
    Label3->setText(QStringLiteral("проверка системы ..."));
}

void TFormZastavka7::CentreOnScreen() {
    // screen() can be null before the window is shown, so the primary screen is used instead; with
    // no screen at all the window stays where it is.
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect area = screen->geometry();
    // On a 1920x1080 screen at the origin this gives (768, 473).
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
}

QtSplashView::QtSplashView() = default;
QtSplashView::~QtSplashView() = default;

void QtSplashView::Show(int maximum) {
    window_ = std::make_unique<TFormZastavka7>();
    window_->CentreOnScreen();
    window_->show();
    window_->repaint();
    window_->ProgressBar1->setMaximum(maximum);
}

void QtSplashView::Step() {
    if (!window_)
        return;
    QProgressBar* bar = window_->ProgressBar1;
    // The bar moves a fixed 10 whatever the maximum and stops at the maximum: with maximum 35 the
    // value runs 10, 20, 30, 35, 35.
    bar->setValue(std::min(bar->value() + kProgressStep, bar->maximum()));
    bar->repaint();
}

void QtSplashView::Caption(const std::string& text) {
    if (!window_)
        return;
    window_->Label3->setText(QString::fromStdString(text));
    window_->Label3->repaint();
}

void QtSplashView::Close() {
    if (!window_)
        return;
    window_->hide();
    window_.reset();
}

} // namespace vt
