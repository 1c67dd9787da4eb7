// The object model without a database: addresses, element lists and their defaults, the link
// rules, link rows merged into a configuration, and the keyboard flags.
#include <gtest/gtest.h>

#include "korvan/model/controller_config.h"
#include "korvan/model/keyboard.h"
#include "support/db/memory_table.h"

namespace {

using namespace korvan;
using datagate::TTmpTable;
using datagate::odbc::Column;
using datagate::odbc::DataType;
using datagate::odbc::Value;

// Builds controller configurations by hand or from in-memory tables and checks what their lists
// answer. Areas hold a pointer to the zone list and relays one to the area list, while link lists
// refer to elements they do not own. Tests that need links therefore fill the lists first, give
// the elements IDs where a lookup needs them, and then follow a link back to its element. Numbers
// such as ZoneNo count from 1, indexes from 0. Table rows are fed one at a time to the link
// loaders, which find elements by ID.
constexpr auto Rows = test::db::MemoryTable;

TEST(ControllerConfig, AddressAndTextOfTheController) {
    TkorControllerConfig c;
    c.IpAddr = "10.0.0.5";
    c.COMPort = 1;
    c.Line = 0;
    c.ContrAddr = 3;
    c.ContrType = 2;
    c.ContrEnabled = true;
    EXPECT_EQ(c.GetConfigAsString(),
              "IP: 10.0.0.5; Com: 1; Line: 0; Addr: 3; Model: 2; Enabled: 1");
    c.ContrEnabled = false;
    EXPECT_EQ(c.GetConfigAsString(),
              "IP: 10.0.0.5; Com: 1; Line: 0; Addr: 3; Model: 2; Enabled: 0");

    // GetConfig takes the fields as they are at the call, so Enabled is false because ContrEnabled
    // was cleared just above.
    const auto n = c.GetConfig();
    EXPECT_EQ(n.IP, "10.0.0.5");
    EXPECT_EQ(n.Com, 1);
    EXPECT_EQ(n.Line, 0);
    EXPECT_EQ(n.Addr, 3);
    EXPECT_EQ(n.Model, 2);
    EXPECT_FALSE(n.Enabled);
    EXPECT_EQ(n.Reserved1, 0);

    // Out-of-range numbers are clamped: wrapping 257 to 1 would address another controller.
    struct Case {
        int com, line, addr;
        std::uint8_t wantCom, wantLine, wantAddr;
    };
    // Negative values become 0 and values above 255 become 255: the first row turns 257, -1, 300
    // into 255, 0, 255. The middle row lies inside the range of a byte and passes unchanged.
    for (const auto& k : {Case{257, -1, 300, 255, 0, 255}, Case{2, 16, 127, 2, 16, 127},
                          Case{-5, 256, 0, 0, 255, 0}}) {
        c.COMPort = k.com;
        c.Line = k.line;
        c.ContrAddr = k.addr;
        const auto g = c.GetConfig();
        EXPECT_EQ(g.Com, k.wantCom) << k.com;
        EXPECT_EQ(g.Line, k.wantLine) << k.line;
        EXPECT_EQ(g.Addr, k.wantAddr) << k.addr;
    }
    EXPECT_EQ(c.State.Word1, 0u);
    EXPECT_EQ(c.State.Word2, 0u);
}

// The two kinds of bad table raise different exceptions: an absent column is a database error,
// text that is no number a conversion error.
TEST(ControllerConfig, LoadRaisesOnAMissingColumnOrABadValue) {
    TkorControllerConfig c;
    auto partial = Rows({{"ID_DOOR", DataType::Int32}, {"Line", DataType::Int32}}, {{7, 1}});
    EXPECT_THROW(c.Load(*partial), datagate::EDatabaseError);
    // The configuration has no areas here, so the exception shows that "abc" is converted even
    // when no area could match it. The null ZONE_ID is not the trouble, since a null there is a
    // legal row.
    auto links = Rows(
        {{"AREA_ID", DataType::Text}, {"AREA_NO", DataType::Int32}, {"ZONE_ID", DataType::Int32}},
        {{"abc", 1, Value()}});
    EXPECT_THROW(c.LoadZoneLinks(*links), datagate::EConvertError);
}

TEST(ElementLists, DefaultsOfANewController) {
    TkorControllerConfig c;
    c.Zones.CreateWithDefaultValues("Zone ");
    ASSERT_EQ(c.Zones.Count(), 16);
    // Index i holds number i + 1, so zone 16 sits at index 15. ID stays -1 until a test or a
    // loader gives the element a real one.
    for (int i = 0; i < 16; ++i) {
        const auto* z = c.Zones.GetItem(i);
        const auto name = "Zone " + std::to_string(i + 1);
        EXPECT_EQ(z->ZoneNo, i + 1);
        EXPECT_EQ(z->ZoneName, name);
        EXPECT_EQ(z->ShortName, name);
        EXPECT_EQ(z->ID, -1);
        EXPECT_TRUE(z->Enabled);
        EXPECT_TRUE(z->FourStateZone);
        EXPECT_FALSE(z->SkipZone || z->FireZone || z->Hours24);
        EXPECT_EQ(z->Sluggisheness, 300);
        EXPECT_EQ(z->DelayAlarm + z->DelaySetArm, 0);
    }
    // Filling a list also selects its first element, so Current needs no ChangeZone call before
    // it.
    EXPECT_EQ(c.Zones.Current(), c.Zones.GetItem(0));

    c.Areas.CreateWithDefaultValues("Area ");
    ASSERT_EQ(c.Areas.Count(), 8);
    for (int i = 0; i < 8; ++i) {
        const auto* a = c.Areas.GetItem(i);
        EXPECT_EQ(a->AreaNo, i + 1);
        EXPECT_EQ(a->Name, "Area " + std::to_string(i + 1));
        EXPECT_EQ(a->ShortName, a->Name);
        EXPECT_EQ(a->ID, -1);
        EXPECT_TRUE(a->Enabled);
        // The area keeps the address of the configuration's own zone list. Its links are looked up
        // there, so the list must stay where it is while areas use it.
        EXPECT_EQ(a->Zones, &c.Zones);
        EXPECT_EQ(a->ZoneLinks.Count(), 0);
    }
    EXPECT_EQ(c.Areas.Current(), c.Areas.GetItem(0));

    c.Relays.CreateWithDefaultValues();
    ASSERT_EQ(c.Relays.Count(), 8);
    for (int i = 0; i < 8; ++i) {
        const auto* r = c.Relays.GetItem(i);
        EXPECT_EQ(r->RelayNo, i + 1);
        EXPECT_TRUE(r->OnAlarm);
        EXPECT_FALSE(r->OnDS || r->OnTamper || r->OnArm);
        EXPECT_EQ(r->Delay, 0);
        EXPECT_EQ(r->RelayType, 1);
        EXPECT_EQ(r->Time, 3);
        EXPECT_EQ(r->ID, -1);
        EXPECT_EQ(r->Areas, &c.Areas);
    }
    // Again: the list is emptied first.
    c.Relays.CreateWithDefaultValues();
    EXPECT_EQ(c.Relays.Count(), 8);
}

// Covers the selected element, the lookups by number, ID and index, and what replacing an element
// does to the selection.
TEST(ElementLists, CurrentFindsAndReplacements) {
    TkorControllerConfig c;
    c.Zones.ChangeZone(3);  // empty list: nothing
    EXPECT_EQ(c.Zones.Current(), nullptr);
    c.Areas.CreateWithDefaultValues("A");
    // Area n gets ID 99 + n, which keeps numbers and IDs apart: a lookup that mixed them up would
    // find nothing.
    for (int i = 0; i < c.Areas.Count(); ++i) c.Areas.GetItem(i)->ID = 100 + i;

    c.Areas.ChangeArea(5);
    EXPECT_EQ(c.Areas.Current(), c.Areas.GetItem(4));
    // An unknown number clears the selection instead of keeping the previous one, so callers have
    // to expect a null Current.
    c.Areas.ChangeArea(42);
    EXPECT_EQ(c.Areas.Current(), nullptr);
    // Selects the area at index 0 again, because the replacement below is about the element that
    // is current.
    c.Areas.ChangeArea(1);

    EXPECT_EQ(c.Areas.FindByNum(8), c.Areas.GetItem(7));
    EXPECT_EQ(c.Areas.FindByNum(9), nullptr);
    // ID 103 was given to index 3, whose AreaNo is 4. The answer is the number, not the index, and
    // -1 stands for no match.
    EXPECT_EQ(c.Areas.FindNumByID(103), 4);
    EXPECT_EQ(c.Areas.FindNumByID(7), -1);
    EXPECT_EQ(c.Areas.FindAreaByID(107), c.Areas.GetItem(7));
    EXPECT_EQ(c.Areas.FindAreaByID(-1), nullptr);
    // Reading past either end gives null, whereas SetItem below throws for index 8.
    EXPECT_EQ(c.Areas.GetItem(8), nullptr);
    EXPECT_EQ(c.Areas.GetItem(-1), nullptr);

    // Replacing the current element makes the new one current.
    auto fresh = std::make_unique<TkorArea>(&c.Zones);
    fresh->AreaNo = 1;
    // The address is taken before the move, since fresh is empty afterwards.
    auto* raw = fresh.get();
    c.Areas.SetItem(0, std::move(fresh));
    EXPECT_EQ(c.Areas.Current(), raw);
    // Index 8 equals the count. SetItem replaces existing elements and does not append.
    EXPECT_THROW(c.Areas.SetItem(8, std::make_unique<TkorArea>(&c.Zones)), std::out_of_range);

    c.Relays.CreateWithDefaultValues();
    c.Relays.GetItem(2)->ID = 55;
    EXPECT_EQ(c.Relays.FindByID(55), c.Relays.GetItem(2));
    c.Relays.ChangeRelay(8);
    EXPECT_EQ(c.Relays.Current(), c.Relays.GetItem(7));

    // The plan pointers are borrowed: plan lives on the stack, so clearing may drop the pointers
    // but must not delete what they point to.
    int plan = 0;
    c.Relays.GetItem(0)->PlanObjects.push_back(&plan);
    c.Areas.GetItem(1)->PlanObjects.push_back(&plan);
    c.Relays.ClearPointersGraphObjects();
    c.Areas.ClearPointersGraphObjects();
    EXPECT_TRUE(c.Relays.GetItem(0)->PlanObjects.empty());
    EXPECT_TRUE(c.Areas.GetItem(1)->PlanObjects.empty());
}

// Adding by number skips a zone that is linked already, while adding by ID does not look for
// duplicates. Deleting takes out one link per call.
TEST(LinkLists, AddByNumberOnceByIDAlwaysDeleteByNumber) {
    TkorControllerConfig c;
    c.Zones.CreateWithDefaultValues("Z");
    for (int i = 0; i < 16; ++i) c.Zones.GetItem(i)->ID = 500 + i;
    TkorArea area(&c.Zones);
    auto& links = area.ZoneLinks;

    links.AddZoneLinkByNum(3);
    links.AddZoneLinkByNum(3);
    EXPECT_EQ(links.Count(), 1);
    links.AddZoneLinkByID(500);
    links.AddZoneLinkByID(500);
    // The list now holds zones 3, 1, 1: one link from the two calls by number and two from the
    // calls by ID.
    EXPECT_EQ(links.Count(), 3);
    links.AddZoneLinkByNum(1);  // zone 1 is linked already (by ID)
    // There is no zone 17 and no ID 9999, and such requests are ignored without an exception.
    links.AddZoneLinkByNum(17);
    links.AddZoneLinkByID(9999);
    EXPECT_EQ(links.Count(), 3);
    EXPECT_EQ(area.GetZone(0), c.Zones.GetItem(2));
    EXPECT_EQ(area.GetZone(1), c.Zones.GetItem(0));
    EXPECT_EQ(area.GetZone(3), nullptr);
    EXPECT_EQ(links.FindByNum(3), c.Zones.GetItem(2));
    EXPECT_EQ(links.FindByNum(4), nullptr);

    links.DeleteZoneLink(1);  // the first of the two
    EXPECT_EQ(links.Count(), 2);
    // Zones 3 and 1 remain, so the second link to zone 1 has moved up to index 1.
    EXPECT_EQ(links.GetItem(1), c.Zones.GetItem(0));
    links.DeleteZoneLink(12);  // not linked: nothing
    EXPECT_EQ(links.Count(), 2);
    EXPECT_EQ(c.Zones.Count(), 16);  // the elements themselves stay

    links.SetItem(0, c.Zones.GetItem(15));
    EXPECT_EQ(links.FindByNum(16), c.Zones.GetItem(15));
    TkorZone stranger;
    // A link must point into the base list. A zone from outside is refused because the list would
    // not learn when it is freed.
    EXPECT_THROW(links.SetItem(0, &stranger), std::invalid_argument);

    // Areas of a relay follow the same rules.
    c.Areas.CreateWithDefaultValues("A");
    TkorRelay relay(&c.Areas);
    relay.AreaLinks.AddAreaLinkByNum(2);
    relay.AreaLinks.AddAreaLinkByNum(2);
    relay.AreaLinks.AddAreaLinkByNum(5);
    relay.AreaLinks.DeleteAreaLink(2);
    ASSERT_EQ(relay.AreaLinks.Count(), 1);
    EXPECT_EQ(relay.AreaLinks.GetItem(0), c.Areas.GetItem(4));
}

// Link lists hold plain pointers, so freeing an element has to remove its links. The three ways of
// freeing are tried: replacing one element, refilling the list and destroying the list.
TEST(LinkLists, FreedElementsLeaveEveryLinkList) {
    auto c = std::make_unique<TkorControllerConfig>();
    c->Zones.CreateWithDefaultValues("Z");
    c->Areas.CreateWithDefaultValues("A");
    c->Relays.CreateWithDefaultValues();
    auto* area = c->Areas.GetItem(0);
    area->ZoneLinks.AddZoneLinkByNum(1);
    area->ZoneLinks.AddZoneLinkByNum(2);
    c->Relays.GetItem(0)->AreaLinks.AddAreaLinkByNum(1);
    c->Relays.GetItem(0)->AreaLinks.AddAreaLinkByNum(2);

    // Replacing zone 1 frees the old object and its link goes with it. The new zone does not
    // inherit the link, so zone 2 moves to index 0.
    c->Zones.SetItem(0, std::make_unique<TkorZone>());
    ASSERT_EQ(area->ZoneLinks.Count(), 1);
    EXPECT_EQ(area->GetZone(0), c->Zones.GetItem(1));
    c->Zones.CreateWithDefaultValues("Y");
    EXPECT_EQ(area->ZoneLinks.Count(), 0);
    // This frees the areas too, so the pointer area must not be used from here on.
    c->Areas.CreateWithDefaultValues("B");
    EXPECT_EQ(c->Relays.GetItem(0)->AreaLinks.Count(), 0);

    // A link list outliving its base list is emptied, not left dangling.
    auto zones = std::make_unique<TkorZonesList>();
    zones->CreateWithDefaultValues("Z");
    TkorZoneLinks orphan(zones.get());
    orphan.AddZoneLinkByNum(4);
    zones.reset();
    EXPECT_EQ(orphan.Count(), 0);
    EXPECT_EQ(orphan.Base(), nullptr);
    orphan.AddZoneLinkByNum(4);
    EXPECT_EQ(orphan.Count(), 0);
    c.reset();  // relays, areas and zones go down in that order
}

TEST(LinkRows, MergedIntoTheConfiguration) {
    TkorControllerConfig c;
    c.Zones.CreateWithDefaultValues("Z");
    c.Areas.CreateWithDefaultValues("A");
    c.Relays.CreateWithDefaultValues();
    for (int i = 0; i < 16; ++i) c.Zones.GetItem(i)->ID = 10 + i;  // zone n: ID 9 + n
    for (int i = 0; i < 8; ++i) {
        c.Areas.GetItem(i)->ID = 40 + i;  // area n: ID 39 + n
        // Cleared so that the numbers checked below can come from the rows alone.
        c.Areas.GetItem(i)->AreaNo = 0;
        c.Relays.GetItem(i)->ID = 70 + i;
    }

    // A row with a null ZONE_ID carries just the area's number, while a row with a zone adds a
    // link. ID 12 is zone 3, because 9 + 3 = 12.
    auto zoneLinks = Rows(
        {{"ZONE_ID", DataType::Int32}, {"AREA_ID", DataType::Int32}, {"AREA_NO", DataType::Int32}},
        {
            {Value(), 40, 3},  // number row of area ID 40
            {12, 40, 3},       // zone 3
            {12, 40, 3},       // again: linked once
            {99, 40, 3},       // unknown zone
            {11, 77, 1},       // unknown area: skipped
            {Value(), 41, 6},
        });
    for (zoneLinks->First(); !zoneLinks->Eof(); zoneLinks->Next()) c.LoadZoneLinks(*zoneLinks);
    const auto* a40 = c.Areas.FindAreaByID(40);
    EXPECT_EQ(a40->AreaNo, 3);
    ASSERT_EQ(a40->ZoneLinks.Count(), 1);
    EXPECT_EQ(a40->GetZone(0)->ZoneNo, 3);
    EXPECT_EQ(c.Areas.FindAreaByID(41)->AreaNo, 6);
    EXPECT_EQ(c.Areas.FindAreaByID(41)->ZoneLinks.Count(), 0);

    // Rows with an unknown area or relay are skipped and the others link in row order, so relay 70
    // gets area 41 before area 40. Area 41 may belong to relay 71 as well.
    auto relayLinks = Rows({{"AREA_ID", DataType::Int32}, {"RELAY_ID", DataType::Int32}},
                           {{41, 70}, {999, 70}, {40, 12345}, {40, 70}, {41, 71}});
    for (relayLinks->First(); !relayLinks->Eof(); relayLinks->Next()) c.LoadRelayLinks(*relayLinks);
    const auto* r70 = c.Relays.FindByID(70);
    ASSERT_EQ(r70->AreaLinks.Count(), 2);
    EXPECT_EQ(r70->AreaLinks.GetItem(0), c.Areas.FindAreaByID(41));
    EXPECT_EQ(r70->AreaLinks.GetItem(1), c.Areas.FindAreaByID(40));
    EXPECT_EQ(c.Relays.FindByID(71)->AreaLinks.Count(), 1);
}

TEST(KeyboardFlags, PackedIntoTheLowByte) {
    struct Case {
        std::int64_t value;
        TKConfigFlags flags;
        std::int32_t packed;
    };
    const bool T = true, F = false;
    // The first flag is bit 0 and the last bit 7, so 129 = 128 + 1 sets the two ends. Packing
    // gives back the low byte alone: 0x1FE returns as 254, and -1, with its bits all set, as 255.
    for (const auto& k : {
             Case{129, {T, F, F, F, F, F, F, T}, 129},
             Case{1, {T, F, F, F, F, F, F, F}, 1},
             Case{0, {F, F, F, F, F, F, F, F}, 0},
             Case{255, {T, T, T, T, T, T, T, T}, 255},
             Case{0x1FE, {F, T, T, T, T, T, T, T}, 254},  // bit 8 is no flag
             Case{-1, {T, T, T, T, T, T, T, T}, 255},
         }) {
        EXPECT_EQ(UnpackKConfig(k.value), k.flags) << k.value;
        EXPECT_EQ(PackKConfig(k.flags), k.packed) << k.value;
    }
}

}  // namespace
