#pragma once

#include <string_view>

namespace platform {

// Whether a libjpeg warning (its message text) leaves the picture whole: extraneous bytes
// before the end marker, which cameras send as padding once every scan has been read. Every
// other warning means the data was cut short or damaged and the decoder made up the rest; bytes
// after the end marker are never read and raise no warning.
bool IsHarmlessJpegWarning(std::string_view message);

}  // namespace platform
