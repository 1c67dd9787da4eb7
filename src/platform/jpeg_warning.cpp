#include "platform/jpeg_warning.h"

namespace platform {

bool IsHarmlessJpegWarning(std::string_view message) {
    // libjpeg's JWRN_EXTRANEOUS_DATA for the end marker (EOI, 0xD9). The end marker is the last
    // thing read, so no warning can follow it: a decoder that keeps only its first warning's
    // text still shows every damage that came before.
    constexpr std::string_view kPaddingBeforeEnd = " extraneous bytes before marker 0xd9";
    return message.ends_with(kPaddingBeforeEnd);
}

}  // namespace platform
