#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "korvan/comm/frame.h"
#include "korvan/lines/line_port.h"

namespace test {

// One request and its answer on a port as the product does it: the payload framed by
// WrapSendString, the answer read from "*" to "#" and checked by UnWrapTransaction. The
// answer's payload, or nullopt when none came whole and correct.
//
// A loaded machine may keep the far end's thread waiting longer than the port's read time-out,
// so silence is read through until a generous deadline, or until stop() holds.
inline std::optional<korvan::ByteString> Exchange(korvan::LinePort& port, std::string_view payload,
                                                  const std::function<bool()>& stop = {}) {
    const auto request = korvan::WrapSendString(payload);
    if (port.Write(request) != request.size()) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto read = korvan::ReadFrame(port);
    while (read.scan == korvan::FrameScan::Silent && !(stop && stop()) &&
           std::chrono::steady_clock::now() < deadline)
        read = korvan::ReadFrame(port);
    if (read.scan != korvan::FrameScan::Complete || !korvan::UnWrapTransaction(read.frame))
        return std::nullopt;
    return read.frame;
}

}  // namespace test
