#pragma once

#include <cstdint>
#include <string>

#include "datagate/dataset.h"
#include "korvan/comm/controller_records.h"
#include "korvan/engine/controller_list_ro.h"
#include "korvan/model/alarm_elements.h"
#include "korvan/model/controller_state.h"
#include "platform/datetime.h"
#include "platform/export.h"

namespace korvan {

// One door and the controller that serves it, as a row of Doors_View holds them, with the
// zones, areas and relays of an alarm controller. The engine reads it through
// TControllerConfigRO.
class KV_EXPORT TkorControllerConfig : public TControllerConfigRO {
  public:
    TkorControllerConfig();
    ~TkorControllerConfig() override;
    TkorControllerConfig(const TkorControllerConfig&) = delete;
    TkorControllerConfig& operator=(const TkorControllerConfig&) = delete;

    int Line = 0;
    int ContrAddr = 0;
    int ID_DOOR = 0;
    int COMPort = 0;
    std::string IpAddr;
    // Declared in this order so that the lists that refer to others go first.
    TkorZonesList Zones;
    TkorAreasList Areas{&Zones};
    TkorRelayList Relays{&Areas};
    int ContrType = 0;
    std::string AreaName;
    bool ContrEnabled = false;
    bool DoorAlarmNoArmed = false;
    TkorControllerState State;
    std::string GraphPlan;
    bool Perimeter = false;
    bool AutoClose = false;
    bool APB_Enabled = false;
    bool Turnstile = false;
    bool RealAccess = false;
    int LockTime = 0;
    bool HasDoorContact = false;
    bool CheckAUXInput = false;
    bool CheckAUXInput2 = false;
    bool AlarmSensor24h = false;
    int ExitTime = 0;
    bool AuxHas4State = false;
    bool AuxHas4State2 = false;
    std::string DoorDescriptor;
    std::string SoundFileName;
    TPlanObjectList PlanObjects;
    platform::TDateTime LastUpdate = 0;
    int RecNo = 0;

    // The columns of a Doors_View dataset, found once for all its rows; a missing one raises.
    struct Columns {
        explicit Columns(datagate::TDataSet& DataSet);
        datagate::TDataSet* DataSet;
        datagate::TField Line, ContrAddr, ID_DOOR, COMPort, IpAddr, ContrType, AreaName,
            ContrEnabled, DoorAlarmNoArmed, GraphPlan, Perimeter, AutoClose, APB_Enabled, Turnstile,
            RealAccess, LockTime, HasDoorContact, CheckAUXInput, CheckAUXInput2, AlarmSensor24h,
            ExitTime, AuxHas4State, AuxHas4State2, DoorDescriptor, SoundFileName, LastUpdate;
    };
    struct ZoneLinkColumns {
        explicit ZoneLinkColumns(datagate::TDataSet& DataSet);
        datagate::TField AreaID, AreaNo, ZoneID;
    };
    struct RelayLinkColumns {
        explicit RelayLinkColumns(datagate::TDataSet& DataSet);
        datagate::TField RelayID, AreaID;
    };

    // Reads the current row of a Doors_View dataset and notes its record number. A missing
    // column or a value that cannot be converted raises the dataset's error.
    void Load(datagate::TDataSet& DataSet) { Load(Columns(DataSet)); }
    void Load(const Columns& Row);

    // The controller's network address. Channel, line and address are clamped to 0..255: a
    // wrapped value would name another controller.
    TNetController GetConfig() const override;
    // "IP: %s; Com: %d; Line: %d; Addr: %d; Model: %d; Enabled: %d".
    std::string GetConfigAsString() const;

    // A row of ZoneLinks: the area's number, and one linked zone unless ZONE_ID is null. Rows
    // of areas this controller does not have are skipped.
    void LoadZoneLinks(datagate::TDataSet& DataSet) { LoadZoneLinks(ZoneLinkColumns(DataSet)); }
    void LoadZoneLinks(const ZoneLinkColumns& Row);
    // A row of RelayLinks: one area that drives one relay. Rows of unknown relays are skipped.
    void LoadRelayLinks(datagate::TDataSet& DataSet) { LoadRelayLinks(RelayLinkColumns(DataSet)); }
    void LoadRelayLinks(const RelayLinkColumns& Row);
};

// 0..255; what a byte field of a record can carry without naming something else.
KV_EXPORT std::uint8_t ClampToByte(long long value);

}  // namespace korvan
