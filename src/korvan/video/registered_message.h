#pragma once

#include <cstdint>
#include <string_view>

namespace korvan {

// In place of RegisterWindowMessage: the same name gives the same number for the life of the
// process, numbers from 0xC000 up, distinct per name (names compare without regard to case).
std::uint32_t RegisterWindowMessage(std::string_view Name);

}  // namespace korvan
