/*
 * Encodes the clock's local time as BCD bytes with bit 7 set, for clock-setting commands and for
 * 16-bit date and time codes. The callers pass a clock, so a fixed one gives repeatable bytes.
 */
#include "korvan/comm/bcd_time.h"

#include "platform/datetime.h"

namespace korvan {
namespace {

// Keeps the number readable only for 0..79, because from 80 on the tens digit needs bit 7 itself.
char Bcd7(int n) { return static_cast<char>(IntToByteBCD(n) | frame::kHighBit); }

}  // namespace

std::uint8_t IntToByteBCD(int n) { return static_cast<std::uint8_t>((n % 10) + 16 * (n / 10)); }

ByteString CreateDateTimeCorrectionTransaction(const platform::Clock& clock) {
    const auto now = platform::ToLocal(clock.wallNow());
    // Sent as two digits since a single byte would be ambiguous: 85 and 5 would both give 0x85.
    const int yy = now.year % 100;
    return {Bcd7(now.minute), Bcd7(now.hour), Bcd7(now.dayOfWeek), Bcd7(now.day),
            Bcd7(now.month),  Bcd7(yy % 10),  Bcd7(yy / 10)};
}

ByteString GetStringWithCurrentTime(std::string_view cmd, const platform::Clock& clock) {
    if (cmd.size() < 3) return {};
    // Unsigned before comparing, as codes from 0x80 up are negative where char is signed.
    const auto code = static_cast<std::uint8_t>(cmd[2]);
    if (code != clockcmd::kSetClock && code != clockcmd::kSetClockWithSeconds) return {};
    ByteString out(cmd.substr(0, 3));
    out += CreateDateTimeCorrectionTransaction(clock);
    if (code == clockcmd::kSetClockWithSeconds) out += Bcd7(platform::ToLocal(clock.wallNow()).second);
    return out;
}

std::uint16_t CodeCurrentDate(const platform::Clock& clock) {
    const auto now = platform::ToLocal(clock.wallNow());
    // The shift binds before the OR, so only the day moves up: 9 March gives 0x8983.
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(Bcd7(now.month)) |
                                      static_cast<std::uint8_t>(Bcd7(now.day)) << 8);
}

std::uint16_t CodeCurrentTime(const platform::Clock& clock) {
    const auto now = platform::ToLocal(clock.wallNow());
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(Bcd7(now.hour)) |
                                      static_cast<std::uint8_t>(Bcd7(now.minute)) << 8);
}

std::uint16_t GetCurrentSec(const platform::Clock& clock) {
    return static_cast<std::uint16_t>(platform::ToLocal(clock.wallNow()).second);
}

}  // namespace korvan
