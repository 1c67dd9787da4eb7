// The exports the host calls: the module's name and description, and the wizard.
#include <QApplication>

#include "ksh/lang.h"
#include "ksh/plugin_api.h"
#include "modules/datacheck/execute_form.h"
#include "modules/datacheck/plugin_dictionary.h"

namespace datacheck {

std::optional<platform::Dictionary> PrepareDictionary() {
    const auto module = ksh::ModuleFileOf(reinterpret_cast<const void*>(&GetModuleName));
    if (module.empty()) return std::nullopt;
    auto dictionary = platform::Dictionary::Open(module.parent_path() / "DataCheck.mld");
    if (dictionary) ksh::ChooseLanguage(*dictionary, ksh::ReadLanguage(), 1);
    return dictionary;
}

namespace {

// The wizard for one Execute call: the dictionary in the host's language, the window shown
// modally, then released.
void InitExecute() {
    if (!qApp) return;
    auto dictionary = PrepareDictionary();
    ServerChecker checker;
    TfrmExecuteDataCheck form(checker, dictionary ? &*dictionary : nullptr);
    form.exec();
}

void WriteTranslated(unsigned char* buffer, std::int32_t maxLen, std::string_view english) {
    ksh::GuardExport([&] {
        const auto dictionary = PrepareDictionary();
        ksh::WriteModuleString(buffer, maxLen,
                               dictionary ? dictionary->translate(english) : std::string(english));
    });
}

}  // namespace
}  // namespace datacheck

extern "C" {

void GetModuleName(unsigned char* buffer, int32_t maxLen) {
    datacheck::WriteTranslated(buffer, maxLen, "Database Information");
}

void GetModuleDesc(unsigned char* buffer, int32_t maxLen) {
    datacheck::WriteTranslated(buffer, maxLen, "Gets database information");
}

void Execute(void*) {
    ksh::GuardExport([] { datacheck::InitExecute(); });
}

}  // extern "C"
