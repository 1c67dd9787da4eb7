#pragma once

// How each configuration, event-log, PTZ, action and audio request travels: its command, the
// slot it goes to and the reply it accepts. One descriptor per export; the exports run them on
// the common exchange.

#include <cstdint>
#include <optional>

#include "vidlink/exchange.h"
#include "vidlink/protocol.h"

namespace vidlink {

enum class Route : std::uint8_t {
    Slot,    // the slot named by the caller
    Camera,  // the first active slot whose server has the camera; CameraNumber is set
    All,     // every active slot in turn
};

enum class ReplyCheck : std::uint8_t {
    Header,  // any complete reply header
    Echo,    // the magic and the request's command
};

struct RequestDescriptor {
    std::int32_t Command;
    Route Routing;
    ReplyCheck Check;
};

namespace req {
// Schedules and camera sets.
inline constexpr RequestDescriptor kBeginCamSet{cmd::kBeginCamSet, Route::Slot, ReplyCheck::Echo};
inline constexpr RequestDescriptor kReadShedule{cmd::kReadShedule, Route::Slot, ReplyCheck::Echo};
inline constexpr RequestDescriptor kWriteShedule{cmd::kWriteShedule, Route::Slot,
                                                 ReplyCheck::Header};
inline constexpr RequestDescriptor kEndCamSet{cmd::kEndCamSet, Route::Slot, ReplyCheck::Echo};
// Named configurations.
inline constexpr RequestDescriptor kReadConfig{cmd::kReadConfig, Route::Slot, ReplyCheck::Echo};
inline constexpr RequestDescriptor kWriteConfig{cmd::kWriteConfig, Route::Slot, ReplyCheck::Header};
inline constexpr RequestDescriptor kGetRunConfig{cmd::kGetRunConfig, Route::Slot, ReplyCheck::Echo};
inline constexpr RequestDescriptor kDeleteConfig{cmd::kDeleteConfig, Route::Slot,
                                                 ReplyCheck::Header};
// Camera programs, cruises and parameter sets.
inline constexpr RequestDescriptor kReadCamProgram{cmd::kReadCamProgram, Route::Slot,
                                                   ReplyCheck::Echo};
inline constexpr RequestDescriptor kWriteCamProgram{cmd::kWriteCamProgram, Route::Slot,
                                                    ReplyCheck::Header};
inline constexpr RequestDescriptor kReadCamCruise{cmd::kReadCamCruise, Route::Camera,
                                                  ReplyCheck::Echo};
inline constexpr RequestDescriptor kWriteCamCruiseCurrent{cmd::kWriteCamCruiseCurrent,
                                                          Route::Camera, ReplyCheck::Header};
inline constexpr RequestDescriptor kReadCamName{cmd::kReadCamName, Route::Slot, ReplyCheck::Echo};
inline constexpr RequestDescriptor kReadCamCurrentParam{cmd::kReadCamCurrentParam, Route::Slot,
                                                        ReplyCheck::Echo};
inline constexpr RequestDescriptor kWriteCamParamToCurrentConfig{cmd::kWriteCamParamToCurrentConfig,
                                                                 Route::Slot, ReplyCheck::Header};
// The server's event log.
inline constexpr RequestDescriptor kProtocolItemCount{cmd::kProtocolItemCount, Route::Slot,
                                                      ReplyCheck::Echo};
inline constexpr RequestDescriptor kProtocolGetStartItem{cmd::kProtocolGetStartItem, Route::Slot,
                                                         ReplyCheck::Echo};
inline constexpr RequestDescriptor kProtocolReadIndex{cmd::kProtocolReadIndex, Route::Slot,
                                                      ReplyCheck::Echo};
inline constexpr RequestDescriptor kProtocolRead{cmd::kProtocolRead, Route::Slot, ReplyCheck::Echo};
// PTZ, operator and actions.
inline constexpr RequestDescriptor kVrxCamTele{cmd::kVrxCamTele, Route::Slot, ReplyCheck::Header};
inline constexpr RequestDescriptor kExtPultSwitchCam{cmd::kExtPultSwitchCam, Route::Slot,
                                                     ReplyCheck::Header};
inline constexpr RequestDescriptor kSetPointOfInterest{cmd::kSetPointOfInterest, Route::Camera,
                                                       ReplyCheck::Header};
inline constexpr RequestDescriptor kSetOperator{cmd::kSetOperator, Route::Camera,
                                                ReplyCheck::Header};
inline constexpr RequestDescriptor kGetHandleActionEnabled{cmd::kGetHandleActionEnabled, Route::All,
                                                           ReplyCheck::Echo};
inline constexpr RequestDescriptor kAction{cmd::kAction, Route::Slot, ReplyCheck::Header};
// Audio.
// Its two counts are only good in an echo; another reply must not pass for one.
inline constexpr RequestDescriptor kAudioData{cmd::kAudioData, Route::Slot, ReplyCheck::Echo};
inline constexpr RequestDescriptor kAudioOpenChanStart{cmd::kAudioOpenChanStart, Route::Slot,
                                                       ReplyCheck::Header};
inline constexpr RequestDescriptor kAudioOpenChanStop{cmd::kAudioOpenChanStop, Route::Slot,
                                                      ReplyCheck::Header};
inline constexpr RequestDescriptor kAudioOpenChanGetData{cmd::kAudioOpenChanGetData, Route::Slot,
                                                         ReplyCheck::Echo};
inline constexpr RequestDescriptor kAudioArchOpen{cmd::kAudioArchOpen, Route::Slot,
                                                  ReplyCheck::Header};
inline constexpr RequestDescriptor kAudioArchFindData{cmd::kAudioArchFindData, Route::Slot,
                                                      ReplyCheck::Echo};
inline constexpr RequestDescriptor kAudioArchReadNext{cmd::kAudioArchReadNext, Route::Slot,
                                                      ReplyCheck::Echo};
inline constexpr RequestDescriptor kAudioArchClose{cmd::kAudioArchClose, Route::Slot,
                                                   ReplyCheck::Header};
}  // namespace req

// One exchange of a descriptor on the slot its routing finds, holding that slot's lock. For
// camera routing the request's CameraNumber is the camera.
class RoutedExchange {
  public:
    // target: the slot, or the camera; for Route::All the slot that is being asked.
    RoutedExchange(VrxClient& client, const RequestDescriptor& d, std::int32_t target);

    // False when no slot was found, or it fell out of use: nothing may be sent.
    explicit operator bool() const { return exchange_.has_value(); }

    VrxHeader& Request() { return exchange_->Request(); }
    void AddBlock(const void* data, std::int64_t length) { exchange_->AddBlock(data, length); }
    // Sends and reads the reply header. True when the reply passed the descriptor's check.
    bool Run();
    const VrxHeader& Reply() const { return exchange_->ReplyHeader(); }
    Exchange& Blocks() { return *exchange_; }

  private:
    const RequestDescriptor& descriptor_;
    std::optional<Exchange> exchange_;
};

}  // namespace vidlink
