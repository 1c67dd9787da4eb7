/*
 * Tests lookups and edits in the department, cycle, schedule, day and holiday lists, and object
 * ownership in the TObjectList template. Lists are filled in place through Emplace and then
 * searched by key or by date. The Schedule fixture holds three cycles, and its tests compare
 * pointers into that list to tell which cycle an entry refers to.
 */
#include "korvan/components/schedules.h"

#include <gtest/gtest.h>

#include <vector>

#include "korvan/components/departments.h"

namespace korvan {
namespace {

TDepartList Departments(const std::vector<int>& parents) {
    TDepartList list;
    // IDs start at 100, above the parents used below, so a search that compared ID instead of
    // ParentID would find nothing.
    int id = 100;
    for (int parent : parents) {
        auto& d = list.Emplace();
        d.ID = id++;
        d.ParentID = parent;
    }
    return list;
}

// The lists ascend by parent, and the first index of a run of equals is expected: parent 4 in {1,
// 2, 4, 4, 4, 4, 4, 9} gives 2. An absent parent gives -1, also in an empty list.
TEST(Departments, FindIndexByParent) {
    struct Case {
        std::vector<int> parents;
        int parent;
        int expected;
    };
    const Case cases[] = {
        {{1, 2, 2, 2, 3}, 2, 1},
        {{2, 2, 3}, 2, 0},
        {{1, 3}, 2, -1},
        {{}, 1, -1},
        {{5}, 5, 0},
        {{5}, 4, -1},
        {{1, 3}, 3, 1},
        {{1, 1, 1, 1}, 1, 0},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8}, 8, 8},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8}, 0, 0},
        {{1, 2, 4, 4, 4, 4, 4, 9}, 4, 2},
        {{1, 2, 4, 6, 9}, 5, -1},
        {{1, 2, 4, 6, 9}, 10, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Departments(c.parents).FindIndexByParent(c.parent), c.expected)
            << "parent " << c.parent << " in list of " << c.parents.size();
    }
}

class Schedule : public ::testing::Test {
  protected:
    Schedule() {
        for (int id : {10, 20, 30}) cycles.Emplace().CycleID = id;
    }
    TCycle* Cycle(int id) { return cycles.GetByID(id); }

    TCycles cycles;
};

TEST_F(Schedule, AppendReplacesTheEntryOfTheSameDate) {
    TSchedule s;
    EXPECT_EQ(s.ScheduleID, -1);
    EXPECT_FALSE(s.Modified);
    EXPECT_EQ(s.Append(Cycle(10), 100), 0);
    EXPECT_EQ(s.Append(Cycle(20), 200), 1);
    // The old entry for date 100 goes and the new one is added at the end, hence index 1. The
    // dates then run 200, 100 until Sort.
    EXPECT_EQ(s.Append(Cycle(30), 100), 1);
    ASSERT_EQ(s.Count(), 2);
    EXPECT_EQ(s.GetItem(0)->Cycle, Cycle(20));
    EXPECT_EQ(s.GetItem(1)->Cycle, Cycle(30));
    s.Sort();
    EXPECT_EQ(s.GetItem(0)->StartDate, 100);
    EXPECT_EQ(s.GetItem(0)->Cycle, Cycle(30));
}

TEST_F(Schedule, CycleInForceAtADate) {
    TSchedule empty;
    EXPECT_EQ(empty.GetCycleByDate(50), nullptr);
    EXPECT_EQ(empty.GetCycleIDByDate(50), 0);

    TSchedule s;
    s.Append(Cycle(10), 100);
    s.Append(Cycle(20), 200);
    s.Append(Cycle(30), 300);
    struct Case {
        double date;
        int index;
    };
    // 99.9 lies before the first start, and the index is then the entry count, 3, one past the
    // last; the empty schedule above gives 0 the same way. A start date belongs to the cycle it
    // opens, so 200 gives 1.
    for (const auto& c : {Case{99.9, 3}, Case{100, 0}, Case{150.5, 0}, Case{200, 1},
                          Case{299.99, 1}, Case{300, 2}, Case{1e6, 2}}) {
        EXPECT_EQ(s.GetCycleIDByDate(c.date), c.index) << c.date;
        EXPECT_EQ(s.GetCycleByDate(c.date), s.GetItem(c.index)) << c.date;
    }

    TCycleDays days;
    for (double start : {10.0, 20.0}) days.Emplace().StartDate = start;
    EXPECT_EQ(days.GetCycleByDate(5), nullptr);
    EXPECT_EQ(days.GetCycleByDate(15), days.GetItem(0));
    EXPECT_EQ(days.GetCycleByDate(20), days.GetItem(1));
}

TEST_F(Schedule, LookupsByKey) {
    EXPECT_EQ(cycles.GetByID(20)->CycleID, 20);
    EXPECT_EQ(cycles.GetByID(21), nullptr);

    TDays days;
    EXPECT_EQ(days.GetDayByID(1), nullptr);
    for (int id : {5, 6}) days.Emplace().DayID = id;
    EXPECT_EQ(days.GetDayByID(6)->DayID, 6);
    EXPECT_EQ(days.GetDayByID(7)->DayID, 5);  // unknown day: the first one

    TSchedules schedules;
    schedules.Emplace().ScheduleID = 3;
    EXPECT_EQ(schedules.GetByID(3)->ScheduleID, 3);
    EXPECT_EQ(schedules.GetByID(-1), nullptr);

    TSchedHolList holidays;
    auto& h = holidays.Emplace();
    h.SchID = 1;
    h.HolID = 2;
    EXPECT_TRUE(holidays.CheckHolDay(1, 2));
    EXPECT_FALSE(holidays.CheckHolDay(2, 1));

    TDayIntervals day;
    for (double t : {0.5, 0.25, 0.75}) day.Emplace().StartTime = t;
    day.Sort();
    EXPECT_EQ(day.GetItem(0)->StartTime, 0.25);
    EXPECT_EQ(day.GetItem(2)->StartTime, 0.75);
}

TEST(ObjectList, ReplacedAndDeletedEntriesAreFreed) {
    struct Tracked {
        explicit Tracked(int& alive) : alive(alive) { ++alive; }
        ~Tracked() { --alive; }
        int& alive;
    };
    int alive = 0;
    {
        TObjectList<Tracked> list;
        list.Emplace(alive);
        list.Emplace(alive);
        // The count goes from 2 to 3 for the new object and back to 2 when the replaced one is
        // freed.
        list.SetItem(0, std::make_unique<Tracked>(alive));
        EXPECT_EQ(alive, 2);
        list.Delete(1);
        EXPECT_EQ(alive, 1);
        EXPECT_EQ(list.GetItem(1), nullptr);
        EXPECT_EQ(list.GetItem(-1), nullptr);
        // GetItem answers null outside the list, but SetItem throws. The refused object dies with
        // its unique_ptr, so the count is 1 again.
        EXPECT_THROW(list.SetItem(5, std::make_unique<Tracked>(alive)), std::out_of_range);
        EXPECT_EQ(alive, 1);
    }
    EXPECT_EQ(alive, 0);
}

}  // namespace
}  // namespace korvan
