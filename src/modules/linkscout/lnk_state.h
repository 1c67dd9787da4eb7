#pragma once

// The inspector's shared records and the state its converter routines work on: run flags,
// dispatch switches, the converter's last status, versions and saved configuration, and the
// views that the reply dispatcher writes to. Flags, switches and numbers are atomic, so that
// a worker and the user-interface thread may read them at any time.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

namespace linkscout {

class LinkScoutViews;
class ReadTally;

// True = no worker of that kind runs.
struct TThredFlags {
    std::atomic<bool> IsThreadEndSingle{true};    // analysis
    std::atomic<bool> IsThreadEndPackage{true};   // response test
    std::atomic<bool> IsThreadEndStatus{true};    // status or controller configuration worker
    std::atomic<bool> IsThreadEndVGStatus{true};  // alarm-controller status worker
};

// The converter configuration saved by CheckLNKVersion and restored by it in the same run.
// The masks are indexed by line 1..16 (index 0 unused). Empty: the converter did not report
// it, so there is nothing of its own to restore.
struct TLNKConfig {
    using Masks = std::array<std::optional<std::uint32_t>, 17>;
    std::optional<std::uint16_t> Config;  // active lines, bit n-1 for line n
    Masks KPConfig1{};                    // addresses 1..32 (also the single mask of the old form)
    Masks KPConfig2{};                    // 33..64
    Masks KPConfig3{};                    // 65..96
    Masks KPConfig4{};                    // 97..128
    bool OldLNK = false;                  // the masks came in the old single-mask form
};

// The object behind each row of the controller list.
struct TCntAddress {
    bool FTDI = false;
    std::int32_t ComPort = -1;  // port identifier
    std::uint16_t Address = 0;
    std::int32_t Line = -1;  // converter line 1..16, -1 on a plain port
    std::uint8_t ContrType = 0;
    std::uint8_t ContrVer = 0;
    std::int32_t VGExtend = 0;  // alarm controller: bit 4 selects 16 zones
};

struct TLNKState {
    TThredFlags ThreadFlags;

    // Dispatch switches, each turned on and off by its owner only.
    std::atomic<bool> CheckLNKFlag{false};   // presence poll: lost controllers mark their row
    std::atomic<bool> CheckAnswer{false};    // identification pass: relayed answers name rows
    std::atomic<bool> ViewLNKConf{false};    // configuration answers go to the converter view
    std::atomic<bool> ViewContrConf{false};  // relayed configuration parts go to its view
    // The configuration read under way for a view notes here what reached the view; null: none.
    std::atomic<ReadTally*> Reading{nullptr};

    // The last byte of the last valid converter reply: bit 0 busy, bit 1 sixteen lines.
    std::atomic<std::uint16_t> LNKStatus{0};
    // Written only by the thread that talks to the converter, read back by it.
    TLNKConfig LNKConfig;
    std::atomic<std::int32_t> VerKP{0};
    std::atomic<std::int32_t> VerCP{0};
    std::atomic<std::int32_t> NumberCNTonLNK{0};  // addresses per line in the controller list
    std::atomic<std::int32_t> CPNum{0};           // lines of the current converter
    std::atomic<std::int32_t> LNKRowBase{0};      // first controller row of the converter port

    // The controller under view or test.
    std::atomic<std::int32_t> ThStComID{0};
    std::atomic<std::int32_t> ThStNumCnt{0};
    std::atomic<std::int32_t> ThLine{-1};
    std::atomic<std::int32_t> ThStModel{0};

    // Polls of one busy wait before the command goes out regardless: a converter that stays
    // busy (or a worker on the user-interface thread) must not hang the caller.
    std::atomic<std::int32_t> BusyPollLimit{64};

    // Where the dispatcher's effects go; null: nowhere (no window is open).
    std::atomic<LinkScoutViews*> Views{nullptr};
};

}  // namespace linkscout
