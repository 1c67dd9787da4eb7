#pragma once

#include <optional>
#include <string_view>

#include "korvan/comm/frame.h"
#include "korvan/lines/line_port.h"

namespace test {

// One request and its answer on a port as the product does it: the payload framed by
// WrapSendString, the answer read from "*" to "#" and checked by UnWrapTransaction. The
// answer's payload, or nullopt when none came whole and correct.
inline std::optional<korvan::ByteString> Exchange(korvan::LinePort& port,
                                                  std::string_view payload) {
    const auto request = korvan::WrapSendString(payload);
    if (port.Write(request) != request.size()) return std::nullopt;
    auto read = korvan::ReadFrame(port);
    if (read.scan != korvan::FrameScan::Complete || !korvan::UnWrapTransaction(read.frame))
        return std::nullopt;
    return read.frame;
}

}  // namespace test
