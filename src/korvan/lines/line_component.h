#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "korvan/comm/controller_records.h"
#include "korvan/comm/frame.h"
#include "korvan/comm/thread_queue.h"
#include "korvan/lines/com_port_exception.h"
#include "korvan/lines/line_port.h"
#include "platform/export.h"

namespace platform {
class SettingsStore;
}

namespace korvan {

class TCustomKorvanCom;
class TLineWorkerThread;

// What a line's worker hands to its reader thread, which raises the events.
struct KV_EXPORT TLineMessage {
    virtual ~TLineMessage() = default;
};

// A text for OnTransaction.
struct KV_EXPORT TCommMessage final : TLineMessage {
    explicit TCommMessage(ByteString text) : Text(std::move(text)) {}
    ByteString Text;
};

// An error report, coded as the workers send it (see linereport in line_protocol.h).
struct KV_EXPORT TErrorMessage final : TLineMessage {
    TErrorMessage(std::int32_t wParam, std::int32_t lParam) : WParam(wParam), LParam(lParam) {}
    std::int32_t WParam;
    std::int32_t LParam;
};

// Thrown by a worker to end its thread at once, skipping Finish (a converter that stays
// silent while the line is being stopped). Locks held by the cycle are released on the way.
struct EWorkerEnd {};

// The talking part of a line: its thread calls Start once, then Cycle again and again, each
// under the line's cycle lock, pausing CyclePause between cycles; when the cycle ends with
// Terminated() true it calls Finish (still under the cycle lock) and ends. The line pauses
// the worker between two cycles and ends it for good when told (Terminate, replacement,
// destruction). Exceptions that escape a cycle are logged and the worker goes on.
class KV_EXPORT TLineWorker {
  public:
    explicit TLineWorker(TCustomKorvanCom& line) : line_(line) {}
    virtual ~TLineWorker() = default;
    TLineWorker(const TLineWorker&) = delete;
    TLineWorker& operator=(const TLineWorker&) = delete;

    virtual std::string_view Name() const = 0;
    virtual void Start() {}
    virtual void Cycle() = 0;
    virtual void Finish() {}
    // Desktop readers only give up their time slice between cycles.
    virtual bool YieldsBetweenCycles() const { return false; }
    // The pause after the cycle just run: the line's CyclePause, unless the worker found
    // nothing at all to do in it.
    virtual std::chrono::milliseconds PauseAfterCycle() const;

    // The line's Terminate is set, or this worker was told to end for good.
    bool Terminated() const;
    TCustomKorvanCom& Line() const { return line_; }

  private:
    friend class TLineWorkerThread;
    TCustomKorvanCom& line_;
    std::atomic<bool> endRequested_{false};
};

// Common base of the controller line and the desktop-reader components: the controllers of
// one line, the commands waiting for delivery, the open port, the worker, and the queue and
// reader thread that raise the events.
//
// Locks: the cycle lock (held by the worker for a whole cycle), the command lock (pending
// list) and the controller lock (controller list, interface flags). Only the worker nests
// them, the cycle lock outermost; every other thread holds at most one at a time. All three
// are re-entrant, as the worker looks controllers up while it holds the controller lock.
class KV_EXPORT TCustomKorvanCom {
  public:
    using TTransactionEvent = std::function<void(TCustomKorvanCom& sender, const ByteString& str)>;
    using TCtrlErrorEvent = std::function<void(TCustomKorvanCom& sender, const TController& ctrl,
                                               const TCtrlErrorEx& error)>;
    using TUnsendCommandEvent = std::function<void(
        TCustomKorvanCom& sender, const TController& ctrl, const ByteString& command)>;

    static constexpr std::chrono::milliseconds kDefaultWorkerStopTimeout{60000};
    static constexpr std::chrono::milliseconds kDefaultCyclePause{1};
    static constexpr std::uint32_t kDefaultTimeOut = 50;
    static constexpr std::uint32_t kDefaultUsbReadTimeout = 128;
    static constexpr std::uint32_t kDefaultUsbWriteTimeout = 64;
    static constexpr std::uint8_t kDefaultUsbLatency = 32;
    static constexpr int kMessageLogCode = 420;

    TCustomKorvanCom();
    virtual ~TCustomKorvanCom();
    TCustomKorvanCom(const TCustomKorvanCom&) = delete;
    TCustomKorvanCom& operator=(const TCustomKorvanCom&) = delete;

    std::string Name() const;
    void SetName(std::string name);

    // ---- Virtual operations, in the order the host programs know them.
    virtual void SetLNK(bool value);
    virtual void SetEnabled(bool value);
    virtual void SetIncludeDTR(bool value);
    virtual void SetCheckStatus(bool value);
    virtual void SetForcedSend(bool value);
    virtual void SetSleepTime(std::uint16_t value);
    virtual void SetTimeOut(std::uint32_t value);
    virtual void SetMaxErrors(std::int32_t value);
    virtual void SetMaxTimeouts(std::int32_t value);
    virtual int GetCtrlCount();
    virtual void PutCtrl(int index, const TController& ctrl);
    virtual void GetCtrl(int index, TController& ctrl);
    virtual void SetMaxTranErrors(std::int32_t value);
    virtual void MessageProcessor(TLineMessage& msg);
    // Opens the port for the line's interface; raises EComPortException when it cannot.
    virtual bool Open() = 0;
    // True when the port is closed afterwards.
    virtual bool Close() = 0;
    // True when the worker opens the port itself once the device is there: the component is
    // then switched on even when its device is missing (which is reported).
    virtual bool OpensLater() { return false; }
    // Such a component was switched on without its device.
    virtual void DeviceMissing() {}
    // Queues a command (line byte, address byte, code, arguments, unframed). Local switches
    // (0x80 0x80 ...) act at once. False when the command cannot be queued (it would not fit
    // one frame, or queueing failed).
    virtual bool Send(std::string_view cmd);
    virtual int IndexOf(int line, int addr);
    virtual void CtrlAdd(std::uint8_t port, std::uint8_t line, std::int32_t addr,
                         std::int32_t model, bool enabled, std::string_view name);
    virtual void CtrlDel(int index);

    void CtrlClear();
    bool IsStatusRequestExists(std::string_view cmd);
    void GetStatusFor(const TNetController& controller);

    // ---- Port and interface. Changing one on an enabled line disables it, closes the port
    // and enables it again (which opens the port anew and may raise).
    void SetFiberPort(int port);
    std::uint32_t FiberPort() const { return fiberPort_.load(); }
    void SetSerial(std::string serial);
    std::string Serial();
    void SetIsGW02(bool value);
    bool GetIsGW02();
    void SetIsGWVK01(bool value);
    bool GetIsGWVK01();
    bool IsUsbInterface() { return GetIsGW02() || GetIsGWVK01(); }
    bool IsPortOpen() const;
    // Where COM numbers find their devices; the system settings when none is given.
    void SetSettings(std::shared_ptr<const platform::SettingsStore> settings);
    std::shared_ptr<const platform::SettingsStore> Settings();

    void SetChannel(std::uint32_t channel) { channel_ = channel; }
    std::uint32_t Channel() const { return channel_.load(); }
    void SetIsDebugMode(bool value) { debug_ = value; }
    bool IsDebugMode() const { return debug_.load(); }

    // ---- Published properties.
    std::string Version() const;
    void SetVersion(std::string version);
    bool LNK() const { return lnk_.load(); }
    std::uint32_t TimeOut() const { return timeOut_.load(); }
    bool Enabled() const { return enabled_.load(); }
    bool IncludeDTR() const { return includeDtr_.load(); }
    bool CheckStatus() const { return checkStatus_.load(); }
    std::uint16_t SleepTime() const { return sleepTime_.load(); }
    bool ForcedSend() const { return forcedSend_.load(); }
    std::int32_t MaxErrors() const { return maxErrors_.load(); }
    std::int32_t MaxTimeouts() const { return maxTimeouts_.load(); }
    std::int32_t MaxTranErrors() const { return maxTranErrors_.load(); }
    void SetOnTransaction(TTransactionEvent handler);
    void SetOnError(TCtrlErrorEvent handler);
    // Declared for the host; no line raises it.
    void SetOnUnsend(TUnsendCommandEvent handler);
    std::uint32_t SleepTimeBeforeSend() const { return sleepTimeBeforeSend_.load(); }
    void SetSleepTimeBeforeSend(std::uint32_t v) { sleepTimeBeforeSend_ = v; }
    std::uint32_t SleepTimeWaiting() const { return sleepTimeWaiting_.load(); }
    void SetSleepTimeWaiting(std::uint32_t v) { sleepTimeWaiting_ = v; }
    std::uint32_t SleepTimeBeforeRead() const { return sleepTimeBeforeRead_.load(); }
    void SetSleepTimeBeforeRead(std::uint32_t v) { sleepTimeBeforeRead_ = v; }
    // The worker ends for good at the end of its cycle.
    bool Terminate() const { return terminate_.load(); }
    void SetTerminate(bool value);
    // Set by an owner that is being destroyed: disabling then ends the worker.
    bool EngineOff() const { return engineOff_.load(); }
    void SetEngineOff(bool value) { engineOff_ = value; }
    // The worker re-reads acceptance states or statuses once and clears it.
    bool ReSync() const { return reSync_.load(); }
    void SetReSync(bool value) { reSync_ = value; }

    // ---- Timing, with the defaults the lines have always used.
    // How long stopping waits for the worker before going on without it.
    std::chrono::milliseconds WorkerStopTimeout() const {
        return std::chrono::milliseconds(workerStopTimeout_.load());
    }
    void SetWorkerStopTimeout(std::chrono::milliseconds v) { workerStopTimeout_ = v.count(); }
    std::chrono::milliseconds CyclePause() const {
        return std::chrono::milliseconds(cyclePause_.load());
    }
    void SetCyclePause(std::chrono::milliseconds v) { cyclePause_ = v.count(); }
    std::uint32_t UsbReadTimeout() const { return usbReadTimeout_.load(); }
    void SetUsbReadTimeout(std::uint32_t v) { usbReadTimeout_ = v; }
    std::uint32_t UsbWriteTimeout() const { return usbWriteTimeout_.load(); }
    void SetUsbWriteTimeout(std::uint32_t v) { usbWriteTimeout_ = v; }
    std::uint8_t UsbLatencyTimer() const { return usbLatency_.load(); }
    void SetUsbLatencyTimer(std::uint8_t v) { usbLatency_ = v; }

    // ---- Event plumbing (any thread).
    void PostCommMessage(const ByteString& s);
    void PostErrorMessage(std::int32_t wParam, std::int32_t lParam);

    // ---- Commands waiting for delivery, for the engine's listing (under the command lock).
    std::size_t PendingCount();
    // A copy of entry index, try counter included; raises std::out_of_range.
    ByteString PendingEntry(std::size_t index);

    // ---- The worker's side. The lists may be used only while holding their lock; the port
    // only under the cycle lock (or while the worker is paused).
    std::recursive_mutex& CycleLock() { return cycleLock_; }
    std::recursive_mutex& CommandLock() { return commandLock_; }
    std::recursive_mutex& ControllerLock() { return controllerLock_; }
    std::vector<std::unique_ptr<TController>>& Controllers() { return controllers_; }
    std::vector<ByteString>& Pending() { return pending_; }
    LinePort* Port() { return port_.get(); }
    // Set when the controller list or the port changed: the converter sends its masks again.
    bool MasksFlag() const { return masks_.load(); }
    void SetMasksFlag(bool v) { masks_ = v; }
    bool TakeMasksFlag() { return masks_.exchange(false); }
    // Set by GetStatusFor for a converter-line controller.
    bool StatusFlag() const { return status_.load(); }
    void SetStatusFlag(bool v) { status_ = v; }
    bool TakeStatusFlag() { return status_.exchange(false); }
    // Time-outs and corrupted answers of the desktop reader on DTR; the worker's alone.
    struct DtrReaderCounters {
        std::uint8_t timeouts = 0;
        std::uint8_t errors = 0;
    };
    DtrReaderCounters& DtrCounters() { return dtrCounters_; }
    // True when the worker is running (enabled and not ended).
    bool WorkerRunning();

  protected:
    // The worker for the current mode, created paused.
    virtual std::unique_ptr<TLineWorker> NewWorker() = 0;
    // Installs a new paused worker; the previous one is told to end and is freed once it has.
    void InstallWorker(std::unique_ptr<TLineWorker> worker);
    // Sets Terminate and waits up to WorkerStopTimeout for the worker to end; clears
    // Terminate afterwards when asked. False when the worker is still running.
    bool EndWorker(bool clearTerminate);
    // The ending every concrete class runs first in its destructor, while its overrides are
    // still there: stop the worker, disable, close the port, end the reader thread.
    void DestroyComponent();
    // Replaces the port; only while the worker is paused or from the worker itself.
    void SetPort(std::unique_ptr<LinePort> port) { port_ = std::move(port); }
    void ChangeInterface(const std::function<void()>& change);

  private:
    void Teardown();
    void NotifyWorker();

    mutable std::mutex propsMutex_;
    std::string name_;
    std::string version_ = "v2.01";
    std::shared_ptr<const platform::SettingsStore> settings_;

    std::atomic<bool> lnk_{false};
    std::atomic<std::uint32_t> timeOut_{kDefaultTimeOut};
    std::atomic<bool> enabled_{false};
    std::atomic<bool> includeDtr_{false};
    std::atomic<bool> checkStatus_{false};
    std::int32_t includeDtrCount_ = 0;  // under the controller lock
    std::int32_t checkStatusCount_ = 0;
    std::atomic<std::uint16_t> sleepTime_{10};
    std::atomic<bool> forcedSend_{false};
    std::atomic<std::int32_t> maxErrors_{3};
    std::atomic<std::int32_t> maxTimeouts_{3};
    std::atomic<std::int32_t> maxTranErrors_{0};
    std::atomic<std::uint32_t> sleepTimeBeforeSend_{0};
    std::atomic<std::uint32_t> sleepTimeWaiting_{20};
    std::atomic<std::uint32_t> sleepTimeBeforeRead_{2};
    std::atomic<bool> terminate_{false};
    std::atomic<bool> engineOff_{false};
    std::atomic<bool> reSync_{false};
    std::atomic<std::int64_t> workerStopTimeout_{kDefaultWorkerStopTimeout.count()};
    std::atomic<std::int64_t> cyclePause_{kDefaultCyclePause.count()};
    std::atomic<std::uint32_t> usbReadTimeout_{kDefaultUsbReadTimeout};
    std::atomic<std::uint32_t> usbWriteTimeout_{kDefaultUsbWriteTimeout};
    std::atomic<std::uint8_t> usbLatency_{kDefaultUsbLatency};

    std::atomic<bool> masks_{false};
    std::atomic<bool> status_{false};
    std::atomic<bool> debug_{false};
    std::atomic<std::uint32_t> channel_{0};
    std::atomic<std::uint32_t> fiberPort_{0};
    std::string serial_;  // under the controller lock
    std::atomic<bool> isGw02_{false};
    std::atomic<bool> isGwvk01_{false};
    DtrReaderCounters dtrCounters_;

    std::mutex eventsMutex_;
    TTransactionEvent onTransaction_;
    TCtrlErrorEvent onError_;
    TUnsendCommandEvent onUnsend_;

    std::recursive_mutex cycleLock_;
    std::recursive_mutex commandLock_;
    std::recursive_mutex controllerLock_;
    std::vector<std::unique_ptr<TController>> controllers_;
    std::vector<ByteString> pending_;
    std::unique_ptr<LinePort> port_;

    std::mutex workerMutex_;  // guards which worker thread is current
    std::unique_ptr<TLineWorkerThread> worker_;
    std::vector<std::unique_ptr<TLineWorkerThread>> retired_;  // told to end, not yet ended

    std::unique_ptr<TWaitableQueue<TLineMessage>> queue_;
    std::unique_ptr<TReaderThread<TLineMessage>> reader_;
    bool destroyed_ = false;
};

// The RS-485 controller line, on a COM port or on an FTDI USB line interface (GW-01, GWV-01).
// Its worker is the direct-line worker, or the converter worker in converter mode (LNK).
class KV_EXPORT TKorvanCOM : public TCustomKorvanCom {
  public:
    // Makes the worker for a mode; the default gives the line's own workers.
    using WorkerFactory = std::function<std::unique_ptr<TLineWorker>(TKorvanCOM& line, bool lnk)>;

    explicit TKorvanCOM(WorkerFactory factory = {});
    ~TKorvanCOM() override;

    // COM port: 9600 8N1, raw, no flow control, DTR and RTS off, time-outs from TimeOut.
    // USB interface: opened by serial number, transfer sizes 4096, latency and time-outs
    // from the USB properties, purged.
    bool Open() override;
    bool Close() override;
    // USB interfaces and converters are opened again by their workers.
    bool OpensLater() override { return IsUsbInterface() || LNK(); }
    // Ends the worker for good (when enabled); Terminate stays set.
    void Shutdown();

    // The settings Open gives a COM port and a USB interface.
    PortSettings ComPortSettings() const;
    PortSettings UsbPortSettings() const;

  protected:
    std::unique_ptr<TLineWorker> NewWorker() override;

  private:
    WorkerFactory factory_;
};

}  // namespace korvan
