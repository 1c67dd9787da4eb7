// The plug-in's exports as ksh calls them. Each establishes the host's folder and language
// first, and nothing escapes across the C boundary.

#include <QApplication>
#include <QWidget>
#include <optional>

#include "ksh/lang.h"
#include "ksh/plugin_api.h"
#include "modules/linkscout/comm_info.h"
#include "modules/linkscout/configure_dialog.h"
#include "modules/linkscout/serial_ports.h"
#include "modules/linkscout/shared_state.h"
#include "modules/linkscout/shell.h"
#include "modules/linkscout/unattended_test.h"
#include "platform/settings_store.h"

namespace {

// Only its address matters: it lies inside this plug-in, which lets ModuleFileOf find the
// plug-in's own file. The value is not read.
const int kAnchor = 0;

// The plug-in's globals live as long as it is loaded.
linkscout::TLinkScoutState& State() {
    // Built on the first call and shared by the exports, so what one call leaves in it is still
    // there for the next.
    static linkscout::TLinkScoutState state;
    return state;
}

// The common start: the host's folder and its language.
linkscout::TLinkScoutState& Start() {
    // Folder and language are set again on each export, so a language changed between two calls
    // takes effect. Dictionary needs both and must come after this.
    auto& state = State();
    state.ExePath = linkscout::HostFolderOf(ksh::ModuleFileOf(&kAnchor));
    state.LastLanguage = ksh::ReadLanguage();
    return state;
}

// IvBinaryDictionary1 of the running export.
std::optional<platform::Dictionary> Dictionary(const linkscout::TLinkScoutState& state) {
    return linkscout::PrepareDictionary(state.ExePath, state.LastLanguage);
}

// Without a dictionary the English text is used. The text is cut to the host's name length before
// it is written to the caller's buffer.
void WriteTranslated(unsigned char* buffer, std::int32_t maxLen, const char* english) {
    const auto& state = Start();
    const auto dictionary = Dictionary(state);
    const std::string text = dictionary ? dictionary->translate(english) : english;
    ksh::WriteModuleString(buffer, maxLen, ksh::CutUtf8(text, KSH_NAME_MAX_LENGTH));
}

// Windows need the host's QApplication; without one (an outside caller) none is shown.
bool WidgetsAvailable() { return qobject_cast<QApplication*>(QCoreApplication::instance()); }

}  // namespace

void GetModuleName(unsigned char* buffer, int32_t maxLen) {
    ksh::GuardExport([&] { WriteTranslated(buffer, maxLen, "Controller information"); });
}

void GetModuleDesc(unsigned char* buffer, int32_t maxLen) {
    ksh::GuardExport([&] { WriteTranslated(buffer, maxLen, "Get controller information"); });
}

void Execute(void* appHandle) {
    ksh::GuardExport([&] {
        auto& state = Start();
        // Loaded before the widget check, so the shared state is refreshed even when no form can
        // be shown.
        linkscout::GetFromIni(state, state.ExePath,
                              platform::SettingsStore(platform::SettingsScope::User));
        if (!WidgetsAvailable()) return;
        const auto dictionary = Dictionary(state);
        linkscout::CommInfoOptions options;
        options.discovery = linkscout::DefaultSerialDiscovery();
        options.help = platform::HelpViewer(state.ExePath / linkscout::kHelpFolder);
        // The form gets a pointer into the local dictionary, which is declared earlier and so
        // destroyed later. The handle is cast unchecked and has to be a QWidget pointer or null;
        // null gives a form without a parent.
        linkscout::TfrmCommInfo form(state, dictionary ? &*dictionary : nullptr, std::move(options),
                                     static_cast<QWidget*>(appHandle));
        form.exec();
    });
}

void Configure(void* appHandle) {
    ksh::GuardExport([&] {
        auto& state = Start();
        if (!WidgetsAvailable()) return;
        const auto dictionary = Dictionary(state);
        // Declared before the dialog, which keeps a reference to it. Saving does not reload the
        // shared state here; Execute and ExecutePackage load the settings at their own start.
        platform::SettingsStore store(platform::SettingsScope::User);
        linkscout::TfrmConfigure dialog(
            store, dictionary ? &*dictionary : nullptr,
            platform::HelpViewer(state.ExePath / linkscout::kHelpFolder),
            static_cast<QWidget*>(appHandle));
        dialog.exec();
    });
}

// Needs no widget check, as it opens no form itself: it loads the settings, lists the serial ports
// and hands both to the unattended run.
void ExecutePackage(void) {
    ksh::GuardExport([&] {
        auto& state = Start();
        linkscout::GetFromIni(state, state.ExePath,
                              platform::SettingsStore(platform::SettingsScope::User));
        linkscout::ExecutePackageRun(
            state, linkscout::ListSerialComm(linkscout::DefaultSerialDiscovery()));
    });
}
