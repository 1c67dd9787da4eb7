#pragma once

// Exchanges that address a port by its identifier, and the converter routines: one command
// with its reply dispatched, a controller's status behind the converter, and the reading and
// restoring of the converter's versions and configuration.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

class ReplyHandOver;

// The failure rule of an action on a line, over its exchanges: a step whose exchange brought no
// checked reply is tried once more unless the exchange before missed too, and a step that still
// has no reply within its room is a failure; the line fails on two failures in a row or on four
// misses among the last twenty exchanges. A rare lost or damaged frame costs only its resend.
class LineFailures {
  public:
    // An exchange ended: a checked reply within the exchange room, or a miss.
    void Exchanged(bool inRoom);
    // The exchange before the last one missed too: a step is not tried again.
    bool MissedBefore() const { return (recentMisses_ & 2u) != 0; }
    // A step ended (after its try again), answered within its room or a failure.
    void StepEnded(bool answered);
    bool Failed() const;

  private:
    int failuresInRow_ = 0;
    std::uint32_t recentMisses_ = 0;  // bit i: the exchange i before the last missed
};

// Converter commands through the dispatcher for an action a window waits for (a close-down, a
// read, a clean-up), under one LineAction (joining one under way on the port); each command is
// one exchange (no $FF to every line), its reply dispatched. An exchange misses when it brings no
// checked reply (silence, noise, a damaged or lost answer) or one later than the port's exchange
// room (the converter's time). A step whose exchange brought no reply is sent once more (a rare
// lost or damaged frame costs nothing) unless the exchange before missed too; a step that still
// misses is a failure, and so is a
// command a busy converter kept from going out. Steps are no longer sent once two failures came
// in a row, four of the last twenty exchanges missed, the action fell behind its pace (a line
// slower than the room), or two busy waits in a row left the converter busy. A busy wait is 16
// polls at most.
// A command that changes the converter owes the command that undoes it from the moment it went
// out: owed and closing commands are sent whatever came before (a give-up, the pace, a lost or
// damaged answer), after a busy wait where the command needs one (none once given up), each
// waiting the quiet time at most for a reply. One that brought no reply is sent again, up to
// three times in all: always while the line has not failed, after that only while that and a
// first try of every closing command still to come fit the action's bound. One still
// unheard may have left the converter changed: the end of the action names what to the views
// (LinkScoutViews::ShowLeftChanged). Close sends what is still owed first, so the last closing
// command (the converter's stop) is the last command on the line.
class ConverterAction {
  public:
    // The window's bound for a close-down or a read on a failing line (2 s), and for
    // CheckLNKVersion and a Cancel (3 s), less room for a worker's stop, the first tries of
    // the closing commands and the host.
    static constexpr std::chrono::milliseconds kCloseBound{1000};
    static constexpr std::chrono::milliseconds kLongBound{2000};

    // handOver, when given, takes each reply to the thread that waits for the action, which
    // dispatches it: for actions on several ports at once.
    ConverterAction(TLinkScoutState& s, std::int32_t com,
                    LineAction::Start start = LineAction::Start::Join,
                    ReplyHandOver* handOver = nullptr);
    // Names to the views what may be left changed.
    ~ConverterAction();
    ConverterAction(const ConverterAction&) = delete;
    ConverterAction& operator=(const ConverterAction&) = delete;

    // The bound of the action's close after a give-up, from the action's start (kCloseBound
    // unless set).
    ConverterAction& Within(std::chrono::milliseconds bound);
    // True when the step was sent and brought a checked reply within its room.
    bool Step(std::string_view command);
    // A step that changes the converter; once it went out, undo is owed (each undo once).
    bool Change(std::string_view command, std::string undo);
    // Up to count polls as steps; false at the first without a checked reply.
    bool PollsAnswered(int count);
    // count polls as steps, each only while steps are sent.
    ConverterAction& Polls(int count);
    // Sends undo when it is owed; it is owed no more.
    ConverterAction& Undo(std::string_view undo);
    // Every command still owed, in the order their changes went out, then command.
    ConverterAction& Close(std::string_view command);
    // What the closing commands that were never heard may have left changed ("line 3 open,
    // masks of line 2"); empty when every one was heard.
    std::string LeftChanged() const;

  private:
    enum class Heard : std::uint8_t { No, Late, InRoom };
    // Failures in a row, misses of the last exchanges, or busy waits: the line fails.
    bool LineFailed() const;
    // The line fails or the action fell behind its pace: steps are no longer sent.
    bool GivenUp() const;
    bool Busy() const;
    // Sends a step unless given up, once more when it brought no reply; nullopt when it did
    // not go out, else whether it was answered.
    std::optional<bool> Send(std::string_view command);
    // One exchange with its reply dispatched; counts a miss. Unless it sends the command again,
    // what came unread before is dropped first. With ownAnswer, a reply that does not name the
    // command's line and address (one left from an earlier request) is no answer.
    Heard Exchanged(std::string_view command, bool again = false, bool ownAnswer = false);
    // A closing command with its tries; closingAfter closing commands are known to follow.
    void Closing(std::string_view command, std::size_t closingAfter);
    bool MayTryAgain(std::size_t closingAfter) const;
    // Polls while the converter is busy, 16 polls at most; true once it is not.
    bool WaitedOutBusy();

    TLinkScoutState& s_;
    std::int32_t com_;
    LineAction action_;
    ReplyHandOver* handOver_;
    std::uint8_t status_;               // the converter's status byte from its last reply
    std::vector<std::string> owed_;     // in the order their changes went out
    std::vector<std::string> unheard_;  // closing commands that no try of brought a reply
    std::chrono::milliseconds bound_ = kCloseBound;
    LineFailures failures_;
    int busyWaitsOut_ = 0;  // busy waits in a row that ended with the converter still busy
};

// Names to the views what an action on the converter on com may have left changed.
void ShowLeftChanged(TLinkScoutState& s, std::int32_t com, const std::string& what);

// Runs steps as a ConverterAction of its own on each port, all at once (each port is its own
// line, so a Cancel over several bad ports waits as long as for one); returns when all ended.
// The replies are dispatched on the calling thread, one at a time, while it waits: the
// dispatcher's calls on windows run there, as for an action on one port.
void ConverterActionsAtOnce(TLinkScoutState& s, const std::vector<std::int32_t>& coms,
                            const std::function<void(ConverterAction&)>& steps);

// Converter payloads: [line][address][code], and the poll $80 $80 $FD.
std::string Command(std::uint8_t line, std::uint8_t address, std::uint8_t code);
const std::string& Poll();
// count polls through SendLNKCommand, each only while no stop is asked; false when stopped.
bool Polls(TLinkScoutState& s, std::int32_t com, int count, const StopCheck& stopped = {});
// One framed exchange on the port; the checked payload, or nothing.
std::optional<std::string> Exchange(TLinkScoutState& s, std::string_view payload, std::int32_t com);

// Reads the converter's versions and configuration through the dispatcher, then restores the
// configuration: 45 + 14 x CPNum commands (42 + 14 x CPNum for masks of the old form),
// besides the polls of busy waits and what is sent again (a step without an answer, a line whose
// masks came only in part). Only what the converter reported in this run is restored.
// On the window thread, as a ConverterAction: each line it opens owes its close, each mask it
// clears owes the write-back of the value read, and the stop closes.
void CheckLNKVersion(TLinkScoutState& s, std::int32_t com);

// What answers on a serial port of the port page.
enum class PortProbe : std::uint8_t { Used, Free, Interface, Converter };
// Opens and closes the port (Used when that fails), then [$80][$95] (Free without a frame),
// then $80 $80 $FD (Converter with a frame, else Interface); on the window thread, as a
// LineAction.
PortProbe ProbePort(TLinkScoutState& s, std::int32_t ID);

}  // namespace linkscout
