#pragma once

#include <cstdint>
#include <vector>

#include "platform/export.h"

namespace korvan {

// References to the site-plan objects that show a door or an element; the plan owns them.
using TPlanObjectList = std::vector<void*>;

// Two words the host program keeps for each controller, area and relay; the package only
// creates and zeroes them.
class KV_EXPORT TkorControllerState {
  public:
    std::uint32_t Word1 = 0;
    std::uint32_t Word2 = 0;
};

}  // namespace korvan
