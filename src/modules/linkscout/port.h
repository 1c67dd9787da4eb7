#pragma once

// The port layer: one kind of object for every place a controller line can be reached, a
// serial port or an FTDI USB line interface. A port sends a framed request in one write and
// reads the answer byte by byte up to the frame's end; framing and checking stay with the
// callers. Ports live in one owning list and are named by their index in it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvan/lines/line_port.h"

namespace linkscout {

// How long this thread has waited for a processor while ready to run (zero where the kernel
// does not say).
std::chrono::nanoseconds WaitedForProcessor();

// Read and write time-outs; the defaults are the line's own pace (51 ms per byte on a serial
// port, 128 ms per USB read). Tests on loaded machines lengthen the serial read.
struct PortTiming {
    korvan::PortTimeouts serial{.readInterval = 5,
                                .readTotalMultiplier = 1,
                                .readTotalConstant = 50,
                                .writeTotalMultiplier = 1,
                                .writeTotalConstant = 30};
    std::uint32_t usbReadMs = 128;
    std::uint32_t usbWriteMs = 64;
    // A line that sent nothing for the read time-out, or for this long when that is shorter,
    // is quiet: a converter at 9600 baud answers well within it.
    std::uint32_t quietMs = 200;
    // A working converter answers an exchange within 100 ms (about 30-50 ms at 9600 baud); this
    // room adds 30 ms for the scheduling at both ends. An action the user waits for on the
    // window thread (a close, a read, a clean-up) keeps the pace of such a line: each of its
    // exchanges may take exchangeRoomMs, and the action may fall paceSlackMs behind that in
    // all. A converter action counts an exchange later than its room as a failure; that is the
    // converter's time, not the host's (Port::AnswerTime).
    std::uint32_t exchangeRoomMs = 130;
    std::uint32_t paceSlackMs = 500;
};

// A worker's stop request, asked while its reads wait: true ends the wait.
using StopCheck = std::function<bool()>;

// A wait for a byte on a serial port runs in slices of at most this length, so that a stop
// ends it soon at any read time-out.
inline constexpr std::uint32_t kWaitSliceMs = 100;
// One byte at 9600 baud, start and stop bits included.
inline constexpr std::chrono::microseconds kLineByteTime{1042};

class Port {
  public:
    Port(std::string aSerial, bool aFTDI, PortTiming timing = {});
    ~Port();
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    // Opens and configures the device; raises korvan::EComPortException "Error opening comm
    // port" / "Error opening USB port" when it cannot. True on success.
    bool Open();
    // The line settings and time-outs of a serial port; opens the port when it is closed.
    void SetComState();
    // True when the port is closed afterwards; false, still open, when the driver refused.
    bool Close();
    bool IsOpen() const;

    // Opens the port when needed; true when every byte was written. A request longer than
    // the send buffer (255 bytes) is not sent.
    bool SendToController(std::string_view s);
    // Drops what came and was not read: a late answer to an earlier request is not taken for
    // the answer to the next.
    void DropUnread();
    // One byte within the read time-out (the quiet time with quiet waits), or until the stop.
    bool GetByteFromController(std::uint8_t& c);
    // One frame from "*" to "#": false and s unchanged when no "*" came; false with what came
    // when "#" did not. Bytes before "*" and the frame's length are bounded (wire.h); when a
    // bound trips, what follows is dropped until the line is quiet. The whole read has one
    // deadline: the wait for the first byte, then the bounded bytes at line pace and the quiet
    // time of the drop (within a LineAction, also its pace). The stop is looked at between bytes.
    bool GetFromController(std::string& s);
    // Stat := 0, then the status word of a checked status answer (decoded at position 3);
    // false when none came or it is too short for the model's status parts.
    bool GetStatus(std::int32_t& Stat, std::int32_t model);

    // The status word in payload st at 1-based position idx: model 3 three 8-bit parts whose
    // bit 7 comes from the byte at idx + 3; other models two 7-bit halves. nullopt when the
    // payload is too short for it.
    static std::optional<std::int32_t> ConvertStatus(std::string_view st, std::size_t idx,
                                                     std::int32_t model);

    // What the user sees: the USB display serial, or the serial port's name.
    std::string getName() const;
    // Addresses that can be polled behind the port.
    std::int32_t getMaxAddresses() const;

    const std::string& serial() const { return mSerial; }
    bool isFTDI() const { return mFTDI; }
    const PortTiming& timing() const { return timing_; }

    // The longest wait for one byte, and the time after which a silent line counts as quiet.
    std::uint32_t ReadWaitMs() const;
    std::uint32_t QuietMs() const;
    // Every byte heard since the port was created, noise and dropped bytes included: an
    // exchange that adds none met a silent line.
    std::uint64_t BytesHeard() const { return bytesHeard_; }
    // The converter's time in the last exchange: from when its request was written to when
    // the start of its answer was read, less the time this thread waited for a processor
    // meanwhile. nullopt when no answer started.
    std::optional<std::chrono::nanoseconds> AnswerTime() const { return answerTime_; }

  private:
    friend class PortWaits;
    friend class LineAction;
    using Clock = std::chrono::steady_clock;

    // The pace of the LineAction under way.
    struct Pace {
        bool on = false;
        Clock::time_point began{};  // the action's start
        Clock::time_point start{};  // the pace's, never far behind the action's last read
        int exchanges = 0;
        bool closing = false;  // the next read is a closing command's
    };
    // Where the pace of the LineAction under way ends.
    Clock::time_point PaceEnd() const;

    korvan::PortSettings settings() const;
    // The serial read time-outs of one slice of the current byte wait.
    korvan::PortTimeouts SliceTimeouts() const;
    std::uint32_t ByteWaitMs() const;
    // Gives an open serial line the slices of the current byte wait.
    void ApplyWaits();
    bool Stopped() const { return stop_ && stop_(); }
    // One read of a byte for a slice at most, and not past by on a serial port.
    korvan::ReadStatus ReadSlice(std::uint8_t& c, Clock::time_point by);
    // One byte until by, unless the stop comes first.
    bool NextByte(std::uint8_t& c, Clock::time_point by);
    // The deadline of a read that starts now.
    Clock::time_point ReadDeadline(Clock::time_point now);
    // Opens a closed port for an exchange; a failure is logged once until an open succeeds.
    bool OpenForExchange();
    void LogOpenFailure(const korvan::EComPortException& e);
    // After a read bound tripped: the rest of that output, still arriving at line pace, would
    // be taken for the answer to the next request. Drops bytes until the line has been quiet
    // for QuietMs (until end at most, or the stop). Always false.
    bool DropUntilQuiet(Clock::time_point end);

    bool mFTDI;
    std::string mSerial;
    PortTiming timing_;
    std::unique_ptr<korvan::LinePort> line_;
    bool openFailureLogged_ = false;
    std::uint64_t bytesHeard_ = 0;
    StopCheck stop_;
    bool quietWaits_ = false;
    Pace pace_;
    // The last request's write: when it ended, and the thread's waits for a processor then.
    Clock::time_point sentAt_{};
    std::chrono::nanoseconds sentWaited_{0};
    std::optional<std::chrono::nanoseconds> answerTime_;
};

// For its life, the waits of port's reads (port may be null) end at stop and, with quiet, after
// the port's quiet time: for a worker that must end soon after its stop, and for the window
// thread, which must not wait out a long read time-out on a silent line. The waits the port
// had come back afterwards.
class PortWaits {
  public:
    PortWaits(Port* port, StopCheck stop, bool quiet);
    ~PortWaits();
    PortWaits(const PortWaits&) = delete;
    PortWaits& operator=(const PortWaits&) = delete;

  private:
    Port* port_;
    StopCheck stop_;
    bool quiet_ = false;
};

// For its life, an action the user waits for on the window thread (or a close-down a window
// waits for): the port's reads wait the quiet time (no stop ends them) and keep the action's
// pace (PortTiming), whose end lies at most the slack and one exchange's room ahead of a read's
// start (a quick start is no credit for a bad stretch later). A fresh action starts its own
// pace; a joining one shares the pace of an action under way on the port. What the port had comes
// back afterwards.
class LineAction {
  public:
    enum class Start : std::uint8_t { Fresh, Join };
    explicit LineAction(Port* port, Start start = Start::Fresh);
    ~LineAction();
    LineAction(const LineAction&) = delete;
    LineAction& operator=(const LineAction&) = delete;

    // The action has fallen behind its pace: its reads end at once.
    bool Over() const;
    // The next read is a closing command's: it waits the quiet time at most, whatever the pace.
    void Closing();
    // An exchange that began then is still within the port's exchange room: a later answer
    // counts as a failure. The converter's time (Port::AnswerTime) is what counts.
    bool InRoom(std::chrono::steady_clock::time_point began) const;
    // reads more reads of a closing command, each waiting the quiet time, end within bound of
    // the action's start.
    bool ClosingFits(int reads, std::chrono::milliseconds bound) const;

  private:
    Port* port_;
    PortWaits waits_;
    Port::Pace outer_;
    bool joined_;
};

// The owning list of ports; a port's identifier is its index, valid until Clear.
class PortList {
  public:
    // Appends a closed port and returns its identifier.
    std::int32_t CreatePort(std::string aSerial, bool aFTDI);
    // Null for an identifier that names no port.
    Port* GetPort(std::int32_t ID) const;
    // The first port whose display name is N exactly, or -1.
    std::int32_t FindIdByName(std::string_view N) const;
    // Frees every port (each closes itself).
    void Clear() { ports_.clear(); }
    std::int32_t Count() const { return static_cast<std::int32_t>(ports_.size()); }

    void setTiming(const PortTiming& timing) { timing_ = timing; }
    const PortTiming& timing() const { return timing_; }

  private:
    std::vector<std::unique_ptr<Port>> ports_;
    PortTiming timing_;
};

}  // namespace linkscout
