#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "korvan/comm/frame.h"
#include "korvan/lines/line_port.h"

namespace korvan {

// The raw traffic of a converter line while its debug switch is on, appended to debug.log in
// the data folder: each frame sent on a new line, then the bytes of its answer as they came.
// The file is opened and closed for each write. Card codes (of user commands and of the
// desktop reader's answers) show only their last four digits.
void DebugLogSentFrame(std::string_view frame);
// ConvertToHex of a frame sent, card digits hidden as in debug.log.
std::string SentFrameHex(std::string_view frame);
void DebugLogAnswer(std::string_view received);

// Reads through to another port and keeps every byte read, for DebugLogAnswer; everything
// else is passed on unchanged.
class DebugTapPort final : public LinePort {
  public:
    explicit DebugTapPort(LinePort& inner) : inner_(inner) {}

    const ByteString& Received() const { return received_; }

    PortKind Kind() const override { return inner_.Kind(); }
    std::string Device() const override { return inner_.Device(); }
    bool IsOpen() const override { return inner_.IsOpen(); }
    void Open(const PortSettings& settings) override { inner_.Open(settings); }
    bool Close() override { return inner_.Close(); }
    std::size_t Write(std::string_view bytes) override { return inner_.Write(bytes); }
    ReadStatus Read(std::uint8_t* buffer, std::size_t max, std::size_t& got) override;
    bool Purge(bool rx, bool tx) override { return inner_.Purge(rx, tx); }
    bool SetTimeouts(const PortTimeouts& timeouts) override { return inner_.SetTimeouts(timeouts); }
    bool SetDtr(bool on) override { return inner_.SetDtr(on); }
    bool SetRts(bool on) override { return inner_.SetRts(on); }

  private:
    LinePort& inner_;
    ByteString received_;
};

}  // namespace korvan
