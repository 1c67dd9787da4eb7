/*
 * Loads a six-byte sector key from an ini file. LoadSectorKey checks the file's type and mode
 * before it parses anything, then hands the value to FromHex, which yields a whole key or nothing.
 * Each refusal in LoadSectorKey leaves a warning that names the file but not the value.
 */
#include "korvan/readers/sector_key.h"

#include <string.h>
#include <sys/stat.h>

#include "korvan/readers/hex_digit.h"
#include "platform/ini_file.h"
#include "platform/settings_store.h"

namespace korvan {

using readers_detail::HexDigitValue;

// A plain memset could be dropped by the optimizer here, since nothing reads the bytes afterwards;
// explicit_bzero is kept.
TSectorKey::~TSectorKey() { ::explicit_bzero(bytes_.data(), bytes_.size()); }

std::optional<TSectorKey> TSectorKey::FromHex(std::string_view digits) {
    if (digits.size() != 2 * kSize) return std::nullopt;
    Bytes bytes{};
    for (std::size_t i = 0; i < kSize; ++i) {
        const int h = HexDigitValue(digits[2 * i]);
        const int l = HexDigitValue(digits[2 * i + 1]);
        if (h < 0 || l < 0) {
            ::explicit_bzero(bytes.data(), bytes.size());
            return std::nullopt;
        }
        // High digit first: "A5" gives 10 << 4 | 5 = 165. The test above must come before this, as
        // a negative digit value would spoil the byte.
        bytes[i] = static_cast<std::uint8_t>(h << 4 | l);
    }
    TSectorKey key(bytes);
    ::explicit_bzero(bytes.data(), bytes.size());
    return key;
}

std::filesystem::path DefaultReaderKeyFile() {
    return platform::SettingsStore::DefaultFolder(platform::SettingsScope::System) / "readers.ini";
}

std::optional<TSectorKey> LoadSectorKey(const std::filesystem::path& file, std::string* warning) {
    const auto warn = [&](const std::string& text) {
        if (warning) *warning = text;
    };
    // stat follows symbolic links, so type and mode are those of the target. Mode 0600 passes,
    // 0640 is refused.
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        warn("Reader key file " + file.string() + " not found; no sector key is set.");
        return std::nullopt;
    }
    // Like a .pgpass file: a key that others can read is not a secret any more.
    if (!S_ISREG(st.st_mode) || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        warn("Reader key file " + file.string() +
             " can be read by others than its owner; its key is ignored.");
        return std::nullopt;
    }
    const auto ini = platform::IniFile::Load(file);
    auto value = ini.value(kReaderKeySection, kSectorKeyValue);
    if (!value || value->empty()) {
        warn("Reader key file " + file.string() + " holds no " + kSectorKeyValue + ".");
        return std::nullopt;
    }
    auto key = TSectorKey::FromHex(*value);
    ::explicit_bzero(value->data(), value->size());
    if (!key)
        warn("Reader key file " + file.string() + ": " + kSectorKeyValue +
             " is not twelve hex digits; it is ignored.");
    return key;
}

}  // namespace korvan
