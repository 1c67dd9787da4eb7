#include "ftdi/fake_ftdi.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace test {
namespace {

template <typename F>
void Resolve(void* library, F& f, const char* name) {
    // A missing export throws by name here, instead of leaving a null pointer that would crash at
    // its first call.
    f = reinterpret_cast<F>(::dlsym(library, name));
    if (!f) throw std::runtime_error(std::string("stand-in FTDI driver lacks ") + name);
}

}  // namespace

std::filesystem::path FakeFtdi::LibraryPath() { return KORVAN_FAKE_FTD2XX; }

FakeFtdi::FakeFtdi() {
    library_ = ::dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) throw std::runtime_error("cannot load the stand-in FTDI driver");
    Resolve(library_, reset_, "fakeftdi_reset");
    Resolve(library_, add_, "fakeftdi_add_device");
    Resolve(library_, foreign_, "fakeftdi_set_foreign_open");
    Resolve(library_, unplug_, "fakeftdi_unplug");
    Resolve(library_, replug_, "fakeftdi_replug");
    Resolve(library_, fail_, "fakeftdi_fail_next");
    Resolve(library_, state_, "fakeftdi_get_state");
    Resolve(library_, responder_, "fakeftdi_set_responder");
    reset_();
}

// The reset comes first so the driver drops its devices before the far ends are closed and the
// library is unloaded.
FakeFtdi::~FakeFtdi() {
    reset_();
    for (int fd : peers_) ::close(fd);
    ::dlclose(library_);
}

int FakeFtdi::AddDevice(const std::string& serial, const std::string& description) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw std::runtime_error("socketpair");
    // On failure both ends are still ours to close; on success the driver owns fds[0].
    if (add_(serial.c_str(), description.c_str(), fds[0]) != 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw std::runtime_error("device already present");
    }
    // Kept for the destructor to close, so callers must not close the returned descriptor.
    peers_.push_back(fds[1]);
    return fds[1];
}

void FakeFtdi::SetForeignOpen(const std::string& serial, bool open) {
    foreign_(serial.c_str(), open ? 1 : 0);
}
void FakeFtdi::Unplug(const std::string& serial) { unplug_(serial.c_str()); }
void FakeFtdi::Replug(const std::string& serial) { replug_(serial.c_str()); }
void FakeFtdi::FailNext(const std::string& function, unsigned status, int count) {
    fail_(function.c_str(), status, count);
}

void FakeFtdi::SetResponder(const std::string& serial, Responder respond) {
    if (!respond) {
        // Also for a device that is gone: nothing calls the old one any more.
        responder_(serial.c_str(), nullptr, nullptr);
        responders_.erase(serial);
        return;
    }
    // The driver is given this address as context, so the function sits on the heap and does not
    // move when the map changes.
    auto held = std::make_unique<Responder>(std::move(respond));
    const auto call = [](void* context, const unsigned char* bytes, unsigned long n) {
        (*static_cast<Responder*>(context))(
            std::string_view(reinterpret_cast<const char*>(bytes), n));
    };
    // The driver lets go of the old one (waiting for a call under way) before it is freed.
    if (responder_(serial.c_str(), +call, held.get()) != 0)
        throw std::runtime_error("no such device");
    responders_[serial] = std::move(held);
}

FakeFtdiState FakeFtdi::State(const std::string& serial) {
    FakeFtdiState s{};
    if (state_(serial.c_str(), &s) != 0) throw std::runtime_error("no such device");
    return s;
}

}  // namespace test
