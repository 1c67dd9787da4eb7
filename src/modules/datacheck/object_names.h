#pragma once

// The objects the site schema must have, as the checks look for them: the names are spelled
// exactly as the schema creates them, so that a case-sensitive collation finds them.

#include <array>
#include <span>
#include <string_view>

namespace datacheck {

inline constexpr std::size_t kTableCount = 58;
inline constexpr std::size_t kTriggerCount = 5;
inline constexpr std::size_t kViewCount = 18;
inline constexpr std::size_t kForeignKeyCount = 64;
inline constexpr std::size_t kProcedureCount = 70;
inline constexpr std::size_t kFunctionCount = 5;
inline constexpr std::size_t kUniqueCount = 1;

// Tables, triggers, views, foreign keys, procedures, functions, unique constraints.
extern const std::array<std::string_view, kTableCount + kTriggerCount + kViewCount +
                                              kForeignKeyCount + kProcedureCount + kFunctionCount +
                                              kUniqueCount>
    kObjectNames;

std::span<const std::string_view> TableNames();
std::span<const std::string_view> TriggerNames();
std::span<const std::string_view> ViewNames();
std::span<const std::string_view> ForeignKeyNames();
std::span<const std::string_view> ProcedureNames();
std::span<const std::string_view> FunctionNames();
std::span<const std::string_view> UniqueNames();

}  // namespace datacheck
