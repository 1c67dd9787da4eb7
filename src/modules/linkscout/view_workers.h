#pragma once

// The workers behind the status and configuration views, and the exchanges those views run
// themselves on the user-interface thread. A worker checks its stop request before every
// exchange, so it ends between two exchanges and never holds the port in the middle of one;
// on a port that cannot be opened it waits (interruptibly) instead of spinning. It posts only
// changes, each flagged as a real reading or as unknown (wire::kValidValue).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace linkscout {

struct TLinkScoutState;

// A worker's stop request. Each worker has its own, so that starting the next one cannot
// cancel a stop still pending.
class WorkerStop {
  public:
    void Start() { requested_ = false; }
    void Request();
    bool Requested() const { return requested_.load(); }
    // Waits for duration or until a stop is requested; true when stopped.
    bool Pause(std::chrono::milliseconds duration);
    // Pauses begun so far.
    int Pauses() const { return pauses_.load(); }

  private:
    std::atomic<bool> requested_{true};
    std::atomic<int> pauses_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
};

using PostViewMessage =
    std::function<void(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam)>;

// What a view hands its worker.
struct ViewWorker {
    TLinkScoutState& s;
    WorkerStop& stop;
    PostViewMessage post;
    // The wait after an exchange on a port that would not open.
    std::chrono::milliseconds deadPortPause{500};
};

// Status requests on a plain port without a fitting answer after which the controller counts
// as lost.
inline constexpr int kLostAfterFailures = 3;

// Status word of the controller ThStComID/ThLine/ThStNumCnt/ThStModel, until stopped.
void RunThreadStatus(const ViewWorker& frmStat);
// The three configuration parts; ends by itself. Behind a converter the close-down follows,
// also after a stop. setOKEnabled runs on the worker's thread and must carry the change to the
// user-interface thread.
void RunThreadContrConfig(const ViewWorker& frmContrConfig,
                          const std::function<void(bool)>& setOKEnabled);
// The group of the page shown (0 controller, 1 areas, 2 zones, 3 relays), until stopped.
void ThreadVGStatus(const ViewWorker& frmVGStatus, const std::atomic<int>& page,
                    std::int32_t vgExtend);

// What the status views send after their worker ended: behind a converter they close the
// address and the line and stop the converter; the controller status view on a plain port
// reads the answers still due. On the window thread, as a LineAction: behind a converter the
// polls are steps of a ConverterAction and the closing commands close.
void CloseStatusExchange(TLinkScoutState& s);
void CloseVGStatusExchange(TLinkScoutState& s);

// The alarm-controller configuration, on the window thread: behind a converter the dispatcher
// hands the answers to the view; on a plain port each decoded answer goes to deliver (answer
// code, value). On a plain port the reading is a LineAction under the line's failure rule
// (LineFailures: a request without a checked reply within its room is sent once more; the
// reading ends once the line failed) and ends once it has fallen behind the line's pace;
// behind a converter it is a ConverterAction (the line and address it opened are closed in any
// case). False when the reading did not come whole: an area, zone or relay is missing, however
// many of the exchanges around them failed.
bool ReadVGConfig(TLinkScoutState& s, int zones,
                  const std::function<void(std::uint8_t, std::uint32_t)>& deliver);

}  // namespace linkscout
