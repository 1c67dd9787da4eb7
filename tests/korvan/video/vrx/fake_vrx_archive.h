#pragma once

// The scripted client with a recorded archive: pictures of several cameras in time order, read
// forward from where the last find put the cursor. Reads are journalled with their Value and
// thread; calls on the session that overlap are counted, and each thread's first call is timed.

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "fake_vrx_library.h"

namespace vrx_test {

class FakeVrxArchive : public FakeVrxLibrary {
  public:
    struct Frame {
        int camera = 0;
        double time = 0;
        std::uint8_t fill = 0x40;
        int width = 8;
        int height = 4;
    };

    // Script; set before the archive runs.
    std::vector<Frame> frames;
    std::int32_t archOpenResult = 1;
    // Milliseconds the simulated server takes for each read, and for each seek and close.
    std::atomic<int> readTime{0};
    std::atomic<int> seekTime{0};
    // Milliseconds the next seek or close alone takes on top of that.
    std::atomic<int> nextSeekOrCloseTime{0};

    std::int32_t VrxClient_Arch_Open(std::int32_t Session) override {
        SessionCall call(*this);
        Journal("ArchOpen " + std::to_string(Session));
        return archOpenResult;
    }
    std::int32_t VrxClient_Arch_Close(std::int32_t Session) override {
        SessionCall call(*this);
        AnswerSeekOrClose();
        Journal("ArchClose " + std::to_string(Session));
        return 1;
    }
    std::int32_t VrxClient_Arch_FindData(std::int32_t Session, double Time, bool Forward) override {
        SessionCall call(*this);
        AnswerSeekOrClose();
        std::int32_t result = -1;
        {
            auto lock = Lock();
            finds_.push_back(Time);
            journal_.push_back("FindData " + std::to_string(Session) + " " +
                               std::to_string(Forward));
            cursor_ = 0;
            while (cursor_ < frames.size() && frames[cursor_].time < Time) ++cursor_;
            if (cursor_ < frames.size()) result = 1;
        }
        called_.notify_all();
        return result;
    }
    std::int32_t VrxClient_Window_Arch_ReadNextRGB(std::int32_t Value, std::int32_t* Camera,
                                                   void* Buffer, std::int32_t* Width,
                                                   std::int32_t* Height, double* Time) override {
        SessionCall call(*this);
        if (readTime > 0) std::this_thread::sleep_for(std::chrono::milliseconds(readTime));
        std::int32_t result = -1;
        {
            auto lock = Lock();
            WaitWhileHeld(lock);
            values_.push_back(Value);
            cameraIn_.push_back(*Camera);
            readers_.insert(std::this_thread::get_id());
            ++reads_;
            if (cursor_ < frames.size()) {
                const auto& f = frames[cursor_++];
                *Camera = f.camera;
                *Width = f.width;
                *Height = f.height;
                *Time = f.time;
                std::memset(Buffer, f.fill, static_cast<std::size_t>(f.width) * f.height * 3);
                result = 1;
            }
        }
        called_.notify_all();
        return result;
    }

    // Seeks and closes wait while held, before the time they take.
    void HoldSeeksAndCloses() {
        auto lock = Lock();
        seeksAndClosesHeld_ = true;
    }
    void ReleaseSeeksAndCloses() {
        {
            auto lock = Lock();
            seeksAndClosesHeld_ = false;
        }
        called_.notify_all();
    }

    // Calls on the session (open, close, find, read) that are running now.
    int InFlight() const { return inFlight_.load(); }

    std::vector<std::string> Journal() {
        auto lock = Lock();
        return journal_;
    }
    std::vector<double> Finds() {
        auto lock = Lock();
        return finds_;
    }
    std::vector<std::int32_t> Values() {
        auto lock = Lock();
        return values_;
    }
    std::vector<std::int32_t> CamerasPassed() {
        auto lock = Lock();
        return cameraIn_;
    }
    std::size_t Readers() {
        auto lock = Lock();
        return readers_.size();
    }
    int Reads() {
        auto lock = Lock();
        return reads_;
    }
    int Overlaps() const { return overlaps_.load(); }
    // When the thread made its first call on the session; nullopt when it made none.
    std::optional<std::chrono::steady_clock::time_point> FirstCallOf(std::thread::id thread) {
        auto lock = Lock();
        const auto found = firstCalls_.find(thread);
        if (found == firstCalls_.end()) return std::nullopt;
        return found->second;
    }
    // Waits until at least n reads were made.
    bool WaitReads(int n) {
        auto lock = Lock();
        return called_.wait_for(lock, std::chrono::seconds(20), [&] { return reads_ >= n; });
    }
    // Waits until at least n seeks were made.
    bool WaitFinds(std::size_t n) {
        auto lock = Lock();
        return called_.wait_for(lock, std::chrono::seconds(20), [&] { return finds_.size() >= n; });
    }
    void ForgetReads() {
        auto lock = Lock();
        values_.clear();
        cameraIn_.clear();
        readers_.clear();
        reads_ = 0;
    }

  private:
    // A call on the session; one that starts while another runs is an overlap.
    struct SessionCall {
        explicit SessionCall(FakeVrxArchive& a) : archive(a) {
            if (++archive.inFlight_ > 1) ++archive.overlaps_;
            auto lock = archive.Lock();
            archive.firstCalls_.try_emplace(std::this_thread::get_id(),
                                            std::chrono::steady_clock::now());
        }
        ~SessionCall() { --archive.inFlight_; }
        FakeVrxArchive& archive;
    };

    void AnswerSeekOrClose() {
        {
            auto lock = Lock();
            called_.wait(lock, [&] { return !seeksAndClosesHeld_; });
        }
        const int time = seekTime + nextSeekOrCloseTime.exchange(0);
        if (time > 0) std::this_thread::sleep_for(std::chrono::milliseconds(time));
    }
    void Journal(std::string entry) {
        auto lock = Lock();
        journal_.push_back(std::move(entry));
    }

    std::size_t cursor_ = 0;
    std::vector<std::string> journal_;
    std::vector<double> finds_;
    std::vector<std::int32_t> values_;
    std::vector<std::int32_t> cameraIn_;
    std::set<std::thread::id> readers_;
    std::map<std::thread::id, std::chrono::steady_clock::time_point> firstCalls_;
    int reads_ = 0;
    bool seeksAndClosesHeld_ = false;
    std::atomic<int> inFlight_{0};
    std::atomic<int> overlaps_{0};
    std::condition_variable called_;  // a read or a seek was made, or seeks were let go
};

}  // namespace vrx_test
