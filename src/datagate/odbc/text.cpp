/*
 * Converts text between UTF-8 and UTF-16 in both directions without reporting errors: a malformed
 * piece turns into U+FFFD and the conversion goes on behind it. ToUtf16 pulls code points from
 * DecodeUtf8, which moves the caller's index forward by at least one byte per call, so the loop
 * ends. ToUtf8 joins surrogate pairs itself and leaves the encoding to AppendUtf8. No state is
 * kept between calls.
 */
#include "datagate/odbc/text.h"

#include <algorithm>
#include <cstdint>

#include "platform/utf8.h"

namespace datagate::odbc {
namespace {

using platform::AppendUtf8;

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at text[i], advancing i; kReplacement for a malformed sequence.
char32_t DecodeUtf8(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int extra = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    // A broken sequence becomes one replacement character, however many of its bytes arrived.
    for (int k = 1; k <= extra; ++k) {
        const auto at = i + static_cast<std::size_t>(k);
        if (at >= text.size() || (byte(at) & 0xC0) != 0x80) {
            // The offending byte is not consumed, as it may start a character of its own: E2 41
            // gives U+FFFD and then "A".
            i = at;
            return kReplacement;
        }
        cp = (cp << 6) | (byte(at) & 0x3F);
    }
    i += static_cast<std::size_t>(extra) + 1;
    // Refuses overlong forms, values past U+10FFFF and encoded surrogates. C0 80 decodes to 0,
    // below the minimum 0x80 for two bytes. The index has already moved on, so the whole sequence
    // yields one replacement.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
    return cp;
}

}  // namespace

std::u16string ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const char32_t cp = DecodeUtf8(utf8, i);
        if (cp >= 0x10000) {
            // U+1F600 leaves v = 0xF600, which gives the pair D83D DE00.
            const char32_t v = cp - 0x10000;
            out += static_cast<char16_t>(0xD800 + (v >> 10));
            out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string ToUtf8(std::u16string_view utf16) {
    // Most text from the database is plain ASCII: such a run is written in one pass.
    std::size_t ascii = 0;
    while (ascii < utf16.size() && utf16[ascii] < 0x80) ++ascii;
    std::string out(ascii, '\0');
    std::transform(utf16.begin(), utf16.begin() + static_cast<std::ptrdiff_t>(ascii), out.begin(),
                   [](char16_t u) { return static_cast<char>(u); });
    if (ascii == utf16.size()) return out;
    // Three bytes per unit is the upper bound: a surrogate pair needs four bytes for its two
    // units.
    out.reserve(ascii + (utf16.size() - ascii) * 3);
    for (std::size_t i = ascii; i < utf16.size(); ++i) {
        const char16_t u = utf16[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                                    (static_cast<char32_t>(utf16[i + 1]) - 0xDC00));
                ++i;
            } else {
                AppendUtf8(out, kReplacement);
            }
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            AppendUtf8(out, kReplacement);
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

}  // namespace datagate::odbc
