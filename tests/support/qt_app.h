#pragma once
// One QApplication for a gtest program; the offscreen platform unless the
// caller chose another.
#include <QApplication>

namespace vt::test {

inline QApplication& QtApp() {
    static int argc = 1;
    static char name[] = "vt_test";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
}

} // namespace vt::test
