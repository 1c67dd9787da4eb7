#pragma once

#include <string>
#include <string_view>

#include "datagate/dataset.h"
#include "korvan/model/controller_state.h"
#include "korvan/model/element_list.h"
#include "platform/export.h"

namespace korvan {

class TkorZonesList;
class TkorAreasList;

// Numbers of the elements an alarm controller has after CreateWithDefaultValues.
inline constexpr int kDefaultZoneCount = 16;
inline constexpr int kDefaultAreaCount = 8;
inline constexpr int kDefaultRelayCount = 8;

// One input of an alarm controller (table AlarmZone).
class KV_EXPORT TkorZone {
  public:
    bool SkipZone = false;
    bool FourStateZone = true;
    int ID = -1;  // -1: not stored yet
    int ZoneNo = 0;
    int DelayAlarm = 0;
    int DelaySetArm = 0;
    int Sluggisheness = 300;
    bool FireZone = false;
    bool Hours24 = false;
    std::string ZoneName;
    std::string ShortName;
    bool Enabled = true;
    TPlanObjectList PlanObjects;

    // The columns of an AlarmZone dataset, found once for all its rows; a missing one raises.
    struct Columns {
        explicit Columns(datagate::TDataSet& DataSet);
        datagate::TField SkipZone, FourStateZone, ID, ZoneNo, DelayAlarm, DelaySetArm,
            Sluggisheness, FireZone, Hours24, ZoneName, ShortName, Enabled;
    };

    int Number() const { return ZoneNo; }
    // Reads the columns of an AlarmZone row; a missing column or a bad value raises.
    void Load(datagate::TDataSet& DataSet) { Load(Columns(DataSet)); }
    void Load(const Columns& Row);
};

class KV_EXPORT TkorZonesList : public TkorElementList<TkorZone> {
  public:
    void ChangeZone(int Number) { ChangeTo(Number); }
    // 16 zones numbered 1..16, named Prefix + number, with the defaults of a new zone.
    void CreateWithDefaultValues(std::string_view Prefix);
    // Inserts every zone as a new row of the door and reads the new IDs back. One transaction:
    // on a failure nothing is written, the IDs stay as they were, and the error is raised.
    void SaveToDB(int DoorID);
    // Updates the rows of the zones that are stored (not the door or the number); zones
    // without a row are skipped. One transaction; a failure is raised.
    void ReSave();
};

// The zones of an area.
class KV_EXPORT TkorZoneLinks : public TkorLinkList<TkorZone> {
  public:
    explicit TkorZoneLinks(TkorZonesList* Zones) : TkorLinkList<TkorZone>(Zones) {}
    void AddZoneLinkByID(int ID) { AddByID(ID); }
    void AddZoneLinkByNum(int Number) { AddByNum(Number); }
    void DeleteZoneLink(int Number) { DeleteByNum(Number); }
};

// A group of zones armed together (table AlarmAreas; its number lives in ZoneLinks).
class KV_EXPORT TkorArea {
  public:
    explicit TkorArea(TkorZonesList* Zones);

    bool Enabled = true;
    int ID = -1;
    int AreaNo = 0;
    std::string Name;
    TkorZonesList* Zones = nullptr;  // the controller's zones
    TkorZoneLinks ZoneLinks;
    std::string ShortName;
    TkorControllerState State;
    TPlanObjectList PlanObjects;

    int Number() const { return AreaNo; }
    // The Index-th linked zone, or null.
    TkorZone* GetZone(int Index) const { return ZoneLinks.GetItem(Index); }
    struct Columns {
        explicit Columns(datagate::TDataSet& DataSet);
        datagate::TField ID, Name, Enabled, ShortName;
    };
    // Reads ID_AREA, NAME, ENABLED and SHORTNAME; the number comes from the zone links.
    void Load(datagate::TDataSet& DataSet) { Load(Columns(DataSet)); }
    void Load(const Columns& Row);
};

class KV_EXPORT TkorAreasList : public TkorElementList<TkorArea> {
  public:
    explicit TkorAreasList(TkorZonesList* Zones) : Zones(Zones) {}

    TkorZonesList* Zones;  // handed to new areas

    void ChangeArea(int Number) { ChangeTo(Number); }
    TkorArea* FindAreaByID(int ID) const { return FindElementByID(ID); }
    // 8 areas numbered 1..8 on Zones, named Prefix + number.
    void CreateWithDefaultValues(std::string_view Prefix);
    // Inserts every area as a new row of the door with its number row and zone links, reading
    // the new IDs back. One transaction; a failure rolls everything back, restores the IDs and
    // is logged (424), not raised.
    void SaveToDB(int DoorID);
    // Updates the stored areas and rewrites their zone links; areas without a row are skipped.
    // One transaction; a failure rolls back and is logged (425), not raised.
    void ReSave();
};

// The areas that drive a relay.
class KV_EXPORT TkorAreaLinks : public TkorLinkList<TkorArea> {
  public:
    explicit TkorAreaLinks(TkorAreasList* Areas) : TkorLinkList<TkorArea>(Areas) {}
    void AddAreaLinkByID(int ID) { AddByID(ID); }
    void AddAreaLinkByNum(int Number) { AddByNum(Number); }
    void DeleteAreaLink(int Number) { DeleteByNum(Number); }
};

// A relay output (table Relay).
class KV_EXPORT TkorRelay {
  public:
    explicit TkorRelay(TkorAreasList* Areas);

    bool OnAlarm = true;
    bool OnDS = false;
    bool OnTamper = false;
    bool OnArm = false;
    int Delay = 0;
    int RelayType = 1;
    int RelayNo = 0;
    int Time = 3;
    int ID = -1;
    TkorAreasList* Areas = nullptr;  // the controller's areas
    TkorAreaLinks AreaLinks;
    TkorControllerState State;
    TPlanObjectList PlanObjects;

    struct Columns {
        explicit Columns(datagate::TDataSet& DataSet);
        datagate::TField OnAlarm, OnDS, OnTamper, OnArm, Delay, RelayType, RelayNo, Time, ID;
    };

    int Number() const { return RelayNo; }
    void Load(datagate::TDataSet& DataSet) { Load(Columns(DataSet)); }
    void Load(const Columns& Row);
};

class KV_EXPORT TkorRelayList : public TkorElementList<TkorRelay> {
  public:
    explicit TkorRelayList(TkorAreasList* Areas) : Areas(Areas) {}

    TkorAreasList* Areas;  // handed to new relays

    void ChangeRelay(int Number) { ChangeTo(Number); }
    TkorRelay* FindByID(int ID) const { return FindElementByID(ID); }
    // 8 relays numbered 1..8 on Areas.
    void CreateWithDefaultValues();
    // Inserts every relay as a new row of the door with its area links, reading the new IDs
    // back. One transaction; a failure rolls back, restores the IDs and is raised.
    void SaveToDB(int DoorID);
    // Updates the stored relays (all columns but the door) and rewrites their area links;
    // relays without a row are skipped. One transaction; a failure is raised.
    void ReSave();
};

}  // namespace korvan
