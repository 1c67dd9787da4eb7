#include "modules/linkscout/converter_config.h"

#include <string>

#include "korvan/lines/converter_protocol.h"
#include "modules/linkscout/request_utils.h"
#include "modules/linkscout/shared_state.h"
#include "modules/linkscout/wire.h"

namespace linkscout {

namespace {

// On the window thread: the asking keeps the line's pace and ends at the first command without
// a checked reply (silence or garbage); the stop is sent in any case.
void ReadForView(TLinkScoutState& s, std::int32_t com, const std::string& ask, int polls) {
    s.ViewLNKConf = true;
    ConverterAction a(s, com, LineAction::Start::Fresh);
    if (a.Step(LNKOwnCommand(korvan::lnk::kStart)) && a.Step(ask)) a.PollsAnswered(polls);
    a.Close(LNKOwnCommand(korvan::lnk::kStop));
    s.ViewLNKConf = false;
}

}  // namespace

void ReadLNKLines(TLinkScoutState& s, std::int32_t com) {
    ReadForView(s, com, LNKOwnCommand(wire::kAskConfiguration), kLinesReadPolls);
}

void ReadLNKAddresses(TLinkScoutState& s, std::int32_t com, std::int32_t line) {
    ReadForView(s, com, LNKCommand(line, 0, wire::kAskLineMask), kAddressesReadPolls);
}

}  // namespace linkscout
