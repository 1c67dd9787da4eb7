#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ftdi/fake_ftd2xx_control.h"

namespace test {

// The test's handle on the stand-in FTDI driver. It loads the same library file that the
// product binds by path, so both see one driver state. Devices are reset on construction and
// destruction.
class FakeFtdi {
  public:
    FakeFtdi();
    ~FakeFtdi();
    FakeFtdi(const FakeFtdi&) = delete;
    FakeFtdi& operator=(const FakeFtdi&) = delete;

    // Where the stand-in library lies (an absolute path, outside the linker's search path).
    static std::filesystem::path LibraryPath();

    // Plugs a device in; the result is the far end of its line (owned by the FakeFtdi), for a
    // LinePeer.
    int AddDevice(const std::string& serial, const std::string& description = "USB line");
    void SetForeignOpen(const std::string& serial, bool open);
    void Unplug(const std::string& serial);
    void Replug(const std::string& serial);
    void FailNext(const std::string& function, unsigned status, int count = 1);
    // Hands every write of the product to the device to respond, in the writing thread: what
    // it writes to the far end is there for the product's next read, however long a loaded
    // machine keeps other threads waiting (LinePeer::Feed answers so). Empty: writes go to the
    // far end again.
    using Responder = std::function<void(std::string_view written)>;
    void SetResponder(const std::string& serial, Responder respond);
    FakeFtdiState State(const std::string& serial);

  private:
    void* library_ = nullptr;
    decltype(&fakeftdi_reset) reset_ = nullptr;
    decltype(&fakeftdi_add_device) add_ = nullptr;
    decltype(&fakeftdi_set_foreign_open) foreign_ = nullptr;
    decltype(&fakeftdi_unplug) unplug_ = nullptr;
    decltype(&fakeftdi_replug) replug_ = nullptr;
    decltype(&fakeftdi_fail_next) fail_ = nullptr;
    decltype(&fakeftdi_get_state) state_ = nullptr;
    decltype(&fakeftdi_set_responder) responder_ = nullptr;
    std::vector<int> peers_;
    std::map<std::string, std::unique_ptr<Responder>> responders_;
};

}  // namespace test
