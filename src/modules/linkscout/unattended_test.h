#pragma once

// The unattended port test: each serial port is reported used, free or with a line interface
// behind it, and each controller address of an interface that answers is asked again and
// again; the findings are appended to Report.log in the Modules folder.

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "modules/linkscout/serial_ports.h"

namespace linkscout {

struct TLinkScoutState;

// k x 100 / count rounded to the nearest integer, an exact half to the even neighbour.
std::int64_t RoundedPercent(std::int64_t k, std::int64_t count);

// "-> PORT:Address n (hhh)k (p%) correct responses" (without the line end).
std::string AddressLine(std::string_view port, int n, std::int64_t k, std::int64_t count);

// Walks the ports, writing lines ending in CR LF to report.
void RunUnattendedTest(std::ostream& report, TLinkScoutState& state,
                       const std::vector<SerialCommEntry>& ports);

// <ExePath>/Modules/Report.log, appended to or created; a report that cannot be opened is
// logged and the walk is left out. False then.
bool ExecutePackageRun(TLinkScoutState& state, const std::vector<SerialCommEntry>& ports);

}  // namespace linkscout
