#include "korvan/model/controller_config.h"

#include <algorithm>

namespace korvan {

std::uint8_t ClampToByte(long long value) {
    return static_cast<std::uint8_t>(std::clamp<long long>(value, 0, 255));
}

TkorControllerConfig::TkorControllerConfig() = default;
TkorControllerConfig::~TkorControllerConfig() = default;

void TkorControllerConfig::Load(datagate::TDataSet& DataSet) {
    const auto integer = [&](const char* name) { return DataSet.FieldByName(name).AsInteger(); };
    const auto boolean = [&](const char* name) { return DataSet.FieldByName(name).AsBoolean(); };
    const auto text = [&](const char* name) { return DataSet.FieldByName(name).AsString(); };

    Line = integer("Line");
    ContrAddr = integer("ContrAddr");
    ID_DOOR = integer("ID_DOOR");
    COMPort = integer("COMPort");
    IpAddr = text("IpAddr");
    ContrType = integer("ContrType");
    AreaName = text("AreaName");
    ContrEnabled = boolean("ContrEnabled");
    DoorAlarmNoArmed = boolean("DoorAlarmNoArmed");
    GraphPlan = text("GraphPlan");
    Perimeter = boolean("Perimeter");
    AutoClose = boolean("AutoClose");
    APB_Enabled = boolean("APB_Enabled");
    Turnstile = boolean("Turnstile");
    RealAccess = boolean("RealAccess");
    LockTime = integer("LockTime");
    HasDoorContact = boolean("HasDoorContact");
    CheckAUXInput = boolean("CheckAUXInput");
    CheckAUXInput2 = boolean("CheckAUXInput2");
    AlarmSensor24h = boolean("AlarmSensor24h");
    ExitTime = integer("ExitTime");
    AuxHas4State = boolean("AuxHas4State");
    AuxHas4State2 = boolean("AuxHas4State2");
    DoorDescriptor = text("DoorDescriptor");
    SoundFileName = text("SoundFileName");
    LastUpdate = DataSet.FieldByName("LastUpdate").AsDateTime();
    RecNo = DataSet.RecNo();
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

std::string TkorControllerConfig::GetConfigAsString() const {
    return "IP: " + IpAddr + "; Com: " + std::to_string(COMPort) +
           "; Line: " + std::to_string(Line) + "; Addr: " + std::to_string(ContrAddr) +
           "; Model: " + std::to_string(ContrType) + "; Enabled: " + (ContrEnabled ? "1" : "0");
}

void TkorControllerConfig::LoadZoneLinks(datagate::TDataSet& DataSet) {
    auto* area = Areas.FindAreaByID(DataSet.FieldByName("AREA_ID").AsInteger());
    if (!area) return;
    area->AreaNo = DataSet.FieldByName("AREA_NO").AsInteger();
    const auto zone = DataSet.FieldByName("ZONE_ID");
    if (zone.IsNull()) return;
    area->ZoneLinks.AddZoneLinkByNum(Zones.FindNumByID(zone.AsInteger()));
}

void TkorControllerConfig::LoadRelayLinks(datagate::TDataSet& DataSet) {
    auto* relay = Relays.FindByID(DataSet.FieldByName("RELAY_ID").AsInteger());
    if (!relay) return;
    relay->AreaLinks.AddAreaLinkByNum(
        Areas.FindNumByID(DataSet.FieldByName("AREA_ID").AsInteger()));
}

}  // namespace korvan
