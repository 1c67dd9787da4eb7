/*
 * Turns a converter reply into stored state and view updates. DispatchLNKReply stores the trailing
 * status byte first, picks a handler by the reply's code and reads the fields by 1-based position;
 * a field that does not parse ends the handling of that reply. While ViewLNKConf is set, line and
 * mask configuration goes to the views, otherwise SaveLNKConfig stores it. Lost and identification
 * answers find their list row through ControllerRow. The views pointer may be null, so it is
 * tested before each use.
 */
#include "modules/linkscout/reply_dispatch.h"

#include <algorithm>

#include "modules/linkscout/read_tally.h"
#include "modules/linkscout/wire.h"

namespace linkscout {
namespace {

std::optional<std::uint32_t> DigitValue(char c, std::uint32_t base) {
    std::uint32_t v = 0;
    if (c >= '0' && c <= '9') {
        v = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
        v = static_cast<std::uint32_t>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
        v = static_cast<std::uint32_t>(c - 'a' + 10);
    } else {
        return std::nullopt;
    }
    // Letters are parsed whatever the base, and this test refuses them where they do not belong:
    // in base 10, 'A' gives 10.
    if (v >= base) return std::nullopt;
    return v;
}

// Positions count from 1 and are not checked here, so the length has to be tested beforehand.
std::uint8_t At(std::string_view p, std::size_t position) {
    return static_cast<std::uint8_t>(p[position - 1]);
}

LinkScoutViews* ViewsOf(const TLNKState& s) { return s.Views.load(); }

// The configuration read under way learns of a part before the view shows it: the lines show
// the view modally, and the read's tally must not miss them meanwhile.
template <typename Note>
void NoteRead(const TLNKState& s, Note note) {
    // Null when no configuration read is under way; one load makes the test and the call see the
    // same tally.
    if (auto* tally = s.Reading.load()) note(*tally);
}

std::int32_t LinesOf(const TLNKState& s) {
    return (s.LNKStatus.load() & wire::kSixteenLines) ? wire::kMaxLines : wire::kSmallLines;
}

void DispatchMask(TLNKState& s, std::string_view p, std::uint8_t kind, std::int32_t Line) {
    const auto conf = Hex(p, 7, 14);
    if (!conf) return;
    if (s.ViewLNKConf) {
        // The view side knows the single mask as type 0: KPConfigRows yields no rows for 2 and
        // NoteMask ignores it. SaveLNKConfig below takes kind unchanged.
        const std::uint8_t tranType = kind == 2 ? 0 : kind;
        NoteRead(s, [tranType](ReadTally& t) { t.NoteMask(tranType); });
        ViewKPConfig(s, *conf, tranType);
    } else {
        SaveLNKConfig(s, *conf, kind, Line);
    }
}

void DispatchIdentity(TLNKState& s, std::string_view p, std::int32_t Line, std::int32_t Addr,
                      std::int32_t Com, std::uint8_t code) {
    // Six digits of model, version and extension.
    const auto v = Hex(p, 10, 15);
    if (!v) return;
    // Digits 120304 split into model 0x12, version 0x03 and extension 0x04. For a VG 0412 the
    // whole value is passed on, as IdentifyModel takes both low bytes from it; other models get
    // the version byte alone.
    const auto model = static_cast<std::int32_t>(*v >> 16);
    if (model == wire::kModelVG0412)
        CheckNoAnswer(s, Line, Addr, Com, code, model, static_cast<std::int32_t>(*v));
    else
        CheckNoAnswer(s, Line, Addr, Com, code, model, static_cast<std::int32_t>(*v >> 8 & 0xFF));
}

}  // namespace

std::optional<std::uint32_t> DigitNumber(std::string_view p, std::size_t from, std::size_t to,
                                         std::uint32_t base) {
    if (p.size() < to) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = from; i <= to; ++i) {
        const auto digit = DigitValue(p[i - 1], base);
        if (!digit) return std::nullopt;
        // In base 10 the digits 0120 build up as 0, 1, 12, 120. Eight hex digits just fill the 32
        // bits; more would lose the top ones.
        value = value * base + *digit;
    }
    return value;
}

std::optional<std::uint32_t> Hex(std::string_view p, std::size_t from, std::size_t to) {
    return DigitNumber(p, from, to, 16);
}

std::optional<std::uint32_t> AlarmElementsWord(std::string_view p, std::size_t from) {
    const auto digits = Hex(p, from, from + 5);
    // With from = 10, Hex has checked the length up to position 15 only, and the bytes at 16 and
    // 17 need this test. Digits 030405 and bytes 2 and 1 give 0x03040500 | 0x20 | 0x01 =
    // 0x03040521, which is object 3.
    if (!digits || p.size() < from + 7) return std::nullopt;
    return *digits << 8 | static_cast<std::uint32_t>(At(p, from + 6) & wire::kLow7) << 4 |
           (At(p, from + 7) & wire::kLow7);
}

namespace {

// An alarm controller's area answer carries eight digits, a zone or relay answer six digits
// and two 7-bit numbers.
void DispatchVGConfig(TLNKState& s, std::string_view p, std::uint8_t code) {
    // Both forms end at position 17 and put the object number in bits 31..24, where NoteObject
    // looks for it.
    const auto value = code == wire::kAnsVGAreas ? Hex(p, 10, 17) : AlarmElementsWord(p, 10);
    if (!value) return;
    NoteRead(s, [code, v = *value](ReadTally& t) { t.NoteObject(code, v); });
    auto* views = ViewsOf(s);
    if (views == nullptr) return;
    if (code == wire::kAnsVGAreas) views->SetAreaConfig(*value);
    if (code == wire::kAnsVGZones) views->SetZoneConfig(*value);
    if (code == wire::kAnsVGRelays) views->SetRelayConfig(*value);
}

}  // namespace

void DispatchLNKReply(TLNKState& s, std::string_view payload, std::int32_t Com) {
    if (payload.empty()) return;
    // Stored ahead of the length check, so even a reply too short to dispatch updates the status;
    // ViewLNKConfig derives the number of lines from it.
    s.LNKStatus = static_cast<std::uint8_t>(payload.back());
    const std::string_view p = payload.substr(0, payload.size() - 1);
    if (p.size() < wire::kMinReply) return;
    const std::int32_t Line = At(p, wire::kLinePosition) & wire::kLow7;
    const std::int32_t Addr = At(p, wire::kAddressPosition) & wire::kLow7;
    const std::uint8_t code = At(p, wire::kCodePosition);
    // Relayed answers carry data beyond position 6.
    const bool relayed = p.size() > 6;
    switch (code) {
        case wire::kAnsControllerLost:
            if (s.CheckLNKFlag && Line >= 1 && Line <= s.CPNum && Addr >= 1 &&
                Addr <= s.NumberCNTonLNK)
                CheckLNKAddr(s, Line, Addr, Com, code);
            break;
        case wire::kAnsConfigWord:
            if (const auto conf = Hex(p, 6, 9)) {
                if (s.ViewLNKConf) {
                    NoteRead(s, [](ReadTally& t) { t.NoteLines(); });
                    ViewLNKConfig(s, *conf);
                } else {
                    // The active-line word belongs to the whole converter, so -1 stands for no
                    // line; type 1 returns before Line is looked at.
                    SaveLNKConfig(s, *conf, 1, -1);
                }
            }
            break;
        case wire::kAnsSingleMask:
            DispatchMask(s, p, 2, Line);
            break;
        case wire::kAnsGroupMask: {
            if (p.size() < 6) break;
            const auto* group =
                std::find(wire::kGroupSelectors.begin(), wire::kGroupSelectors.end(), At(p, 6));
            // The selector's place in the table gives the mask type: the first is 3, the second 4.
            // A selector not in the table drops the reply.
            if (group != wire::kGroupSelectors.end())
                DispatchMask(s, p,
                             static_cast<std::uint8_t>(3 + (group - wire::kGroupSelectors.begin())),
                             Line);
            break;
        }
        case wire::kAnsVersions: {
            const auto kp = DigitNumber(p, 6, 9, 10);
            const auto cp = DigitNumber(p, 10, 13, 10);
            if (kp && cp)
                WriteLNKVersion(s, Com, static_cast<std::int32_t>(*kp),
                                static_cast<std::int32_t>(*cp));
            break;
        }
        case wire::kAnsContrConfig1:
        case wire::kAnsContrConfig2:
        case wire::kAnsContrConfig3:
            // The view gets a part number counted from 1, which relies on the three code values
            // being consecutive.
            if (relayed && s.ViewContrConf) {
                const auto value = Hex(p, 10, 17);
                auto* views = ViewsOf(s);
                if (value && views)
                    views->PostContrConfig(*value, code - wire::kAnsContrConfig1 + 1);
            }
            break;
        case wire::kAnsIdentFirst:
        case wire::kAnsIdentSecond:
        case wire::kAnsStatus:
            // The -1 fills the version argument, which IdentifyModel does not read for these three
            // codes.
            if (relayed && !s.ViewContrConf && s.CheckAnswer)
                CheckNoAnswer(s, Line, Addr, Com, code, At(p, wire::kIdentityPosition), -1);
            break;
        case wire::kAnsVersion:
            DispatchIdentity(s, p, Line, Addr, Com, code);
            break;
        case wire::kAnsVGAreas:
        case wire::kAnsVGZones:
        case wire::kAnsVGRelays:
            DispatchVGConfig(s, p, code);
            break;
        default:
            break;
    }
}

void SaveLNKConfig(TLNKState& s, std::uint32_t conf, std::uint8_t TranType, std::int32_t Line) {
    auto& c = s.LNKConfig;
    if (TranType == 1) {
        c.Config = static_cast<std::uint16_t>(conf & 0xFFFF);
        return;
    }
    // Line is used as the array index itself, not Line - 1, so it has to be checked before the
    // switch.
    if (TranType < 2 || TranType > 6 || Line < 1 || Line > wire::kMaxLines) return;
    const auto line = static_cast<std::size_t>(Line);
    switch (TranType) {
        case 2:
            // Shares KPConfig1 with the first group mask. OldLNK tells which form is stored, so
            // this case returns before the reset at the end.
            c.KPConfig1[line] = conf;
            c.OldLNK = true;
            return;
        case 3:
            c.KPConfig1[line] = conf;
            break;
        case 4:
            c.KPConfig2[line] = conf;
            break;
        case 5:
            c.KPConfig3[line] = conf;
            break;
        default:
            c.KPConfig4[line] = conf;
            break;
    }
    c.OldLNK = false;
}

void WriteLNKVersion(TLNKState& s, std::int32_t Com, std::int32_t VersionKP,
                     std::int32_t VersionCP) {
    if (auto* views = ViewsOf(s)) views->ShowLNKVersion(Com, VersionKP, VersionCP);
    // The view has been told already; a first version of 0 keeps both stored numbers, whatever
    // VersionCP is.
    if (VersionKP != 0) {
        s.VerKP = VersionKP;
        s.VerCP = VersionCP;
    }
}

std::vector<ConfigRow> LNKConfigRows(std::uint32_t conf, std::int32_t lines) {
    std::vector<ConfigRow> rows;
    for (std::int32_t n = 1; n <= lines; ++n) rows.push_back({n, ((conf >> (n - 1)) & 1u) != 0});
    return rows;
}

std::vector<ConfigRow> KPConfigRows(std::uint32_t conf, std::uint8_t TranType) {
    std::int32_t first = 0;
    std::int32_t last = 0;
    switch (TranType) {
        case 0:
        case 3:
            first = 1, last = 32;
            break;
        case 4:
            first = 33, last = 64;
            break;
        case 5:
            first = 65, last = 96;
            break;
        case 6:
            first = 97, last = wire::kAddressesNewConverter;
            break;
        default:
            return {};
    }
    std::vector<ConfigRow> rows;
    // Each mask starts again at bit 0: for type 4, address 33 is bit 0 and address 64 is bit 31,
    // so 0x80000001 marks those two.
    for (std::int32_t n = first; n <= last; ++n)
        rows.push_back({n, ((conf >> ((n - 1) % 32)) & 1u) != 0});
    return rows;
}

void ViewLNKConfig(TLNKState& s, std::uint32_t conf) {
    // Set even when there are no views, as CPNum also limits the lines accepted for a lost
    // controller.
    s.CPNum = LinesOf(s);
    if (auto* views = ViewsOf(s)) views->ViewLNKConfig(LNKConfigRows(conf, s.CPNum));
}

void ViewKPConfig(TLNKState& s, std::uint32_t conf, std::uint8_t TranType) {
    const auto rows = KPConfigRows(conf, TranType);
    if (rows.empty()) return;
    if (auto* views = ViewsOf(s)) views->ViewKPConfig(rows);
}

std::int32_t ControllerRow(const TLNKState& s, std::int32_t Line, std::int32_t Addr) {
    const std::int64_t row =
        std::int64_t{s.LNKRowBase} + std::int64_t{Line - 1} * s.NumberCNTonLNK + (Addr - 1);
    return row < 0 || row > INT32_MAX ? -1 : static_cast<std::int32_t>(row);
}

void CheckLNKAddr(TLNKState& s, std::int32_t Line, std::int32_t Addr, std::int32_t,
                  std::int32_t tran) {
    if (tran != wire::kAnsControllerLost) return;
    const auto row = ControllerRow(s, Line, Addr);
    if (auto* views = ViewsOf(s); views && row >= 0) views->MarkNoResponse(row);
}

std::optional<ModelWrite> IdentifyModel(std::int32_t tran, std::int32_t ContrType,
                                        std::int32_t ver) {
    ModelWrite w;
    switch (tran) {
        case wire::kAnsStatus:
            w.model = "KT 120/480";
            w.contrType = wire::kModelKT120_480;
            return w;
        case wire::kAnsIdentFirst:
        case wire::kAnsIdentSecond:
            w.model = ContrType == wire::kRev1Identity ? "KT 650 rev. 1" : "KT 650 rev. 2";
            w.contrType =
                ContrType == wire::kRev1Identity ? wire::kModelKT650Rev1 : wire::kModelKT650Rev2;
            return w;
        case wire::kAnsVersion:
            // Only a version answer goes on to the second switch, where ContrType is a model code
            // and not an identity byte.
            break;
        default:
            return std::nullopt;
    }
    switch (ContrType) {
        case wire::kModelKT120:
            w.model = "KT 120";
            break;
        case wire::kModelKT650:
            w.model = "KT 650";
            break;
        case wire::kModelKT870:
            w.model = "KT 870";
            break;
        case wire::kModelVG0412:
            w.model = "VG 0412";
            w.contrType = wire::kModelVG0412;
            // Here ver still holds the version and extension together: low bytes 0x0304 give
            // version 3 and extension 4.
            w.contrVer = static_cast<std::uint8_t>(ver >> 8 & 0xFF);
            w.version = w.contrVer;
            w.vgExtend = ver & 0xFF;
            return w;
        default:
            return w;  // image and check box only
    }
    w.contrType = static_cast<std::uint8_t>(ContrType);
    w.contrVer = static_cast<std::uint8_t>(ver);
    w.version = ver;
    return w;
}

void CheckNoAnswer(TLNKState& s, std::int32_t Line, std::int32_t Addr, std::int32_t,
                   std::int32_t tran, std::int32_t ContrType, std::int32_t ver) {
    const auto write = IdentifyModel(tran, ContrType, ver);
    const auto row = ControllerRow(s, Line, Addr);
    if (!write || row < 0) return;
    if (auto* views = ViewsOf(s)) views->WriteModel(row, *write);
}

}  // namespace linkscout
