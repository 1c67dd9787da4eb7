/*
 * Matches one enumerated camera to its database row in up to three steps: a query by path, a query
 * by name for a row without a path, and a stored procedure that adds a row. The first step that
 * yields a row ends the search, so their order decides which row wins. Exceptions from the queries
 * and from writing the path pass to the caller, while a std::exception from the procedure call is
 * caught and leaves the ID at -1.
 */
#include "korvan/video/camera_rows.h"

#include <exception>
#include <memory>

namespace korvan {
namespace {

using datagate::keepResult;
using datagate::odbc::DataType;
using datagate::odbc::Parameter;
using datagate::odbc::Value;

constexpr const char* kByPath =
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

TkvsCameraRow MatchCameraRow(datagate::TDataGateBase& Provider, int Type, int ServerID,
                             std::string_view Name, std::string_view Path) {
    // The given name stays unless the path query finds a row.
    TkvsCameraRow row{-1, std::string(Name)};

    auto byPath = Provider.ExecQuery(kByPath, {Int(Type), Text(Path)}, keepResult);
    if (HasRow(byPath)) {
        row.Name = byPath->FieldByName("Name").AsString();
        row.ID = byPath->FieldByName(kKey).AsInteger();
        return row;
    }

    auto byName = Provider.ExecQuery(kByNameWithoutPath, {Text(Name), Int(Type)}, keepResult);
    if (HasRow(byName)) {
        // The result set itself is edited, so the query has to select Path and ID_Camera along
        // with the rest.
        byName->SetUpdateTable(kCamerasTable, kKey);
        byName->Edit();
        byName->FieldByName("Path").SetValue(Value(std::string(Path)));
        byName->Post();
        row.ID = byName->FieldByName(kKey).AsInteger();
        return row;
    }

    int returned = -1;
    std::unique_ptr<datagate::TStoredProc> added;
    try {
        added = Provider.ExecProcedure(
            kAddCamera, {Text(Name), Int(ServerID), Int(Type), Text(Path), Int(kNoNumber)},
            returned, keepResult);
    } catch (const std::exception&) {
        return row;  // logged by the provider; the camera stays without a row
    }
    // Two returned rows count as failure just as none does.
    if (Provider.Error.IsOK() && added && added->Active() && added->RecordCount() == 1)
        row.ID = added->FieldByName(kKey).AsInteger();
    return row;
}

}  // namespace korvan
