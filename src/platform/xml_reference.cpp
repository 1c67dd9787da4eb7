#include "platform/xml_reference.h"

#include <array>
#include <cstdint>

#include "platform/utf8.h"

namespace platform {
namespace {

constexpr std::uint32_t kMaxCodePoint = 0x10FFFF;

struct Entity {
    std::string_view name;
    char value;
};
constexpr std::array<Entity, 5> kEntities{
    {{"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"quot;", '"'}, {"apos;", '\''}}};

int DigitValue(char c, int base) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') v = c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') v = c - 'A' + 10;
    return v;
}

// A reference at the start of a text: its length with the "&" and the ";", and its character.
struct Reference {
    std::size_t length;
    char32_t character;
};

// The character reference that text ("&#65;...", "&#x41;...") starts with. Only its own digits
// are read up to the ';' that must follow them, so a text of many '&' costs one look at each.
std::optional<Reference> CharacterReference(std::string_view text) {
    std::size_t at = 2;
    int base = 10;
    if (at < text.size() && text[at] == 'x') {
        base = 16;
        ++at;
    }
    const std::size_t digits = at;
    std::uint32_t cp = 0;
    for (; at < text.size(); ++at) {
        const int d = DigitValue(text[at], base);
        if (d < 0) break;
        cp = cp * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d);
        if (cp > kMaxCodePoint) return std::nullopt;
    }
    if (at == digits || at >= text.size() || text[at] != ';') return std::nullopt;
    return Reference{at + 1, static_cast<char32_t>(cp)};
}

// The reference that text (starting with '&') starts with, if it is one.
std::optional<Reference> ReferenceAt(std::string_view text) {
    if (text.size() < 3) return std::nullopt;
    if (text[1] == '#') return CharacterReference(text);
    for (const auto& e : kEntities)
        if (text[1] == e.name[0] && text.substr(1, e.name.size()) == e.name)
            return Reference{e.name.size() + 1, static_cast<char32_t>(e.value)};
    return std::nullopt;
}

// The next '&' from at on; a run of them is walked without a search for each.
std::size_t NextAmpersand(std::string_view raw, std::size_t at) {
    if (at < raw.size() && raw[at] == '&') return at;
    return raw.find('&', at);
}

}  // namespace

std::optional<std::string> DecodeXmlReferences(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    std::size_t copied = 0;  // raw before this is in out
    for (std::size_t amp = raw.find('&'); amp != std::string_view::npos;) {
        const auto reference = ReferenceAt(raw.substr(amp));
        if (!reference) {
            amp = NextAmpersand(raw, amp + 1);
            continue;
        }
        if (reference->character == 0) return std::nullopt;
        out.append(raw.substr(copied, amp - copied));
        AppendUtf8(out, reference->character);
        copied = amp + reference->length;
        amp = NextAmpersand(raw, copied);
    }
    out.append(raw.substr(copied));
    return out;
}

}  // namespace platform
