#include "korvan/lines/converter_debug_log.h"

#include "korvan/comm/text_utils.h"
#include "korvan/lines/converter_protocol.h"
#include "korvan/lines/line_protocol.h"
#include "platform/log_file.h"
#include "platform/paths.h"

namespace korvan {
namespace {

constexpr std::size_t kShownCardDigits = 4;

void Append(std::string_view text) {
    platform::AppendToFile(platform::DataFolder() / "debug.log", text);
}

std::uint8_t At(std::string_view s, std::size_t i) {
    return i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0;
}

// ConvertToHex of bytes, those of the card digits at [card, card + 8) (counted in bytes)
// except the last four shown as "**".
std::string Hex(std::string_view bytes, std::size_t card) {
    std::string out = ConvertToHex(bytes);
    if (card == std::string_view::npos) return out;
    for (std::size_t i = card; i < card + line::kCardCodeLength - kShownCardDigits; ++i)
        if (i < bytes.size()) out.replace(i * 3, 2, "**");
    return out;
}

}  // namespace

std::string SentFrameHex(std::string_view frame) {
    // "*", line, address, code, card digits of a user command
    const std::uint8_t code = At(frame, 1 + line::kCodeIndex);
    const bool user = code == line::kAddUser || code == line::kDeleteUser;
    return Hex(frame, user ? 1 + line::kCardCodeIndex : std::string_view::npos);
}

void DebugLogSentFrame(std::string_view frame) { Append("\n\r" + SentFrameHex(frame) + "\t"); }

void DebugLogAnswer(std::string_view received) {
    // "*", line, address, 0xF3, data, 0xD7, card digits: the desktop reader's card
    std::size_t card = std::string_view::npos;
    const std::size_t start = received.find(frame::kStart);
    if (start != std::string_view::npos &&
        At(received, start + 1 + lnk::kRequestIndex) == lnk::kReadDesktopReader &&
        At(received, start + 1 + lnk::kCodeIndex) == lnk::kReaderCard)
        card = start + 1 + lnk::kCodeIndex + 1;
    Append("\r\n" + Hex(received, card));
}

ReadStatus DebugTapPort::Read(std::uint8_t* buffer, std::size_t max, std::size_t& got) {
    const ReadStatus status = inner_.Read(buffer, max, got);
    if (status == ReadStatus::Ok) received_.append(reinterpret_cast<const char*>(buffer), got);
    return status;
}

}  // namespace korvan
