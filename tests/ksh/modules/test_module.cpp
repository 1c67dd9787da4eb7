// One source for the test plug-ins; each target switches exports on with definitions:
// KSH_TEST_NAME, KSH_TEST_DESC (texts, translated through <module>.mld beside the module),
// KSH_TEST_LONG_NAME (a 300-character name), KSH_TEST_EXECUTE, KSH_TEST_CONFIGURE.
// Execute and Configure append "<export> <module> <appHandle>" to the file $KSH_TEST_MARKER.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ksh/lang.h"
#include "ksh/plugin_api.h"
#include "platform/dictionary.h"

namespace {

const int kAnchor = 0;

std::filesystem::path Self() { return ksh::ModuleFileOf(&kAnchor); }

[[maybe_unused]] std::string Translate(const char* english) {
    const auto self = Self();
    auto dictionary =
        platform::Dictionary::Open(self.parent_path() / (self.stem().string() + ".mld"));
    if (!dictionary) return english;
    dictionary->setLanguage(-1);
    ksh::ChooseLanguage(*dictionary, ksh::ReadLanguage());
    return dictionary->translate(english);
}

[[maybe_unused]] void Mark(const char* what, void* appHandle) {
    const char* file = std::getenv("KSH_TEST_MARKER");
    if (file == nullptr) return;
    if (std::FILE* out = std::fopen(file, "a")) {
        std::fprintf(out, "%s %s %p\n", what, Self().stem().c_str(), appHandle);
        std::fclose(out);
    }
}

}  // namespace

#if defined(KSH_TEST_NAME)
void GetModuleName(unsigned char* buffer, int32_t maxLen) {
    ksh::GuardExport([&] { ksh::WriteModuleString(buffer, maxLen, Translate(KSH_TEST_NAME)); });
}
#elif defined(KSH_TEST_LONG_NAME)
void GetModuleName(unsigned char* buffer, int32_t maxLen) {
    ksh::GuardExport([&] {
        std::string name(300, 'x');
        name.front() = 'L';
        ksh::WriteModuleString(buffer, maxLen, name);
    });
}
#endif

#ifdef KSH_TEST_DESC
void GetModuleDesc(unsigned char* buffer, int32_t maxLen) {
    ksh::GuardExport([&] { ksh::WriteModuleString(buffer, maxLen, Translate(KSH_TEST_DESC)); });
}
#endif

#ifdef KSH_TEST_EXECUTE
void Execute(void* appHandle) {
    ksh::GuardExport([&] { Mark("Execute", appHandle); });
}
#endif

#ifdef KSH_TEST_CONFIGURE
void Configure(void* appHandle) {
    ksh::GuardExport([&] { Mark("Configure", appHandle); });
}
#endif
