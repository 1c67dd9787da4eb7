/*
 * Turns controller exchanges into rows for the controller and test lists. On a plain port, lvOut
 * decides from the status result whether to add a row and whether to identify the controller,
 * which sends requests and fetches transactions until the expected answer code turns up. Behind a
 * converter, CheckNAControllers only sends the requests and polls, leaving the answers to the
 * dispatcher. Both paths split at the same address: lower ones get the identification requests as
 * well as the version request, higher ones are identified by version alone.
 */
#include "modules/linkscout/controller_rows.h"

#include <cstdio>
#include <optional>

#include "korvan/comm/frame.h"
#include "korvan/lines/line_protocol.h"
#include "modules/linkscout/reply_dispatch.h"
#include "modules/linkscout/request_utils.h"
#include "modules/linkscout/row_image_index.h"
#include "modules/linkscout/shared_state.h"
#include "modules/linkscout/wire.h"

namespace linkscout {
namespace {

constexpr std::int32_t kFirstVGAddress = 64;
// Upper bounds on the repeated fetches and polls, so that a controller which does not give the
// expected answer cannot hold up the run for ever.
constexpr int kIdentifyFetches = 20;
constexpr int kSecondIdentifyFetches = 10;
constexpr int kStatusPolls = 20;
constexpr int kOpenPolls = 5;
constexpr int kClosePolls = 10;
// Positions in an answer count from 1, as At expects them.
constexpr std::size_t kRevisionPosition = 3;
constexpr std::size_t kAnswerCodePosition = 4;
constexpr std::size_t kModelDigits = 9;  // model 9..10, version 11..12; or six hex digits 9..14

// Only the low byte is shown: 5 gives "05", while 300 (12C hex) gives "2C".
std::string Hex2(std::int32_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(v & 0xFF));
    return text;
}

// Position 0 and positions past the end give no value. An empty optional equals no code, so CodeIs
// and RevisionOne are simply false for an answer that is too short.
std::optional<std::uint8_t> At(const std::string& p, std::size_t position) {
    if (position == 0 || position > p.size()) return std::nullopt;
    return static_cast<std::uint8_t>(p[position - 1]);
}

bool CodeIs(const std::string& p, std::uint8_t code) { return At(p, kAnswerCodePosition) == code; }

bool RevisionOne(const std::string& p) { return At(p, kRevisionPosition) == wire::kRev1Identity; }

// The transaction request's answer, unwrapped; nothing back reads as "000000".
std::string Fetch(RunLink& link, std::int32_t com, std::int32_t address) {
    auto answer = link.Exchange(PlainRequest(address, korvan::line::kPollTransaction), com);
    if (!answer || answer->empty()) return "000000";
    korvan::UnWrapTransaction(*answer);
    return *answer;
}

// Fetches up to count times until position 4 holds code; that answer or nothing.
std::optional<std::string> FetchUntil(RunLink& link, std::int32_t com, std::int32_t address,
                                      std::uint8_t code, int count) {
    // Answers with another code are discarded, so the wanted one may arrive behind others.
    for (int i = 0; i < count; ++i)
        if (auto answer = Fetch(link, com, address); CodeIs(answer, code)) return answer;
    return std::nullopt;
}

// Thrown when a version answer lacks readable digits; IdentifyController catches it for both
// probes.
struct DigitError {};

std::uint32_t Required(std::optional<std::uint32_t> v) {
    if (!v) throw DigitError{};
    return *v;
}

void IdentifyBelow64(RunLink& link, std::int32_t com, std::int32_t a, TCntAddress& r) {
    // The fallback that stands when neither the first identification nor the version is answered.
    r.ContrType = wire::kModelKT120_480;
    link.Exchange(PlainRequest(a, wire::kIdentifyFirst), com);
    for (int i = 0; i < kIdentifyFetches; ++i) {
        const auto first = Fetch(link, com, a);
        if (!CodeIs(first, wire::kAnsIdentFirst)) continue;
        r.ContrType = RevisionOne(first) ? wire::kModelKT650Rev1 : wire::kModelKT650Rev2;
        link.Exchange(PlainRequest(a, wire::kIdentifySecond), com);
        std::string last;
        for (int j = 0; j < kSecondIdentifyFetches; ++j) {
            last = Fetch(link, com, a);
            if (CodeIs(last, wire::kAnsIdentSecond)) break;
        }
        // Revision 1 needs its mark in both answers; a last answer without it changes the model to
        // revision 2.
        if (!RevisionOne(last)) r.ContrType = wire::kModelKT650Rev2;
        break;
    }
    // Asked whatever the identification brought, and its model code replaces the one found above.
    // Digits 12 at positions 9..10 and 07 at 11..12 give type 12 and version 7.
    link.Exchange(PlainRequest(a, wire::kVersion), com);
    if (const auto version = FetchUntil(link, com, a, wire::kAnsVersion, kIdentifyFetches)) {
        r.ContrType = static_cast<std::uint8_t>(
            Required(DigitNumber(*version, kModelDigits, kModelDigits + 1, 10)));
        r.ContrVer = static_cast<std::uint8_t>(
            Required(DigitNumber(*version, kModelDigits + 2, kModelDigits + 3, 10)));
    }
    Fetch(link, com, a);
}

void IdentifyFrom64(RunLink& link, std::int32_t com, std::int32_t a, TCntAddress& r) {
    link.Exchange(PlainRequest(a, wire::kVersion), com);
    if (const auto version = FetchUntil(link, com, a, wire::kAnsVersion, kIdentifyFetches)) {
        // Six hex digits hold three bytes: "0A0312" becomes type 0A, version 03 and VGExtend 12,
        // all hex.
        const auto v = Required(DigitNumber(*version, kModelDigits, kModelDigits + 5, 16));
        r.ContrType = static_cast<std::uint8_t>(v >> 16);
        r.ContrVer = static_cast<std::uint8_t>(v >> 8);
        r.VGExtend = static_cast<std::int32_t>(v & 0xFF);
    }
}

// A port that is not in the list gives an empty name, so the caption then starts with the colon.
std::string PortName(RunLink& link, std::int32_t com) {
    const Port* port = link.state().gPortList.GetPort(com);
    return port != nullptr ? port->getName() : std::string();
}

}  // namespace

std::string AddressCaption(const std::string& portName, std::int32_t address, const RunLink& link) {
    return portName + ":" + link.tr("Address ") + std::to_string(address) + " (" + Hex2(address) +
           "h)";
}

std::string LineAddressCaption(const std::string& portName, std::int32_t line, std::int32_t address,
                               const RunLink& link) {
    return portName + ":" + link.tr("Line ") + std::to_string(line) + " (" + Hex2(line) + "h) " +
           link.tr("Address ") + std::to_string(address) + " (" + Hex2(address) + "h)";
}

std::string ModelText(std::uint8_t contrType, std::uint8_t contrVer, const RunLink& link) {
    const auto versioned = [&](const char* name) {
        return name + link.tr(" ver.") + std::to_string(contrVer);
    };
    switch (contrType) {
        case wire::kModelKT120:
            return versioned("KT 120");
        case wire::kModelKT650:
            return versioned("KT 650");
        case wire::kModelKT870:
            return versioned("KT 9K");
        case wire::kModelVG0412:
            return versioned("VG 0412");
        // This code and the two revision codes below are set without a version answer, so their
        // texts carry no version.
        case wire::kModelKT120_480:
            return "KT 120/480";
        case wire::kModelKT650Rev1:
            return "KT 650 rev.1";
        case wire::kModelKT650Rev2:
            return "KT 650 rev.2";
        default:
            return link.tr("Unknown");
    }
}

TCntAddress IdentifyController(RunLink& link, std::int32_t ComPort, std::int32_t NS) {
    TCntAddress r;
    r.ComPort = ComPort;
    r.Address = static_cast<std::uint16_t>(NS);
    r.Line = -1;
    try {
        if (NS < kFirstVGAddress)
            IdentifyBelow64(link, ComPort, NS, r);
        else
            IdentifyFrom64(link, ComPort, NS, r);
    } catch (const DigitError&) {
        // The record still goes back with its port and address; only the model is reset.
        r.ContrType = 0;
    }
    return r;
}

void lvOut(RunLink& link, RunWindow& window, bool Answer, bool fFails, std::int32_t ComPort,
           std::int32_t NS, std::int32_t) {
    // An address where nothing came back gets a row only when Cnt_Fails_Screen is on.
    if (!fFails && !link.state().Cnt_Fails_Screen) return;
    ControllerRowData row;
    row.caption = AddressCaption(PortName(link, ComPort), NS, link);
    row.record.ComPort = ComPort;
    row.record.Address = static_cast<std::uint16_t>(NS);
    row.record.Line = -1;
    row.record.ContrType = wire::kModelNone;
    if (!fFails) {
        row.value = link.tr("No response");
        row.image = kImageNoResponse;
    } else if (!Answer) {
        row.value = link.tr("response error");
        row.image = kImageIdentified;
        row.checked = true;
    } else {
        // Replaces the whole record prepared above. Identification takes many exchanges, so it is
        // tried only after a valid status answer.
        row.record = IdentifyController(link, ComPort, NS);
        row.value = ModelText(row.record.ContrType, row.record.ContrVer, link);
        row.image = kImageIdentified;
        row.checked = true;
    }
    window.AddControllerRows({row});
}

// The line is opened before the address and closed after it. The polls between the commands let
// the answers come in: an address below 64 asks for 5 + 4 x 20 + 10 = 95 polls, a higher one for 5
// + 10 = 15.
void CheckNAControllers(RunLink& link, std::int32_t Line, std::int32_t Addr, std::int32_t com) {
    link.Command(LNKCommand(Line, 0, wire::kLineOpen), com);
    link.Command(LNKCommand(Line, Addr, wire::kAddressOpen), com);
    link.Polls(com, kOpenPolls);
    if (Addr < kFirstVGAddress) {
        for (auto code :
             {wire::kStatusRequest, wire::kIdentifyFirst, wire::kIdentifySecond, wire::kVersion}) {
            link.Command(LNKCommand(Line, Addr, code), com);
            link.Polls(com, kStatusPolls);
        }
    } else {
        link.Command(LNKCommand(Line, Addr, wire::kVersion), com);
    }
    link.Polls(com, kClosePolls);
    link.Command(LNKCommand(Line, Addr, wire::kAddressClose), com);
    link.Command(LNKCommand(Line, 0, wire::kLineClose), com);
}

std::int32_t TestPercent(std::int32_t ok, std::int32_t count) {
    if (count <= 0) return 0;
    // Widened to 64 bits because ok x 100 leaves the 32-bit range once ok passes 21474836.
    const std::int64_t scaled = std::int64_t{ok} * 100;
    auto quotient = scaled / count;
    // Comparing twice the remainder with count avoids floating point. 1 of 8 is 12.5 and stays at
    // the even 12, 3 of 8 is 37.5 and goes up to 38, and 2 of 3 leaves remainder 2, where 4 > 3
    // rounds 66 up to 67.
    const auto twice = 2 * (scaled % count);
    if (twice > count || (twice == count && quotient % 2 != 0)) ++quotient;
    return static_cast<std::int32_t>(quotient);
}

void CntStatOut(RunLink& link, RunWindow& window, const std::string& caption) {
    const auto& s = link.state();
    const std::int32_t ok = s.CountOkGet;
    // With 3 correct answers in 8 tests the untranslated text is "3 (38%) correct responses".
    window.AddTestRow(caption, std::to_string(ok) + " (" +
                                   std::to_string(TestPercent(ok, s.Count_of_Test)) + "%)" +
                                   link.tr(" correct responses"));
}

}  // namespace linkscout
