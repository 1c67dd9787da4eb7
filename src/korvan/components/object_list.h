#pragma once

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace korvan {

// A list that owns its entries: replacing or deleting an entry frees it.
template <class T>
class TObjectList {
  public:
    TObjectList() = default;
    TObjectList(const TObjectList&) = delete;
    TObjectList& operator=(const TObjectList&) = delete;
    TObjectList(TObjectList&&) noexcept = default;
    TObjectList& operator=(TObjectList&&) noexcept = default;
    virtual ~TObjectList() = default;

    int Count() const { return static_cast<int>(items_.size()); }

    // nullptr for an index outside the list.
    T* GetItem(int index) const {
        if (index < 0 || index >= Count()) return nullptr;
        return items_[static_cast<std::size_t>(index)].get();
    }

    // Frees the entry it replaces; std::out_of_range outside the list.
    void SetItem(int index, std::unique_ptr<T> item) {
        if (index < 0 || index >= Count()) throw std::out_of_range("TObjectList::SetItem");
        if (!item) throw std::invalid_argument("TObjectList::SetItem: null entry");
        items_[static_cast<std::size_t>(index)] = std::move(item);
    }

    // Returns the new entry's index.
    int Add(std::unique_ptr<T> item) {
        if (!item) throw std::invalid_argument("TObjectList::Add: null entry");
        items_.push_back(std::move(item));
        return Count() - 1;
    }

    // The entry itself, constructed in place.
    template <class... Args>
    T& Emplace(Args&&... args) {
        items_.push_back(std::make_unique<T>(std::forward<Args>(args)...));
        return *items_.back();
    }

    void Delete(int index) {
        if (index < 0 || index >= Count()) throw std::out_of_range("TObjectList::Delete");
        items_.erase(items_.begin() + index);
    }

    void Clear() { items_.clear(); }

    // Iterates over the owning pointers; entries are never null.
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

  protected:
    template <class Less>
    void SortBy(Less less) {
        std::stable_sort(
            items_.begin(), items_.end(),
            [&](const std::unique_ptr<T>& a, const std::unique_ptr<T>& b) { return less(*a, *b); });
    }

    std::vector<std::unique_ptr<T>> items_;
};

}  // namespace korvan
