#pragma once

#include <string>

#include "korvan/lines/ftd2xx.h"
#include "korvan/lines/line_port.h"
#include "platform/export.h"

namespace korvan {

// An FTDI USB line interface or reader, opened by its serial number through the bound driver.
// Without the driver (or one of its entry points) it cannot be opened.
class KV_EXPORT FtdiPort final : public LinePort {
  public:
    explicit FtdiPort(std::string serial);
    ~FtdiPort() override;
    FtdiPort(const FtdiPort&) = delete;
    FtdiPort& operator=(const FtdiPort&) = delete;

    PortKind Kind() const override { return PortKind::Ftdi; }
    std::string Device() const override { return serial_; }
    bool IsOpen() const override { return handle_ != nullptr; }

    // Raises EComPortException "Error opening USB port" when FT_OpenEx fails or is missing.
    // The configuration calls' results are not checked, as with the vendor's own tools.
    void Open(const PortSettings& settings) override;
    // False, keeping the handle, when FT_Close fails.
    bool Close() override;
    std::size_t Write(std::string_view bytes) override;
    // Driver status 4 (device gone) gives IoError; 1 or a closed port gives InvalidHandle.
    ReadStatus Read(std::uint8_t* buffer, std::size_t max, std::size_t& got) override;
    bool Purge(bool rx, bool tx) override;
    bool SetTimeouts(const PortTimeouts& timeouts) override;
    bool SetDtr(bool) override { return false; }
    bool SetRts(bool) override { return false; }

    FT_HANDLE Handle() const { return handle_; }

  private:
    std::string serial_;
    FT_HANDLE handle_ = nullptr;
};

}  // namespace korvan
