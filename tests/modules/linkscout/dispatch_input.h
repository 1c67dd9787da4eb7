#pragma once

// One converter reply from arbitrary bytes through the dispatcher, for the fuzz target and the
// seeded random test: the first two bytes choose the switches, the views and the converter's
// geometry, the rest is the reply. Views that get an impossible value stop the run.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "modules/linkscout/reply_dispatch.h"

namespace test {

class CheckingViews : public linkscout::LinkScoutViews {
  public:
    void MarkNoResponse(std::int32_t row) override { Check(row >= 0); }
    void WriteModel(std::int32_t row, const linkscout::ModelWrite& w) override {
        Check(row >= 0 && (!w.version || *w.version <= 0xFF));
    }
    void ShowLNKVersion(std::int32_t, std::int32_t kp, std::int32_t cp) override {
        Check(kp >= 0 && kp <= 9999 && cp >= 0 && cp <= 9999);
    }
    void ViewLNKConfig(const std::vector<linkscout::ConfigRow>& lines) override {
        Check(lines.size() == 8 || lines.size() == 16);
    }
    void ViewKPConfig(const std::vector<linkscout::ConfigRow>& rows) override {
        Check(!rows.empty() && rows.size() <= 32 && rows.front().number >= 1 &&
              rows.back().number <= 120);
    }
    void PostContrConfig(std::uint32_t, std::int32_t part) override {
        Check(part >= 1 && part <= 3);
    }
    void SetAreaConfig(std::uint32_t) override {}
    void SetZoneConfig(std::uint32_t) override {}
    void SetRelayConfig(std::uint32_t) override {}

  private:
    static void Check(bool ok) {
        if (!ok) std::abort();
    }
};

inline void DispatchInput(const std::uint8_t* data, std::size_t size) {
    linkscout::TLNKState s;
    CheckingViews views;
    const std::uint8_t flags = size > 0 ? data[0] : 0;
    const std::uint8_t geometry = size > 1 ? data[1] : 0;
    s.CheckLNKFlag = (flags & 0x01) != 0;
    s.CheckAnswer = (flags & 0x02) != 0;
    s.ViewLNKConf = (flags & 0x04) != 0;
    s.ViewContrConf = (flags & 0x08) != 0;
    if (flags & 0x10) s.Views = &views;
    s.NumberCNTonLNK = (flags & 0x20) ? 120 : 32;
    s.LNKRowBase = (flags & 0x40) ? 0x7FFFFF00 : geometry;
    s.CPNum = geometry & 0x1F;
    s.LNKStatus = geometry;
    const std::size_t skip = size < 2 ? size : 2;
    linkscout::DispatchLNKReply(
        s, std::string_view(reinterpret_cast<const char*>(data) + skip, size - skip), 1);
}

}  // namespace test
