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
    {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}}};

int DigitValue(char c, int base) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') v = c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') v = c - 'A' + 10;
    return v;
}

// The code point of a character reference body ("#65", "#x41"); nullopt when it is none.
std::optional<std::uint32_t> CharacterReference(std::string_view body) {
    if (body.size() < 2 || body[0] != '#') return std::nullopt;
    int base = 10;
    std::size_t at = 1;
    if (body[1] == 'x') {
        base = 16;
        at = 2;
    }
    if (at >= body.size()) return std::nullopt;
    std::uint32_t cp = 0;
    for (; at < body.size(); ++at) {
        const int d = DigitValue(body[at], base);
        if (d < 0) return std::nullopt;
        cp = cp * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d);
        if (cp > kMaxCodePoint) return std::nullopt;
    }
    return cp;
}

}  // namespace

std::optional<std::string> DecodeXmlReferences(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    std::size_t i = 0;
    while (i < raw.size()) {
        const char c = raw[i];
        const std::size_t end = c == '&' ? raw.find(';', i) : std::string_view::npos;
        if (end == std::string_view::npos) {
            out += c;
            ++i;
            continue;
        }
        const std::string_view body = raw.substr(i + 1, end - i - 1);
        if (const auto cp = CharacterReference(body)) {
            if (*cp == 0) return std::nullopt;
            AppendUtf8(out, static_cast<char32_t>(*cp));
            i = end + 1;
            continue;
        }
        bool named = false;
        for (const auto& e : kEntities) {
            if (body == e.name) {
                out += e.value;
                named = true;
                break;
            }
        }
        if (named) {
            i = end + 1;
        } else {
            out += c;  // not a reference: kept as written
            ++i;
        }
    }
    return out;
}

}  // namespace platform
