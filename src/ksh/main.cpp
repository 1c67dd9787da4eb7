// ksh, the installer helper: lists the plug-in modules of its Modules folder and runs them.

#include <QApplication>
#include <cstdio>

#include "ksh/main_window.h"
#include "ksh/module_loader.h"

namespace {

// Qt aborts without a display; say what is missing instead.
bool DisplayAvailable() {
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
           !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char** argv) {
    if (!DisplayAvailable()) {
        std::fprintf(stderr,
                     "ksh: no display; start it in a desktop session (DISPLAY or "
                     "WAYLAND_DISPLAY) or set QT_QPA_PLATFORM\n");
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("KSH");
    ksh::MainWindowOptions options;
    options.paths = ksh::StartUpActions();
    ksh::TfrmMain window(std::move(options));
    window.show();
    return QApplication::exec();
}
