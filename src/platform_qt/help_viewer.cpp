/*
 * Finds an HTML page in one folder and shows it, either through a launcher supplied by the caller
 * or in a dialog around a text browser. Both public entry points go through show, which asks
 * topicFile for an existing file, hands it to the launcher or the dialog, and calls the warning
 * when there is no file or the launcher refuses. The object holds no window: the dialog belongs to
 * Qt and is found again by its object name under the parent.
 */
#include "platform_qt/help_viewer.h"

#include <QDialog>
#include <QMessageBox>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace platform {
namespace {

// Without a dictionary the English text comes back as it is, so callers may pass null.
QString Translated(const Dictionary* dictionary, std::string_view english) {
    const std::string out =
        dictionary != nullptr ? dictionary->translate(english) : std::string(english);
    return QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size()));
}

// Topics name one file of the help folder, nothing outside it.
bool PlainFileName(std::string_view topic) {
    // Both kinds of slash are refused on every platform, so "sub/a.htm" and "..\a.htm" fail alike.
    // A NUL inside the name would cut it short once the path is used as a C string.
    return !topic.empty() && topic != "." && topic != ".." &&
           topic.find_first_of("/\\") == std::string_view::npos &&
           topic.find('\0') == std::string_view::npos;
}

// The pages are plain HTML: a text browser shows them and follows their links within the help
// folder. A child window of parent, so that a modal parent does not block it.
void ShowInHelpWindow(QWidget* parent, const std::filesystem::path& file) {
    // Just the direct children are searched, so the help window of a nested dialog is not taken
    // over by an outer window. Without a parent there is nothing to search, and each call opens a
    // new window.
    auto* window = parent != nullptr ? parent->findChild<QDialog*>(HelpViewer::kWindowName,
                                                                   Qt::FindDirectChildrenOnly)
                                     : nullptr;
    if (window == nullptr) {
        window = new QDialog(parent);
        window->setObjectName(HelpViewer::kWindowName);
        // A closed window is deleted, so the next topic finds none and builds a fresh one.
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
        window->setSizeGripEnabled(true);
        window->resize(640, 480);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* browser = new QTextBrowser(window);
        browser->setOpenExternalLinks(true);
        layout->addWidget(browser);
    }
    auto* browser = window->findChild<QTextBrowser*>();
    const QString path = QString::fromStdString(file.string());
    // Set before the source, because loading the page already looks up the relative names in it.
    browser->setSearchPaths({QString::fromStdString(file.parent_path().string())});
    browser->setSource(QUrl::fromLocalFile(path));
    // The title comes from the page just loaded, so it must be read after setSource; a page
    // without one shows its file name.
    const QString title = browser->documentTitle();
    window->setWindowTitle(title.isEmpty() ? QString::fromStdString(file.filename().string())
                                           : title);
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace

// An empty warning is replaced here, so show can call it unchecked. An empty launcher stays empty,
// because show takes that as the choice of the help window.
HelpViewer::HelpViewer(std::filesystem::path helpFolder, Launcher launcher, Warning warning)
    : folder_(std::move(helpFolder)),
      launcher_(std::move(launcher)),
      warning_(warning ? std::move(warning) : MessageBoxWarning()) {}

std::optional<std::filesystem::path> HelpViewer::topicFile(std::string_view topic) const {
    if (!PlainFileName(topic)) return std::nullopt;
    auto file = folder_ / std::filesystem::path(std::string(topic));
    // With an error code a query that fails counts as a missing file instead of throwing.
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
    if (file && !launcher_) {
        ShowInHelpWindow(parent, *file);
        return true;
    }
    // A file that gets here has a launcher, since the case without one has returned above.
    if (file && launcher_(*file)) return true;
    warning_(parent, Translated(dictionary, missingText), Translated(dictionary, "Error"));
    return false;
}

HelpViewer::Warning HelpViewer::MessageBoxWarning() {
    return [](QWidget* parent, const QString& text, const QString& caption) {
        // Warning passes the text first, QMessageBox the caption first, hence the changed order.
        QMessageBox::warning(parent, caption, text);
    };
}

}  // namespace platform
