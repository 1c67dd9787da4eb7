#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/export.h"

namespace korvan {

// Serial reader models: MX-K21 sends 12 characters, MX-R21 14.
enum class TMX21Model : std::uint8_t { MXK21 = 0, MXR21 = 1 };

// What one burst of characters from a serial reader turned out to be.
enum class MX21Scan : std::uint8_t {
    Card,         // code holds the card code
    NoCard,       // a valid frame whose code is all zero
    WrongLength,  // not the model's frame length
    BadCheck,     // the XOR digits do not fit
    Malformed,    // the check fits, but an MX-K21 code is not hex digits
};

struct MX21Frame {
    MX21Scan scan = MX21Scan::WrongLength;
    std::string code;  // eight characters when scan is Card
};

// The frame length of a model.
KV_EXPORT std::size_t MX21FrameLength(TMX21Model model);

// Checks and decodes one frame. The check digits must equal the XOR of the digit pairs before
// them written as two upper-case hex digits (a pair that is no hex number counts as 0).
// MX-K21: characters 3..10 read as a number and written as eight upper-case digits. MX-R21:
// characters 5..12 as received, or with wiegand26 "00" and characters 6..11.
KV_EXPORT MX21Frame DecodeMX21Frame(std::string_view text, TMX21Model model, bool wiegand26);

}  // namespace korvan
