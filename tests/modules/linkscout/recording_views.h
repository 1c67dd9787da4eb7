/*
 * Turns each call of the dispatcher into a line of text and appends it to one list, so that a test
 * can compare both the effects and their order with plain strings. Numbers become decimal text or
 * eight hex digits, configuration rows a string of ones and zeros. There is no lock: calls and
 * reads of the list must not overlap between threads.
 */
#pragma once

#include <string>
#include <vector>

#include "modules/linkscout/lnk_views.h"

namespace test {

// Every effect of the dispatcher on the windows, as one line of text each.
class RecordingViews : public linkscout::LinkScoutViews {
  public:
    std::vector<std::string> calls;

    void MarkNoResponse(std::int32_t row) override { add("NoResponse " + std::to_string(row)); }
    // Fields the write leaves out are left out of the text. Row 3 with model "KT 120/480", type 1,
    // version 5 and contrVer 2 gives "Model 3 KT 120/480 type 1 ver 5 contrVer 2"; an empty write
    // gives "Model 3".
    void WriteModel(std::int32_t row, const linkscout::ModelWrite& w) override {
        std::string text = "Model " + std::to_string(row);
        if (w.model) text += " " + *w.model + " type " + std::to_string(w.contrType);
        if (w.version) text += " ver " + std::to_string(*w.version);
        if (w.model) text += " contrVer " + std::to_string(w.contrVer);
        if (w.vgExtend) text += " ext " + std::to_string(*w.vgExtend);
        add(text);
    }
    void ShowLNKVersion(std::int32_t, std::int32_t kp, std::int32_t cp) override {
        add("Version " + std::to_string(kp) + "." + std::to_string(cp));
    }
    void ShowLeftChanged(std::int32_t, const std::string& what) override {
        add("Left changed: " + what);
    }
    void ViewLNKConfig(const std::vector<linkscout::ConfigRow>& lines) override {
        add("Lines" + Rows(lines));
    }
    void ViewKPConfig(const std::vector<linkscout::ConfigRow>& addresses) override {
        add("Addresses" + Rows(addresses));
    }
    void PostContrConfig(std::uint32_t value, std::int32_t part) override {
        add("ContrConfig " + Hex(value) + " part " + std::to_string(part));
    }
    void SetAreaConfig(std::uint32_t value) override { add("Areas " + Hex(value)); }
    void SetZoneConfig(std::uint32_t value) override { add("Zones " + Hex(value)); }
    void SetRelayConfig(std::uint32_t value) override { add("Relays " + Hex(value)); }

  private:
    void add(std::string text) { calls.push_back(std::move(text)); }
    static std::string Hex(std::uint32_t v) {
        char text[16];
        std::snprintf(text, sizeof text, "%08X", v);
        return text;
    }
    // " first..last:" followed by 1 / 0 per row.
    static std::string Rows(const std::vector<linkscout::ConfigRow>& rows) {
        // Has to come first, as front() and back() need at least one row. Rows 1 to 4 with the
        // first and last on give " 1..4:1001".
        if (rows.empty()) return " none";
        std::string out = " " + std::to_string(rows.front().number) + ".." +
                          std::to_string(rows.back().number) + ":";
        for (const auto& r : rows) out += r.on ? '1' : '0';
        return out;
    }
};

}  // namespace test
