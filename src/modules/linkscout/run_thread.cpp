/*
 * Carries out the analysis and the response test on the worker's thread. RunThread picks the run
 * and turns RunStopped, which any exchange may raise, into a false result. The analysis asks the
 * addresses of a plain port one by one, but lets a converter poll its lines and then checks the
 * rows left unclassified. The response test counts good replies per row in CountOkGet and hands
 * them to CntStatOut. Progress and results reach the window through RunWindow, while the settings,
 * dispatch switches and counters lie in the shared state.
 */
#include "modules/linkscout/run_thread.h"

#include <algorithm>
#include <limits>

#include "korvan/comm/frame.h"
#include "korvan/lines/converter_protocol.h"
#include "korvan/lines/line_protocol.h"
#include "modules/linkscout/controller_rows.h"
#include "modules/linkscout/reply_dispatch.h"
#include "modules/linkscout/request_utils.h"
#include "modules/linkscout/row_image_index.h"
#include "modules/linkscout/shared_state.h"
#include "modules/linkscout/wire.h"

namespace linkscout {
namespace {

using korvan::lnk::HexDigits;

constexpr std::uint32_t kAllAddresses = 0xFFFFFFFF;
constexpr std::uint32_t kAllLines = 0xFFFF;
// Must equal the number of Stages steps in AnalyseConverterPort, or its bar ends short or starts
// over.
constexpr int kStages = 7;
constexpr int kAfterPresencePolls = 25;
constexpr int kQuietPolls = 5;
constexpr int kBeforeStopPolls = 20;
constexpr int kTestOpenPolls = 20;
constexpr int kTestClosePolls = 20;
constexpr int kCancelPolls = 21;

std::string ActiveLines(std::uint32_t lines) {
    return LNKOwnCommand(korvan::lnk::kActiveLines) + HexDigits(lines, 4);
}

// The mask form of the converter's firmware, for every line 1..CPNum.
void SetMasks(RunLink& link, std::int32_t com, std::uint32_t mask) {
    const auto& s = link.state();
    for (std::int32_t l = 1; l <= s.CPNum; ++l) {
        // The firmware version decides the form: one command per bank of a line, or a single one
        // for the whole line. Each goes through Command, so a stop can leave the masks half set.
        if (s.VerKP >= wire::kNewConverterVersion) {
            for (auto bank : korvan::lnk::kBanks) link.Command(BankMaskCommand(l, bank, mask), com);
        } else {
            link.Command(SingleMaskCommand(l, mask), com);
        }
    }
}

// Nothing received counts as invalid. The unwrapping works on the caller's own string, so this has
// to run before IsFor or CodeOf looks at it.
bool Valid(std::optional<std::string>& answer) {
    return answer && korvan::UnWrapTransaction(*answer);
}

// Positions count from 1, so position 1 is p[0]. There is no length check here; the caller makes
// it.
std::uint8_t Low7At(const std::string& p, std::size_t position) {
    return static_cast<std::uint8_t>(p[position - 1]) & wire::kLow7;
}

bool IsFor(const std::string& p, std::int32_t line, std::int32_t address) {
    return p.size() >= wire::kAddressPosition && Low7At(p, wire::kLinePosition) == line &&
           Low7At(p, wire::kAddressPosition) == address;
}

// A payload too short for a code gives nothing, which compares unequal to every code, so the
// callers need no length check.
std::optional<std::uint8_t> CodeOf(const std::string& p) {
    if (p.size() < wire::kCodePosition) return std::nullopt;
    return static_cast<std::uint8_t>(p[wire::kCodePosition - 1]);
}

// For the work on one port, its reads end soon after a stop at any read time-out.
PortWaits StopWaits(RunLink& link, std::int32_t com) {
    return PortWaits(link.state().gPortList.GetPort(com), link.StopAsked(), false);
}

void AnalysePlainPort(RunLink& link, RunWindow& window, std::int32_t com) {
    const Port* port = link.state().gPortList.GetPort(com);
    if (port == nullptr) return;
    // The smaller of the setting and the port's own limit: with 20 set and a port that takes 8,
    // addresses 1 to 8 are asked.
    const auto n = std::min(link.state().Nubmer_of_Cnt, port->getMaxAddresses());
    window.SetBarMaximum(RunBar::Stages, n);
    for (std::int32_t a = 1; a <= n; ++a) {
        auto answer = link.Exchange(PlainRequest(a, wire::kStatusRequest), com);
        // Kept apart from validity so that lvOut can tell a damaged frame from silence.
        const bool came = answer.has_value();
        lvOut(link, window, Valid(answer), came, com, a, 0);
        // The answer is not looked at, but a stop during this exchange still ends the run.
        link.Exchange(PlainRequest(a, korvan::line::kPollTransaction), com);
        window.StepBar(RunBar::Exchanges);
        window.StepBar(RunBar::Stages);
    }
}

void AddConverterRows(RunLink& link, RunWindow& window, std::int32_t com) {
    auto& s = link.state();
    const Port* port = s.gPortList.GetPort(com);
    const std::string name = port != nullptr ? port->getName() : std::string();
    std::vector<ControllerRowData> rows;
    for (std::int32_t l = 1; l <= s.CPNum; ++l) {
        for (std::int32_t a = 1; a <= s.NumberCNTonLNK; ++a) {
            ControllerRowData row;
            row.caption = LineAddressCaption(name, l, a, link);
            // This image is a marker as well: the later pass over the rows takes those that still
            // carry it.
            row.image = kImageUnclassified;
            row.record.ComPort = com;
            row.record.Address = static_cast<std::uint16_t>(a);
            row.record.Line = l;
            row.record.ContrType = wire::kModelNone;
            rows.push_back(std::move(row));
        }
    }
    window.AddControllerRows(rows);
}

void AnalyseConverterPort(RunLink& link, RunWindow& window, std::int32_t com) {
    auto& s = link.state();
    const std::int32_t N = s.NumberCNTonLNK;
    window.SetBarMaximum(RunBar::Stages, kStages);
    // Has to be set before the rows, masks and polls below, which all run to CPNum.
    s.CPNum = (s.LNKStatus.load() & wire::kSixteenLines) ? wire::kMaxLines : wire::kSmallLines;
    // Read before the rows are added; afterwards the count would point behind this port's rows
    // instead of at the first of them.
    s.LNKRowBase = window.ControllerRowCount();
    AddConverterRows(link, window, com);
    window.StepBar(RunBar::Stages);

    // The converter is stopped and its masks and active lines are cleared first, so that the start
    // below does not run on settings from earlier work.
    link.Command(LNKOwnCommand(korvan::lnk::kStop), com);
    link.Command(ActiveLines(kAllLines), com);
    SetMasks(link, com, 0);
    link.Command(ActiveLines(0), com);
    window.StepBar(RunBar::Stages);

    link.Command(LNKOwnCommand(korvan::lnk::kStart), com);
    // On from the start until the presence poll is over, then CheckAnswer takes its place for the
    // single checks. The two are not on together.
    s.CheckLNKFlag = true;
    link.Command(ActiveLines(kAllLines), com);
    SetMasks(link, com, kAllAddresses);
    window.StepBar(RunBar::Stages);

    // The presence poll: the converter reports every masked address that does not answer.
    const std::int32_t polls = s.CPNum * N + kAfterPresencePolls;
    // One poll per line and address plus a reserve: 16 lines of 32 addresses make 16 * 32 + 25 =
    // 537.
    window.SetBarMaximum(RunBar::Exchanges, polls);
    for (std::int32_t i = 0; i < polls; ++i) {
        link.Polls(com, 1);
        window.StepBar(RunBar::Exchanges);
    }
    window.StepBar(RunBar::Stages);
    s.CheckLNKFlag = false;
    s.CheckAnswer = true;

    SetMasks(link, com, 0);
    link.Command(ActiveLines(0), com);
    link.Polls(com, kQuietPolls);
    window.StepBar(RunBar::Stages);

    for (std::int32_t l = 1; l <= s.CPNum; ++l) {
        for (std::int32_t a = 1; a <= N; ++a) {
            const auto row = ControllerRow(s, l, a);
            // A row whose picture has changed since it was added is already settled and is not
            // asked again.
            if (window.ControllerRowImage(row) != kImageUnclassified) continue;
            // Marked before the check, so a stop in the middle of it leaves the row with a result.
            window.MarkNoResponse(row);
            CheckNAControllers(link, l, a, com);
        }
    }
    window.StepBar(RunBar::Stages);

    s.CheckAnswer = false;
    link.Polls(com, kBeforeStopPolls);
    link.Command(LNKOwnCommand(korvan::lnk::kStop), com);
    window.StepBar(RunBar::Stages);
}

void Analysis(RunLink& link, RunWindow& window, const RunJob& job) {
    for (const auto& port : job.ports) {
        // Needs a name: a temporary would be gone before the port's first exchange, while this one
        // lasts until the port is done.
        const PortWaits waits = StopWaits(link, port.id);
        if (port.converter)
            AnalyseConverterPort(link, window, port.id);
        else
            AnalysePlainPort(link, window, port.id);
    }
}

void TestPlainRow(RunLink& link, RunWindow& window, const TCntAddress& r) {
    auto& s = link.state();
    const auto request = PlainRequest(r.Address, wire::kStatusRequest);
    for (std::int32_t i = 0; i < s.Count_of_Test; ++i) {
        // Silence and damaged frames use up a try without counting: 10 tries with 2 silent and 1
        // damaged give 7.
        if (auto answer = link.Exchange(request, r.ComPort); Valid(answer)) ++s.CountOkGet;
        window.StepBar(RunBar::Exchanges);
    }
}

// Sent also when the test of the row was stopped, whose stop does not cut these reads short:
// the converter must not stay with a single address open. A Cancel waits for it, so it keeps
// the line's pace, and a converter that fell silent or streams noise (the usual reasons to cancel
// a converter row) only gets the closing commands.
void CloseTestedAddress(TLinkScoutState& s, std::int32_t l, std::int32_t a, std::int32_t com) {
    ConverterAction(s, com)
        .Close(LNKCommand(l, 0, wire::kLineClose))
        .Close(LNKCommand(l, a, wire::kAddressClose))
        .Polls(kTestClosePolls)
        .Close(LNKOwnCommand(korvan::lnk::kStop));
}

// Judges the controller by the converter's reports, with last holding the latest news of it. A
// loss report counts as a miss; a valid reply that is not for this address counts as a try, good
// unless the controller is lost; a return report only changes last. With 4 tries, the replies
// other, lost, other, back, other give 2 good ones.
void CountConverterReplies(RunLink& link, RunWindow& window, std::int32_t l, std::int32_t a,
                           std::int32_t com) {
    auto& s = link.state();
    std::uint8_t last = korvan::lnk::kControllerBack;
    if (auto start = link.Exchange(LNKOwnCommand(korvan::lnk::kStart), com);
        Valid(start) && IsFor(*start, l, a) && CodeOf(*start) == wire::kAnsControllerLost)
        last = wire::kAnsControllerLost;
    const auto poll = LNKOwnCommand(korvan::lnk::kPoll);
    // Only valid replies can advance the count, so on a silent converter the loop goes on until a
    // stop makes Exchange raise RunStopped.
    for (std::int32_t counted = 0; counted < s.Count_of_Test;) {
        auto answer = link.Exchange(poll, com);
        if (Valid(answer)) {
            if (IsFor(*answer, l, a)) {
                const auto code = CodeOf(*answer);
                if (code == korvan::lnk::kControllerBack) {
                    last = korvan::lnk::kControllerBack;
                } else if (code == wire::kAnsControllerLost) {
                    last = wire::kAnsControllerLost;
                    ++counted;
                }
            } else {
                ++counted;
                if (last != wire::kAnsControllerLost) ++s.CountOkGet;
            }
        }
        // Steps for uncounted exchanges too, so the bar may pass its maximum and start again.
        window.StepBar(RunBar::Exchanges);
    }
}

void TestConverterRow(RunLink& link, RunWindow& window, const TCntAddress& r) {
    auto& s = link.state();
    const std::int32_t l = r.Line;
    const std::int32_t a = r.Address;
    const std::int32_t com = r.ComPort;
    SetMasks(link, com, 0);
    link.Command(ActiveLines(0), com);
    // The clearing above stays outside, since a stop there finds nothing opened yet. From the
    // first open command on, a stop must pass through the closing.
    try {
        link.Command(LNKCommand(l, 0, wire::kLineOpen), com);
        link.Command(LNKCommand(l, a, wire::kAddressOpen), com);
        link.Polls(com, kTestOpenPolls);
        CountConverterReplies(link, window, l, a, com);
    } catch (const RunStopped&) {
        CloseTestedAddress(s, l, a, com);
        // Passed on so that the remaining rows are skipped and RunThread reports the stop.
        throw;
    }
    CloseTestedAddress(s, l, a, com);
}

void ResponseTest(RunLink& link, RunWindow& window, const RunJob& job) {
    auto& s = link.state();
    window.SetBarMaximum(RunBar::Stages, job.tickedRows);
    window.SetBarMaximum(RunBar::Exchanges, s.Count_of_Test);
    for (const auto& row : job.rows) {
        const auto& r = row.record;
        const PortWaits waits = StopWaits(link, r.ComPort);
        s.ThStComID = r.ComPort;
        s.ThStNumCnt = r.Address;
        s.ThStModel = r.ContrType;
        // The row tests only add to this, so it has to start from zero for each row.
        s.CountOkGet = 0;
        if (r.Line <= 0)
            TestPlainRow(link, window, r);
        else
            TestConverterRow(link, window, r);
        window.StepBar(RunBar::Stages);
        // Comes after the whole test, so a row cut short by a stop writes no result.
        CntStatOut(link, window, row.caption);
    }
}

}  // namespace

bool RunThread(RunLink& link, RunWindow& window, const RunJob& job) {
    auto& s = link.state();
    try {
        if (job.mode == RunJob::Mode::Analysis)
            Analysis(link, window, job);
        else
            ResponseTest(link, window, job);
    } catch (const RunStopped&) {
        // A stop can strike while one of these is on, past the lines that would have turned it
        // off. Left on, it would affect the replies of later work.
        s.CheckLNKFlag = false;
        s.CheckAnswer = false;
        return false;
    }
    window.CloseRun();
    return true;
}

std::int32_t AnalysisExchanges(std::int32_t numberOfCnt, std::int32_t numberOnLNK,
                               const std::vector<RunPort>& ports) {
    // The address setting goes up to 2^31 - 1.
    std::int64_t total = 0;
    // Summed in 64 bits because the product can exceed 32: a plain port with 20 addresses and a
    // converter with 32 per line give 20 + 32 * 16 = 532.
    for (const auto& port : ports)
        total += port.converter ? std::int64_t{numberOnLNK} * wire::kMaxLines : numberOfCnt;
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(total, std::numeric_limits<std::int32_t>::max()));
}

void CancelAnalysisCleanup(TLinkScoutState& s, const std::vector<RunPort>& ports) {
    // Runs on the window thread, as a ConverterAction on every converter port at once: a failing
    // converter gets no more of the per-line masks (a noisy line cannot answer them), but no line
    // is left active and it is stopped in any case.
    std::vector<std::int32_t> converters;
    for (const auto& port : ports)
        if (port.converter) converters.push_back(port.id);
    if (converters.empty()) return;
    // Copied once and captured by value, so the step lists of all converters are built from the
    // same line count.
    const std::int32_t lines = s.CPNum;
    ConverterActionsAtOnce(s, converters, [lines](ConverterAction& a) {
        a.Within(ConverterAction::kLongBound);
        for (std::int32_t l = 1; l <= lines; ++l) {
            // Unlike SetMasks this does not look at VerKP: each line gets the single form and then
            // one command per bank.
            a.Step(SingleMaskCommand(l, 0));
            for (auto bank : korvan::lnk::kBanks) a.Step(BankMaskCommand(l, bank, 0));
        }
        // Given as Close, not Step, because the lines must be switched off even where the mask
        // steps were dropped.
        a.Close(ActiveLines(0));
        a.Polls(kCancelPolls).Close(LNKOwnCommand(korvan::lnk::kStop));
    });
}

}  // namespace linkscout
