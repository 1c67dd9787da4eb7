/*
 * Fills a door configuration from dataset rows and hands its network address to the engine.
 * Columns are looked up once per dataset and then passed to Load for each row. The link rows come
 * last: they find areas, zones and relays by ID, so those lists must be filled before
 * LoadZoneLinks and LoadRelayLinks are called.
 */
#include "korvan/model/controller_config.h"

#include <algorithm>

namespace korvan {

// Clamps while the value is still wide and narrows afterwards: 300 becomes 255 and -5 becomes 0,
// where a bare cast would turn 300 into 44.
std::uint8_t ClampToByte(long long value) {
    return static_cast<std::uint8_t>(std::clamp<long long>(value, 0, 255));
}

TkorControllerConfig::TkorControllerConfig() = default;
TkorControllerConfig::~TkorControllerConfig() = default;

// In the initializers DataSet means the parameter, which hides the member of the same name. The
// member keeps its address for RecNo, so the dataset must outlive these columns.
TkorControllerConfig::Columns::Columns(datagate::TDataSet& DataSet)
    : DataSet(&DataSet),
      Line(DataSet.FieldByName("Line")),
      ContrAddr(DataSet.FieldByName("ContrAddr")),
      ID_DOOR(DataSet.FieldByName("ID_DOOR")),
      COMPort(DataSet.FieldByName("COMPort")),
      IpAddr(DataSet.FieldByName("IpAddr")),
      ContrType(DataSet.FieldByName("ContrType")),
      AreaName(DataSet.FieldByName("AreaName")),
      ContrEnabled(DataSet.FieldByName("ContrEnabled")),
      DoorAlarmNoArmed(DataSet.FieldByName("DoorAlarmNoArmed")),
      GraphPlan(DataSet.FieldByName("GraphPlan")),
      Perimeter(DataSet.FieldByName("Perimeter")),
      AutoClose(DataSet.FieldByName("AutoClose")),
      APB_Enabled(DataSet.FieldByName("APB_Enabled")),
      Turnstile(DataSet.FieldByName("Turnstile")),
      RealAccess(DataSet.FieldByName("RealAccess")),
      LockTime(DataSet.FieldByName("LockTime")),
      HasDoorContact(DataSet.FieldByName("HasDoorContact")),
      CheckAUXInput(DataSet.FieldByName("CheckAUXInput")),
      CheckAUXInput2(DataSet.FieldByName("CheckAUXInput2")),
      AlarmSensor24h(DataSet.FieldByName("AlarmSensor24h")),
      ExitTime(DataSet.FieldByName("ExitTime")),
      AuxHas4State(DataSet.FieldByName("AuxHas4State")),
      AuxHas4State2(DataSet.FieldByName("AuxHas4State2")),
      DoorDescriptor(DataSet.FieldByName("DoorDescriptor")),
      SoundFileName(DataSet.FieldByName("SoundFileName")),
      LastUpdate(DataSet.FieldByName("LastUpdate")) {}

// Assigns field by field, so a conversion that throws leaves the earlier fields new and the later
// ones old; LoadControllers discards such an object. Zones, Areas, Relays and State are not
// touched.
void TkorControllerConfig::Load(const Columns& Row) {
    Line = Row.Line.AsInteger();
    ContrAddr = Row.ContrAddr.AsInteger();
    ID_DOOR = Row.ID_DOOR.AsInteger();
    COMPort = Row.COMPort.AsInteger();
    IpAddr = Row.IpAddr.AsString();
    ContrType = Row.ContrType.AsInteger();
    AreaName = Row.AreaName.AsString();
    ContrEnabled = Row.ContrEnabled.AsBoolean();
    DoorAlarmNoArmed = Row.DoorAlarmNoArmed.AsBoolean();
    GraphPlan = Row.GraphPlan.AsString();
    Perimeter = Row.Perimeter.AsBoolean();
    AutoClose = Row.AutoClose.AsBoolean();
    APB_Enabled = Row.APB_Enabled.AsBoolean();
    Turnstile = Row.Turnstile.AsBoolean();
    RealAccess = Row.RealAccess.AsBoolean();
    LockTime = Row.LockTime.AsInteger();
    HasDoorContact = Row.HasDoorContact.AsBoolean();
    CheckAUXInput = Row.CheckAUXInput.AsBoolean();
    CheckAUXInput2 = Row.CheckAUXInput2.AsBoolean();
    AlarmSensor24h = Row.AlarmSensor24h.AsBoolean();
    ExitTime = Row.ExitTime.AsInteger();
    AuxHas4State = Row.AuxHas4State.AsBoolean();
    AuxHas4State2 = Row.AuxHas4State2.AsBoolean();
    DoorDescriptor = Row.DoorDescriptor.AsString();
    SoundFileName = Row.SoundFileName.AsString();
    LastUpdate = Row.LastUpdate.AsDateTime();
    // Comes from the dataset's position, not from a column, so the dataset must still stand on the
    // row being loaded.
    RecNo = Row.DataSet->RecNo();
}

TNetController TkorControllerConfig::GetConfig() const {
    TNetController c;
    c.IP = IpAddr;
    c.Com = ClampToByte(COMPort);
    c.Line = ClampToByte(Line);
    c.Addr = ClampToByte(ContrAddr);
    c.Model = ContrType;
    c.Enabled = ContrEnabled;
    return c;
}

// Prints the stored numbers without clamping: a COMPort of 300 shows as 300 here, while GetConfig
// gives 255.
std::string TkorControllerConfig::GetConfigAsString() const {
    return "IP: " + IpAddr + "; Com: " + std::to_string(COMPort) +
           "; Line: " + std::to_string(Line) + "; Addr: " + std::to_string(ContrAddr) +
           "; Model: " + std::to_string(ContrType) + "; Enabled: " + (ContrEnabled ? "1" : "0");
}

TkorControllerConfig::ZoneLinkColumns::ZoneLinkColumns(datagate::TDataSet& DataSet)
    : AreaID(DataSet.FieldByName("AREA_ID")),
      AreaNo(DataSet.FieldByName("AREA_NO")),
      ZoneID(DataSet.FieldByName("ZONE_ID")) {}

TkorControllerConfig::RelayLinkColumns::RelayLinkColumns(datagate::TDataSet& DataSet)
    : RelayID(DataSet.FieldByName("RELAY_ID")), AreaID(DataSet.FieldByName("AREA_ID")) {}

void TkorControllerConfig::LoadZoneLinks(const ZoneLinkColumns& Row) {
    auto* area = Areas.FindAreaByID(Row.AreaID.AsInteger());
    if (!area) return;
    // Set before the ZONE_ID test, so an area without zones still gets its number. With several
    // rows for one area the last one wins.
    area->AreaNo = Row.AreaNo.AsInteger();
    if (Row.ZoneID.IsNull()) return;
    // The row names the zone by ID but links are added by number, so the ID is translated through
    // this controller's own zones.
    area->ZoneLinks.AddZoneLinkByNum(Zones.FindNumByID(Row.ZoneID.AsInteger()));
}

void TkorControllerConfig::LoadRelayLinks(const RelayLinkColumns& Row) {
    auto* relay = Relays.FindByID(Row.RelayID.AsInteger());
    if (!relay) return;
    // An area starts with AreaNo 0 and gets its number in LoadZoneLinks, so the zone links have to
    // be loaded before the relay links for this translation to work.
    relay->AreaLinks.AddAreaLinkByNum(Areas.FindNumByID(Row.AreaID.AsInteger()));
}

}  // namespace korvan
