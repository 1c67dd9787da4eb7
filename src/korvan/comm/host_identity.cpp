/*
 * Finds out what this computer is called and which IPv4 address it should give to its peers. The
 * address comes from a chain of sources, each tried only when the one before gave nothing: the
 * checked setting, the host name's addresses, the interfaces, and last a fixed loopback address.
 * Helpers report failure by an empty result, which is what moves the chain on.
 */
#include "korvan/comm/host_identity.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "korvan/log/package_log.h"
#include "platform/settings_store.h"

namespace korvan {
namespace {

constexpr const char* kFallbackAddress = "127.0.0.1";

bool IsLoopback(in_addr a) { return (ntohl(a.s_addr) >> 24) == 127; }

std::string Dotted(in_addr a) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

std::string AddressOfName(const std::string& name) {
    if (name.empty()) return {};
    addrinfo hints{};
    // Asking for IPv4 only is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0) return {};
    std::string found;
    for (auto* p = result; p && found.empty(); p = p->ai_next) {
        const auto addr = reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr;
        if (!IsLoopback(addr)) found = Dotted(addr);
    }
    ::freeaddrinfo(result);
    return found;
}

// The IPv4 addresses of this computer's interfaces that are up, loopback ones left out.
std::vector<in_addr> InterfaceAddresses() {
    std::vector<in_addr> found;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return found;
    for (auto* p = list; p; p = p->ifa_next) {
        // An interface without an address has a null ifa_addr, so that test must come before the
        // family is read.
        if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET) continue;
        if (!(p->ifa_flags & IFF_UP) || (p->ifa_flags & IFF_LOOPBACK)) continue;
        const auto addr = reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr;
        if (!IsLoopback(addr)) found.push_back(addr);
    }
    ::freeifaddrs(list);
    return found;
}

// The configured address when it is a dotted IPv4 address of one of this computer's
// interfaces; a host name, a typo or another computer's address would make every own
// controller look like a remote one.
std::optional<std::string> CheckedConfiguredAddress(const std::string& configured) {
    in_addr addr{};
    // inet_pton does no name lookup, so a host name ends here.
    if (::inet_pton(AF_INET, configured.c_str(), &addr) != 1) return std::nullopt;
    for (const in_addr& own : InterfaceAddresses())
        if (own.s_addr == addr.s_addr) return Dotted(addr);
    return std::nullopt;
}

}  // namespace

std::string ComputerName() {
    // The zeroed buffer and the length one short of it keep the name terminated even if
    // gethostname cuts it.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

std::string ComputerWinName() { return ComputerName().substr(0, kMaxComputerName); }

std::string GetLocalIPAddress() {
    const platform::SettingsStore settings(platform::SettingsScope::System);
    if (auto configured = settings.readString(kNetworkSettingsKey, kLocalIPValue);
        configured && !configured->empty()) {
        if (auto checked = CheckedConfiguredAddress(*configured)) return *checked;
        LogError(0, "GetLocalIPAddress: the setting LocalIP \"" + *configured +
                        "\" is no IPv4 address of this computer; ignored");
    }
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0) {
        // A name that resolves only to 127.x addresses comes back empty, and the search goes on to
        // the interfaces.
        if (auto byName = AddressOfName(host); !byName.empty()) return byName;
    }
    if (const auto own = InterfaceAddresses(); !own.empty()) return Dotted(own.front());
    LogError(0, "GetLocalIPAddress: no non-loopback IPv4 address found, using 127.0.0.1");
    return kFallbackAddress;
}

}  // namespace korvan
