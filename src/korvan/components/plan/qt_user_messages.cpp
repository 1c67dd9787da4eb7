/*
 * Shows a message in a modal Qt box with an OK button; icons other than Error and Warning appear
 * as Information.
 */
#include "korvan/components/plan/qt_user_messages.h"

#include <QMessageBox>

namespace korvan {

void QtUserMessages::ShowMessage(WindowHandle owner, const std::string& text,
                                 const std::string& caption, MessageIcon icon) {
    const auto qtIcon = icon == MessageIcon::Error     ? QMessageBox::Critical
                        : icon == MessageIcon::Warning ? QMessageBox::Warning
                                                       : QMessageBox::Information;
    QMessageBox box(qtIcon, QString::fromStdString(caption), QString::fromStdString(text),
                    QMessageBox::Ok, static_cast<QWidget*>(owner));
    // Blocks until the box is closed, but timers and other events keep running meanwhile.
    box.exec();
}

}  // namespace korvan
