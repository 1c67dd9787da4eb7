/*
 * Reads, stores and applies the chosen language and moves text through the length-prefixed buffers
 * of the plug-in interface. The forms without a store argument open the user settings and pass on
 * to the forms with one; a failure ends as "None" or false, not as an exception. WriteModuleString
 * and ReadModuleString share one length limit, and both keep a cut from leaving half a character.
 */
#include "ksh/lang.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ksh/plugin_api.h"

namespace ksh {
namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the UTF-8 sequence that starts with c; 0 for a byte that cannot start one.
std::size_t SequenceLength(unsigned char c) {
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) return 2;
    if ((c & 0xF0) == 0xE0) return 3;
    if ((c & 0xF8) == 0xF0) return 4;
    return 0;
}

std::size_t Capacity(std::int32_t maxLen) {
    if (maxLen <= 0) return 0;
    return std::min<std::size_t>(static_cast<std::size_t>(maxLen), KSH_NAME_MAX_LENGTH);
}

}  // namespace

std::string ReadLanguage() {
    // A variable that is set but empty still wins here, since getenv returns null only for one
    // that is not set.
    if (const char* inEffect = std::getenv(kLanguageOverrideVariable)) return inEffect;
    try {
        return ReadLanguage(platform::SettingsStore(platform::SettingsScope::User));
    } catch (...) {
        return std::string(kNoLanguage);
    }
}

std::string ReadLanguage(const platform::SettingsStore& store) {
    try {
        if (!store.keyExists(kSettingsKey)) return std::string(kNoLanguage);
        return store.readString(kSettingsKey, kLastLanguageValue).value_or(std::string{});
    } catch (...) {
        return std::string(kNoLanguage);
    }
}

bool WriteLanguage(std::string_view name) {
    try {
        platform::SettingsStore store(platform::SettingsScope::User);
        return WriteLanguage(store, name);
    } catch (...) {
        return false;
    }
}

bool WriteLanguage(platform::SettingsStore& store, std::string_view name, std::error_code* reason) {
    try {
        return store.writeString(kSettingsKey, kLastLanguageValue, name, reason);
    } catch (...) {
        return false;
    }
}

void ChooseLanguage(platform::Dictionary& dictionary, std::string_view lastLanguage,
                    int whenRejected) {
    // The walk does not stop at a match, so with duplicate names the last one decides.
    for (int a = 1; a < dictionary.languageCount(); ++a) {
        if (dictionary.languages()[static_cast<std::size_t>(a)].name != lastLanguage) continue;
        dictionary.setLanguage(dictionary.codePageSupported(a) ? a : whenRejected);
    }
}

std::string_view CutUtf8(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // text[cut] is the first byte left out. If it continues a character, the cut moves back to
    // that character's start: C3 A9 cut to 1 byte becomes empty.
    std::size_t cut = maxBytes;
    while (cut > 0 && IsContinuation(static_cast<unsigned char>(text[cut]))) --cut;
    return text.substr(0, cut);
}

void WriteModuleString(unsigned char* buffer, std::int32_t maxLen, std::string_view text) {
    if (buffer == nullptr) return;
    // The limit leaves out the length byte, so the buffer must have room for one byte more than
    // the text written.
    const auto out = CutUtf8(text, Capacity(maxLen));
    buffer[0] = static_cast<unsigned char>(out.size());
    std::memcpy(buffer + 1, out.data(), out.size());
}

std::string ReadModuleString(const unsigned char* buffer, std::int32_t maxLen) {
    if (buffer == nullptr) return {};
    const std::size_t n = std::min<std::size_t>(buffer[0], Capacity(maxLen));
    std::string text(reinterpret_cast<const char*>(buffer + 1), n);
    // A module that cut inside a character leaves an incomplete sequence at the end.
    std::size_t start = text.size();
    while (start > 0 && IsContinuation(static_cast<unsigned char>(text[start - 1]))) --start;
    if (start > 0) {
        // text[start - 1] is the last byte that is no continuation. For a text ending in E2 82,
        // need is 3 but 2 bytes are there, so both go.
        const std::size_t need = SequenceLength(static_cast<unsigned char>(text[start - 1]));
        if (need > 1 && text.size() - (start - 1) < need) text.resize(start - 1);
    }
    return text;
}

std::filesystem::path ModuleFileOf(const void* address) {
    Dl_info info{};
    if (address == nullptr || ::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
    std::error_code ec;
    auto file = std::filesystem::absolute(info.dli_fname, ec);
    return ec ? std::filesystem::path{} : file;
}

}  // namespace ksh
