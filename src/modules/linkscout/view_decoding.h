#pragma once

// What the status and configuration views show, without widgets: the rows of each list and
// the states a status word, a configuration part or an alarm-controller value gives them.
// Texts are the English ones; the views translate them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace linkscout {

struct StatusRow {
    const char* object;
    int image;
};
struct ObjectState {
    std::string object;
    std::string state;
};

// ---- Controller status view.
const std::vector<StatusRow>& StatusRows14();
const std::vector<StatusRow>& StatusRows32();  // model 3
// One state per decoded object, in the order the rows are written.
std::vector<ObjectState> HookStatusChange(std::int32_t Status);
std::vector<ObjectState> HookStatusChange32(std::int32_t Status);

// ---- Controller configuration view: 34 rows, two of them headings without a state.
struct ConfigRowDef {
    const char* object;
    int indent;
    bool heading;
};
const std::vector<ConfigRowDef>& ContrConfigRows();
inline constexpr const char* kNotInKT120 = "This function is not support in KT 120";
struct RowState {
    int row;  // 0-based
    std::string state;
};
// The rows part 1..3 writes; cType 1 leaves the antipassback rows alone.
std::vector<RowState> ContrConfigChange(int part, std::uint32_t Config, std::int32_t cType);

// ---- Alarm-controller views: a heading per object, then its sub-rows.
enum class TstType : std::uint8_t { otCtrlVG = 0, otRelayVG = 1, otAreaVG = 2, otZoneVG = 3 };
inline constexpr int kVGObjects = 8;
int VGZoneCount(std::int32_t vgExtend);
const std::vector<const char*>& VGControllerStatusRows();
const std::vector<const char*>& VGAreaStatusRows();
const std::vector<const char*>& VGZoneStatusRows();
const std::vector<const char*>& VGRelayStatusRows();
struct VGStatusChange {
    int page;  // 0 controller, 1 areas, 2 zones, 3 relays
    int num;   // object number from 1; 0 on the controller page
    std::vector<ObjectState> states;
};
// The object of a WM_VGSTATUS value (kind = its wParam without the validity flag); nullopt
// for a kind that names no page.
std::optional<VGStatusChange> HookStatusChangeEx(int kind, std::int32_t Status);

const std::vector<const char*>& VGControllerConfigRows();
const std::vector<const char*>& VGAreaConfigRows();
const std::vector<const char*>& VGZoneConfigRows();
const std::vector<const char*>& VGRelayConfigRows();
struct VGConfigChange {
    int num;                          // object number, bits 31..24
    std::vector<std::string> states;  // the object's sub-rows in order
};
// Numbers and lists of numbers ("1, 2") are shown as they are; only words are translated.
bool IsNumberText(std::string_view state);
VGConfigChange SetAreaConfig(std::uint32_t config, std::int32_t vgExtend);
VGConfigChange SetZoneConfig(std::uint32_t config);
VGConfigChange SetRelayConfig(std::uint32_t config);

// The configuration value of a plain-port alarm configuration answer (payload after
// UnWrapTransaction); nullopt when it is too short or its digits are no hex digits.
std::optional<std::uint32_t> VGConfigValue(std::string_view payload, std::uint8_t answerCode);

}  // namespace linkscout
