#pragma once

// The converter reply dispatcher: what a checked converter reply does once it has arrived,
// and the handlers of configuration, version and identification answers. No port here: the
// exchange that brings the reply is in request_utils.h.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "modules/linkscout/lnk_state.h"
#include "modules/linkscout/lnk_views.h"

namespace linkscout {

// The number written in base by the digits at 1-based positions from..to; nullopt when the
// payload is too short or one of them is no digit.
std::optional<std::uint32_t> DigitNumber(std::string_view p, std::size_t from, std::size_t to,
                                         std::uint32_t base);

// LNKStatus := the reply's last byte; then the reply without it is dispatched by its code
// (position 5). A reply too short for its code's positions, or whose digits are no digits,
// changes nothing beyond LNKStatus. payload is what UnWrapTransaction left.
void DispatchLNKReply(TLNKState& s, std::string_view payload, std::int32_t Com);

// The number written as hex digits at 1-based positions from..to; nullopt when the payload
// is too short or one of them is no hex digit.
std::optional<std::uint32_t> Hex(std::string_view p, std::size_t from, std::size_t to);
// An alarm controller's zone or relay configuration from position from: six hex digits for
// bits 31..8, then two bytes whose low seven bits are or-ed in at bits 7..4 and 3..0.
std::optional<std::uint32_t> AlarmElementsWord(std::string_view p, std::size_t from);

// TranType 1: the active-line word; 2: the single mask of Line (old form); 3..6 the group
// masks 1..4 of Line. A mask for a line outside 1..16 is not stored.
void SaveLNKConfig(TLNKState& s, std::uint32_t conf, std::uint8_t TranType, std::int32_t Line);
// Names the row of the converter on Com; a first version of 0 keeps the versions known so far.
void WriteLNKVersion(TLNKState& s, std::int32_t Com, std::int32_t VersionKP,
                     std::int32_t VersionCP);
// The converter configuration view: its lines (CPNum from the status byte) and address rows.
void ViewLNKConfig(TLNKState& s, std::uint32_t conf);
void ViewKPConfig(TLNKState& s, std::uint32_t conf, std::uint8_t TranType);

// The controller-list row of a converter line and address.
std::int32_t ControllerRow(const TLNKState& s, std::int32_t Line, std::int32_t Addr);
// A lost controller's row: "No response".
void CheckLNKAddr(TLNKState& s, std::int32_t Line, std::int32_t Addr, std::int32_t com,
                  std::int32_t tran);
// An identification answer's row: the model it names.
void CheckNoAnswer(TLNKState& s, std::int32_t Line, std::int32_t Addr, std::int32_t com,
                   std::int32_t tran, std::int32_t ContrType, std::int32_t ver);

// What an identification answer writes; nullopt: nothing at all.
std::optional<ModelWrite> IdentifyModel(std::int32_t tran, std::int32_t ContrType,
                                        std::int32_t ver);
std::vector<ConfigRow> LNKConfigRows(std::uint32_t conf, std::int32_t lines);
std::vector<ConfigRow> KPConfigRows(std::uint32_t conf, std::uint8_t TranType);

}  // namespace linkscout
