#pragma once

// What a configuration read for a view has brought so far. A read is whole when nothing it
// was to bring is missing, whatever became of the exchanges around it: a poll lost after the
// last answer cuts nothing. The converter reply dispatcher notes each part that reaches a view
// while the read's tally is TLNKState::Reading (ReadingTally sets it for the read's length);
// atomic, as the dispatcher may run on any thread.

#include <atomic>
#include <cstdint>

#include "modules/linkscout/lnk_state.h"

namespace linkscout {

class ReadTally {
  public:
    // The converter's active lines.
    void NoteLines() { lines_ = true; }
    // A line's address mask: TranType 0 the single mask of the old form, 3..6 the group masks.
    void NoteMask(std::uint8_t tranType) {
        if (tranType == 0) singleMask_ = true;
        if (tranType >= 3 && tranType <= 6) groupMasks_ |= 1u << (tranType - 3);
    }
    // An alarm controller's area ($F0), zone ($F1) or relay ($F2) configuration: the object
    // number is in bits 31..24.
    void NoteObject(std::uint8_t answerCode, std::uint32_t value);

    bool LinesCame() const { return lines_; }
    // The single mask, or all four group masks.
    bool MasksCame() const { return singleMask_ || groupMasks_ == kAllGroups; }
    // Areas and relays 1..8 and zones 1..zones.
    bool ObjectsCame(int zones) const;

  private:
    static constexpr std::uint32_t kAllGroups = 0xF;
    std::atomic<bool> lines_{false};
    std::atomic<bool> singleMask_{false};
    std::atomic<std::uint32_t> groupMasks_{0};
    std::atomic<std::uint32_t> areas_{0}, zones_{0}, relays_{0};  // bit n: object n
};

// Makes tally the state's read for its life, and the read it replaced current again after.
class ReadingTally {
  public:
    ReadingTally(TLNKState& s, ReadTally& tally) : s_(s), outer_(s.Reading.exchange(&tally)) {}
    ~ReadingTally() { s_.Reading = outer_; }
    ReadingTally(const ReadingTally&) = delete;
    ReadingTally& operator=(const ReadingTally&) = delete;

  private:
    TLNKState& s_;
    ReadTally* outer_;
};

}  // namespace linkscout
