/*
 * Joins lead and path with a blank and adds the reason's message after a line feed when the code
 * is non-zero.
 */
#include "platform_qt/not_saved.h"

namespace platform {

QString NotSavedText(const QString& lead, const std::filesystem::path& file,
                     const std::error_code& reason) {
    QString text = lead + ' ' + QString::fromStdString(file.string());
    if (reason) text += '\n' + QString::fromStdString(reason.message());
    return text;
}

}  // namespace platform
