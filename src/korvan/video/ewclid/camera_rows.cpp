/*
 * Finds or creates the row of one Ewclid camera and returns its ID, with -1 standing for no row
 * throughout. MatchCameraRow asks by path, then by name among rows without a path, and then calls
 * AddCamera. A hit by name also stores the path, so a later call with that path matches in the
 * first query.
 */
#include "korvan/video/ewclid/camera_rows.h"

#include <string>

#include "datagate/table_writer.h"

namespace korvan::ewclid {
namespace {

using datagate::odbc::DataType;
using datagate::odbc::Parameter;
using datagate::odbc::Value;

constexpr const char* kByPath = "SELECT ID_Camera from dbo.Cameras where Path = ? and Type = ?";
constexpr const char* kByName =
    "SELECT * from dbo.Cameras where Name = ? and Path is null and Type = ?";
constexpr const char* kAddCamera = "dbo.uspAddCamera";
constexpr const char* kTable = "Cameras";
constexpr const char* kKey = "ID_Camera";

Parameter Text(std::string_view text) {
    return Parameter::In(DataType::Text, Value(std::string(text)));
}
Parameter Int(int value) { return Parameter::In(DataType::Int32, Value(value)); }

// The ID of the first row, or -1 without rows.
int FirstID(datagate::TDataSet& rows) {
    if (!rows.Active() || rows.Eof()) return -1;
    return rows.FieldByName(kKey).AsInteger();
}

int AddCamera(datagate::TDataGateBase& provider, std::string_view name, std::string_view path) {
    int ret = -1;
    try {
        // Arguments go by position: the first -1 stands where the general MatchCameraRow passes
        // its ServerID, the last where it passes kNoNumber.
        auto added = provider.ExecProcedure(
            kAddCamera, {Text(name), Int(-1), Int(kEwclidCameraType), Text(path), Int(-1)}, ret,
            datagate::keepResult);
        // The ID comes from the returned row, not from ret, so anything but exactly one row is a
        // failure.
        if (!provider.Error.IsOK() || !added || !added->Active() || added->RecordCount() != 1)
            return -1;
        return added->FieldByName(kKey).AsInteger();
    } catch (const datagate::Exception&) {
        // The provider logged it; the camera stays without a row.
        return -1;
    }
}

}  // namespace

int MatchCameraRow(datagate::TDataGateBase& Provider, std::string_view Name,
                   std::string_view Path) {
    {
        // The block frees this result before the next query runs.
        auto rows =
            Provider.ExecQuery(kByPath, {Text(Path), Int(kEwclidCameraType)}, datagate::keepResult);
        if (const int id = FirstID(*rows); id != -1) return id;
    }
    {
        auto rows =
            Provider.ExecQuery(kByName, {Text(Name), Int(kEwclidCameraType)}, datagate::keepResult);
        if (const int id = FirstID(*rows); id != -1) {
            // The update finds the row by its key; rows served only to learn the ID.
            datagate::TTableWriter(Provider, kTable, kKey)
                .Update(Value(id), {{"Path", Value(std::string(Path)), DataType::Text}});
            return id;
        }
    }
    return AddCamera(Provider, Name, Path);
}

}  // namespace korvan::ewclid
