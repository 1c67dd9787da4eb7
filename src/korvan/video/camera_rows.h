#pragma once

// Finding the site database's row for a camera that an adapter enumerated: by its path (or
// moniker) among the rows of its camera type, else by its name among rows of that type without
// a path (which then get the path), else a new row. Names and paths come from the video
// servers, so they only ever travel as bound values.

#include <string>
#include <string_view>

#include "datagate/data_gate_base.h"

namespace korvan {

struct TkvsCameraRow {
    int ID = -1;       // ID_Camera, -1 when there is no row and none could be added
    std::string Name;  // the camera's name, the database's when the row was found by path
};

// Database errors of the two queries reach the caller; a failed addition gives the ID -1.
TkvsCameraRow MatchCameraRow(datagate::TDataGateBase& Provider, int Type, int ServerID,
                             std::string_view Name, std::string_view Path);

}  // namespace korvan
