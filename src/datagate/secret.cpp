#include "datagate/secret.h"

#include <cstring>

namespace datagate {

Secret& Secret::operator=(const Secret& other) {
    if (this != &other) {
        clear();
        value_ = other.value_;
    }
    return *this;
}

Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        clear();
        value_ = std::move(other.value_);
        other.clear();
    }
    return *this;
}

void Secret::clear() noexcept {
    // explicit_bzero is not optimised away like a memset before a free would be.
    if (!value_.empty()) ::explicit_bzero(value_.data(), value_.size());
    value_.clear();
}

}  // namespace datagate
