#pragma once

// The inspector's three user settings and their reading rules, and the port read time-out
// that tests on loaded machines lengthen.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {
class SettingsStore;
}

namespace linkscout {

inline constexpr std::string_view kSettingsKey = "Software\\Korvan\\KSH\\LinkScout";
inline constexpr std::string_view kNumberOfCntValue = "Nubmer_of_Cnt";
inline constexpr std::string_view kCountOfTestValue = "Count_of_Test";
inline constexpr std::string_view kFailsScreenValue = "Cnt_Fails_Screen";
inline constexpr std::string_view kReadTimeoutValue = "ReadTimeout";  // ms per serial read

inline constexpr std::int32_t kDefaultNumberOfCnt = 64;
inline constexpr std::int32_t kDefaultCountOfTest = 100;
inline constexpr std::uint32_t kDefaultReadTimeoutMs = 50;
// A longer read would let one silent address hold the user-interface thread's port probe.
inline constexpr std::uint32_t kMaxReadTimeoutMs = 2000;
inline constexpr std::string_view kTrue = "True";
inline constexpr std::string_view kFalse = "False";

// The value when the key and the value exist, else Default; any store error gives Default.
std::string ReadLinkScout(const platform::SettingsStore& store, std::string_view Section,
                          std::string_view Default);
// Writes the value, creating the key; false when the store refuses it, with the reason where
// one is asked for.
bool WriteLinkScout(platform::SettingsStore& store, std::string_view Section,
                    std::string_view AValue, std::error_code* reason = nullptr);

// A 32-bit integer written as text (decimal, or hexadecimal after "$" or "0x"); nullopt for
// anything else.
std::optional<std::int32_t> StrToInt(std::string_view text);

struct TLinkScoutSettings {
    std::int32_t Nubmer_of_Cnt = kDefaultNumberOfCnt;
    std::int32_t Count_of_Test = kDefaultCountOfTest;
    bool Cnt_Fails_Screen = true;
    std::uint32_t readTimeoutMs = kDefaultReadTimeoutMs;
};

// What an analysis or test runs with: values that are no number or below 1 give the defaults;
// the fails switch is off only for the exact text "False"; the read time-out is cut to
// kMaxReadTimeoutMs.
TLinkScoutSettings ReadSettings(const platform::SettingsStore& store);

// What the settings dialog shows and stores: the numbers as typed (a text that is no number
// shows the default).
struct ConfigureValues {
    std::int32_t countCnt = kDefaultNumberOfCnt;
    std::int32_t countTest = kDefaultCountOfTest;
    bool response = true;
};
ConfigureValues ReadConfigureValues(const platform::SettingsStore& store);
// False at the first value the store refuses, with the reason where one is asked for.
bool WriteConfigureValues(platform::SettingsStore& store, const ConfigureValues& values,
                          std::error_code* reason = nullptr);

}  // namespace linkscout
