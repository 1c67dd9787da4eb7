/*
 * Wraps a worker's port traffic so that a stop request surfaces as RunStopped. The flag belongs to
 * the caller and is read here, not changed. Exchange and Command test it before sending and again
 * afterwards, which also catches a stop that came during the wait.
 */
#include "modules/linkscout/run_link.h"

#include "korvan/comm/frame.h"
#include "korvan/lines/converter_protocol.h"
#include "modules/linkscout/request_utils.h"
#include "modules/linkscout/shared_state.h"
#include "modules/linkscout/wire.h"

namespace linkscout {

std::string RunLink::tr(std::string_view english) const {
    return dictionary_ != nullptr ? dictionary_->translate(english) : std::string(english);
}

void RunLink::CheckStop() const {
    if (stop_.load()) throw RunStopped{};
}

StopCheck RunLink::StopAsked() const {
    return [this] { return stop_.load(); };
}

std::optional<std::string> RunLink::Exchange(std::string_view payload, std::int32_t com) {
    CheckStop();
    std::string answer;
    // An answer that did arrive is handed over even if a stop came meanwhile; the next exchange
    // raises it.
    if (SendReceive(state_, korvan::WrapSendString(payload), answer, com)) return answer;
    CheckStop();  // a wait cut short by the stop tells nothing about the controller
    return std::nullopt;
}

void RunLink::Command(std::string_view payload, std::int32_t com) {
    CheckStop();
    SendLNKCommand(state_, payload, com, StopAsked());
    CheckStop();  // asked during the command's busy wait
}

void RunLink::Polls(std::int32_t com, int count) {
    static const std::string poll = LNKOwnCommand(korvan::lnk::kPoll);
    for (int i = 0; i < count; ++i) Command(poll, com);
}

}  // namespace linkscout
