/*
 * Rewrites enumeration text and source monikers byte by byte. The functions keep no state and
 * return new strings, so the caller's moniker stays as the server gave it and each form is derived
 * from it afresh.
 */
#include "korvan/video/goal/goal_text.h"

#include <array>
#include <utility>

#include "datagate/odbc/text.h"
#include "korvan/log/package_log.h"
#include "korvan/video/goal/http_fetch.h"

namespace korvan {
namespace {

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text, so a replacement is not scanned again in the
    // same pass.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

constexpr std::string_view kItemMoniker = "~ItemMoniker";

}  // namespace

std::string Utf8ToAnsi(std::string_view Text) {
    if (Text.empty()) {
        LogError(0, "Utf8ToAnsi error occured. Message: ; Code=0");
        return {};
    }
    // Through UTF-16, as the conversion is defined; the code page on this side is UTF-8.
    return datagate::odbc::ToUtf8(datagate::odbc::ToUtf16(Text));
}

std::string FixupMonikerForActiveX(std::string_view Moniker, std::string_view Host, int Port) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kReferences{{
        {"&amp;", "&"},
        {"&lt;", "<"},
        {"&gt;", ">"},
        {"&apos;", "'"},
        {"&quot;", "\""},
    }};
    std::string text(Moniker);
    // The order matters: with "&amp;" undone first, "&amp;lt;" becomes "&lt;" and a later pass
    // makes it "<".
    for (const auto& [from, to] : kReferences) ReplaceAll(text, from, to);
    const std::size_t at = text.find(kItemMoniker);
    if (at == std::string::npos) return {};
    // For "x~ItemMoniker1" the host part lands between "x" and "~ItemMoniker1".
    return text.substr(0, at) + "host{http://" + std::string(Host) + ":" + std::to_string(Port) +
           "}" + text.substr(at);
}

std::string FixupMonikerForUrl(std::string_view Moniker) {
    return goal::PercentEncode(Moniker, [](unsigned char b) {
        static constexpr std::string_view kEncoded = " #%*+/<>";
        return b >= 32 && b < 128 && kEncoded.find(static_cast<char>(b)) == std::string_view::npos;
    });
}

std::string MonikerToFileName(std::string_view Moniker) {
    std::string name;
    name.reserve(Moniker.size() + 4);
    // "AB" (bytes 65 and 66) gives "56.ini". Without the unsigned cast, a signed char from 128 up
    // would leave a negative remainder and a character below '0'.
    for (const char c : Moniker)
        name += static_cast<char>('0' + static_cast<unsigned char>(c) % 10);
    return name + ".ini";
}

}  // namespace korvan
