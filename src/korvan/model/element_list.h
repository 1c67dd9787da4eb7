#pragma once

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace korvan {

template <class T>
class TkorLinkList;

// An owning list of numbered alarm-controller elements (zones, areas, relays) with the element
// being edited (Current). T has ID, PlanObjects and Number(). Link lists that refer to these
// elements are told when one is freed, so that none of them keeps a dangling reference.
template <class T>
class TkorElementList {
  public:
    TkorElementList() = default;
    TkorElementList(const TkorElementList&) = delete;
    TkorElementList& operator=(const TkorElementList&) = delete;
    virtual ~TkorElementList() {
        for (auto* link : links_) link->BaseGone();
    }

    int Count() const { return static_cast<int>(items_.size()); }

    // Null for an index outside the list.
    T* GetItem(int index) const {
        if (index < 0 || index >= Count()) return nullptr;
        return items_[static_cast<std::size_t>(index)].get();
    }

    // Frees the element it replaces (Current moves to the new one); std::out_of_range outside
    // the list.
    void SetItem(int index, std::unique_ptr<T> item) {
        if (index < 0 || index >= Count()) throw std::out_of_range("SetItem: index out of range");
        if (!item) throw std::invalid_argument("SetItem: null element");
        auto& slot = items_[static_cast<std::size_t>(index)];
        if (slot.get() == item.get()) {
            (void)item.release();
            return;
        }
        Forget(slot.get());
        if (current_ == slot.get()) current_ = item.get();
        slot = std::move(item);
    }

    // The first element added to an empty list becomes Current. Returns the element's index.
    int Add(std::unique_ptr<T> item) {
        if (!item) throw std::invalid_argument("Add: null element");
        if (items_.empty()) current_ = item.get();
        items_.push_back(std::move(item));
        return Count() - 1;
    }

    void Clear() {
        for (auto& item : items_) Forget(item.get());
        items_.clear();
        current_ = nullptr;
    }

    // The element being edited, or null.
    T* Current() const { return current_; }

    // The first element with that number, or null.
    T* FindByNum(int number) const {
        for (const auto& item : items_)
            if (item->Number() == number) return item.get();
        return nullptr;
    }

    // The number of the first element with that ID, or -1.
    int FindNumByID(int id) const {
        const auto* item = FindElementByID(id);
        return item ? item->Number() : -1;
    }

    // Empties the plan-object lists of all elements (the plan objects are not freed).
    void ClearPointersGraphObjects() {
        for (auto& item : items_) item->PlanObjects.clear();
    }

    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

  protected:
    T* FindElementByID(int id) const {
        for (const auto& item : items_)
            if (item->ID == id) return item.get();
        return nullptr;
    }

    // Current := the element with that number, or null; nothing on an empty list.
    void ChangeTo(int number) {
        if (items_.empty()) return;
        current_ = FindByNum(number);
    }

    bool Contains(const T* element) const {
        return std::any_of(items_.begin(), items_.end(),
                           [&](const std::unique_ptr<T>& item) { return item.get() == element; });
    }

  private:
    friend class TkorLinkList<T>;

    void Forget(T* element) {
        for (auto* link : links_) link->Forget(element);
    }

    std::vector<std::unique_ptr<T>> items_;
    T* current_ = nullptr;
    std::vector<TkorLinkList<T>*> links_;
};

// References to elements of a base list, not owned: the zones of an area, the areas of a relay.
template <class T>
class TkorLinkList {
  public:
    explicit TkorLinkList(TkorElementList<T>* base) : base_(base) {
        if (base_) base_->links_.push_back(this);
    }
    TkorLinkList(const TkorLinkList&) = delete;
    TkorLinkList& operator=(const TkorLinkList&) = delete;
    virtual ~TkorLinkList() {
        if (!base_) return;
        auto& links = base_->links_;
        links.erase(std::remove(links.begin(), links.end(), this), links.end());
    }

    TkorElementList<T>* Base() const { return base_; }
    int Count() const { return static_cast<int>(items_.size()); }

    // Null for an index outside the list.
    T* GetItem(int index) const {
        if (index < 0 || index >= Count()) return nullptr;
        return items_[static_cast<std::size_t>(index)];
    }

    // Only an element of the base list can be linked.
    void SetItem(int index, T* item) {
        if (index < 0 || index >= Count()) throw std::out_of_range("SetItem: index out of range");
        if (!item || !base_ || !base_->Contains(item))
            throw std::invalid_argument("SetItem: not an element of the linked list");
        items_[static_cast<std::size_t>(index)] = item;
    }

    // The first linked element with that number, or null.
    T* FindByNum(int number) const {
        for (auto* item : items_)
            if (item->Number() == number) return item;
        return nullptr;
    }

    void Clear() { items_.clear(); }

    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

  protected:
    // The first element of the base list with that ID; duplicates are allowed.
    void AddByID(int id) {
        if (!base_) return;
        if (auto* item = base_->FindElementByID(id)) items_.push_back(item);
    }

    // Nothing when that number is linked already or the base list has no such element.
    void AddByNum(int number) {
        if (!base_ || FindByNum(number)) return;
        if (auto* item = base_->FindByNum(number)) items_.push_back(item);
    }

    // Unlinks the first linked element with that number; the element itself stays.
    void DeleteByNum(int number) {
        const auto it = std::find_if(items_.begin(), items_.end(),
                                     [&](const T* item) { return item->Number() == number; });
        if (it != items_.end()) items_.erase(it);
    }

  private:
    friend class TkorElementList<T>;

    void Forget(const T* element) {
        items_.erase(std::remove(items_.begin(), items_.end(), element), items_.end());
    }
    void BaseGone() {
        base_ = nullptr;
        items_.clear();
    }

    std::vector<T*> items_;
    TkorElementList<T>* base_;
};

}  // namespace korvan
