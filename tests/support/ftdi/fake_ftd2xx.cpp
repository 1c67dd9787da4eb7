// The stand-in FTDI D2XX driver: the entry points the product calls work on emulated devices;
// the rest report "not supported". Written from the driver's published function list.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ftdi/fake_ftd2xx_control.h"

// Emulates FTDI devices in memory, with a byte-stream descriptor, the bridge, standing for each
// device's serial line. A test adds devices through the fakeftdi_ controls; the code being tested
// then lists, opens, configures, reads and writes them through the FT_ entry points. Both sides
// share one Driver under one mutex, and the settings and counters a device gathers are copied out
// by fakeftdi_get_state. Reads, writes and the purge's draining touch the bridge only after the
// driver lock is released, so a waiting read does not hold up an unplug. A failure queued by name
// is answered before arguments or handles are looked at.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using FT_STATUS = std::uint32_t;
using DWORD = std::uint32_t;
using FT_HANDLE = void*;

constexpr FT_STATUS kOk = 0;
constexpr FT_STATUS kInvalidHandle = 1;
constexpr FT_STATUS kDeviceNotFound = 2;
constexpr FT_STATUS kDeviceNotOpened = 3;
constexpr FT_STATUS kIoError = 4;
constexpr FT_STATUS kInvalidParameter = 6;
constexpr FT_STATUS kNotSupported = 17;
constexpr DWORD kOpenBySerial = 1;
constexpr DWORD kFlagOpened = 1;
constexpr DWORD kDevice232R = 5;
constexpr DWORD kVidPid = 0x04036001;

// Held by unique_ptr, so its address stays the same until fakeftdi_reset: handles point to it, and
// the address of foreignToken serves as a handle value. Unplugging keeps the object, with its
// settings and counters, for a later replug.
struct Device {
    std::string serial;
    std::string description;
    int bridge = -1;
    // A self-pipe: [0] is polled by FT_Read beside the bridge, [1] is written on unplug.
    int wake[2] = {-1, -1};
    bool plugged = true;
    bool foreign = false;
    char foreignToken = 0;  // its address is the other program's handle
    FakeFtdiState state{};
    // Held across a call of the responder, so that changing it waits for the call.
    std::mutex respondMutex;
    FakeFtdiResponder respond = nullptr;
    void* respondContext = nullptr;
};

// What an FT_HANDLE points to. Unplugging marks it dead but leaves it in Driver::handles, so it
// can still be closed; replugging does not revive it, and the device has to be opened again.
struct Handle {
    Device* device;
    bool dead = false;
};

struct Driver {
    std::mutex mutex;
    std::vector<std::unique_ptr<Device>> devices;
    std::set<Handle*> handles;
    // By entry point name: the status to answer and how many more calls get it.
    std::map<std::string, std::pair<FT_STATUS, int>> failures;
};

Driver& D() {
    static Driver d;
    return d;
}

// Under the driver lock.
bool Injected(const char* function, FT_STATUS& status) {
    // Takes one failure off the queue. With status 4 and count 2, the first call leaves 1, the
    // second reaches 0 and erases the entry, and the third call runs normally. A count of 0 or
    // less never fires.
    auto it = D().failures.find(function);
    if (it == D().failures.end() || it->second.second <= 0) return false;
    status = it->second.first;
    if (--it->second.second == 0) D().failures.erase(it);
    return true;
}

Device* FindDevice(const char* serial) {
    for (auto& d : D().devices)
        if (d->serial == serial) return d.get();
    return nullptr;
}

// In the order they were added. An index into this list is what FT_GetDeviceInfoDetail takes, so
// it shifts when an earlier device is unplugged: of A, B and C without B, C has index 1.
std::vector<Device*> Plugged() {
    std::vector<Device*> out;
    for (auto& d : D().devices)
        if (d->plugged) out.push_back(d.get());
    return out;
}

// Compares only the pointer's value with the open handles and does not dereference it, so a closed
// or foreign handle gives null. A dead handle is still found; callers check that themselves.
Handle* LiveHandle(FT_HANDLE h) {
    auto* handle = static_cast<Handle*>(h);
    return D().handles.count(handle) ? handle : nullptr;
}

// Dead handles do not count, so a replugged device can be opened while its old handle is still
// unclosed.
bool HasOpenHandle(const Device* d) {
    for (auto* h : D().handles)
        if (h->device == d && !h->dead) return true;
    return false;
}

void CopyText(void* out, std::size_t size, const std::string& text) {
    if (!out) return;
    // Zeroing first and copying at most size - 1 bytes keeps the text terminated: a 20-character
    // serial in a 16-byte field comes back as its first 15 characters.
    std::memset(out, 0, size);
    std::memcpy(out, text.data(), std::min(text.size(), size - 1));
}

// Runs f on the state of a live handle's device; the status of the call.
template <typename F>
FT_STATUS OnHandle(const char* function, FT_HANDLE h, F f) {
    // f runs under the driver lock, which is not recursive, so it must not call anything that
    // takes that lock.
    std::lock_guard lock(D().mutex);
    FT_STATUS injected;
    if (Injected(function, injected)) return injected;
    auto* handle = LiveHandle(h);
    if (!handle) return kInvalidHandle;
    if (handle->dead) return kIoError;
    f(*handle->device);
    return kOk;
}

using Clock = std::chrono::steady_clock;

}  // namespace

// ---- Test controls ------------------------------------------------------------------------------

FAKE_EXPORT void fakeftdi_reset(void) {
    // No read, write or purge may be running on another thread: they go on using the device or its
    // descriptors after releasing the driver lock, and both go away here.
    std::lock_guard lock(D().mutex);
    for (auto* h : D().handles) delete h;
    D().handles.clear();
    for (auto& d : D().devices) {
        if (d->bridge >= 0) ::close(d->bridge);
        ::close(d->wake[0]);
        ::close(d->wake[1]);
    }
    D().devices.clear();
    D().failures.clear();
}

FAKE_EXPORT int fakeftdi_add_device(const char* serial, const char* description, int bridgeFd) {
    std::lock_guard lock(D().mutex);
    if (FindDevice(serial)) return -1;
    auto d = std::make_unique<Device>();
    d->serial = serial;
    d->description = description ? description : "";
    // From success on, the device owns the descriptor and fakeftdi_reset closes it. When -1 is
    // returned it stays with the caller.
    d->bridge = bridgeFd;
    if (::pipe2(d->wake, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    d->state.plugged = 1;
    D().devices.push_back(std::move(d));
    return 0;
}

FAKE_EXPORT int fakeftdi_set_foreign_open(const char* serial, int open) {
    std::lock_guard lock(D().mutex);
    auto* d = FindDevice(serial);
    if (!d) return -1;
    // Affects later listing and opening only; handles already open keep working.
    d->foreign = open != 0;
    d->state.openForeign = d->foreign;
    return 0;
}

FAKE_EXPORT int fakeftdi_unplug(const char* serial) {
    std::lock_guard lock(D().mutex);
    auto* d = FindDevice(serial);
    if (!d) return -1;
    d->plugged = false;
    d->state.plugged = 0;
    d->state.openByUs = 0;
    for (auto* h : D().handles)
        if (h->device == d) h->dead = true;
    // FT_Read does not consume this byte, so the pipe stays readable until a replug. The pipe is
    // non-blocking, so a full one cannot stall the call, and is readable anyway.
    const char b = 1;
    (void)!::write(d->wake[1], &b, 1);  // wakes a read in progress
    return 0;
}

FAKE_EXPORT int fakeftdi_replug(const char* serial) {
    std::lock_guard lock(D().mutex);
    auto* d = FindDevice(serial);
    if (!d) return -1;
    // Empties the wake pipe; a byte left from the unplug would make the next FT_Read fail at once.
    // The loop ends because the pipe is non-blocking.
    char buf[16];
    while (::read(d->wake[0], buf, sizeof buf) > 0) {
    }
    d->plugged = true;
    d->state.plugged = 1;
    return 0;
}

FAKE_EXPORT int fakeftdi_set_responder(const char* serial, FakeFtdiResponder respond,
                                       void* context) {
    Device* d = nullptr;
    {
        // The driver lock is dropped before respondMutex is taken, since a running responder may
        // itself need the driver lock. Once this returns, the old responder is no longer running
        // and its context is not used again.
        std::lock_guard lock(D().mutex);
        d = FindDevice(serial);
    }
    if (!d) return -1;
    std::lock_guard lock(d->respondMutex);
    d->respond = respond;
    d->respondContext = context;
    return 0;
}

FAKE_EXPORT int fakeftdi_fail_next(const char* function, unsigned status, int count) {
    std::lock_guard lock(D().mutex);
    // Replaces what was queued for that name, so a count of 0 cancels it.
    D().failures[function] = {status, count};
    return 0;
}

FAKE_EXPORT int fakeftdi_get_state(const char* serial, FakeFtdiState* out) {
    std::lock_guard lock(D().mutex);
    auto* d = FindDevice(serial);
    if (!d || !out) return -1;
    *out = d->state;
    return 0;
}

// ---- Driver entry points ------------------------------------------------------------------------

FAKE_EXPORT FT_STATUS FT_CreateDeviceInfoList(DWORD* count) {
    std::lock_guard lock(D().mutex);
    FT_STATUS injected;
    if (Injected("FT_CreateDeviceInfoList", injected)) return injected;
    if (!count) return kInvalidParameter;
    *count = static_cast<DWORD>(Plugged().size());
    return kOk;
}

FAKE_EXPORT FT_STATUS FT_GetDeviceInfoDetail(DWORD index, DWORD* flags, DWORD* type, DWORD* id,
                                             DWORD* locId, void* serial, void* description,
                                             FT_HANDLE* handle) {
    std::lock_guard lock(D().mutex);
    FT_STATUS injected;
    if (Injected("FT_GetDeviceInfoDetail", injected)) return injected;
    const auto plugged = Plugged();
    if (index >= plugged.size()) return kDeviceNotFound;
    Device* d = plugged[index];
    FT_HANDLE open = nullptr;
    // Reports our own live handle first, then the foreign token; a device with only dead handles
    // is listed as closed.
    for (auto* h : D().handles)
        if (h->device == d && !h->dead) open = h;
    if (!open && d->foreign) open = &d->foreignToken;
    if (flags) *flags = open ? kFlagOpened : 0;
    if (type) *type = kDevice232R;
    if (id) *id = kVidPid;
    if (locId) *locId = index + 1;
    CopyText(serial, 16, d->serial);
    CopyText(description, 64, d->description);
    if (handle) *handle = open;
    return kOk;
}

FAKE_EXPORT FT_STATUS FT_OpenEx(void* arg, DWORD flags, FT_HANDLE* handle) {
    std::lock_guard lock(D().mutex);
    FT_STATUS injected;
    if (Injected("FT_OpenEx", injected)) return injected;
    if (!arg || !handle) return kInvalidParameter;
    if (flags != kOpenBySerial) return kNotSupported;
    Device* d = FindDevice(static_cast<const char*>(arg));
    if (!d || !d->plugged) return kDeviceNotFound;
    // One opener at a time, whether that is another program or an earlier live handle of ours.
    if (d->foreign || HasOpenHandle(d)) return kDeviceNotOpened;
    auto* h = new Handle{d};
    D().handles.insert(h);
    d->state.openByUs = 1;
    ++d->state.opens;
    *handle = h;
    return kOk;
}

FAKE_EXPORT FT_STATUS FT_Close(FT_HANDLE h) {
    std::lock_guard lock(D().mutex);
    FT_STATUS injected;
    if (Injected("FT_Close", injected)) return injected;
    // Checked before our own handles, so that an attempt to close another program's handle is
    // counted and refused.
    for (auto& d : D().devices) {
        if (h == &d->foreignToken) {
            ++d->state.foreignCloses;
            return kInvalidHandle;
        }
    }
    auto* handle = LiveHandle(h);
    if (!handle) return kInvalidHandle;
    ++handle->device->state.closes;
    // A dead handle leaves the flag alone: after a replug the device may already be open again
    // through a newer handle.
    if (!handle->dead) handle->device->state.openByUs = 0;
    D().handles.erase(handle);
    delete handle;
    return kOk;
}

FAKE_EXPORT FT_STATUS FT_Read(FT_HANDLE h, void* buffer, DWORD toRead, DWORD* read) {
    int bridge = -1, wake = -1;
    unsigned timeout = 0;
    {
        std::lock_guard lock(D().mutex);
        FT_STATUS injected;
        if (Injected("FT_Read", injected)) return injected;
        auto* handle = LiveHandle(h);
        if (!handle) return kInvalidHandle;
        if (handle->dead) return kIoError;
        if (!buffer || !read) return kInvalidParameter;
        // Copied under the lock because the wait below runs without it. A time-out changed
        // meanwhile applies from the next read.
        bridge = handle->device->bridge;
        wake = handle->device->wake[0];
        timeout = handle->device->state.readTimeout;
    }
    *read = 0;
    // A read time-out of 0 waits until every byte asked for has come, as the driver does.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout);
    auto* out = static_cast<unsigned char*>(buffer);
    while (*read < toRead) {
        int wait = -1;
        if (timeout) {
            // The deadline covers the whole call, not each byte. Rounding up turns 0.4 ms left
            // into a 1 ms wait; rounding down would give 0 and end the read early. Running out of
            // time still returns kOk, with *read below toRead.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) break;
            wait = static_cast<int>(left);
        }
        pollfd p[2] = {{bridge, POLLIN, 0}, {wake, POLLIN, 0}};
        const int r = ::poll(p, 2, wait);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        // Tested before the bridge, so an unplug wins over data that is still waiting. Bytes
        // already taken stay counted in *read.
        if (p[1].revents) return kIoError;  // unplugged meanwhile
        const auto n = ::read(bridge, out + *read, toRead - *read);
        if (n > 0)
            *read += static_cast<DWORD>(n);
        else if (n == 0)
            return kIoError;
    }
    return kOk;
}

FAKE_EXPORT FT_STATUS FT_Write(FT_HANDLE h, void* buffer, DWORD toWrite, DWORD* written) {
    int bridge = -1;
    Device* device = nullptr;
    {
        std::lock_guard lock(D().mutex);
        FT_STATUS injected;
        if (Injected("FT_Write", injected)) return injected;
        auto* handle = LiveHandle(h);
        if (!handle) return kInvalidHandle;
        if (handle->dead) return kIoError;
        if (!buffer || !written) return kInvalidParameter;
        bridge = handle->device->bridge;
        device = handle->device;
    }
    *written = 0;
    const auto* in = static_cast<const unsigned char*>(buffer);
    {
        // A responder gets the whole buffer in one call and the bridge is bypassed. It runs
        // without the driver lock, so it may query the device's state, but it must not write to
        // the same device or change its responder, as both take the mutex held here.
        std::lock_guard lock(device->respondMutex);
        if (device->respond) {
            device->respond(device->respondContext, in, toWrite);
            *written = toWrite;
            return kOk;
        }
    }
    while (*written < toWrite) {
        const auto n = ::write(bridge, in + *written, toWrite - *written);
        if (n > 0)
            *written += static_cast<DWORD>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return kIoError;
    }
    return kOk;
}

FAKE_EXPORT FT_STATUS FT_SetBaudRate(FT_HANDLE h, DWORD baud) {
    return OnHandle("FT_SetBaudRate", h, [&](Device& d) { d.state.baud = baud; });
}

FAKE_EXPORT FT_STATUS FT_SetDataCharacteristics(FT_HANDLE h, unsigned char wordLength,
                                                unsigned char stopBits, unsigned char parity) {
    return OnHandle("FT_SetDataCharacteristics", h, [&](Device& d) {
        d.state.wordLength = wordLength;
        d.state.stopBits = stopBits;
        d.state.parity = parity;
    });
}

FAKE_EXPORT FT_STATUS FT_SetFlowControl(FT_HANDLE h, unsigned short flow, unsigned char,
                                        unsigned char) {
    return OnHandle("FT_SetFlowControl", h, [&](Device& d) { d.state.flow = flow; });
}

FAKE_EXPORT FT_STATUS FT_SetTimeouts(FT_HANDLE h, DWORD readMs, DWORD writeMs) {
    // FT_Read uses the read time-out; the write time-out is only recorded.
    return OnHandle("FT_SetTimeouts", h, [&](Device& d) {
        d.state.readTimeout = readMs;
        d.state.writeTimeout = writeMs;
    });
}

FAKE_EXPORT FT_STATUS FT_SetLatencyTimer(FT_HANDLE h, unsigned char ms) {
    return OnHandle("FT_SetLatencyTimer", h, [&](Device& d) { d.state.latency = ms; });
}

FAKE_EXPORT FT_STATUS FT_SetUSBParameters(FT_HANDLE h, DWORD inSize, DWORD outSize) {
    return OnHandle("FT_SetUSBParameters", h, [&](Device& d) {
        d.state.inTransfer = inSize;
        d.state.outTransfer = outSize;
    });
}

FAKE_EXPORT FT_STATUS FT_Purge(FT_HANDLE h, DWORD mask) {
    int bridge = -1;
    const auto status = OnHandle("FT_Purge", h, [&](Device& d) {
        ++d.state.purges;
        d.state.lastPurgeMask = mask;
        bridge = d.bridge;
    });
    // Only bit 0 of the mask drains the bridge; other bits are just recorded. Polling with a zero
    // time-out before each read keeps the draining from blocking once the bridge is empty.
    if (status == kOk && (mask & 1) && bridge >= 0) {
        // Drops what has arrived and not been read.
        char buf[256];
        pollfd p{bridge, POLLIN, 0};
        while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) &&
               ::read(bridge, buf, sizeof buf) > 0) {
        }
    }
    return status;
}

// Not used by the product: present so that binding finds every name.
FAKE_EXPORT FT_STATUS FT_ListDevices(void*, void*, DWORD) { return kNotSupported; }
// These entry points do not look at the queued failures, so fakeftdi_fail_next has no effect on
// them.
FAKE_EXPORT FT_STATUS FT_Open(int, FT_HANDLE*) { return kNotSupported; }
FAKE_EXPORT FT_STATUS FT_EE_Program(FT_HANDLE, void*) { return kNotSupported; }
FAKE_EXPORT FT_STATUS FT_SetResetPipeRetryCount(FT_HANDLE, DWORD) { return kNotSupported; }
FAKE_EXPORT FT_STATUS FT_ResetPort(FT_HANDLE) { return kNotSupported; }
FAKE_EXPORT FT_STATUS FT_CyclePort(FT_HANDLE) { return kNotSupported; }
FAKE_EXPORT FT_STATUS FT_GetDeviceInfo(FT_HANDLE, DWORD*, DWORD*, char*, char*, void*) {
    return kNotSupported;
}
