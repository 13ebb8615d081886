#pragma once
// The one QApplication of a test program. It is created on first use and never
// destroyed: tearing Qt's GUI objects down from a static destructor at exit
// crashes in the input-device clean-up, after every test has already passed.
#include <QApplication>

namespace vt::test {

inline QApplication& TestApp() {
    static int argc = 1;
    static char name[] = "vt_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

} // namespace vt::test
