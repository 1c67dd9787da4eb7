#pragma once

#include <filesystem>
#include <string_view>

#include "korvan/components/user_interaction.h"
#include "platform/export.h"

namespace korvan {

// Opens a help page in the desktop's viewer.
class KV_EXPORT HelpLauncher {
  public:
    virtual ~HelpLauncher() = default;
    // False when no viewer could be started.
    virtual bool Open(const std::filesystem::path& page) = 0;
};

// Starts xdg-open with the page (no shell); the viewer runs on its own.
class KV_EXPORT DesktopHelpLauncher final : public HelpLauncher {
  public:
    bool Open(const std::filesystem::path& page) override;
};

// The main program's help: one HTML file per topic in one folder, index.html the contents.
struct KV_EXPORT HelpSettings {
    std::filesystem::path folder;      // empty: help/kvwin beside the executable
    HelpLauncher* launcher = nullptr;  // null: DesktopHelpLauncher
    UserMessages* messages = nullptr;  // null: the message goes to the debug output only
    Translate translate;               // empty: texts stay as they are
};

// Used by the forms without settings; hosts set it once at start-up. The launcher and the
// messages must outlive their use.
KV_EXPORT void SetHelpSettings(HelpSettings settings);

// Opens the topic (a file name inside the help folder; ".html" is added when it has no
// extension). A missing topic, or one that leaves the folder (absolute, ".."), shows
// "Topic not found." with the caption "Error" owned by the window. True when a viewer was
// started.
KV_EXPORT bool ShowContextHelp(WindowHandle window, std::string_view topic);
KV_EXPORT bool ShowContextHelp(const HelpSettings& settings, WindowHandle window,
                               std::string_view topic);

// Opens the contents; "Help file not found." when there are none.
KV_EXPORT bool ShowContent(WindowHandle window);
KV_EXPORT bool ShowContent(const HelpSettings& settings, WindowHandle window);

}  // namespace korvan
