#pragma once

#include <turbojpeg.h>

#include <string_view>

namespace platform {

// Whether a libjpeg warning (its message text) leaves the picture whole: extraneous bytes
// before the end marker, which cameras send as padding once every scan has been read. Every
// other warning means the data was cut short or damaged and the decoder made up the rest; bytes
// after the end marker are never read and raise no warning.
bool IsHarmlessJpegWarning(std::string_view message);

// Whether a TurboJPEG decode that returned result left the whole picture: it succeeded, or it
// only warned of padding. The handle keeps its first warning's text, and padding before the end
// marker comes last. Inline: whoever decodes links libturbojpeg, this library does not.
inline bool TurboJpegPictureWhole(tjhandle tj, int result) {
    return result == 0 ||
           (tjGetErrorCode(tj) == TJERR_WARNING && IsHarmlessJpegWarning(tjGetErrorStr2(tj)));
}

}  // namespace platform
