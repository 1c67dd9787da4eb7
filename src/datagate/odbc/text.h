#pragma once

#include <string>
#include <string_view>

#include "platform/export.h"

namespace datagate::odbc {

// The wide ODBC calls take UTF-16 (unixODBC's SQLWCHAR); the rest of the system speaks UTF-8.
// Malformed input becomes U+FFFD rather than an error: text from a server must never stop a
// result from being read.
KV_EXPORT std::u16string ToUtf16(std::string_view utf8);
KV_EXPORT std::string ToUtf8(std::u16string_view utf16);

}  // namespace datagate::odbc
