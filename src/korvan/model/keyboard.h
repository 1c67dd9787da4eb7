#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "datagate/dataset.h"
#include "platform/export.h"

namespace korvan {

using TKConfigFlags = std::array<bool, 8>;

// KConfig as the column holds it: flag 1 is bit 0 .. flag 8 bit 7; higher bits are ignored.
KV_EXPORT std::int32_t PackKConfig(const TKConfigFlags& flags);
KV_EXPORT TKConfigFlags UnpackKConfig(std::int64_t value);

// The keyboard settings of one door, read from and written to its Doors_View row.
class KV_EXPORT TKeyboard {
  public:
    static constexpr const char* kDoorsViewQuery =
        "select * from Doors_View ORDER BY IpAddr ASC, COMPort ASC, Line ASC, ContrAddr ASC";

    // Sets the defaults and opens DoorsView through the model's shared provider; a database
    // error reaches the caller.
    TKeyboard();
    virtual ~TKeyboard();
    TKeyboard(const TKeyboard&) = delete;
    TKeyboard& operator=(const TKeyboard&) = delete;

    bool KSound = true;
    bool KBlocking = true;
    bool KLight = true;
    std::uint8_t KOffTime = 20;
    std::uint8_t KLightTime = 10;
    // Flag 1 .. flag 8: bit 0 .. bit 7 of the column KConfig.
    TKConfigFlags KConfig{true, false, false, false, false, false, false, false};
    std::unique_ptr<datagate::TQuery> DoorsView;

    // Reads the door's settings from the current database content. False, and nothing changed,
    // when the view has no such door. Times are clamped to 0..255.
    bool LoadFromDB(int DoorID);
    // Writes the six settings to the door's row. False, and nothing written, when the view has
    // no such door.
    bool SaveToDB(int DoorID);
    void SetKeyboardsValue(bool b1, bool b2, bool b3, bool b4, bool b5, bool b6, bool b7, bool b8);

  private:
    bool Locate(int DoorID);
};

}  // namespace korvan
