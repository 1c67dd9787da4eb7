#pragma once

// The windows the converter reply dispatcher writes to, as plain data. An implementation
// carries each call to the user-interface thread (waiting until it is done, except for the
// posted configuration part) and drops what is meant for a view that does not exist.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace linkscout {

// A controller row's model as an identification answer names it.
struct ModelWrite {
    // The row's value: the model name, followed by " ver." (translated) and the version when
    // there is one; nullopt leaves the value and the record as they were.
    std::optional<std::string> model;
    std::optional<std::int32_t> version;
    std::uint8_t contrType = 0;
    std::uint8_t contrVer = 0;
    std::optional<std::int32_t> vgExtend;
};

// One row of the converter configuration view: line n or address n, on or off.
struct ConfigRow {
    std::int32_t number = 0;
    bool on = false;
};

class LinkScoutViews {
  public:
    virtual ~LinkScoutViews() = default;

    // Controller list: a row that does not exist is left alone.
    virtual void MarkNoResponse(std::int32_t row) = 0;
    // Image 1 and the check box on, then the model when the write names one.
    virtual void WriteModel(std::int32_t row, const ModelWrite& write) = 0;
    // Port list: the row of the converter on port com names its versions.
    virtual void ShowLNKVersion(std::int32_t com, std::int32_t versionKP,
                                std::int32_t versionCP) = 0;
    // The converter on port com may be left changed: an undo it never answered ("line 3
    // open, masks of line 2").
    virtual void ShowLeftChanged(std::int32_t com, const std::string& what) = 0;
    // Converter configuration view: its lines (shown modally; returns when it closes) and
    // its address rows.
    virtual void ViewLNKConfig(const std::vector<ConfigRow>& lines) = 0;
    virtual void ViewKPConfig(const std::vector<ConfigRow>& addresses) = 0;
    // Controller configuration view: one 32-bit part 1..3, posted.
    virtual void PostContrConfig(std::uint32_t value, std::int32_t part) = 0;
    // Alarm-controller configuration view.
    virtual void SetAreaConfig(std::uint32_t value) = 0;
    virtual void SetZoneConfig(std::uint32_t value) = 0;
    virtual void SetRelayConfig(std::uint32_t value) = 0;
};

}  // namespace linkscout
