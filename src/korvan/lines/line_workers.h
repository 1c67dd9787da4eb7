#pragma once

#include <memory>

#include "korvan/lines/line_component.h"

namespace korvan {

// The worker of a controller line for its mode: the direct-line worker, or the converter
// worker when lnk is set. Created paused; the line resumes it when enabled.
std::unique_ptr<TLineWorker> CreateLineWorker(TKorvanCOM& line, bool lnk);

}  // namespace korvan
