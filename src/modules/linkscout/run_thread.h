#pragma once

// The worker behind the main window's two long runs: the analysis, which finds the controllers
// behind every ticked port and writes the controller list, and the response test, which asks
// every ticked controller a fixed number of times and writes the test list.

#include <cstdint>
#include <vector>

#include "modules/linkscout/run_link.h"
#include "modules/linkscout/run_window.h"

namespace linkscout {

// Runs job to its end and closes the run (CloseRun); a stop asked for through the link ends it
// between two exchanges without closing it, with the dispatch switches off. A response test
// stopped inside a converter row first closes that row's line and address and stops the
// converter. False when a stop ended it.
bool RunThread(RunLink& link, RunWindow& window, const RunJob& job);

// Progress of an analysis over all ticked ports: Nubmer_of_Cnt per plain port and
// NumberCNTonLNK x 16 per converter port, at most the largest maximum a bar takes.
std::int32_t AnalysisExchanges(std::int32_t numberOfCnt, std::int32_t numberOnLNK,
                               const std::vector<RunPort>& ports);

// What Cancel of an analysis sends, after the worker has stopped, to each ticked converter
// port: every mask of both forms cleared, no line active, stopped; what a converter behind the
// line's pace or without checked replies does not get is said in the definition.
void CancelAnalysisCleanup(TLinkScoutState& s, const std::vector<RunPort>& ports);

}  // namespace linkscout
