#include "korvan/video/goal/camera_matching.h"

#include <vector>

#include "korvan/video/goal/goal_protocol.h"

namespace korvan::goal {
namespace {

using datagate::keepResult;
using datagate::odbc::DataType;
using datagate::odbc::Parameter;
using datagate::odbc::Value;

constexpr const char* kByMoniker =
    "SELECT ID_Camera, Name from dbo.Cameras where Type = ? AND Path = ?";
constexpr const char* kByNameWithoutPath =
    "SELECT * from dbo.Cameras where Name = ? and Path is null and Type = ?";
constexpr const char* kAddCamera = "dbo.uspAddCamera";
constexpr const char* kCamerasTable = "dbo.Cameras";
constexpr const char* kKey = "ID_Camera";
constexpr int kNoNumber = -1;

Parameter Text(std::string_view text) {
    return Parameter::In(DataType::Text, Value(std::string(text)));
}
Parameter Int(int value) { return Parameter::In(DataType::Int32, Value(value)); }

bool HasRow(const std::unique_ptr<datagate::TQuery>& query) {
    return query && query->Active() && !query->Eof();
}

}  // namespace

CameraMatch MatchCamera(datagate::TDataGateBase& provider, int serverID, std::string_view name,
                        std::string_view moniker) {
    CameraMatch match{-1, std::string(name)};

    auto byMoniker = provider.ExecQuery(kByMoniker, {Int(kCameraType), Text(moniker)}, keepResult);
    if (HasRow(byMoniker)) {
        match.name = byMoniker->FieldByName("Name").AsString();
        match.id = byMoniker->FieldByName(kKey).AsInteger();
        return match;
    }

    auto byName =
        provider.ExecQuery(kByNameWithoutPath, {Text(name), Int(kCameraType)}, keepResult);
    if (HasRow(byName)) {
        byName->SetUpdateTable(kCamerasTable, kKey);
        byName->Edit();
        byName->FieldByName("Path").SetValue(Value(std::string(moniker)));
        byName->Post();
        match.id = byName->FieldByName(kKey).AsInteger();
        return match;
    }

    int returned = -1;
    std::unique_ptr<datagate::TStoredProc> added;
    try {
        added = provider.ExecProcedure(
            kAddCamera,
            {Text(name), Int(serverID), Int(kCameraType), Text(moniker), Int(kNoNumber)}, returned,
            keepResult);
    } catch (const std::exception&) {
        return match;  // logged by the provider; the camera stays without a row
    }
    if (provider.Error.IsOK() && added && added->Active() && added->RecordCount() == 1)
        match.id = added->FieldByName(kKey).AsInteger();
    return match;
}

}  // namespace korvan::goal
