#pragma once

// Text helpers behind the XML forms of report templates and user records.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/datetime.h"

namespace korvan::xml_text {

// Stored texts name attributes by a bare digit ("0" .. "7"), which is not an XML name and which
// the parser refuses. Before parsing, such names get a prefix that makes them valid; look them
// up through AttributeKey. Quoted values, comments, CDATA and declarations are left alone.
std::string ProtectNumericAttributeNames(std::string_view xml);
std::string AttributeKey(std::string_view name);

// Written as ISO 8601 local time ("2024-03-05T14:30:00", ".zzz" only when there are
// milliseconds), so that a text saved on one workstation reads the same on another.
std::string FormatDateTime(platform::TDateTime value);

// Reads ISO 8601 first ("T" or a blank between date and time, time optional), then the
// Windows default texts that older workstations wrote: "d.m.yyyy[ h:nn[:ss]]" and
// "m/d/yyyy[ h:nn[:ss][ AM|PM]]". nullopt when the text is none of these or not a real date.
std::optional<platform::TDateTime> ParseDateTime(std::string_view text);

// Lines split at CR LF, CR or LF; a final line break adds no empty line.
std::vector<std::string> SplitLines(std::string_view text);
// Joined by CR LF, and ended by one when the last line is empty, so that SplitLines gives
// the same lines back.
std::string JoinLines(const std::vector<std::string>& lines);

// Compares without regard to letter case (ASCII, Latin-1, Latin Extended-A, Greek and
// Cyrillic letters); < 0, 0 or > 0. Invalid UTF-8 bytes compare by their byte value.
int CompareText(std::string_view a, std::string_view b);

}  // namespace korvan::xml_text
