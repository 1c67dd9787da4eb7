#include "modules/linkscout/converter_config.h"

#include "korvan/lines/converter_protocol.h"
#include "modules/linkscout/request_utils.h"
#include "modules/linkscout/shared_state.h"
#include "modules/linkscout/wire.h"

namespace linkscout {

void ReadLNKLines(TLinkScoutState& s, std::int32_t com) {
    s.ViewLNKConf = true;
    SendLNKCommand(s, LNKOwnCommand(korvan::lnk::kStart), com);
    SendLNKCommand(s, LNKOwnCommand(wire::kAskConfiguration), com);
    Polls(s, com, kLinesReadPolls);
    SendLNKCommand(s, LNKOwnCommand(korvan::lnk::kStop), com);
    s.ViewLNKConf = false;
}

void ReadLNKAddresses(TLinkScoutState& s, std::int32_t com, std::int32_t line) {
    s.ViewLNKConf = true;
    SendLNKCommand(s, LNKOwnCommand(korvan::lnk::kStart), com);
    SendLNKCommand(s, LNKCommand(line, 0, wire::kAskLineMask), com);
    Polls(s, com, kAddressesReadPolls);
    SendLNKCommand(s, LNKOwnCommand(korvan::lnk::kStop), com);
    s.ViewLNKConf = false;
}

}  // namespace linkscout
