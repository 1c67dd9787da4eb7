/*
 * Loads and saves one door's keyboard settings through a query over all doors that stays open for
 * the object's lifetime. Both directions first move the query's cursor to the door's row, then
 * copy between its columns and the members. The eight flags travel as one packed integer. Database
 * access happens under a lease on the shared provider, so threads take turns.
 */
#include "korvan/model/keyboard.h"

#include "datagate/data_gate_base.h"
#include "korvan/model/controller_config.h"
#include "korvan/model/model_provider.h"

namespace korvan {

TKeyboard::TKeyboard() {
    TModelProviderLease lease;
    DoorsView = lease->ExecQuery(kDoorsViewQuery, datagate::keepResult);
    if (!DoorsView) throw datagate::EDatabaseError("Doors_View could not be opened");
    DoorsView->SetUpdateTable("Doors_View", "ID_DOOR");
}

TKeyboard::~TKeyboard() = default;

bool TKeyboard::Locate(int DoorID) {
    TModelProviderLease lease;
    // The shared provider may have been replaced since the view was opened.
    DoorsView->Provider = &lease.Provider();
    // A view whose last reopening failed is closed; opening it here lets the failure show
    // instead of every later search quietly finding nothing.
    if (!DoorsView->Active()) DoorsView->Open();
    return datagate::TDataGateBase::StupidLocate(*DoorsView, "ID_DOOR", DoorID);
}

bool TKeyboard::LoadFromDB(int DoorID) {
    // Held until the return, so that no other thread can free or use the provider between the
    // search and the column reads. Locate takes a second lease on the same thread, which works
    // because the mutex is recursive.
    TModelProviderLease lease;
    if (!Locate(DoorID)) return false;
    auto& v = *DoorsView;
    const bool sound = v.FieldByName("KSound").AsBoolean();
    const bool blocking = v.FieldByName("KBlocking").AsBoolean();
    const bool light = v.FieldByName("KLight").AsBoolean();
    const auto offTime = ClampToByte(v.FieldByName("KOffTime").AsLargeInt());
    const auto lightTime = ClampToByte(v.FieldByName("KLightTime").AsLargeInt());
    const auto config = v.FieldByName("KConfig").AsLargeInt();
    // All read before any is set: a bad column leaves the settings as they were.
    KSound = sound;
    KBlocking = blocking;
    KLight = light;
    KOffTime = offTime;
    KLightTime = lightTime;
    KConfig = UnpackKConfig(config);
    return true;
}

bool TKeyboard::SaveToDB(int DoorID) {
    TModelProviderLease lease;
    if (!Locate(DoorID)) return false;
    auto& v = *DoorsView;
    v.Edit();
    try {
        v.FieldByName("KSound").SetValue(KSound);
        v.FieldByName("KBlocking").SetValue(KBlocking);
        v.FieldByName("KLight").SetValue(KLight);
        v.FieldByName("KOffTime").SetValue(static_cast<int>(KOffTime));
        v.FieldByName("KLightTime").SetValue(static_cast<int>(KLightTime));
        v.FieldByName("KConfig").SetValue(PackKConfig(KConfig));
        v.Post();
    } catch (...) {
        // Drops the half-filled edit, so that the long-lived view is not left in edit mode for the
        // next call.
        v.Cancel();
        throw;
    }
    return true;
}

void TKeyboard::SetKeyboardsValue(bool b1, bool b2, bool b3, bool b4, bool b5, bool b6, bool b7,
                                  bool b8) {
    KConfig = {b1, b2, b3, b4, b5, b6, b7, b8};
}

std::int32_t PackKConfig(const TKConfigFlags& flags) {
    std::int32_t value = 0;
    // Flags 1 and 3 set bits 0 and 2, giving 1 + 4 = 5.
    for (std::size_t bit = 0; bit < flags.size(); ++bit)
        if (flags[bit]) value |= 1 << bit;
    return value;
}

TKConfigFlags UnpackKConfig(std::int64_t value) {
    TKConfigFlags flags{};
    // 261 (256 + 4 + 1) gives flags 1 and 3; bit 8 is never looked at.
    for (std::size_t bit = 0; bit < flags.size(); ++bit) flags[bit] = ((value >> bit) & 1) != 0;
    return flags;
}

}  // namespace korvan
