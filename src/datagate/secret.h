#pragma once

#include <string>
#include <string_view>

#include "platform/export.h"

namespace datagate {

// A password or key. It has no stream operator and no implicit conversion, so it cannot end up
// in a log line or a message by accident; its memory is cleared when it goes.
class KV_EXPORT Secret {
  public:
    Secret() = default;
    explicit Secret(std::string_view value) : value_(value) {}
    Secret(const Secret& other) : value_(other.value_) {}
    Secret(Secret&& other) noexcept : value_(std::move(other.value_)) { other.clear(); }
    Secret& operator=(const Secret& other);
    Secret& operator=(Secret&& other) noexcept;
    ~Secret() { clear(); }

    bool empty() const { return value_.empty(); }
    // Only for the places that must hand the value on: a connection string, a bound parameter.
    const std::string& reveal() const { return value_; }
    void clear() noexcept;

  private:
    std::string value_;
};

}  // namespace datagate
