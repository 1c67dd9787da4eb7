#include "platform/text_viewer.h"

#include <cstdlib>

namespace platform {

ViewerCommand TextViewer(const std::filesystem::path& file) {
    const char* configured = std::getenv("KORVAN_TEXT_VIEWER");
    return {configured && *configured ? configured : "xdg-open", {file.string()}};
}

}  // namespace platform
