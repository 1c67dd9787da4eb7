/*
 * Resolves port names to device paths and drives a serial device through termios. A path from the
 * two lookup functions goes into a SerialPort; Open locks and configures the device, and the other
 * calls then work on fd_, where -1 means closed. The descriptor is non-blocking, so Read and Write
 * do their waiting in poll, against steady-clock deadlines built from timeouts_. A name that
 * cannot be resolved gives an empty path, which Open answers with the same exception as a device
 * it cannot open.
 */
#include "korvan/lines/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include "platform/settings_store.h"

namespace korvan {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Termios takes speed constants, not plain numbers, so a rate outside this table has no equivalent
// here and Open refuses it.
std::optional<speed_t> SpeedOf(std::uint32_t baud) {
    switch (baud) {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        case 460800:
            return B460800;
        case 921600:
            return B921600;
        default:
            return std::nullopt;
    }
}

tcflag_t SizeOf(std::uint8_t bits) {
    switch (bits) {
        case 5:
            return CS5;
        case 6:
            return CS6;
        case 7:
            return CS7;
        default:
            return CS8;
    }
}

// Milliseconds left until deadline, rounded up so that poll never wakes early; -1 for none.
int PollTimeout(std::optional<Clock::time_point> deadline) {
    if (!deadline) return -1;
    const auto left = *deadline - Clock::now();
    // A passed deadline gives 0: Write stops on it, while Read still makes one poll that does not
    // wait.
    if (left <= Clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<milliseconds>(left).count();
    return ms > 1'000'000 ? 1'000'000 : static_cast<int>(ms);
}

// A missing deadline means no limit, so the other one wins; with both missing, poll waits without
// end.
std::optional<Clock::time_point> Earlier(std::optional<Clock::time_point> a,
                                         std::optional<Clock::time_point> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

// The close also drops the flock, and fd_ is still -1 at this stage of Open, so a refused device
// is free again and the object stays closed.
[[noreturn]] void Refuse(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
    throw EComPortException(comtext::kOpenComPort);
}

}  // namespace

std::filesystem::path ComPortDevicePath(unsigned n, const platform::SettingsStore& settings) {
    if (n == 0) return {};
    const auto value = settings.readString(kSerialPortsKey, "COM" + std::to_string(n));
    // A missing or empty setting falls back to the ttyS name, but a relative path gives an empty
    // result and no fallback.
    if (value && !value->empty()) {
        std::filesystem::path path(*value);
        return path.is_absolute() ? path : std::filesystem::path{};
    }
    return "/dev/ttyS" + std::to_string(n - 1);
}

std::filesystem::path SerialDevicePath(std::string_view name,
                                       const platform::SettingsStore& settings) {
    if (name.size() > 3 && (name[0] == 'C' || name[0] == 'c') &&
        (name[1] == 'O' || name[1] == 'o') && (name[2] == 'M' || name[2] == 'm')) {
        unsigned n = 0;
        for (char c : name.substr(3)) {
            // The limit is tested before the multiplication, so n never passes 1,000,009 and
            // cannot overflow. For "COM12" n goes to 1, then 12.
            if (c < '0' || c > '9' || n > 100000) return {};
            n = n * 10 + static_cast<unsigned>(c - '0');
        }
        return ComPortDevicePath(n, settings);
    }
    std::filesystem::path path(name);
    return path.is_absolute() ? path : std::filesystem::path{};
}

SerialPort::SerialPort(std::filesystem::path device) : device_(std::move(device)) {}

SerialPort::~SerialPort() { Close(); }

void SerialPort::Open(const PortSettings& settings) {
    // An flock belongs to the open file description, so on a reopen the lock attempt below would
    // fail against this object's own earlier descriptor.
    Close();
    if (device_.empty()) throw EComPortException(comtext::kOpenComPort);
    const int access = settings.readOnly ? O_RDONLY : O_RDWR;
    // O_NONBLOCK keeps open from waiting for a carrier and leaves later waiting to poll. O_CLOEXEC
    // matters for the lock: a child program that inherited the descriptor would keep it held after
    // Close.
    int fd = ::open(device_.c_str(), access | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) Refuse(fd);
    // Another instance of this system (or anything else that locks the device) holds it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) Refuse(fd);
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) Refuse(fd);  // not a terminal device
    const auto speed = SpeedOf(settings.baudRate);
    if (!speed) Refuse(fd);
    // Programs that do not lock keep out too; root is let through by the kernel.
    (void)::ioctl(fd, TIOCEXCL);

    ::cfmakeraw(&tio);
    // The lines below only add flags, so whatever an earlier user of the device left set has to go
    // first. With CRTSCTS off, RTS is free for SetRts.
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= CLOCAL | CREAD | SizeOf(settings.dataBits);
    if (settings.parity != Parity::None) tio.c_cflag |= PARENB;
    if (settings.parity == Parity::Odd) tio.c_cflag |= PARODD;
    if (settings.stopBits == StopBits::Two) tio.c_cflag |= CSTOPB;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With both at 0, read hands over what is queued and does not wait for more.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, *speed);
    ::cfsetospeed(&tio, *speed);
    // Exclusive mode belongs to the terminal, not to this descriptor, so it is switched off
    // explicitly before the close.
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        (void)::ioctl(fd, TIOCNXCL);
        Refuse(fd);
    }
    // Stored only once the device is fully configured, but ahead of the calls below, which do
    // nothing while fd_ is -1.
    fd_ = fd;
    timeouts_ = settings.timeouts;
    discardNulls_ = settings.discardNulls;
    if (settings.dtr) SetDtr(*settings.dtr);
    if (settings.rts) SetRts(*settings.rts);
    if (settings.purgeOnOpen) Purge(true, true);
}

bool SerialPort::Close() {
    if (fd_ < 0) return true;
    (void)::ioctl(fd_, TIOCNXCL);
    ::close(fd_);  // also drops the advisory lock
    fd_ = -1;
    return true;
}

std::size_t SerialPort::Write(std::string_view bytes) {
    if (fd_ < 0) return 0;
    std::optional<Clock::time_point> deadline;
    // Both values 0 mean no deadline. Otherwise it is fixed once for the whole call: multiplier 2,
    // constant 50 and 100 bytes give 250 ms, however many partial writes it takes.
    if (timeouts_.writeTotalMultiplier || timeouts_.writeTotalConstant)
        deadline = Clock::now() +
                   milliseconds(std::uint64_t{timeouts_.writeTotalMultiplier} * bytes.size() +
                                timeouts_.writeTotalConstant);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) break;
        pollfd p{fd_, POLLOUT, 0};
        const int timeout = PollTimeout(deadline);
        if (timeout == 0) break;
        const int r = ::poll(&p, 1, timeout);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) break;
    }
    // A short count tells the caller about a timeout or an error; the bytes counted were accepted
    // by the driver and may not be on the wire yet.
    return done;
}

ReadStatus SerialPort::Read(std::uint8_t* buffer, std::size_t max, std::size_t& got) {
    got = 0;
    if (fd_ < 0) return ReadStatus::InvalidHandle;
    if (max == 0) return ReadStatus::Ok;
    const auto& t = timeouts_;
    // In this mode the loop does one poll with timeout 0 and at most one read, so a call returns
    // no more than 256 bytes.
    const bool noWait = t.readInterval == PortTimeouts::kNoWait && t.readTotalMultiplier == 0 &&
                        t.readTotalConstant == 0;
    const bool useInterval = t.readInterval != 0 && t.readInterval != PortTimeouts::kNoWait;
    std::optional<Clock::time_point> total;
    if (!noWait && (t.readTotalMultiplier || t.readTotalConstant))
        total = Clock::now() +
                milliseconds(std::uint64_t{t.readTotalMultiplier} * max + t.readTotalConstant);
    // Stays unset until bytes arrive, so the gap limit does not apply to the first byte. With an
    // interval of 20 ms and no total, the call waits without end for data, then returns once 20 ms
    // pass in silence.
    std::optional<Clock::time_point> interval;

    ReadStatus failure = ReadStatus::Timeout;
    while (got < max) {
        const int timeout = noWait ? 0 : PollTimeout(Earlier(total, interval));
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, timeout);
        if (r < 0) {
            if (errno == EINTR) continue;
            failure = ReadStatus::Failed;
            break;
        }
        if (r == 0) break;
        // Tested before the hang-up flags, so that bytes queued before a hang-up are still
        // delivered.
        if (p.revents & POLLIN) {
            std::uint8_t chunk[256];
            const std::size_t want = std::min(max - got, sizeof chunk);
            const auto n = ::read(fd_, chunk, want);
            if (n > 0) {
                // Dropped zero bytes do not count towards max, yet they restart the interval
                // below. As want is at most the space left, buffer cannot overrun.
                for (ssize_t i = 0; i < n; ++i)
                    if (!(discardNulls_ && chunk[i] == 0)) buffer[got++] = chunk[i];
                if (useInterval) interval = Clock::now() + milliseconds(t.readInterval);
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                // Woken without data; wait on.
            } else {
                // Since poll reported input, a read of 0 bytes is taken as a lost device, not as a
                // timeout.
                failure = (n == 0 || errno == EIO) ? ReadStatus::IoError : ReadStatus::Failed;
                break;
            }
        } else if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
            failure = ReadStatus::IoError;
            break;
        }
        if (noWait) break;
    }
    // Bytes already received outrank a later timeout or error, so the caller gets Ok with a got
    // that may be below max.
    return got > 0 ? ReadStatus::Ok : failure;
}

bool SerialPort::Purge(bool rx, bool tx) {
    if (fd_ < 0) return false;
    if (!rx && !tx) return true;
    return ::tcflush(fd_, rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH) == 0;
}

bool SerialPort::SetTimeouts(const PortTimeouts& timeouts) {
    // The values are kept even while closed, but Open replaces them with those of its settings.
    timeouts_ = timeouts;
    return fd_ >= 0;
}

bool SerialPort::SetModemLine(int bit, bool on) {
    if (fd_ < 0) return false;
    if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) == 0) return true;
    // Pseudo-terminals and some adapters have no modem lines: the line works without them.
    lastModemError_ = errno;
    ++modemFailures_;
    return false;
}

bool SerialPort::SetDtr(bool on) { return SetModemLine(TIOCM_DTR, on); }
bool SerialPort::SetRts(bool on) { return SetModemLine(TIOCM_RTS, on); }

std::size_t SerialPort::InQueue() const {
    int n = 0;
    if (fd_ < 0 || ::ioctl(fd_, FIONREAD, &n) != 0 || n < 0) return 0;
    return static_cast<std::size_t>(n);
}

}  // namespace korvan
