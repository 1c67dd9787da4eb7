#pragma once

#include <string>

#include "korvan/components/object_list.h"
#include "platform/datetime.h"
#include "platform/export.h"

namespace korvan {

using platform::TDateTime;

// One time interval of a day.
class KV_EXPORT TInterval {
  public:
    TDateTime StartTime = 0;
    TDateTime EndTime = 0;
};

// The intervals of one day.
class KV_EXPORT TDayIntervals : public TObjectList<TInterval> {
  public:
    int DayID = 0;
    // Ascending StartTime.
    void Sort();
};

class KV_EXPORT TDays : public TObjectList<TDayIntervals> {
  public:
    // The day with that DayID; the first day when none has it; nullptr when there are none.
    TDayIntervals* GetDayByID(int id) const;
};

// The days of a cycle.
class KV_EXPORT TCycle : public TObjectList<TDayIntervals> {
  public:
    int CycleID = 0;
    std::string Name;
};

class KV_EXPORT TCycles : public TObjectList<TCycle> {
  public:
    // The first cycle with that CycleID, or nullptr.
    TCycle* GetByID(int id) const;
};

// One dated use of a cycle; the cycle belongs to a TCycles list.
class KV_EXPORT TSchedCycle {
  public:
    TCycle* Cycle = nullptr;
    TDateTime StartDate = 0;
};

// Dated cycles, kept in ascending StartDate order by the host. The schedule owns its entries.
class KV_EXPORT TSchedule : public TObjectList<TSchedCycle> {
  public:
    int ScheduleID = -1;
    bool Modified = false;
    std::string Name;

    // Removes (and frees) every entry of that date, then appends one; returns its index.
    int Append(TCycle* cycle, TDateTime date);
    // Ascending StartDate.
    void Sort();
    // The entry in force at the date: nullptr when the schedule is empty or the date lies
    // before the first entry.
    TSchedCycle* GetCycleByDate(TDateTime date) const;
    // That entry's index; Count() (not -1) when there is none.
    int GetCycleIDByDate(TDateTime date) const;
};

class KV_EXPORT TSchedules : public TObjectList<TSchedule> {
  public:
    // The first schedule with that ScheduleID, or nullptr.
    TSchedule* GetByID(int id) const;
};

// One day entry of a cycle calendar.
class KV_EXPORT TDay {
  public:
    int DayID = 0;
};

class KV_EXPORT TCycleDay : public TObjectList<TDay> {
  public:
    TDateTime StartDate = 0;
    int CycleID = 0;
};

// Kept in ascending StartDate order by the host.
class KV_EXPORT TCycleDays : public TObjectList<TCycleDay> {
  public:
    // As TSchedule::GetCycleByDate.
    TCycleDay* GetCycleByDate(TDateTime date) const;
};

class KV_EXPORT THolDay {
  public:
    int HolID = 0;
    TDateTime Date = 0;
    std::string Name;
};

class KV_EXPORT THolList : public TObjectList<THolDay> {};

// A holiday reference of a schedule.
class KV_EXPORT TSchedHol {
  public:
    int SchID = 0;
    int HolID = 0;
};

class KV_EXPORT TSchedHolList : public TObjectList<TSchedHol> {
  public:
    // True when an entry has both keys.
    bool CheckHolDay(int schId, int holId) const;
};

}  // namespace korvan
