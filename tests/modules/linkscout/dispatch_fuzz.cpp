// libFuzzer target over the converter reply dispatcher (built by dispatch_fuzz.sh with clang).

#include "dispatch_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    test::DispatchInput(data, size);
    return 0;
}
