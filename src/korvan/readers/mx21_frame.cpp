#include "korvan/readers/mx21_frame.h"

#include "korvan/readers/hex_digit.h"
#include "korvan/readers/reader_protocol.h"

namespace korvan {
namespace {

using readers_detail::HexDigitValue;

// A pair that is no hex number counts as 0, as the readers' own tools count it.
std::uint8_t PairValue(char high, char low) {
    const int h = HexDigitValue(high);
    const int l = HexDigitValue(low);
    if (h < 0 || l < 0) return 0;
    return static_cast<std::uint8_t>(h << 4 | l);
}

bool AllHex(std::string_view s) {
    for (char c : s)
        if (HexDigitValue(c) < 0) return false;
    return true;
}

char UpperHex(std::uint8_t nibble) {
    return static_cast<char>(nibble < 10 ? '0' + nibble : 'A' + nibble - 10);
}

std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

}  // namespace

std::size_t MX21FrameLength(TMX21Model model) {
    return model == TMX21Model::MXR21 ? mx21::kR21FrameLength : mx21::kK21FrameLength;
}

MX21Frame DecodeMX21Frame(std::string_view text, TMX21Model model, bool wiegand26) {
    MX21Frame out;
    const std::size_t length = MX21FrameLength(model);
    if (text.size() != length) return out;

    const std::size_t checkAt = length - mx21::kCheckDigits;
    std::uint8_t x = 0;
    for (std::size_t i = 0; i < checkAt; i += 2) x ^= PairValue(text[i], text[i + 1]);
    // Compared as text: lower-case check digits do not fit.
    if (text[checkAt] != UpperHex(x >> 4) || text[checkAt + 1] != UpperHex(x & 0x0F)) {
        out.scan = MX21Scan::BadCheck;
        return out;
    }

    std::string code;
    if (model == TMX21Model::MXK21) {
        // Read as a number and written again: the digits come out upper-case.
        code = Upper(text.substr(mx21::kK21CodeIndex, deskreader::kCodeLength));
    } else if (!wiegand26) {
        code = std::string(text.substr(mx21::kR21CodeIndex, deskreader::kCodeLength));
    } else {
        code = std::string(mx21::kWiegandPrefix) +
               std::string(text.substr(mx21::kR21WiegandIndex, mx21::kWiegandDigits));
    }
    // An MX-K21 code is read as a number, which a non-hex digit is not; an MX-R21 code goes
    // on as received, whatever its characters.
    if (model == TMX21Model::MXK21 && !AllHex(code)) {
        out.scan = MX21Scan::Malformed;
        return out;
    }
    if (code == deskreader::kNoCard) {
        out.scan = MX21Scan::NoCard;
        return out;
    }
    out.scan = MX21Scan::Card;
    out.code = std::move(code);
    return out;
}

}  // namespace korvan
