#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/export.h"

namespace korvan {

// One controller on one of this workstation's lines; copied by value.
struct TController {
    static constexpr std::size_t kMaxName = 31;

    std::uint8_t Port = 0;   // COM number of the channel that serves the line
    std::uint8_t Line = 0;   // 0 direct line, 1..16 converter line
    std::int32_t Addr = 0;   // 1..127
    std::int32_t Model = 0;  // 3 = alarm controller
    std::string Name;        // at most kMaxName characters
    bool Enabled = false;
    std::int32_t ErrorCount = 0;
    std::int32_t TimeoutCount = 0;
    std::int32_t CommandTimeouts = 0;
    std::uint16_t Status = 0xFFFF;  // none read yet
    std::uint8_t AcceptState = 0;   // see ControllerAcceptState
    bool StatusRequest = false;
    bool AlarmBusy = false;
    bool InMasks = true;
};

namespace ControllerAcceptState {
inline constexpr std::uint8_t kUnknown = 0;
inline constexpr std::uint8_t kRefuses = 1;
inline constexpr std::uint8_t kAccepts = 2;
}  // namespace ControllerAcceptState

inline constexpr std::int32_t kAlarmControllerModel = 3;

// A controller anywhere in the workstation network; copied by value.
struct TNetController {
    std::string IP;  // empty or "<LocalIP>": this workstation
    std::uint8_t Com = 0;
    std::uint8_t Line = 0;
    std::uint8_t Addr = 0;
    std::uint8_t Reserved1 = 0;  // copied, never interpreted
    std::uint8_t Reserved2 = 0;
    bool Enabled = false;
    std::int32_t Model = 0;

    bool operator==(const TNetController&) const = default;
};

inline constexpr std::string_view kLocalIPMarker = "<LocalIP>";

// Error kinds of lines, converters and the workstation network, in wire order.
enum class TCtrlError : std::uint8_t {
    ceMaxErrors,
    ceMaxTimeouts,
    ceSendError,
    ceConnectRegenerated,
    ceLNKMaxTimeouts,
    ceLNKConnectRegenerated,
    ceLNKLineMaxTimeouts,
    ceLNKLineConnectRegenerated,
    ceExNoAnswer,
    ceExGarbageTransfer,
    ceExTornTransfer,
    ceExCSError,
    seInactive,
    seOverflow,
    seSndTimeout,
    seNotConnected,
    sePackTypeErr,
    seInvalidAsk,
    seInvalidPack,
    seCRCError,
    sePackLenErr,
    seUnknownCMD,
    seFormatErr,
    seNoWSFound,
    seInvalidBuffer,
    seInvalidHost,
    ceLast,
};

// How one exchange on a line fails; reported as TCtrlError ceExNoAnswer + value.
enum class TKorvanErrorType : std::uint8_t {
    petTimeout,
    petInvalidTransfer,
    petTornTransfer,
    petCSError,
    petWriteError,
};

inline TCtrlError ErrorKindOf(TKorvanErrorType type) {
    return static_cast<TCtrlError>(static_cast<std::uint8_t>(TCtrlError::ceExNoAnswer) +
                                   static_cast<std::uint8_t>(type));
}

// One reported error; handlers get it for the call only and must not keep it.
struct TCtrlErrorEx {
    TCtrlError Kind = TCtrlError::ceLast;
    std::int32_t Detail = 0;
};

// Declared for host programs.
enum class TFlagSend : std::uint8_t { fsYes, fsNo, fsUnknown };
enum class TEmgFlag : std::uint8_t { flgEmgUnknown, flgEmgOn, flgEmgOff };

// A new controller record: counters 0, Status none, AcceptState unknown, InMasks set,
// Name cut to 31 characters.
KV_EXPORT std::unique_ptr<TController> Controller(std::uint8_t port, std::uint8_t line, std::int32_t addr,
                                                  std::int32_t model, bool enabled, std::string_view name);

// Fills the record that stands for a desktop reader in error events.
KV_EXPORT void DRAsController(TController& ctrl, int port);

}  // namespace korvan
