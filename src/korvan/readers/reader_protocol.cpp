/*
 * Turns a numeric card code into text and puts the three marker bytes before such a text.
 */
#include "korvan/readers/reader_protocol.h"

#include <cstdio>

namespace korvan::deskreader {

ByteString CardTransaction(std::string_view code) {
    ByteString s;
    s.reserve(3 + code.size());
    s += static_cast<char>(kLocal);
    s += static_cast<char>(kLocal);
    s += static_cast<char>(kCard);
    s += code;
    return s;
}

// Short codes are filled with zeros on the left: 0x1A2B gives 00001A2B, and 0 gives the text of
// kNoCard.
std::string CardCodeText(std::uint32_t code) {
    char buf[kCodeLength + 1];
    std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(code));
    return buf;
}

}  // namespace korvan::deskreader
