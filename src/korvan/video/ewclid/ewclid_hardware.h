#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "korvan/components/object_list.h"
#include "korvan/video/ewclid/server_interfaces.h"

namespace korvan {

class TkvsEwclidHardwareList;
class TkvsEwclidServer;

// One capture device of the local Ewclid server.
class TkvsEwclidHardware {
  public:
    std::int32_t ChannelCount = 0;
    std::int32_t InputCount = 0;
    ewclid::HardwareId Id;
    TkvsEwclidHardwareList* List = nullptr;
    std::string Name;
    std::string Description;
    std::string Driver;
    std::string Location;

    // Asks the device itself, so that every device answers for its own channels.
    bool IsBusy(std::int32_t Channel) const;

  private:
    friend class TkvsEwclidHardwareList;
    std::shared_ptr<ewclid::IEwclidHardwareItem> item_;
};

// The capture devices of the local server, as the server enumerates them.
class TkvsEwclidHardwareList : public TObjectList<TkvsEwclidHardware> {
  public:
    // Config: the server's data-source configuration, or nullptr (no devices then).
    TkvsEwclidHardwareList(TkvsEwclidServer* Server, ewclid::IEwclidDataSourceConfig* Config);

    TkvsEwclidServer* Server;
};

}  // namespace korvan
