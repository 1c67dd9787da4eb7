/*
 * Turns text from a settings store into numbers and switches, and writes them back as text. Reads
 * go through ReadLinkScout, and StrToInt parses the numeric ones. ReadSettings then forces values
 * a run can work with, while ReadConfigureValues keeps zero and negative numbers as stored.
 * Nothing is cached, so each call asks the store again.
 */
#include "modules/linkscout/settings.h"

#include <algorithm>
#include <limits>

#include "platform/number_text.h"
#include "platform/settings_store.h"

namespace linkscout {
namespace {

// An absent number and one below 1 fall back alike: "0" gives the fallback, "1" is kept.
std::int32_t AtLeastOne(std::optional<std::int32_t> value, std::int32_t fallback) {
    return value && *value >= 1 ? *value : fallback;
}

}  // namespace

std::string ReadLinkScout(const platform::SettingsStore& store, std::string_view Section,
                          std::string_view Default) {
    try {
        if (auto value = store.readString(kSettingsKey, Section)) return *value;
    } catch (...) {
    }
    return std::string(Default);
}

bool WriteLinkScout(platform::SettingsStore& store, std::string_view Section,
                    std::string_view AValue, std::error_code* reason) {
    try {
        return store.writeString(kSettingsKey, Section, AValue, reason);
    } catch (...) {
        // An exception becomes a plain false; reason then holds only what the store had put there.
        return false;
    }
}

std::optional<std::int32_t> StrToInt(std::string_view text) {
    const auto number = platform::ParseIntegerText(text);
    if (!number) return std::nullopt;
    // The negative side reaches one further: 2147483648 is accepted with a minus sign and refused
    // without it.
    const std::uint64_t limit = number->negative
                                    ? std::uint64_t{1} << 31
                                    : std::uint64_t{std::numeric_limits<std::int32_t>::max()};
    if (number->magnitude > limit) return std::nullopt;
    // Negating in 64 bits matters for that magnitude, which has no positive 32-bit form.
    const auto value = static_cast<std::int64_t>(number->magnitude);
    return static_cast<std::int32_t>(number->negative ? -value : value);
}

TLinkScoutSettings ReadSettings(const platform::SettingsStore& store) {
    TLinkScoutSettings s;
    s.Nubmer_of_Cnt =
        AtLeastOne(StrToInt(ReadLinkScout(store, kNumberOfCntValue, "64")), kDefaultNumberOfCnt);
    s.Count_of_Test =
        AtLeastOne(StrToInt(ReadLinkScout(store, kCountOfTestValue, "100")), kDefaultCountOfTest);
    s.Cnt_Fails_Screen = ReadLinkScout(store, kFailsScreenValue, kTrue) != kFalse;
    // The lower bound is applied first, so the cast to unsigned gets no negative number; then 5000
    // is cut to 2000 and 300 stays.
    s.readTimeoutMs = std::min(
        static_cast<std::uint32_t>(AtLeastOne(StrToInt(ReadLinkScout(store, kReadTimeoutValue, "")),
                                              static_cast<std::int32_t>(kDefaultReadTimeoutMs))),
        kMaxReadTimeoutMs);
    return s;
}

ConfigureValues ReadConfigureValues(const platform::SettingsStore& store) {
    ConfigureValues v;
    v.countCnt =
        StrToInt(ReadLinkScout(store, kNumberOfCntValue, "64")).value_or(kDefaultNumberOfCnt);
    v.countTest =
        StrToInt(ReadLinkScout(store, kCountOfTestValue, "100")).value_or(kDefaultCountOfTest);
    v.response = ReadLinkScout(store, kFailsScreenValue, kTrue) != kFalse;
    return v;
}

bool WriteConfigureValues(platform::SettingsStore& store, const ConfigureValues& values,
                          std::error_code* reason) {
    // The chain stops at the first refusal and undoes nothing: if the second write fails, the new
    // first number stays beside the old other two.
    return WriteLinkScout(store, kNumberOfCntValue, std::to_string(values.countCnt), reason) &&
           WriteLinkScout(store, kCountOfTestValue, std::to_string(values.countTest), reason) &&
           WriteLinkScout(store, kFailsScreenValue, values.response ? kTrue : kFalse, reason);
}

}  // namespace linkscout
