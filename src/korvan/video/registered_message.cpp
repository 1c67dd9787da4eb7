/*
 * Hands out message numbers by name from one process-wide map guarded by a mutex.
 */
#include "korvan/video/registered_message.h"

#include <cctype>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

namespace korvan {

namespace {
constexpr std::uint32_t kFirstRegistered = 0xC000;
constexpr std::uint32_t kLastRegistered = 0xFFFF;

struct LessIgnoreCase {
    bool operator()(const std::string& a, const std::string& b) const {
        for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
            // The cast keeps bytes above 0x7F from reaching tolower as negative values, which is
            // undefined.
            const int ca = std::tolower(static_cast<unsigned char>(a[i]));
            const int cb = std::tolower(static_cast<unsigned char>(b[i]));
            if (ca != cb) return ca < cb;
        }
        // One name is a prefix of the other: the shorter sorts first, and equal lengths make them
        // the same key.
        return a.size() < b.size();
    }
};
}  // namespace

std::uint32_t RegisterWindowMessage(std::string_view Name) {
    static std::mutex lock;
    static std::map<std::string, std::uint32_t, LessIgnoreCase> numbers;
    std::lock_guard guard(lock);
    // The size is read before the insertion, so the first name gets 0xC000 and the second 0xC001;
    // a known name keeps its number.
    const auto [it, added] = numbers.try_emplace(
        std::string(Name), kFirstRegistered + static_cast<std::uint32_t>(numbers.size()));
    // After 0x4000 names the next would get 0x10000; its entry is erased again, so names already
    // registered still resolve.
    if (it->second > kLastRegistered) {
        numbers.erase(it);
        throw std::runtime_error("no window message number left");
    }
    (void)added;
    return it->second;
}

}  // namespace korvan
