/*
 * Runs a controller line: it owns the port, the controller list, the command queue and the thread
 * that drives the line's worker. Enabling opens the port and resumes the thread, which then
 * repeats the worker's cycle under the cycle lock; disabling pauses it between two cycles before
 * the port closes. Reports from the worker pass through a message queue to MessageProcessor, which
 * calls the host's handlers. Locks nest in one order: cycle lock, workerMutex_, then the thread's
 * own mutex. Workers must end before the port and the queue are released.
 */
#include "korvan/lines/line_component.h"

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <thread>

#include "korvan/comm/text_utils.h"
#include "korvan/lines/ftdi_port.h"
#include "korvan/lines/line_protocol.h"
#include "korvan/lines/line_workers.h"
#include "korvan/lines/serial_port.h"
#include "korvan/log/package_log.h"
#include "platform/settings_store.h"

namespace korvan {

// ---------------------------------------------------------------------------------------------
// The thread that runs one worker. Created paused: the thread itself starts at the first
// Resume, so a worker that is never enabled never runs. Every wait here is woken by a
// notification (resume, pause, end, Terminate); the pause between cycles is a timed wait that
// the same notifications cut short.
class TLineWorkerThread {
  public:
    TLineWorkerThread(TCustomKorvanCom& line, std::unique_ptr<TLineWorker> worker)
        : line_(line), worker_(std::move(worker)) {}

    // The join has no time limit, so destroying this object blocks until a running cycle is over.
    // InstallWorker calls WaitEnded first to avoid that.
    ~TLineWorkerThread() {
        RequestEnd();
        if (thread_.joinable()) thread_.join();
    }

    void Resume() {
        std::lock_guard lock(mutex_);
        // An ended thread cannot be restarted; the line needs a new worker through InstallWorker.
        if (ended_ || endRequested_) return;
        running_ = true;
        if (!started_) {
            started_ = true;
            thread_ = std::thread([this] { Run(); });
        }
        cv_.notify_all();
    }

    // Called under the cycle lock, so the worker is between two cycles.
    void Pause() {
        std::lock_guard lock(mutex_);
        running_ = false;
        cv_.notify_all();
    }

    void RequestEnd() {
        // There are two flags: the worker's own is read by Terminated() inside a cycle without
        // this mutex, while the one below wakes the waits in Run.
        worker_->endRequested_ = true;
        std::lock_guard lock(mutex_);
        endRequested_ = true;
        cv_.notify_all();
    }

    void Wake() {
        // The line's Terminate flag is not guarded by this mutex. Taking it here keeps the
        // notification from falling between a waiter's test of that flag and its sleep, where it
        // would be lost.
        std::lock_guard lock(mutex_);
        cv_.notify_all();
    }

    // True when the thread has ended (or never started).
    bool WaitEnded(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [this] { return ended_ || !started_; });
    }

    bool Running() {
        std::lock_guard lock(mutex_);
        return running_ && started_ && !ended_;
    }

    std::string_view Name() const { return worker_->Name(); }

  private:
    bool ShouldWake() const { return running_ || endRequested_ || line_.Terminate(); }

    // Each pass waits until resumed, runs one cycle under the cycle lock and then pauses. Start,
    // Cycle and Finish therefore all run on this thread and under that lock.
    void Run() {
        bool first = true;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [this] { return ShouldWake(); });
                // Ended or terminated while paused: there is no cycle to finish.
                if (!running_) break;
            }
            bool end = false;
            {
                // mutex_ is released before this lock is taken. Pause takes mutex_ while its
                // caller holds the cycle lock, so holding both here in the opposite order could
                // deadlock.
                std::lock_guard cycle(line_.CycleLock());
                {
                    std::lock_guard lock(mutex_);
                    if (!running_) continue;  // paused while waiting for the cycle lock
                }
                try {
                    if (first) {
                        // Cleared before Start runs, so a Start that raises is logged but not
                        // repeated; the next pass goes straight to Cycle.
                        first = false;
                        worker_->Start();
                    }
                    worker_->Cycle();
                    // Tested after the cycle, so a worker told to end while running still finishes
                    // its exchange and sends what Finish has to send. A cycle that raises skips
                    // this test, and another cycle runs before the end.
                    if (worker_->Terminated()) {
                        worker_->Finish();
                        end = true;
                    }
                } catch (const EWorkerEnd&) {
                    // The worker ends itself this way, and Finish is not called after it.
                    end = true;
                } catch (const std::exception& e) {
                    // Other exceptions cost one cycle only: they are logged and the loop goes on
                    // after the usual pause.
                    LogError(0, std::string(worker_->Name()) + ": cycle raised: " + e.what());
                } catch (...) {
                    LogError(0,
                             std::string(worker_->Name()) + ": cycle raised an unknown exception");
                }
            }
            if (end) break;
            if (worker_->YieldsBetweenCycles()) {
                std::this_thread::yield();
            } else {
                std::unique_lock lock(mutex_);
                // The predicate asks for !running_ where ShouldWake asks for running_: here the
                // worker is normally running, and ShouldWake would end each pause at once.
                cv_.wait_for(lock, worker_->PauseAfterCycle(),
                             [this] { return endRequested_ || line_.Terminate() || !running_; });
            }
        }
        std::lock_guard lock(mutex_);
        // Set under the mutex and then notified, which releases WaitEnded. The thread itself may
        // still be returning, so the join in the destructor is still needed.
        ended_ = true;
        running_ = false;
        cv_.notify_all();
    }

    TCustomKorvanCom& line_;
    std::unique_ptr<TLineWorker> worker_;
    // Guards the four flags below; cv_ is notified whenever one of them changes.
    std::mutex mutex_;
    std::condition_variable cv_;
    bool started_ = false;
    bool running_ = false;
    bool endRequested_ = false;
    bool ended_ = false;
    std::thread thread_;
};

// The line's flag stops whichever worker is running, while the worker's own flag stops just this
// one. A replaced worker thus still ends after the line's flag has been cleared for its successor.
bool TLineWorker::Terminated() const { return line_.Terminate() || endRequested_.load(); }

std::chrono::milliseconds TLineWorker::PauseAfterCycle() const { return line_.CyclePause(); }

// ---------------------------------------------------------------------------------------------
namespace {

// Card codes are credentials: the error log shows only their last four characters.
std::string MaskedCardCode(std::string_view cmd) {
    // A command too short to hold a code gives an empty text. Otherwise a ten-character code shows
    // six stars and its last four characters; one cut to four characters or fewer shows stars
    // alone.
    if (cmd.size() <= line::kCardCodeIndex) return {};
    const auto code = cmd.substr(line::kCardCodeIndex, line::kCardCodeLength);
    constexpr std::size_t kShown = 4;
    if (code.size() <= kShown) return std::string(code.size(), '*');
    return std::string(code.size() - kShown, '*') + std::string(code.substr(code.size() - kShown));
}

std::string Hex8(std::int32_t v) {
    // Eight digits and the terminating zero. The cast below prints negative values as their bit
    // pattern: -1 gives FFFFFFFF and 257 gives 00000101.
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08X", static_cast<std::uint32_t>(v));
    return buf;
}

// "All zero": the record of an error that names no controller.
TController ZeroController() {
    TController c;
    c.Status = 0;
    c.InMasks = false;
    return c;
}

bool InRange(int index, std::size_t size) {
    return index >= 0 && static_cast<std::size_t>(index) < size;
}

}  // namespace

// The reader keeps a raw pointer to the queue, so the queue must be created first and released
// last, as Teardown does.
TCustomKorvanCom::TCustomKorvanCom()
    : queue_(std::make_unique<TWaitableQueue<TLineMessage>>()),
      reader_(std::make_unique<TReaderThread<TLineMessage>>(
          [this](TLineMessage& msg) { MessageProcessor(msg); }, queue_.get())) {}

TCustomKorvanCom::~TCustomKorvanCom() { Teardown(); }

std::string TCustomKorvanCom::Name() const {
    std::lock_guard lock(propsMutex_);
    return name_;
}

void TCustomKorvanCom::SetName(std::string name) {
    std::lock_guard lock(propsMutex_);
    name_ = std::move(name);
}

std::string TCustomKorvanCom::Version() const {
    std::lock_guard lock(propsMutex_);
    return version_;
}

void TCustomKorvanCom::SetVersion(std::string version) {
    std::lock_guard lock(propsMutex_);
    version_ = std::move(version);
}

void TCustomKorvanCom::SetSettings(std::shared_ptr<const platform::SettingsStore> settings) {
    std::lock_guard lock(propsMutex_);
    settings_ = std::move(settings);
}

std::shared_ptr<const platform::SettingsStore> TCustomKorvanCom::Settings() {
    std::lock_guard lock(propsMutex_);
    // Created at the first use if the host has set no store. Callers get shared ownership, so a
    // later SetSettings cannot free a store still being read.
    if (!settings_)
        settings_ = std::make_shared<platform::SettingsStore>(platform::SettingsScope::System);
    return settings_;
}

// ---- Worker management ------------------------------------------------------------------------

void TCustomKorvanCom::InstallWorker(std::unique_ptr<TLineWorker> worker) {
    // The old worker is swapped out under the lock but stopped outside it, because the wait can
    // last up to WorkerStopTimeout and NotifyWorker needs the same lock meanwhile.
    std::unique_ptr<TLineWorkerThread> old;
    {
        std::lock_guard lock(workerMutex_);
        old = std::move(worker_);
        // The new thread object is paused; it does nothing until SetEnabled(true) resumes it.
        worker_ = worker ? std::make_unique<TLineWorkerThread>(*this, std::move(worker)) : nullptr;
    }
    if (!old) return;
    old->RequestEnd();
    if (old->WaitEnded(WorkerStopTimeout())) return;  // freed (joined) here
    // Still inside a cycle: it ends at the end of it and is freed then, never before.
    LogError(0, Name() + ": " + std::string(old->Name()) +
                    " did not stop in time; left to end by itself");
    std::lock_guard lock(workerMutex_);
    // The list keeps the thread object alive and within reach of NotifyWorker. Teardown joins and
    // frees what it holds.
    retired_.push_back(std::move(old));
}

// Asks the current worker to end and waits up to WorkerStopTimeout; false means it is still inside
// a cycle. With clearTerminate false the line's Terminate flag stays set afterwards.
bool TCustomKorvanCom::EndWorker(bool clearTerminate) {
    SetTerminate(true);
    bool ended = true;
    {
        std::unique_lock lock(workerMutex_);
        if (worker_) {
            worker_->RequestEnd();
            // The wait uses a plain pointer without the lock, so that NotifyWorker is not blocked.
            // The worker must not be replaced or torn down by another thread during it.
            auto* worker = worker_.get();
            lock.unlock();
            ended = worker->WaitEnded(WorkerStopTimeout());
        }
    }
    // Terminate belongs to the whole line and would also stop the next worker after its first
    // cycle. Clearing it does not revive the old worker, whose own end flag stays set.
    if (clearTerminate) SetTerminate(false);
    if (!ended) LogError(0, Name() + ": the line's worker did not stop in time");
    return ended;
}

void TCustomKorvanCom::NotifyWorker() {
    std::lock_guard lock(workerMutex_);
    if (worker_) worker_->Wake();
    for (auto& w : retired_) w->Wake();
}

bool TCustomKorvanCom::WorkerRunning() {
    std::lock_guard lock(workerMutex_);
    return worker_ && worker_->Running();
}

void TCustomKorvanCom::SetTerminate(bool value) {
    // Stored before the notification, so that a woken wait sees the new value.
    terminate_ = value;
    NotifyWorker();
}

// Ends the worker while the port is still open, so that its Finish can use the line, then
// disables, closes and tears down. It has to be called from the most derived destructor, because
// Close must still reach that class's override; the base destructor's Teardown then finds
// destroyed_ set and returns.
void TCustomKorvanCom::DestroyComponent() {
    if (destroyed_) return;
    if (Enabled()) EndWorker(true);
    try {
        SetEnabled(false);
    } catch (...) {
        // Disabling only closes; nothing of it may stop the destruction.
    }
    if (IsPortOpen()) Close();
    Teardown();
}

void TCustomKorvanCom::Teardown() {
    if (destroyed_) return;
    destroyed_ = true;
    // No worker may outlive what it uses: each is told to end, and waited for however long
    // its last cycle takes, before the port, the queue and the lists go.
    std::vector<std::unique_ptr<TLineWorkerThread>> threads;
    {
        std::lock_guard lock(workerMutex_);
        if (worker_) threads.push_back(std::move(worker_));
        for (auto& w : retired_) threads.push_back(std::move(w));
        retired_.clear();
    }
    for (auto& t : threads) {
        t->RequestEnd();
        if (!t->WaitEnded(WorkerStopTimeout()))
            LogError(0, Name() + ": " + std::string(t->Name()) +
                            " still running; waiting for it to end");
        // The thread's destructor joins without a limit, so the time-out above only decides
        // whether the delay is logged.
        t.reset();
    }
    if (port_) port_->Close();
    // The workers and the port are finished by now, so the reader has no new reports from them to
    // expect. It goes before the queue it points to.
    if (reader_) reader_->WaitFor();
    reader_.reset();
    queue_.reset();
}

// ---- Enabling and the port ---------------------------------------------------------------------

bool TCustomKorvanCom::IsPortOpen() const { return port_ && port_->IsOpen(); }

void TCustomKorvanCom::SetEnabled(bool value) {
    if (value == Enabled()) return;
    if (value) {
        // The failure is kept and not thrown at once, because a line for which OpensLater holds is
        // enabled even without its device. The caller can therefore get an exception and still
        // find Enabled true.
        std::exception_ptr failure;
        if (!IsPortOpen()) {
            try {
                Open();
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (IsPortOpen() || OpensLater()) {
            if (!IsPortOpen()) DeviceMissing();
            masks_ = true;
            // Set before Resume, so that the first cycle already sees the line enabled.
            enabled_ = true;
            std::lock_guard lock(workerMutex_);
            if (worker_) worker_->Resume();
        }
        if (failure) std::rethrow_exception(failure);  // reaches the caller all the same
        return;
    }
    // With the engine off the worker is ended for good and Terminate stays set; otherwise it is
    // paused below and can be resumed.
    if (EngineOff()) EndWorker(false);
    {
        // Waits for the running cycle, so the port is not closed in the middle of an exchange. A
        // thread waiting for this lock finds running_ false once it gets it and skips its cycle.
        std::lock_guard cycle(cycleLock_);
        {
            std::lock_guard lock(workerMutex_);
            if (worker_) worker_->Pause();
        }
        enabled_ = false;
    }
    Close();
}

void TCustomKorvanCom::SetLNK(bool value) {
    if (value == LNK()) return;
    const bool wasEnabled = Enabled();
    // The converter worker sends its stop sequence on its way out.
    if (wasEnabled) EndWorker(true);
    SetEnabled(false);
    lnk_ = value;
    // The factory behind NewWorker chooses by LNK(), so lnk_ must already hold the new value.
    // EndWorker(true) above cleared Terminate, which lets the new worker run.
    InstallWorker(NewWorker());
    SetEnabled(wasEnabled);
}

// Applies a change to the values from which Open picks its device: the port is closed first, and
// the line is enabled again only if it was before. If the new device fails to open, the exception
// reaches the caller and the change stays.
void TCustomKorvanCom::ChangeInterface(const std::function<void()>& change) {
    if (!Enabled()) {
        Close();
        std::lock_guard lock(controllerLock_);
        change();
        return;
    }
    // Done before controllerLock_ is taken, because it waits for the current cycle, and a cycle
    // waiting for that lock would never end.
    SetEnabled(false);
    Close();
    {
        std::lock_guard lock(controllerLock_);
        change();
    }
    SetEnabled(true);
}

void TCustomKorvanCom::SetFiberPort(int port) {
    const auto value = static_cast<std::uint32_t>(port);
    if (value == FiberPort()) return;
    ChangeInterface([&] { fiberPort_ = value; });
}

void TCustomKorvanCom::SetSerial(std::string serial) {
    if (serial == Serial()) return;
    ChangeInterface([&] { serial_ = std::move(serial); });
}

std::string TCustomKorvanCom::Serial() {
    std::lock_guard lock(controllerLock_);
    return serial_;
}

void TCustomKorvanCom::SetIsGW02(bool value) {
    if (value == GetIsGW02()) return;
    ChangeInterface([&] { isGw02_ = value; });
}

bool TCustomKorvanCom::GetIsGW02() {
    std::lock_guard lock(controllerLock_);
    return isGw02_.load();
}

void TCustomKorvanCom::SetIsGWVK01(bool value) {
    if (value == GetIsGWVK01()) return;
    ChangeInterface([&] { isGwvk01_ = value; });
}

bool TCustomKorvanCom::GetIsGWVK01() {
    std::lock_guard lock(controllerLock_);
    return isGwvk01_.load();
}

// ---- Simple properties -------------------------------------------------------------------------

void TCustomKorvanCom::SetIncludeDTR(bool value) {
    std::lock_guard lock(controllerLock_);
    if (value) {
        // Requests are counted, so several users can share the setting: on, on, off leaves it on,
        // and a second off clears it. A further off at zero is ignored.
        ++includeDtrCount_;
        includeDtr_ = true;
    } else if (includeDtrCount_ > 0 && --includeDtrCount_ == 0) {
        includeDtr_ = false;
    }
}

void TCustomKorvanCom::SetCheckStatus(bool value) {
    std::lock_guard lock(controllerLock_);
    if (value) {
        // Counted like IncludeDTR: the flag falls with the last matching off.
        ++checkStatusCount_;
        checkStatus_ = true;
        // The next reading of every controller is then reported.
        for (auto& c : controllers_) c->Status = 0xFFFF;
    } else if (checkStatusCount_ > 0 && --checkStatusCount_ == 0) {
        checkStatus_ = false;
    }
}

void TCustomKorvanCom::SetForcedSend(bool value) { forcedSend_ = value; }
void TCustomKorvanCom::SetSleepTime(std::uint16_t value) { sleepTime_ = value; }

void TCustomKorvanCom::SetTimeOut(std::uint32_t value) {
    // Zero is ignored and the old value stays.
    if (value == 0 || value == TimeOut()) return;
    timeOut_ = value;
    // USB interfaces take their read and write times from separate properties, so an open one is
    // left alone.
    if (IsUsbInterface()) return;
    // The port's times then change between two cycles and not during an exchange.
    std::lock_guard cycle(cycleLock_);
    // Holds until the port is next opened, when Open applies its own set.
    if (IsPortOpen()) port_->SetTimeouts(PortTimeouts{value, 2, 100, 1, value});
}

void TCustomKorvanCom::SetMaxErrors(std::int32_t value) {
    // Zero and negative limits are ignored, so the limit in force stays.
    if (value > 0) maxErrors_ = value;
}
void TCustomKorvanCom::SetMaxTimeouts(std::int32_t value) {
    if (value > 0) maxTimeouts_ = value;
}
void TCustomKorvanCom::SetMaxTranErrors(std::int32_t value) {
    if (value > 0) maxTranErrors_ = value;
}

// Does not wait for a call in progress: MessageProcessor calls a copy, so the old handler can
// still be running after this returns. The same holds for the error handler.
void TCustomKorvanCom::SetOnTransaction(TTransactionEvent handler) {
    std::lock_guard lock(eventsMutex_);
    onTransaction_ = std::move(handler);
}
void TCustomKorvanCom::SetOnError(TCtrlErrorEvent handler) {
    std::lock_guard lock(eventsMutex_);
    onError_ = std::move(handler);
}
void TCustomKorvanCom::SetOnUnsend(TUnsendCommandEvent handler) {
    std::lock_guard lock(eventsMutex_);
    onUnsend_ = std::move(handler);
}

// ---- Controller list ---------------------------------------------------------------------------

int TCustomKorvanCom::GetCtrlCount() {
    std::lock_guard lock(controllerLock_);
    return static_cast<int>(controllers_.size());
}

void TCustomKorvanCom::GetCtrl(int index, TController& ctrl) {
    std::lock_guard lock(controllerLock_);
    if (!InRange(index, controllers_.size())) throw EComPortException(comtext::kGetController);
    // The caller gets a copy made under the lock; changes to it take effect only through PutCtrl.
    ctrl = *controllers_[static_cast<std::size_t>(index)];
}

void TCustomKorvanCom::PutCtrl(int index, const TController& ctrl) {
    std::lock_guard lock(controllerLock_);
    if (!InRange(index, controllers_.size())) throw EComPortException(comtext::kPutController);
    *controllers_[static_cast<std::size_t>(index)] = ctrl;
}

// Gives the first entry with this line and address, or -1. The index holds only until the list
// changes, so code that goes on to use it keeps controllerLock_ around both steps.
int TCustomKorvanCom::IndexOf(int line, int addr) {
    try {
        std::lock_guard lock(controllerLock_);
        for (std::size_t i = 0; i < controllers_.size(); ++i)
            if (controllers_[i]->Line == line && controllers_[i]->Addr == addr)
                return static_cast<int>(i);
        return -1;
    } catch (const std::system_error&) {
        throw EComPortException(comtext::kControllerIndex);
    }
}

void TCustomKorvanCom::CtrlAdd(std::uint8_t port, std::uint8_t line, std::int32_t addr,
                               std::int32_t model, bool enabled, std::string_view name) {
    try {
        std::lock_guard lock(controllerLock_);
        // IndexOf takes controllerLock_ again, so that lock has to be recursive. Holding it across
        // the search and the insertion keeps two callers from adding the same address twice.
        const int i = IndexOf(line, addr);
        if (i >= 0) {
            auto& c = *controllers_[static_cast<std::size_t>(i)];
            // Adding a known address updates it in place: its index, port and name stay, and its
            // command time-outs start again from zero.
            c.Model = model;
            c.Enabled = enabled;
            c.CommandTimeouts = 0;
        } else {
            controllers_.push_back(Controller(port, line, addr, model, enabled, name));
        }
    } catch (...) {
        throw EComPortException(comtext::kAddController);
    }
    masks_ = true;
}

void TCustomKorvanCom::CtrlDel(int index) {
    {
        std::lock_guard lock(controllerLock_);
        if (!InRange(index, controllers_.size()))
            throw EComPortException(comtext::kDeleteController);
        // Later entries move down by one: after deleting index 1, the controller that was at 2 is
        // at 1. Indexes held elsewhere go stale.
        controllers_.erase(controllers_.begin() + index);
    }
    // A converter must stop serving an address that is gone.
    masks_ = true;
}

void TCustomKorvanCom::CtrlClear() {
    {
        std::lock_guard lock(controllerLock_);
        controllers_.clear();
    }
    masks_ = true;
}

void TCustomKorvanCom::GetStatusFor(const TNetController& controller) {
    // Requests for another channel are ignored.
    if (controller.Com != Channel()) return;
    std::lock_guard lock(controllerLock_);
    for (auto& c : controllers_) {
        if (c->Addr == controller.Addr && c->Line == controller.Line && c->Port == FiberPort()) {
            c->StatusRequest = true;
            break;
        }
    }
    // Set for a nonzero line even when no controller in the list matched.
    if (controller.Line != 0) status_ = true;
}

// ---- Commands ----------------------------------------------------------------------------------

bool TCustomKorvanCom::IsStatusRequestExists(std::string_view cmd) {
    if (cmd.size() <= line::kCodeIndex) return false;
    // The top bit is ignored when the code is classified: 0x85 counts as 0x05.
    const auto code = static_cast<std::uint8_t>(cmd[line::kCodeIndex] & 0x7F);
    const bool alarm = code >= line::kAlarmRequestFirst && code <= line::kAlarmRequestLast;
    const bool withArgument = code >= line::kArgRequestFirst && code <= line::kArgRequestLast;
    // Other commands do not count as duplicates, so sending the same one twice queues it twice.
    if (!alarm && !withArgument) return false;
    // The argument of a pending entry is the byte before its try counter.
    const auto argumentOf = [](std::string_view s, bool pending) -> int {
        const std::size_t needed = line::kArgumentIndex + (pending ? 2 : 1);
        // A missing argument gives -1, so two requests without one are equal. With the argument at
        // index n, a command needs n + 1 bytes and a pending entry n + 2, because otherwise its
        // try counter would be taken for the argument.
        return s.size() >= needed ? static_cast<std::uint8_t>(s[line::kArgumentIndex]) : -1;
    };
    // Send calls this with commandLock_ already held, so this lock has to be recursive as well.
    std::lock_guard lock(commandLock_);
    for (const auto& e : pending_) {
        if (e.size() <= line::kCodeIndex || e.compare(0, 3, cmd.substr(0, 3)) != 0) continue;
        if (alarm || argumentOf(e, true) == argumentOf(cmd, false)) return true;
    }
    return false;
}

bool TCustomKorvanCom::Send(std::string_view cmd) {
    // Two leading kLocal bytes mark a command for the line itself. It is carried out here and
    // never queued, and the result is true even for a code that is not known here.
    if (cmd.size() >= 2 && static_cast<std::uint8_t>(cmd[0]) == line::kLocal &&
        static_cast<std::uint8_t>(cmd[1]) == line::kLocal) {
        if (cmd.size() > line::kCodeIndex) {
            const auto code = static_cast<std::uint8_t>(cmd[line::kCodeIndex]);
            if (code == line::kIncludeDtrOn) SetIncludeDTR(true);
            if (code == line::kIncludeDtrOff) SetIncludeDTR(false);
        }
        return true;
    }
    if (cmd.size() > line::kMaxCommand) {
        LogError(0, "TCustomKorvanCOM.Send: a command of " + std::to_string(cmd.size()) +
                        " bytes does not fit one frame; refused");
        return false;
    }
    try {
        std::lock_guard lock(commandLock_);
        if (IsDebugMode()) DebugString(1, "TCustomKorvanCOM.Send " + ConvertToHex(cmd));
        // A command too short to have a code gets -1, which cannot equal a byte value; it is still
        // queued.
        const int code =
            cmd.size() > line::kCodeIndex ? static_cast<std::uint8_t>(cmd[line::kCodeIndex]) : -1;
        const bool userCommand = line::IsUserCommand(code);
        if (code == line::kAddUser)
            LogError(0, "Список команд: добавить пользователя [" + MaskedCardCode(cmd) + "]");
        if (code == line::kDeleteUser)
            LogError(0, "Список команд: удалить пользователя [" + MaskedCardCode(cmd) + "]");
        // A request that is already waiting is not queued again, yet the caller gets true, since
        // the waiting one will serve it.
        if (!IsStatusRequestExists(cmd)) {
            if (userCommand) LogError(0, "Список команд: команда добавлена.");
            ByteString entry(cmd);
            // The sum is a new string, so entry itself stays without the try counter and can be
            // reused for the second clock command below.
            pending_.push_back(entry + line::kFirstTry);
            // The clock is set twice: controllers that know seconds take the second form.
            if (code == line::kSetClock) {
                entry[line::kCodeIndex] = static_cast<char>(line::kSetClockWithSeconds);
                pending_.push_back(entry + line::kFirstTry);
            }
        }
        return true;
    } catch (...) {
        return false;
    }
}

std::size_t TCustomKorvanCom::PendingCount() {
    std::lock_guard lock(commandLock_);
    return pending_.size();
}

ByteString TCustomKorvanCom::PendingEntry(std::size_t index) {
    std::lock_guard lock(commandLock_);
    // The entry includes its trailing try counter. An index past the end raises std::out_of_range.
    return pending_.at(index);
}

// ---- Events ------------------------------------------------------------------------------------

void TCustomKorvanCom::PostCommMessage(const ByteString& s) {
    // The text may carry a card code: full traffic goes out only while debugging.
    if (IsDebugMode()) DebugString(1, "PostCommMessage " + ConvertToHex(s));
    // The queue is gone after Teardown; a message posted later is dropped.
    if (queue_) queue_->Push(std::make_unique<TCommMessage>(s));
}

void TCustomKorvanCom::PostErrorMessage(std::int32_t wParam, std::int32_t lParam) {
    DebugString(1, "PostErrorMessage WParam: " + Hex8(wParam) + " LParam: " + Hex8(lParam));
    if (queue_) queue_->Push(std::make_unique<TErrorMessage>(wParam, lParam));
}

// Turns one queued message into one host event. Handlers are copied under eventsMutex_ and called
// without it, so a handler may itself replace handlers without deadlock.
void TCustomKorvanCom::MessageProcessor(TLineMessage& msg) {
    try {
        if (auto* comm = dynamic_cast<TCommMessage*>(&msg)) {
            TTransactionEvent handler;
            {
                std::lock_guard lock(eventsMutex_);
                handler = onTransaction_;
            }
            if (handler) handler(*this, comm->Text);
            return;
        }
        auto* report = dynamic_cast<TErrorMessage*>(&msg);
        if (!report) return;
        TCtrlErrorEx error;  // Kind ceLast, Detail 0
        TController ctrl = ZeroController();
        const std::int32_t w = report->WParam;
        const std::int32_t l = report->LParam;
        // LParam is a controller index or the desktop reader's marker. GetCtrl raises if the list
        // has shrunk since the report was posted; the catch below then logs it, and the host gets
        // no event.
        const auto byIndex = [&] {
            if (l == linereport::kDesktopReader)
                DRAsController(ctrl, static_cast<int>(FiberPort()));
            else
                GetCtrl(l, ctrl);
        };
        const auto desktopReader = [&] { DRAsController(ctrl, static_cast<int>(FiberPort())); };
        // Bits 4 to 7 of WParam take precedence over the low four bits, and the bits above them
        // are the detail. For 0x1230, h is 3, so the kind is 10 and the detail is 0x12 = 18.
        if (const int h = (w >> 4) & 0x0F; h != 0) {
            byIndex();
            error.Kind = static_cast<TCtrlError>(h + 7);
            error.Detail = w >> 8;
        } else {
            switch (w & 0x0F) {
                case linereport::kSendError:
                    // No controller is looked up, so the event carries the zero record.
                    error.Kind = TCtrlError::ceSendError;
                    break;
                case linereport::kMaxTimeouts:
                    byIndex();
                    error.Kind = TCtrlError::ceMaxTimeouts;
                    break;
                case linereport::kMaxErrors:
                    byIndex();
                    error.Kind = TCtrlError::ceMaxErrors;
                    break;
                case linereport::kConnectRegenerated:
                    byIndex();
                    error.Kind = TCtrlError::ceConnectRegenerated;
                    break;
                case linereport::kLnkMaxTimeouts:
                    desktopReader();
                    error.Kind = TCtrlError::ceLNKMaxTimeouts;
                    break;
                case linereport::kLnkConnectRegenerated:
                    desktopReader();
                    error.Kind = TCtrlError::ceLNKConnectRegenerated;
                    break;
                case linereport::kLnkLineMaxTimeouts:
                case linereport::kLnkLineConnectRegenerated:
                    desktopReader();
                    ctrl.Line = static_cast<std::uint8_t>(l & 0xFF);
                    error.Kind = (w & 0x0F) == linereport::kLnkLineMaxTimeouts
                                     ? TCtrlError::ceLNKLineMaxTimeouts
                                     : TCtrlError::ceLNKLineConnectRegenerated;
                    break;
                default:
                    break;  // no event
            }
        }
        TCtrlErrorEvent handler;
        {
            std::lock_guard lock(eventsMutex_);
            handler = onError_;
        }
        // Kind is still ceLast when no case matched, and then nothing is raised.
        if (handler && error.Kind != TCtrlError::ceLast) handler(*this, ctrl, error);
    } catch (const std::exception& e) {
        // Exceptions from the host's handlers also end here, so one failing handler does not stop
        // the messages after it.
        LogError(kMessageLogCode,
                 std::string("TCustomKorvanCom.MessageProcessor exception: ") + e.what());
    } catch (...) {
        LogError(kMessageLogCode, "TCustomKorvanCom.MessageProcessor exception: unknown");
    }
}

// ---------------------------------------------------------------------------------------------
// TKorvanCOM

TKorvanCOM::TKorvanCOM(WorkerFactory factory) : factory_(std::move(factory)) {
    if (!factory_)
        factory_ = [](TKorvanCOM& line, bool lnk) { return CreateLineWorker(line, lnk); };
    // Done here and not in the base constructor, because NewWorker needs factory_, which belongs
    // to this class.
    InstallWorker(NewWorker());
}

TKorvanCOM::~TKorvanCOM() { DestroyComponent(); }

std::unique_ptr<TLineWorker> TKorvanCOM::NewWorker() { return factory_(*this, LNK()); }

PortSettings TKorvanCOM::ComPortSettings() const {
    PortSettings s;
    s.baudRate = 9600;
    s.dataBits = 8;
    s.parity = Parity::None;
    s.stopBits = StopBits::One;
    s.discardNulls = true;
    // TimeOut() is read at each opening, so a value set while the port was closed takes effect
    // here.
    s.timeouts = PortTimeouts{2, 0, TimeOut(), 1, TimeOut()};
    s.inQueue = 200;
    s.outQueue = 200;
    s.dtr = false;
    s.rts = false;
    return s;
}

PortSettings TKorvanCOM::UsbPortSettings() const {
    PortSettings s;
    s.baudRate = 9600;
    s.dataBits = 8;
    s.parity = Parity::None;
    s.stopBits = StopBits::One;
    s.usbInTransfer = 4096;
    s.usbOutTransfer = 4096;
    s.usbLatencyMs = UsbLatencyTimer();
    // FtdiPort passes on only the read and write totals, so the other fields stay zero.
    s.timeouts = PortTimeouts{0, 0, UsbReadTimeout(), 0, UsbWriteTimeout()};
    s.purgeOnOpen = true;
    return s;
}

bool TKorvanCOM::Open() {
    const bool usb = IsUsbInterface();
    const PortKind kind = usb ? PortKind::Ftdi : PortKind::Serial;
    const std::string device =
        usb ? Serial() : ComPortDevicePath(FiberPort(), *Settings()).string();
    // The same device keeps its port object, so that a worker holding it (a USB interface
    // that comes back after an unplug) goes on with a valid one.
    LinePort* port = Port();
    if (!port || port->Kind() != kind || port->Device() != device) {
        if (usb)
            SetPort(std::make_unique<FtdiPort>(device));
        else
            SetPort(std::make_unique<SerialPort>(device));
        port = Port();
    }
    // A failed opening leaves as an exception, which SetEnabled catches and passes on; the result
    // is never false.
    port->Open(usb ? UsbPortSettings() : ComPortSettings());
    return true;
}

bool TKorvanCOM::Close() {
    LinePort* port = Port();
    if (!port || !port->IsOpen()) return true;
    // Drops received bytes that nobody will read; output still waiting is not purged.
    if (port->Kind() == PortKind::Serial) port->Purge(true, false);
    return port->Close();
}

void TKorvanCOM::Shutdown() {
    // Only the worker is ended: the port stays open, Enabled stays true and Terminate stays set.
    if (Enabled()) EndWorker(false);
}

}  // namespace korvan
