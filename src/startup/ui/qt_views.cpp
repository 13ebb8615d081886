#include "startup/ui/qt_views.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QThread>

#include "startup/console_views.h"

namespace vt {
namespace {

QString BoxTitle() {
    QString title = QGuiApplication::applicationDisplayName();
    return title.isEmpty() ? QGuiApplication::applicationName() : title;
}

// A box above the always-on-top splash window, never hidden behind it.
int RunBox(const std::string& text, QMessageBox::StandardButtons buttons) {
    QMessageBox box(QMessageBox::NoIcon, BoxTitle(), QString::fromStdString(MessageText(text)),
                    buttons);
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // The suite speaks Russian whatever the desktop's language.
    if (QAbstractButton* yes = box.button(QMessageBox::Yes))
        yes->setText(QStringLiteral("Да"));
    if (QAbstractButton* no = box.button(QMessageBox::No))
        no->setText(QStringLiteral("Нет"));
    return box.exec();
}

QSize ScreenSize() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->size() : QSize();
}

} // namespace

void QtDialogs::ShowMessage(const std::string& text) {
    RunBox(text, QMessageBox::Ok);
}

bool QtDialogs::AskYesNo(const std::string& text) {
    return RunBox(text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

std::chrono::system_clock::time_point QtEnvironment::Now() {
    return std::chrono::system_clock::now();
}

void QtEnvironment::Pause(int milliseconds) {
    if (milliseconds > 0)
        QThread::msleep(static_cast<unsigned long>(milliseconds));
}

void QtEnvironment::ProcessMessages() {
    QCoreApplication::processEvents();
}

bool QtEnvironment::CtrlHeld() {
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
}

int QtEnvironment::ScreenWidth() {
    return ScreenSize().width();
}
int QtEnvironment::ScreenHeight() {
    return ScreenSize().height();
}

} // namespace vt
