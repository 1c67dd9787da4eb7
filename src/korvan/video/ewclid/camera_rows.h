#pragma once

#include <string_view>

#include "datagate/data_gate_base.h"

namespace korvan::ewclid {

// The database's camera type of Ewclid cameras.
inline constexpr int kEwclidCameraType = 0;

// The ID of the Cameras row of an Ewclid data source: the row with its path; else a row of that
// name without a path, which gets the path written into it; else a row added by uspAddCamera.
// -1 when the procedure gives no single row. Failing queries are raised.
int MatchCameraRow(datagate::TDataGateBase& Provider, std::string_view Name, std::string_view Path);

}  // namespace korvan::ewclid
