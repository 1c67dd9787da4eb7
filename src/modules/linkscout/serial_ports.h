#pragma once

// The computer's serial ports as a list of (value name, port name) pairs, in place of the
// system's serial-port map: the serial devices the kernel reports, then extra device paths
// named by the system settings and the environment (devices the kernel does not list, such
// as pseudo-terminals of a line simulator).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class SettingsStore;
}

namespace linkscout {

struct SerialCommEntry {
    std::string valueName;  // what the unattended test derives its port name from
    std::string portName;   // what the port page shows: "COM<n>" or a device path
    bool console = false;   // the kernel's console: reported used, never opened
};

struct SerialDiscovery {
    bool scanSystem = true;
    // The kernel's tty class; its console/active names the consoles.
    std::filesystem::path ttyClass = "/sys/class/tty";
    std::vector<std::string> extraDevices;
};

// Below the system settings key of the serial ports (korvan/lines/serial_port.h): "Extra",
// device paths separated by ";", and "ScanSystem", "False" to list only those.
inline constexpr std::string_view kExtraDevicesValue = "Extra";
inline constexpr std::string_view kScanSystemValue = "ScanSystem";
// Device paths separated by ":".
inline constexpr const char* kExtraDevicesEnvironment = "KORVAN_EXTRA_SERIAL_PORTS";

SerialDiscovery SerialDiscoveryFrom(const platform::SettingsStore& system, const char* environment);
// With the system settings and the environment of the process.
SerialDiscovery DefaultSerialDiscovery();

// The kernel's UART ports ttyS<n> of a known type become COM<n+1>; USB and ACM serial devices
// keep their device path; then the extra devices, each once. Ports the kernel writes its
// console to are marked.
std::vector<SerialCommEntry> ListSerialComm(const SerialDiscovery& discovery);

// The unattended test's port name: "Serial" and one digit d gives "COM<d+1>", any other
// value name stays as it is.
std::string PortNameFromValueName(std::string_view valueName);

}  // namespace linkscout
