#pragma once

// Text helpers of the GOAL adapter: the server's UTF-8 answers, and the forms of a source's
// moniker that the live-video control, a URL and a file name need.

#include <string>
#include <string_view>

#include "platform/export.h"

namespace korvan {

// The text in the system's code page. That is UTF-8 here, so well-formed text comes back as it
// was and malformed bytes become U+FFFD. Empty text is logged (code 0) and returned unchanged.
KV_EXPORT std::string Utf8ToAnsi(std::string_view Text);

// The moniker with its XML references undone and "host{http://<Host>:<Port>}" put before its
// "~ItemMoniker" part; empty when it has none.
KV_EXPORT std::string FixupMonikerForActiveX(std::string_view Moniker, std::string_view Host,
                                             int Port);

// Control characters, blank, "#%*+/<>" and every byte from 128 up as %XX.
KV_EXPORT std::string FixupMonikerForUrl(std::string_view Moniker);

// One digit per byte (its value modulo 10), then ".ini": the name of the file that keeps the
// live control's configuration for the source.
KV_EXPORT std::string MonikerToFileName(std::string_view Moniker);

}  // namespace korvan
