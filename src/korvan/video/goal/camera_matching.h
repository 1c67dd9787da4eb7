#pragma once

// Finding the site database's row for a camera that a GOAL server enumerated: by its moniker,
// else by its name among GOAL rows without a path (which then get the moniker), else a new row.
// Names and monikers come from the server, so they only ever travel as bound values.

#include <string>
#include <string_view>

#include "datagate/data_gate_base.h"

namespace korvan::goal {

struct CameraMatch {
    int id = -1;       // ID_Camera, -1 when there is no row and none could be added
    std::string name;  // the camera's name, the database's when the row was found by moniker
};

// Database errors of the two queries reach the caller; a failed addition gives the ID -1.
CameraMatch MatchCamera(datagate::TDataGateBase& provider, int serverID, std::string_view name,
                        std::string_view moniker);

}  // namespace korvan::goal
