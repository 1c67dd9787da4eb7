/*
 * Tests serial ports one after another on the calling thread and writes the findings as text
 * lines. ExecutePackageRun opens the report, RunUnattendedTest derives the port names, TestPort
 * classifies each port and TestAddresses counts the answers of each address that replies. Ports,
 * limits and the running count belong to the shared state, whose ExePath must be set beforehand
 * because the report's path is built from it.
 */
#include "modules/linkscout/unattended_test.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "korvan/comm/frame.h"
#include "korvan/log/package_log.h"
#include "modules/linkscout/shared_state.h"
#include "modules/linkscout/shell.h"
#include "modules/linkscout/wire.h"

namespace linkscout {
namespace {

constexpr const char* kLineEnd = "\r\n";
constexpr int kReportLogCode = -1;

std::string Payload(std::uint8_t a, std::uint8_t b) {
    return {static_cast<char>(a), static_cast<char>(b)};
}

// One request and whether a checked frame answered it.
bool Answered(Port& port, const std::string& framed) {
    std::string answer;
    // A failed send skips the read, and a failed read skips the frame check.
    return port.SendToController(framed) && port.GetFromController(answer) &&
           korvan::UnWrapTransaction(answer);
}

void WriteLine(std::ostream& report, const std::string& text) {
    report << text << kLineEnd;
    // Flushing each line hands it to the system at once, so a run cut short keeps the lines
    // written so far.
    report.flush();
}

void TestAddresses(std::ostream& report, TLinkScoutState& state, Port& port,
                   const std::string& name) {
    // Every address the setting names, up to the last one a request byte $80 + n can carry.
    const int last = std::min<std::int32_t>(state.Nubmer_of_Cnt, wire::kLow7);
    // The bound is inclusive: a setting of 64 asks addresses 0 to 64, 65 in all.
    for (int n = 0; n <= last; ++n) {
        const auto request = korvan::WrapSendString(
            Payload(static_cast<std::uint8_t>(wire::kHigh + n), wire::kStatusRequest));
        // A silent address costs one exchange, not a whole series, and gets no line.
        if (!Answered(port, request)) continue;
        // The first answer only admits the address: with Count_of_Test 100 it gets 101 requests,
        // and the count is at most 100.
        state.CountOkGet = 0;
        for (std::int32_t i = 0; i < state.Count_of_Test; ++i)
            if (Answered(port, request)) ++state.CountOkGet;
        WriteLine(report, AddressLine(name, n, state.CountOkGet, state.Count_of_Test));
    }
}

// The probe: open the port and close it again.
bool Opens(Port& port) {
    // A port that opens but does not close cleanly counts as used too.
    try {
        port.Open();
        return port.Close();
    } catch (const std::exception&) {
        return false;
    }
}

// The kernel's console is never opened: its settings and output are the kernel's.
void TestPort(std::ostream& report, TLinkScoutState& state, const std::string& name, bool console) {
    Port& port = *state.gPortList.GetPort(state.gPortList.CreatePort(name, false));
    if (console) {
        WriteLine(report, name + " - Port used (system console)");
        return;
    }
    if (!Opens(port)) {
        WriteLine(report, name + " - Port used");
        return;
    }
    std::string answer;
    // Any answer will do here; unlike in Answered, its frame is not checked.
    if (!port.SendToController(korvan::WrapSendString(Payload(wire::kHigh, wire::kProbe))) ||
        !port.GetFromController(answer)) {
        WriteLine(report, name + " - Port free");
        port.Close();
        return;
    }
    WriteLine(report, name + " - Found PC-interface");
    TestAddresses(report, state, port, name);
    port.Close();
}

}  // namespace

// Integers only: doubling the remainder compares it with one half. 1 of 8 gives 100 / 8 = 12,
// remainder 4, an exact half, and the even 12 stays; 3 of 8 gives 37, remainder 4, and the odd 37
// becomes 38. A count of zero or less gives 0 instead of a division by zero.
std::int64_t RoundedPercent(std::int64_t k, std::int64_t count) {
    if (count <= 0) return 0;
    const std::int64_t num = k * 100;
    std::int64_t q = num / count;
    const std::int64_t twice = 2 * (num % count);
    if (twice > count || (twice == count && q % 2 != 0)) ++q;
    return q;
}

// For COM1, n 10, k 99 and count 100: "-> COM1:Address 10 (0Ah)99 (99%) correct responses".
std::string AddressLine(std::string_view port, int n, std::int64_t k, std::int64_t count) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(n));
    return "-> " + std::string(port) + ":Address " + std::to_string(n) + " (" + hex + "h)" +
           std::to_string(k) + " (" + std::to_string(RoundedPercent(k, count)) +
           "%) correct responses";
}

void RunUnattendedTest(std::ostream& report, TLinkScoutState& state,
                       const std::vector<SerialCommEntry>& ports) {
    for (const auto& entry : ports)
        TestPort(report, state, PortNameFromValueName(entry.valueName), entry.console);
}

bool ExecutePackageRun(TLinkScoutState& state, const std::vector<SerialCommEntry>& ports) {
    const auto file = state.ExePath / kModulesFolder / ReportFileName;
    // Binary mode keeps kLineEnd as written; text mode on Windows would add a second CR.
    std::ofstream report(file, std::ios::binary | std::ios::app);
    if (!report) {
        korvan::LogError(kReportLogCode, "Cannot open the report " + file.string());
        return false;
    }
    RunUnattendedTest(report, state, ports);
    // A stream's error state sticks, so one check after the walk catches a failed write of any
    // line.
    if (!report) {
        korvan::LogError(kReportLogCode, "Cannot write the report " + file.string());
        return false;
    }
    return true;
}

}  // namespace linkscout
