#include "korvan/comm/host_identity.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <unistd.h>

#include "korvan/log/package_log.h"
#include "platform/settings_store.h"

namespace korvan {
namespace {

constexpr std::size_t kMaxComputerName = 15;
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

std::string FirstInterfaceAddress() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    std::string found;
    for (auto* p = list; p && found.empty(); p = p->ifa_next) {
        if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET) continue;
        if (!(p->ifa_flags & IFF_UP) || (p->ifa_flags & IFF_LOOPBACK)) continue;
        const auto addr = reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr;
        if (!IsLoopback(addr)) found = Dotted(addr);
    }
    ::freeifaddrs(list);
    return found;
}

}  // namespace

std::string ComputerWinName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    std::string out(name);
    return out.substr(0, kMaxComputerName);
}

std::string GetLocalIPAddress() {
    const platform::SettingsStore settings(platform::SettingsScope::System);
    if (auto configured = settings.readString("Software\\Korvan\\Network", "LocalIP"); configured && !configured->empty())
        return *configured;
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0) {
        if (auto byName = AddressOfName(host); !byName.empty()) return byName;
    }
    if (auto byInterface = FirstInterfaceAddress(); !byInterface.empty()) return byInterface;
    LogError(0, "GetLocalIPAddress: no non-loopback IPv4 address found, using 127.0.0.1");
    return kFallbackAddress;
}

}  // namespace korvan
