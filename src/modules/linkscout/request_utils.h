#pragma once

// Exchanges that address a port by its identifier, and the converter routines: one command
// with its reply dispatched, a controller's status behind the converter, and the reading and
// restoring of the converter's versions and configuration.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "modules/linkscout/port.h"

namespace linkscout {

struct TLinkScoutState;

// [$80 or line][$80 or address][code], and the converter's own [$80][$80][code].
std::string LNKCommand(std::int32_t line, std::int32_t address, std::uint8_t code);
std::string LNKOwnCommand(std::uint8_t code);
// [$80 or address][code]: a request on a plain port.
std::string PlainRequest(std::int32_t address, std::uint8_t code);
// Address masks of a line, with 8 hex digits: the single mask of addresses 1..32 ($FB) and
// one bank of 32 ($FE, bank $81, $82, $84 or $88).
std::string SingleMaskCommand(std::int32_t line, std::uint32_t mask);
std::string BankMaskCommand(std::int32_t line, std::uint8_t bank, std::uint32_t mask);

// Sends inStr (framed already) and reads one frame, unchecked, into outStr.
bool SendReceive(TLinkScoutState& s, std::string_view inStr, std::string& outStr, std::int32_t Com);
// Frames [$80 + Addr][$A0] and reads the checked status answer; an answer that is not this
// address's echo of $A0 (another controller's, or one left from an earlier request) is none.
bool SendReceiveStatus(TLinkScoutState& s, std::int32_t Com, std::int32_t Addr, std::int32_t model,
                       std::int32_t& Stat);
// The port's operations; false for an identifier that names no port.
bool SendToController(TLinkScoutState& s, std::string_view str, std::int32_t ID);
bool GetFromController(TLinkScoutState& s, std::string& str, std::int32_t ID);
bool CloseCOM(TLinkScoutState& s, std::int32_t ID);

// A converter routine asks its StopCheck (port.h) before each exchange (the polls of its busy
// wait included): true ends the routine there, before anything more is sent.

// Polls the converter directly (no dispatch) while it says it is busy, taking its status
// from each reply: at most BusyPollLimit polls, and none after one that brought no answer (a
// silent converter would cost a read time-out per poll). False when stopped.
bool PollWhileBusy(TLinkScoutState& s, std::int32_t com, const StopCheck& stopped = {});

// One converter command: waits while the converter is busy (polls through the dispatcher,
// bounded as PollWhileBusy's), unless the command is one of the converter's own; a first byte $FF
// sends the command to every line 1..16 in turn; otherwise frames, sends and dispatches one checked
// reply. True when the command (each line's, for $FF) brought a checked reply; false when stopped
// first. Re-entrant: the dispatcher may run windows that send commands themselves.
bool SendLNKCommand(TLinkScoutState& s, std::string_view str, std::int32_t Com,
                    const StopCheck& stopped = {});

// The status word of the controller at Line/Addr behind the converter on Com; status keeps
// its value when no fitting reply came (or a stop came first) and becomes 0 when the
// converter reports it lost.
enum class LNKStatusReply : std::uint8_t { None, Word, Lost };
LNKStatusReply SendLNKStatus(TLinkScoutState& s, std::int32_t Line, std::int32_t Addr,
                             std::int32_t com, std::int32_t& status, const StopCheck& stopped = {});

// SendLNKCommand, and whether the converter said anything at all to it (a damaged reply
// included): false when the line stayed silent.
bool LNKCommandHeard(TLinkScoutState& s, std::string_view str, std::int32_t com);
// Up to count polls through SendLNKCommand; false at the first the line stays silent to.
bool PollsHeard(TLinkScoutState& s, std::int32_t com, int count);
// Up to count polls through SendLNKCommand; false at the first without a checked reply.
bool PollsAnswered(TLinkScoutState& s, std::int32_t com, int count);

// The commands through SendLNKCommand that leave the converter as found: each read waits at most
// the port's quiet time (a stop before it does not cut it short). The polls end at the first
// silence (nothing heard, a damaged reply is not silence); each closing command is still sent
// once, until the converter is silent to one of those as well after an earlier silence.
class CloseDown {
  public:
    // silent: the converter was silent just before.
    CloseDown(TLinkScoutState& s, std::int32_t com, bool silent = false);
    CloseDown& Send(const std::string& command);
    CloseDown& Polls(int count);

  private:
    TLinkScoutState& s_;
    std::int32_t com_;
    PortWaits waits_;
    bool silence_;
    bool ended_ = false;
};

// Converter payloads: [line][address][code], and the poll $80 $80 $FD.
std::string Command(std::uint8_t line, std::uint8_t address, std::uint8_t code);
const std::string& Poll();
// count polls through SendLNKCommand, each only while no stop is asked; false when stopped.
bool Polls(TLinkScoutState& s, std::int32_t com, int count, const StopCheck& stopped = {});
// One framed exchange on the port; the checked payload, or nothing.
std::optional<std::string> Exchange(TLinkScoutState& s, std::string_view payload, std::int32_t com);
// The bytes the port has heard (Port::BytesHeard); 0 for an identifier that names no port.
std::uint64_t BytesHeard(const TLinkScoutState& s, std::int32_t com);

// Reads the converter's versions and configuration through the dispatcher, then restores the
// configuration: 45 + 14 x CPNum commands (42 + 14 x CPNum for masks of the old form),
// besides the polls of busy waits. Only what the converter reported in this run is restored.
void CheckLNKVersion(TLinkScoutState& s, std::int32_t com);

// What answers on a serial port of the port page.
enum class PortProbe : std::uint8_t { Used, Free, Interface, Converter };
// Opens and closes the port (Used when that fails), then [$80][$95] (Free without a frame),
// then $80 $80 $FD (Converter with a frame, else Interface).
PortProbe ProbePort(TLinkScoutState& s, std::int32_t ID);

}  // namespace linkscout
