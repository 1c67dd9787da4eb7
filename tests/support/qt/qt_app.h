#pragma once

#include <QApplication>
#include <QByteArray>

namespace test {

// The one QApplication of a test program, created on first use; offscreen unless the
// environment names another platform. It is never destroyed: fixtures' widgets may outlive
// main's scope.
inline QApplication& QtApp() {
    static int argc = 1;
    static char name[] = "korvan-test";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static auto* app = new QApplication(argc, argv);
    return *app;
}

}  // namespace test
