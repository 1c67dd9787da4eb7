/*
 * Looks up days, cycles, schedules and holidays in owning lists, by ID or by date. ID lookups scan
 * from the front and return the first match. Date lookups share IndexInForce, which needs entries
 * in ascending date order, so a list must be sorted before it is asked. Returned pointers still
 * belong to the list.
 */
#include "korvan/components/schedules.h"

namespace korvan {
namespace {

// Index of the entry in force at the date over ascending dates, or -1.
template <class List, class DateOf>
int IndexInForce(const List& list, TDateTime date, DateOf dateOf) {
    const int count = list.Count();
    if (count == 0 || date < dateOf(*list.GetItem(0))) return -1;
    if (date >= dateOf(*list.GetItem(count - 1))) return count - 1;
    // The last entry not later than the date wins: with starts 10, 20 and 30, date 25 gives index
    // 1. Among equal dates the later entry is taken.
    int found = 0;
    for (int i = 0; i < count; ++i) {
        if (dateOf(*list.GetItem(i)) <= date) found = i;
    }
    return found;
}

}  // namespace

void TDayIntervals::Sort() {
    SortBy([](const TInterval& a, const TInterval& b) { return a.StartTime < b.StartTime; });
}

TDayIntervals* TDays::GetDayByID(int id) const {
    for (const auto& day : *this) {
        if (day->DayID == id) return day.get();
    }
    return GetItem(0);
}

TCycle* TCycles::GetByID(int id) const {
    for (const auto& cycle : *this) {
        if (cycle->CycleID == id) return cycle.get();
    }
    return nullptr;
}

int TSchedule::Append(TCycle* cycle, TDateTime date) {
    // Erasing frees the old entries, so pointers to them become invalid. The new entry goes to the
    // end whatever its date; call Sort before a date lookup unless it is the latest.
    std::erase_if(items_, [date](const auto& entry) { return entry->StartDate == date; });
    auto entry = std::make_unique<TSchedCycle>();
    entry->Cycle = cycle;
    entry->StartDate = date;
    return Add(std::move(entry));
}

void TSchedule::Sort() {
    SortBy([](const TSchedCycle& a, const TSchedCycle& b) { return a.StartDate < b.StartDate; });
}

TSchedCycle* TSchedule::GetCycleByDate(TDateTime date) const {
    // Relies on GetItem answering null for Count(), the index that stands for no entry.
    return GetItem(GetCycleIDByDate(date));
}

int TSchedule::GetCycleIDByDate(TDateTime date) const {
    const int index = IndexInForce(*this, date, [](const TSchedCycle& e) { return e.StartDate; });
    return index < 0 ? Count() : index;
}

TSchedule* TSchedules::GetByID(int id) const {
    for (const auto& schedule : *this) {
        if (schedule->ScheduleID == id) return schedule.get();
    }
    return nullptr;
}

TCycleDay* TCycleDays::GetCycleByDate(TDateTime date) const {
    return GetItem(IndexInForce(*this, date, [](const TCycleDay& e) { return e.StartDate; }));
}

bool TSchedHolList::CheckHolDay(int schId, int holId) const {
    for (const auto& entry : *this) {
        if (entry->SchID == schId && entry->HolID == holId) return true;
    }
    return false;
}

}  // namespace korvan
