/*
 * Builds default alarm zones, areas and relays, loads them from data set rows and writes them back
 * to the database. The SaveToDB methods go through InsertAll, which gives the elements new IDs;
 * the ReSave methods go through UpdateAll, which finds the rows by those IDs. Either way a list is
 * written in one transaction. Areas link to zones and relays to areas by ID, so linked zones must
 * be saved before their areas and linked areas before their relays. Zone and relay failures are
 * raised to the caller, while area failures end in the package log.
 */
#include "korvan/model/alarm_elements.h"

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "datagate/data_gate_base.h"
#include "datagate/table_writer.h"
#include "korvan/log/package_log.h"
#include "korvan/model/model_provider.h"

namespace korvan {
namespace {

using datagate::FieldValue;
using datagate::TDataSet;
using datagate::TTableWriter;
using datagate::odbc::DataType;
using datagate::odbc::Parameter;
using datagate::odbc::Value;

// Log codes of the area writers.
constexpr int kLogAreasSave = 424;
constexpr int kLogAreasReSave = 425;

FieldValue Int(std::string name, int value) {
    return FieldValue{std::move(name), Value(value), DataType::Int32};
}
// The null still carries a column type, as the number row of an area needs for ZONE_ID.
FieldValue NullInt(std::string name) {
    return FieldValue{std::move(name), Value(), DataType::Int32};
}
FieldValue Bool(std::string name, bool value) {
    return FieldValue{std::move(name), Value(value), DataType::Bool};
}
FieldValue Text(std::string name, const std::string& value) {
    return FieldValue{std::move(name), Value(value), DataType::Text};
}

// Throwing here, inside the transaction of InsertAll, undoes the whole list rather than leaving an
// element with no usable ID.
int NewID(const std::optional<Value>& key, const char* table) {
    if (!key || key->isNull())
        throw datagate::EDatabaseError(std::string("No identity returned for the new row of ") +
                                       table);
    return key->asInt();
}

// The element a link row would point at must have a row itself: a link to ID -1 would name
// nothing and survive every later cleanup.
template <class T>
int StoredID(const T& element, const char* kind) {
    if (element.ID < 0)
        throw datagate::EDatabaseError(std::string(kind) + " " + std::to_string(element.Number()) +
                                       " is linked but has not been saved");
    return element.ID;
}

// The IDs of a list, so that a rolled-back insert can give the elements their old ones again.
template <class List>
std::vector<int> IDsOf(const List& list) {
    std::vector<int> ids;
    for (const auto& item : list) ids.push_back(item->ID);
    return ids;
}

template <class List>
void RestoreIDs(const List& list, const std::vector<int>& ids) {
    // IDs are matched by position, so the list must keep its order and length between IDsOf and
    // this call.
    std::size_t i = 0;
    for (const auto& item : list) {
        if (i < ids.size()) item->ID = ids[i];
        ++i;
    }
}

// Shared by insert and update. DOOR_ID and ZONE_NO are missing on purpose of use: SaveToDB adds
// them to a new row, and ReSave therefore leaves the stored door and number as they are.
std::vector<FieldValue> ZoneFields(const TkorZone& z) {
    return {Bool("Enabled", z.Enabled),           Bool("SKIP_ZONE", z.SkipZone),
            Bool("4STATE_ZONE", z.FourStateZone), Bool("FIRE_ZONE", z.FireZone),
            Bool("24HOURS", z.Hours24),           Int("DELAY_SET_ARM", z.DelaySetArm),
            Int("DELAY_ALARM", z.DelayAlarm),     Int("SLUGGISHENESS", z.Sluggisheness),
            Text("ZONE_NAME", z.ZoneName),        Text("SHORT_NAME", z.ShortName)};
}

// The area number has no column here; it is stored in the ZoneLinks rows.
std::vector<FieldValue> AreaFields(const TkorArea& a) {
    return {Bool("ENABLED", a.Enabled), Text("NAME", a.Name), Text("SHORTNAME", a.ShortName)};
}

// RELAY_NO is part of the shared fields, so unlike a zone number it is written again by ReSave.
std::vector<FieldValue> RelayFields(const TkorRelay& r) {
    return {Bool("RELAY_ON_ARM", r.OnArm),  Bool("RELAY_ON_ALARM", r.OnAlarm),
            Bool("RELAY_ON_DS", r.OnDS),    Bool("RELAY_ON_TAMPER", r.OnTamper),
            Int("RELAY_DELAY", r.Delay),    Int("RELAY_TIME", r.Time),
            Int("RELAY_TYPE", r.RelayType), Int("RELAY_NO", r.RelayNo)};
}

// Replaces the zone links of an area: the number row (null zone) stays, the zone rows of this
// area number are written anew.
void WriteZoneLinks(datagate::TDataGateBase& provider, const TkorArea& area) {
    // The order follows the placeholders of the statement: area ID first, then area number.
    std::vector<Parameter> key{Parameter::In(DataType::Int32, area.ID),
                               Parameter::In(DataType::Int32, area.AreaNo)};
    provider.ExecNonQuery(
        "DELETE FROM ZoneLinks WHERE AREA_ID = ? AND AREA_NO = ? AND ZONE_ID IS NOT NULL", key);
    TTableWriter links(provider, "ZoneLinks");
    // An unsaved zone makes StoredID throw after the old links are deleted. The caller's
    // transaction covers both steps, so the deletion is undone as well.
    for (auto* zone : area.ZoneLinks)
        links.Insert({Int("ZONE_ID", StoredID(*zone, "Zone")), Int("AREA_ID", area.ID),
                      Int("AREA_NO", area.AreaNo)});
}

// Relay links have no number row to protect, so all rows of the relay are deleted and the current
// links written anew. This relies on the caller's transaction, without which a failed insert would
// leave the relay with part of its links.
void WriteAreaLinks(datagate::TDataGateBase& provider, const TkorRelay& relay) {
    std::vector<Parameter> key{Parameter::In(DataType::Int32, relay.ID)};
    provider.ExecNonQuery("DELETE FROM RelayLinks WHERE RELAY_ID = ?", key);
    TTableWriter links(provider, "RelayLinks");
    for (auto* area : relay.AreaLinks)
        links.Insert({Int("AREA_ID", StoredID(*area, "Area")), Int("RELAY_ID", relay.ID)});
}

// Inserts a row per element in one transaction, reads each new ID back and calls after() with
// the stored element (its link rows). On any failure the transaction is rolled back, the
// elements get their old IDs again and the failure is raised.
template <class List, class Fields, class After>
void InsertAll(List& list, const char* table, const char* key, Fields fields, After after) {
    // Taken before the first insert, because the loop overwrites the IDs as it goes.
    const auto ids = IDsOf(list);
    try {
        // Declared before the transaction, so on the way out the transaction is destroyed first,
        // while the provider is still leased. Both are gone by the time the catch block runs.
        TModelProviderLease lease;
        auto& provider = lease.Provider();
        TModelTransaction transaction(provider);
        TTableWriter rows(provider, table, key);
        for (const auto& item : list) {
            // The ID has to be set before after() runs, since the link rows are built from it. If
            // the third of five inserts fails, the first two elements already hold new IDs whose
            // rows are rolled back; RestoreIDs corrects that.
            item->ID = NewID(rows.Insert(fields(*item)), table);
            after(provider, *item);
        }
        // Inside the try block, so a failed commit also brings the old IDs back.
        transaction.Commit();
    } catch (...) {
        RestoreIDs(list, ids);
        throw;
    }
}

// Updates the row of every element in one transaction; after() runs only for the elements whose
// row was found (or whose count the server did not give), so nothing is written for an element
// that is not stored.
template <class List, class Fields, class After>
void UpdateAll(List& list, const char* table, const char* key, Fields fields, After after) {
    TModelProviderLease lease;
    auto& provider = lease.Provider();
    TModelTransaction transaction(provider);
    TTableWriter rows(provider, table, key);
    // A count of 0 means that no row has this ID. The element is passed over without an error, and
    // the rest of the list is still updated and committed.
    for (const auto& item : list)
        if (rows.Update(item->ID, fields(*item)) != 0) after(provider, *item);
    // An exception before this point leaves the function uncommitted. No IDs need restoring, as an
    // update does not change them.
    transaction.Commit();
}

// Stands in for after() where elements have no link rows. It is a template, so callers name the
// element type, as in NoLinks<TkorZone>, to pass it on.
void NoLinks(datagate::TDataGateBase&, const auto&) {}

// The area writers report failures in the package log instead of raising them.
template <class Save>
void Logged(int code, const char* operation, Save save) {
    // The caller gets no sign of a failure except the log line. After a failed insert the areas
    // have their old IDs back, so a relay linked to a never-saved area is then stopped by
    // StoredID.
    try {
        save();
    } catch (const std::exception& e) {
        LogError(code, std::string(operation) + e.what());
    } catch (...) {
        LogError(code, std::string(operation) + "unknown error");
    }
}

// Replaces the elements by count new ones numbered from 1.
template <class List, class Make>
void CreateNumbered(List& list, int count, Make make) {
    // The previous elements go even when count is 0, which leaves the list empty.
    list.Clear();
    for (int n = 1; n <= count; ++n) list.Add(make(n));
}

}  // namespace

// --- zones -----------------------------------------------------------------------------------

TkorZone::Columns::Columns(TDataSet& DataSet)
    : SkipZone(DataSet.FieldByName("SKIP_ZONE")),
      FourStateZone(DataSet.FieldByName("4STATE_ZONE")),
      ID(DataSet.FieldByName("ID_ZONE")),
      ZoneNo(DataSet.FieldByName("ZONE_NO")),
      DelayAlarm(DataSet.FieldByName("DELAY_ALARM")),
      DelaySetArm(DataSet.FieldByName("DELAY_SET_ARM")),
      Sluggisheness(DataSet.FieldByName("SLUGGISHENESS")),
      FireZone(DataSet.FieldByName("FIRE_ZONE")),
      Hours24(DataSet.FieldByName("24HOURS")),
      ZoneName(DataSet.FieldByName("ZONE_NAME")),
      ShortName(DataSet.FieldByName("SHORT_NAME")),
      Enabled(DataSet.FieldByName("Enabled")) {}

// Columns has looked the fields up by name in its constructor, so no lookup happens here. The ID
// taken from the row is what ReSave later uses to find it again.
void TkorZone::Load(const Columns& Row) {
    SkipZone = Row.SkipZone.AsBoolean();
    FourStateZone = Row.FourStateZone.AsBoolean();
    ID = Row.ID.AsInteger();
    ZoneNo = Row.ZoneNo.AsInteger();
    DelayAlarm = Row.DelayAlarm.AsInteger();
    DelaySetArm = Row.DelaySetArm.AsInteger();
    Sluggisheness = Row.Sluggisheness.AsInteger();
    FireZone = Row.FireZone.AsBoolean();
    Hours24 = Row.Hours24.AsBoolean();
    ZoneName = Row.ZoneName.AsString();
    ShortName = Row.ShortName.AsString();
    Enabled = Row.Enabled.AsBoolean();
}

void TkorZonesList::CreateWithDefaultValues(std::string_view Prefix) {
    CreateNumbered(*this, kDefaultZoneCount, [&](int n) {
        auto zone = std::make_unique<TkorZone>();
        zone->ZoneNo = n;
        // A prefix of "Zone " gives "Zone 1", "Zone 2" and so on; a space is not added, so the
        // prefix has to bring its own.
        zone->ZoneName = std::string(Prefix) + std::to_string(n);
        zone->ShortName = zone->ZoneName;
        return zone;
    });
}

// This inserts whatever IDs the zones already have: a second call adds a second set of rows and
// moves the elements to the new IDs. Use ReSave for zones that are stored.
void TkorZonesList::SaveToDB(int DoorID) {
    InsertAll(
        *this, "AlarmZone", "ID_ZONE",
        [&](const TkorZone& zone) {
            auto fields = ZoneFields(zone);
            fields.push_back(Int("DOOR_ID", DoorID));
            fields.push_back(Int("ZONE_NO", zone.ZoneNo));
            return fields;
        },
        NoLinks<TkorZone>);
}

void TkorZonesList::ReSave() {
    UpdateAll(*this, "AlarmZone", "ID_ZONE", ZoneFields, NoLinks<TkorZone>);
}

// --- areas -----------------------------------------------------------------------------------

TkorArea::TkorArea(TkorZonesList* Zones) : Zones(Zones), ZoneLinks(Zones) {}

TkorArea::Columns::Columns(TDataSet& DataSet)
    : ID(DataSet.FieldByName("ID_AREA")),
      Name(DataSet.FieldByName("NAME")),
      Enabled(DataSet.FieldByName("ENABLED")),
      ShortName(DataSet.FieldByName("SHORTNAME")) {}

// AreaNo and ZoneLinks are not set here, because their values come from the ZoneLinks table and
// not from this row.
void TkorArea::Load(const Columns& Row) {
    ID = Row.ID.AsInteger();
    Name = Row.Name.AsString();
    Enabled = Row.Enabled.AsBoolean();
    ShortName = Row.ShortName.AsString();
}

void TkorAreasList::CreateWithDefaultValues(std::string_view Prefix) {
    CreateNumbered(*this, kDefaultAreaCount, [&](int n) {
        // The area gets the list's own Zones pointer, so its links refer to the same zones as
        // those of its neighbours.
        auto area = std::make_unique<TkorArea>(Zones);
        area->AreaNo = n;
        area->Name = std::string(Prefix) + std::to_string(n);
        area->ShortName = area->Name;
        return area;
    });
}

void TkorAreasList::SaveToDB(int DoorID) {
    // The logging wraps InsertAll from outside, so the rollback and the return of the old IDs are
    // finished before the error is logged.
    Logged(kLogAreasSave, "TkorAreasList.SaveToDB: ", [&] {
        InsertAll(
            *this, "AlarmAreas", "ID_AREA",
            [&](const TkorArea& area) {
                auto fields = AreaFields(area);
                fields.push_back(Int("DOOR_ID", DoorID));
                return fields;
            },
            [](datagate::TDataGateBase& provider, const TkorArea& area) {
                // The row that carries the area's number.
                TTableWriter(provider, "ZoneLinks")
                    .Insert(
                        {NullInt("ZONE_ID"), Int("AREA_ID", area.ID), Int("AREA_NO", area.AreaNo)});
                // The number row above has a null zone and survives the deletion in
                // WriteZoneLinks. An area without any zones thus still has its number stored.
                WriteZoneLinks(provider, area);
            });
    });
}

void TkorAreasList::ReSave() {
    Logged(kLogAreasReSave, "TkorAreasList.ReSave: ", [&] {
        // Only the zone links are rewritten; the number row from SaveToDB is left in place.
        UpdateAll(*this, "AlarmAreas", "ID_AREA", AreaFields, WriteZoneLinks);
    });
}

// --- relays ----------------------------------------------------------------------------------

TkorRelay::TkorRelay(TkorAreasList* Areas) : Areas(Areas), AreaLinks(Areas) {}

TkorRelay::Columns::Columns(TDataSet& DataSet)
    : OnAlarm(DataSet.FieldByName("RELAY_ON_ALARM")),
      OnDS(DataSet.FieldByName("RELAY_ON_DS")),
      OnTamper(DataSet.FieldByName("RELAY_ON_TAMPER")),
      OnArm(DataSet.FieldByName("RELAY_ON_ARM")),
      Delay(DataSet.FieldByName("RELAY_DELAY")),
      RelayType(DataSet.FieldByName("RELAY_TYPE")),
      RelayNo(DataSet.FieldByName("RELAY_NO")),
      Time(DataSet.FieldByName("RELAY_TIME")),
      ID(DataSet.FieldByName("ID_RELAY")) {}

// Fills the relay's own columns and leaves AreaLinks untouched.
void TkorRelay::Load(const Columns& Row) {
    OnAlarm = Row.OnAlarm.AsBoolean();
    OnDS = Row.OnDS.AsBoolean();
    OnTamper = Row.OnTamper.AsBoolean();
    OnArm = Row.OnArm.AsBoolean();
    Delay = Row.Delay.AsInteger();
    RelayType = Row.RelayType.AsInteger();
    RelayNo = Row.RelayNo.AsInteger();
    Time = Row.Time.AsInteger();
    ID = Row.ID.AsInteger();
}

void TkorRelayList::CreateWithDefaultValues() {
    CreateNumbered(*this, kDefaultRelayCount, [&](int n) {
        auto relay = std::make_unique<TkorRelay>(Areas);
        relay->RelayNo = n;
        return relay;
    });
}

void TkorRelayList::SaveToDB(int DoorID) {
    InsertAll(
        *this, "Relay", "ID_RELAY",
        [&](const TkorRelay& relay) {
            // Fields of the shared set plus the door, which ReSave does not write again.
            auto fields = RelayFields(relay);
            fields.push_back(Int("DOOR_ID", DoorID));
            return fields;
        },
        WriteAreaLinks);
}

// A linked area that was never saved makes this throw, and then none of the relays is updated.
void TkorRelayList::ReSave() { UpdateAll(*this, "Relay", "ID_RELAY", RelayFields, WriteAreaLinks); }

}  // namespace korvan
