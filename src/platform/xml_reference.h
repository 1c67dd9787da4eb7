#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// An XML attribute value as the parser keeps it when it is told not to decode references
// (pugi::parse_escapes off), decoded: the five predefined entities and character references
// (decimal and hexadecimal) become their characters, UTF-8 encoded; anything else that starts
// with "&" stays as written, as the parser would keep it. nullopt when a reference names
// character 0: such a value would be cut short at it, so it is malformed and must be refused,
// never read shortened.
std::optional<std::string> DecodeXmlReferences(std::string_view raw);

}  // namespace platform
