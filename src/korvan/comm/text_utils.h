#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/export.h"

namespace korvan {

// Decimal or "$"-prefixed hexadecimal value of S (blanks around it allowed), else def.
KV_EXPORT std::int32_t Str2Int(std::string_view s, std::int32_t def);
inline std::int32_t Str2IntDef(std::string_view s, std::int32_t def) { return Str2Int(s, def); }
KV_EXPORT std::int64_t Str2Int64(std::string_view s, std::int64_t def);

// Each byte as two upper-case hex digits and a blank.
KV_EXPORT std::string ConvertToHex(std::string_view s);

}  // namespace korvan
