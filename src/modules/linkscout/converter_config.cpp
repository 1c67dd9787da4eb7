#include "modules/linkscout/converter_config.h"

#include <string>

#include "korvan/lines/converter_protocol.h"
#include "modules/linkscout/request_utils.h"
#include "modules/linkscout/shared_state.h"
#include "modules/linkscout/wire.h"

namespace linkscout {

namespace {

// On the window thread, as a ConverterAction; the stop is sent in any case.
bool ReadForView(TLinkScoutState& s, std::int32_t com, const std::string& ask, int polls) {
    s.ViewLNKConf = true;
    ConverterAction a(s, com, LineAction::Start::Fresh);
    a.Step(LNKOwnCommand(korvan::lnk::kStart));
    a.Step(ask);
    a.Polls(polls);
    const bool whole = a.Whole();
    a.Close(LNKOwnCommand(korvan::lnk::kStop));
    s.ViewLNKConf = false;
    return whole;
}

}  // namespace

bool ReadLNKLines(TLinkScoutState& s, std::int32_t com) {
    return ReadForView(s, com, LNKOwnCommand(wire::kAskConfiguration), kLinesReadPolls);
}

bool ReadLNKAddresses(TLinkScoutState& s, std::int32_t com, std::int32_t line) {
    return ReadForView(s, com, LNKCommand(line, 0, wire::kAskLineMask), kAddressesReadPolls);
}

}  // namespace linkscout
