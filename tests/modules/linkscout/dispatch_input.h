#pragma once

// One converter reply from arbitrary bytes through the dispatcher, for the fuzz target and the
// seeded random test: the first two bytes choose the switches, the views and the converter's
// geometry, the rest is the reply. GatedViews checks every effect against the reply's code and
// the switch that must let it through.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "modules/linkscout/reply_dispatch.h"

namespace test {

// The window effects of the dispatcher, one kind each.
enum class Effect : std::uint8_t {
    NoResponse,
    Model,
    Version,
    Lines,
    Addresses,
    ContrConfig,
    Areas,
    Zones,
    Relays,
    Count
};

// Records which effects one reply had, and whether each was allowed: its code, its switch, a
// row inside the converter's rows, a part that matches the code, a line count from the status.
class GatedViews : public linkscout::LinkScoutViews {
  public:
    GatedViews(const linkscout::TLNKState& s, std::string_view reply) : s_(s), reply_(reply) {}

    std::array<int, static_cast<std::size_t>(Effect::Count)> effects{};
    bool allowed = true;

    void MarkNoResponse(std::int32_t row) override {
        const int line = Low(1), addr = Low(2), n = s_.NumberCNTonLNK;
        Note(Effect::NoResponse,
             Code() == 0xD2 && s_.CheckLNKFlag && line >= 1 && line <= s_.CPNum && addr >= 1 &&
                 addr <= n &&
                 row == std::int64_t{s_.LNKRowBase} + std::int64_t{line - 1} * n + addr - 1);
    }
    void WriteModel(std::int32_t, const linkscout::ModelWrite&) override {
        const bool identification = Code() == 0x97 || Code() == 0x98 || Code() == 0xA0;
        Note(Effect::Model, Code() == 0xCC || (identification && Relayed() && s_.CheckAnswer &&
                                               !s_.ViewContrConf));
    }
    void ShowLNKVersion(std::int32_t, std::int32_t, std::int32_t) override {
        Note(Effect::Version, Code() == 0xD6);
    }
    void ShowLeftChanged(std::int32_t, const std::string&) override {}
    void ViewLNKConfig(const std::vector<linkscout::ConfigRow>& lines) override {
        const std::size_t count = (s_.LNKStatus & 2) ? 16 : 8;
        Note(Effect::Lines, Code() == 0xD4 && s_.ViewLNKConf && lines.size() == count);
    }
    void ViewKPConfig(const std::vector<linkscout::ConfigRow>&) override {
        Note(Effect::Addresses, (Code() == 0xD5 || Code() == 0xDE) && s_.ViewLNKConf);
    }
    void PostContrConfig(std::uint32_t, std::int32_t part) override {
        Note(Effect::ContrConfig, Code() >= 0xDA && Code() <= 0xDC && Relayed() &&
                                      s_.ViewContrConf && part == Code() - 0xD9);
    }
    void SetAreaConfig(std::uint32_t) override { Note(Effect::Areas, Code() == 0xF0); }
    void SetZoneConfig(std::uint32_t) override { Note(Effect::Zones, Code() == 0xF1); }
    void SetRelayConfig(std::uint32_t) override { Note(Effect::Relays, Code() == 0xF2); }

    int Total() const {
        int total = 0;
        for (int n : effects) total += n;
        return total;
    }

  private:
    // Positions from 1 in the reply without its status byte.
    std::uint8_t At(std::size_t pos) const {
        return pos + 1 <= reply_.size() ? static_cast<std::uint8_t>(reply_[pos - 1]) : 0;
    }
    int Low(std::size_t pos) const { return At(pos) & 0x7F; }
    int Code() const { return At(5); }
    bool Relayed() const { return reply_.size() > 7; }
    void Note(Effect e, bool ok) {
        ++effects[static_cast<std::size_t>(e)];
        allowed = allowed && ok;
    }

    const linkscout::TLNKState& s_;
    std::string_view reply_;
};

struct DispatchInputParts {
    std::string_view reply;
    bool withViews;
};

// Sets the switches and the converter's geometry from the first two bytes, which also say
// whether there are views (flag $10); the reply is the rest.
inline DispatchInputParts Configure(linkscout::TLNKState& s, const std::uint8_t* data,
                                    std::size_t size) {
    const std::uint8_t flags = size > 0 ? data[0] : 0;
    const std::uint8_t geometry = size > 1 ? data[1] : 0;
    s.CheckLNKFlag = (flags & 0x01) != 0;
    s.CheckAnswer = (flags & 0x02) != 0;
    s.ViewLNKConf = (flags & 0x04) != 0;
    s.ViewContrConf = (flags & 0x08) != 0;
    s.NumberCNTonLNK = (flags & 0x20) ? 120 : 32;
    s.LNKRowBase = (flags & 0x40) ? 0x7FFFFF00 : geometry;
    s.CPNum = geometry & 0x1F;
    s.LNKStatus = geometry;
    const std::size_t skip = size < 2 ? size : 2;
    return {{reinterpret_cast<const char*>(data) + skip, size - skip}, (flags & 0x10) != 0};
}

// One reply through the dispatcher; what it did, checked.
struct DispatchOutcome {
    std::array<int, static_cast<std::size_t>(Effect::Count)> effects{};
    bool allowed = true;          // every effect was one the reply's code and switches allow
    bool atMostOne = true;        // a reply has one effect at most
    bool statusKept = true;       // LNKStatus is the reply's last byte
    bool noViewsNoEffect = true;  // without views nothing is called
};

inline DispatchOutcome DispatchInput(const std::uint8_t* data, std::size_t size) {
    linkscout::TLNKState s;
    const auto [reply, withViews] = Configure(s, data, size);
    GatedViews views(s, reply);
    if (withViews) s.Views = &views;
    linkscout::DispatchLNKReply(s, reply, 1);
    DispatchOutcome out;
    out.effects = views.effects;
    out.allowed = views.allowed;
    out.atMostOne = views.Total() <= 1;
    out.statusKept = reply.empty() || s.LNKStatus == static_cast<std::uint8_t>(reply.back());
    out.noViewsNoEffect = withViews || views.Total() == 0;
    return out;
}

}  // namespace test
