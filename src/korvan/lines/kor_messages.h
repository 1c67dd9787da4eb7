#pragma once

#include <array>
#include <string_view>

namespace korvan {

// The engine's set-up errors, raised with these texts.
using TEngineExceptions = std::array<std::string_view, 5>;
inline constexpr TEngineExceptions KorMessages{
    "(0001) Invalid COM value with adding controller",
    "(0002) Invalid controller index while removing",
    "(0003) Invalid controller index while controller list accessing",
    "(0004) Error changing net settings",
    "(0005) Error accessing load data list",
};

}  // namespace korvan
