#include "modules/linkscout/converter_config.h"

#include <string>

#include "korvan/lines/converter_protocol.h"
#include "modules/linkscout/read_tally.h"
#include "modules/linkscout/request_utils.h"
#include "modules/linkscout/shared_state.h"
#include "modules/linkscout/wire.h"

namespace linkscout {

namespace {

// On the window thread, as a ConverterAction; the stop is sent in any case. The tally holds
// what reached the view.
void ReadForView(TLinkScoutState& s, std::int32_t com, const std::string& ask, int polls,
                 ReadTally& tally) {
    const ReadingTally reading(s, tally);
    s.ViewLNKConf = true;
    ConverterAction a(s, com, LineAction::Start::Fresh);
    a.Step(LNKOwnCommand(korvan::lnk::kStart));
    a.Step(ask);
    a.Polls(polls);
    a.Close(LNKOwnCommand(korvan::lnk::kStop));
    s.ViewLNKConf = false;
}

}  // namespace

bool ReadLNKLines(TLinkScoutState& s, std::int32_t com) {
    ReadTally tally;
    ReadForView(s, com, LNKOwnCommand(wire::kAskConfiguration), kLinesReadPolls, tally);
    return tally.LinesCame();
}

bool ReadLNKAddresses(TLinkScoutState& s, std::int32_t com, std::int32_t line) {
    ReadTally tally;
    ReadForView(s, com, LNKCommand(line, 0, wire::kAskLineMask), kAddressesReadPolls, tally);
    return tally.MasksCame();
}

}  // namespace linkscout
