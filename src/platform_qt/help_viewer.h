#pragma once

// Help in place of the compiled HTML help: one HTML file per topic in a help folder, shown in
// the program's own help window, so that help needs nothing else on the machine. A topic that
// cannot be shown gives a warning box.

#include <QString>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/dictionary.h"

class QWidget;

namespace platform {

class HelpViewer {
  public:
    // Opens a file; false when it could not.
    using Launcher = std::function<bool(const std::filesystem::path& file)>;
    // Shows a warning box over parent.
    using Warning =
        std::function<void(QWidget* parent, const QString& text, const QString& caption)>;

    static constexpr std::string_view kContentTopic = "index.htm";

    // Empty launcher / warning: the help window and a message box.
    explicit HelpViewer(std::filesystem::path helpFolder, Launcher launcher = {},
                        Warning warning = {});

    // Shows helpFolder/topic. When the topic is not a plain file name, the file is missing or
    // the launcher fails: the warning "Topic not found." with the caption "Error", both
    // through the dictionary; false then.
    bool showTopic(QWidget* parent, std::string_view topic,
                   const Dictionary* dictionary = nullptr) const;

    // The contents page; its warning is "Help file not found.".
    bool showContent(QWidget* parent, const Dictionary* dictionary = nullptr) const;

    // The file of a topic when it exists.
    std::optional<std::filesystem::path> topicFile(std::string_view topic) const;

    const std::filesystem::path& folder() const { return folder_; }

    static Warning MessageBoxWarning();

    // The name of the help window, a child window of the parent given to showTopic: one per
    // parent, reused for the next topic and closed with the parent.
    static constexpr const char* kWindowName = "frmHelp";

  private:
    bool show(QWidget* parent, std::string_view topic, std::string_view missingText,
              const Dictionary* dictionary) const;

    std::filesystem::path folder_;
    Launcher launcher_;
    Warning warning_;
};

}  // namespace platform
