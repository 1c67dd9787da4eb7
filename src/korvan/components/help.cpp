/*
 * Shows help pages by handing files from a help folder to a viewer. The short forms take a copy of
 * the process-wide settings and pass it to the forms with explicit settings. Those work out the
 * page's path, open it if it is a regular file, and otherwise tell the user. An empty path stands
 * for a refused topic and ends in the same message as a missing page.
 */
#include "korvan/components/help.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "korvan/log/package_log.h"
#include "platform/paths.h"

extern char** environ;

namespace korvan {
namespace {

constexpr std::string_view kContentsPage = "index.html";

std::mutex& SettingsMutex() {
    static std::mutex mutex;
    return mutex;
}

HelpSettings& ProcessSettings() {
    static HelpSettings settings;
    return settings;
}

// Returns a copy so that the lock is not held while a viewer starts or a message is shown; a later
// SetHelpSettings does not disturb a call under way.
HelpSettings CurrentSettings() {
    std::lock_guard lock(SettingsMutex());
    return ProcessSettings();
}

std::filesystem::path FolderOf(const HelpSettings& settings) {
    if (!settings.folder.empty()) return settings.folder;
    return platform::ExecutableFolder() / "help" / "kvwin";
}

// The topic's file inside the folder, or empty when the topic would lead out of it.
std::filesystem::path TopicFile(const std::filesystem::path& folder, std::string_view topic) {
    std::filesystem::path relative{std::string(topic)};
    if (topic.empty() || relative.is_absolute() || relative.has_root_path()) return {};
    // Any ".." part is refused, even one that would stay inside, such as "a/../b".
    for (const auto& part : relative) {
        if (part == "..") return {};
    }
    // "setup" becomes "setup.html", while "setup.htm" stays as it is.
    if (!relative.has_extension()) relative += ".html";
    return folder / relative;
}

void Tell(const HelpSettings& settings, WindowHandle window, std::string_view text) {
    // Calling an empty function object would throw, so the identity translation stands in for it.
    auto translate = settings.translate ? settings.translate : Translate(Untranslated);
    if (settings.messages) {
        settings.messages->ShowMessage(window, translate(text), translate("Error"),
                                       MessageIcon::Warning);
    } else {
        DebugString(0, text);
    }
}

bool OpenPage(const HelpSettings& settings, const std::filesystem::path& page) {
    std::error_code ec;
    // The error_code form reports an inaccessible path as false instead of throwing.
    if (page.empty() || !std::filesystem::is_regular_file(page, ec)) return false;
    if (settings.launcher) return settings.launcher->Open(page);
    DesktopHelpLauncher desktop;
    return desktop.Open(page);
}

}  // namespace

bool DesktopHelpLauncher::Open(const std::filesystem::path& page) {
    std::string program = "xdg-open";
    std::string file = page.string();
    // The array points into the two local strings and must end with a null pointer; spawning takes
    // char*, hence data() on non-const strings.
    std::vector<char*> argv{program.data(), file.data(), nullptr};
    pid_t pid = 0;
    // posix_spawnp returns the error number itself, so anything but 0 is a failure.
    if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    // xdg-open may wait for the viewer; reap it without holding the caller.
    std::thread([pid] {
        // A signal can interrupt waitpid before the child has ended; without the repeat the child
        // could remain a zombie.
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

void SetHelpSettings(HelpSettings settings) {
    std::lock_guard lock(SettingsMutex());
    ProcessSettings() = std::move(settings);
}

bool ShowContextHelp(WindowHandle window, std::string_view topic) {
    return ShowContextHelp(CurrentSettings(), window, topic);
}

bool ShowContextHelp(const HelpSettings& settings, WindowHandle window, std::string_view topic) {
    if (OpenPage(settings, TopicFile(FolderOf(settings), topic))) return true;
    Tell(settings, window, "Topic not found.");
    return false;
}

bool ShowContent(WindowHandle window) { return ShowContent(CurrentSettings(), window); }

bool ShowContent(const HelpSettings& settings, WindowHandle window) {
    if (OpenPage(settings, FolderOf(settings) / kContentsPage)) return true;
    Tell(settings, window, "Help file not found.");
    return false;
}

}  // namespace korvan
