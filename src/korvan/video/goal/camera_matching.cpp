/*
 * Hands the lookup to MatchCameraRow with kCameraType and passes on only the ID and the name of
 * the row it returns.
 */
#include "korvan/video/goal/camera_matching.h"

#include "korvan/video/camera_rows.h"
#include "korvan/video/goal/goal_protocol.h"

namespace korvan::goal {

CameraMatch MatchCamera(datagate::TDataGateBase& provider, int serverID, std::string_view name,
                        std::string_view moniker) {
    auto row = MatchCameraRow(provider, kCameraType, serverID, name, moniker);
    return CameraMatch{row.ID, std::move(row.Name)};
}

}  // namespace korvan::goal
