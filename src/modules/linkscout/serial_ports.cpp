/*
 * Finds the serial ports to offer, from the kernel's tty directory and from configured device
 * paths. SerialDiscoveryFrom merges the system settings with an environment value, and
 * ListSerialComm puts the scanned ports first and then the extra paths not yet listed. Ports that
 * serve as a console are flagged, not left out. Missing directories or files lead to shorter
 * lists, not to errors.
 */
#include "modules/linkscout/serial_ports.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>

#include "korvan/lines/serial_port.h"
#include "platform/settings_store.h"

namespace linkscout {
namespace {

std::vector<std::string> Split(std::string_view text, char separator) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // Empty pieces are dropped: "a;;b" gives "a" and "b". After the last piece start becomes size
    // + 1, which ends the loop.
    while (start <= text.size()) {
        const auto end = std::min(text.find(separator, start), text.size());
        if (end > start) out.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The rest of the name must be digits, at least one: "ttyS12" gives 12, while "ttyS" and "ttySAC0"
// give nothing.
std::optional<unsigned> NumberAfter(std::string_view name, std::string_view prefix) {
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return {};
    unsigned n = 0;
    for (char c : name.substr(prefix.size())) {
        // The limit is tested before multiplying, so n stays below about a million and cannot
        // overflow.
        if (c < '0' || c > '9' || n > 100000) return {};
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    return n;
}

// The kernel lists every possible 8250 port; only those with a UART type (not 0) exist.
bool UartPresent(const std::filesystem::path& entry) {
    std::ifstream in(entry / "type");
    int type = 0;
    // A missing or unreadable file counts as no UART.
    return in >> type && type != 0;
}

// The kernel names of the active consoles, e.g. "tty0 ttyS0".
std::set<std::string> Consoles(const std::filesystem::path& ttyClass) {
    std::ifstream in(ttyClass / "console" / "active");
    std::set<std::string> names;
    for (std::string name; in >> name;) names.insert(name);
    return names;
}

// The kernel name of a device path, through links such as /dev/serial/by-id/...
std::string KernelName(const std::string& devicePath) {
    std::error_code ec;
    const auto real = std::filesystem::canonical(devicePath, ec);
    // A path that cannot be resolved, such as an unplugged adapter, falls back to its own last
    // part.
    return (ec ? std::filesystem::path(devicePath) : real).filename().string();
}

struct SystemPort {
    int kind;  // UART ports first, then USB, then ACM
    unsigned number;
    SerialCommEntry entry;
};

std::vector<SerialCommEntry> SystemPorts(const std::filesystem::path& ttyClass,
                                         const std::set<std::string>& consoles) {
    std::vector<SystemPort> found;
    std::error_code ec;
    // With ec a missing directory gives an empty loop instead of an exception.
    for (const auto& dir : std::filesystem::directory_iterator(ttyClass, ec)) {
        const auto name = dir.path().filename().string();
        if (!std::filesystem::exists(dir.path() / "device", ec)) continue;
        const bool console = consoles.count(name) != 0;
        if (const auto n = NumberAfter(name, "ttyS")) {
            if (!UartPresent(dir.path())) continue;
            // COM numbers start at 1, kernel numbers at 0: ttyS0 becomes COM1.
            const auto com = "COM" + std::to_string(*n + 1);
            found.push_back({0, *n, {com, com, console}});
        } else if (const auto usb = NumberAfter(name, "ttyUSB")) {
            found.push_back({1, *usb, {"/dev/" + name, "/dev/" + name, console}});
        } else if (const auto acm = NumberAfter(name, "ttyACM")) {
            found.push_back({2, *acm, {"/dev/" + name, "/dev/" + name, console}});
        }
    }
    // Directory order is unspecified; comparing numbers, not names, puts ttyUSB2 before ttyUSB10.
    std::sort(found.begin(), found.end(), [](const SystemPort& a, const SystemPort& b) {
        return a.kind != b.kind ? a.kind < b.kind : a.number < b.number;
    });
    std::vector<SerialCommEntry> out;
    for (auto& p : found) out.push_back(std::move(p.entry));
    return out;
}

}  // namespace

SerialDiscovery SerialDiscoveryFrom(const platform::SettingsStore& system,
                                    const char* environment) {
    SerialDiscovery d;
    // Scanning stays on unless the value is exactly "False"; a missing value counts as "True".
    d.scanSystem = system.readString(korvan::kSerialPortsKey, kScanSystemValue, "True") != "False";
    d.extraDevices = Split(system.readString(korvan::kSerialPortsKey, kExtraDevicesValue, ""), ';');
    // Environment paths are split at colons, unlike the setting's semicolons, and come after the
    // setting's own.
    if (environment != nullptr)
        for (auto& path : Split(environment, ':')) d.extraDevices.push_back(std::move(path));
    return d;
}

SerialDiscovery DefaultSerialDiscovery() {
    return SerialDiscoveryFrom(platform::SettingsStore(platform::SettingsScope::System),
                               std::getenv(kExtraDevicesEnvironment));
}

std::vector<SerialCommEntry> ListSerialComm(const SerialDiscovery& discovery) {
    const auto consoles = Consoles(discovery.ttyClass);
    std::vector<SerialCommEntry> out;
    if (discovery.scanSystem) out = SystemPorts(discovery.ttyClass, consoles);
    for (const auto& path : discovery.extraDevices) {
        // Searches the growing list, so a path given twice among the extras is also added once.
        const bool listed = std::any_of(
            out.begin(), out.end(), [&](const SerialCommEntry& e) { return e.portName == path; });
        if (!listed) out.push_back({path, path, consoles.count(KernelName(path)) != 0});
    }
    return out;
}

std::string PortNameFromValueName(std::string_view valueName) {
    constexpr std::string_view kSerial = "Serial";
    // Exactly one digit is accepted: "Serial0" becomes "COM1" and "Serial9" becomes "COM10", but
    // "Serial10" is returned unchanged.
    if (valueName.size() == kSerial.size() + 1 && valueName.substr(0, kSerial.size()) == kSerial &&
        valueName.back() >= '0' && valueName.back() <= '9')
        return "COM" + std::to_string(valueName.back() - '0' + 1);
    return std::string(valueName);
}

}  // namespace linkscout
