// libFuzzer target over the converter reply dispatcher (built by dispatch_fuzz.sh with clang).

#include "dispatch_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto out = test::DispatchInput(data, size);
    if (!out.allowed || !out.atMostOne || !out.statusKept || !out.noViewsNoEffect) std::abort();
    return 0;
}
