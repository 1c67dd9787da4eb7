/*
 * Picks the worker class for a line from the lnk flag and gives the caller sole ownership.
 */
#include "korvan/lines/line_workers.h"

#include "korvan/lines/converter_worker.h"
#include "korvan/lines/direct_line_worker.h"

namespace korvan {

std::unique_ptr<TLineWorker> CreateLineWorker(TKorvanCOM& line, bool lnk) {
    if (lnk) return std::make_unique<LNKThread>(line);
    return std::make_unique<DirectLineWorker>(line);
}

}  // namespace korvan
