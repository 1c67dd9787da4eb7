#include "platform_qt/help_viewer.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>

namespace platform {
namespace {

QString Translated(const Dictionary* dictionary, std::string_view english) {
    const std::string out =
        dictionary != nullptr ? dictionary->translate(english) : std::string(english);
    return QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size()));
}

// Topics name one file of the help folder, nothing outside it.
bool PlainFileName(std::string_view topic) {
    return !topic.empty() && topic != "." && topic != ".." &&
           topic.find_first_of("/\\") == std::string_view::npos &&
           topic.find('\0') == std::string_view::npos;
}

}  // namespace

HelpViewer::HelpViewer(std::filesystem::path helpFolder, Launcher launcher, Warning warning)
    : folder_(std::move(helpFolder)),
      launcher_(launcher ? std::move(launcher) : DesktopLauncher()),
      warning_(warning ? std::move(warning) : MessageBoxWarning()) {}

std::optional<std::filesystem::path> HelpViewer::topicFile(std::string_view topic) const {
    if (!PlainFileName(topic)) return std::nullopt;
    auto file = folder_ / std::filesystem::path(std::string(topic));
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    return file;
}

bool HelpViewer::showTopic(QWidget* parent, std::string_view topic,
                           const Dictionary* dictionary) const {
    return show(parent, topic, "Topic not found.", dictionary);
}

bool HelpViewer::showContent(QWidget* parent, const Dictionary* dictionary) const {
    return show(parent, kContentTopic, "Help file not found.", dictionary);
}

bool HelpViewer::show(QWidget* parent, std::string_view topic, std::string_view missingText,
                      const Dictionary* dictionary) const {
    const auto file = topicFile(topic);
    if (file && launcher_(*file)) return true;
    warning_(parent, Translated(dictionary, missingText), Translated(dictionary, "Error"));
    return false;
}

HelpViewer::Launcher HelpViewer::DesktopLauncher() {
    return [](const std::filesystem::path& file) {
        return QDesktopServices::openUrl(
            QUrl::fromLocalFile(QString::fromStdString(file.string())));
    };
}

HelpViewer::Warning HelpViewer::MessageBoxWarning() {
    return [](QWidget* parent, const QString& text, const QString& caption) {
        QMessageBox::warning(parent, caption, text);
    };
}

}  // namespace platform
