// The in-process Ewclid server that the adapter tests stand on: what it enumerates, how it
// fails on demand, how it tells sinks about records, and what its archive streams give.
#include <gtest/gtest.h>

#include <atomic>

#include "support/ewclid/fake_ewclid_server.h"

namespace {

using namespace korvan::ewclid;
using test::ewclid::FakeEwclidServer;
using test::ewclid::FakeRecord;

// The sink tells starts from stops by the flag alone and always answers kOk. Its counters are
// atomic, so notifications arriving on another thread would be counted correctly too.
class CountingSink : public IEVideoArchiveNotifySink {
  public:
    HResult OnRecordStateChange(bool recording) override {
        (recording ? started : stopped)++;
        return kOk;
    }
    std::atomic<int> started = 0, stopped = 0;
};

TEST(FakeEwclidServer, EnumeratesServersAndSourcesAndFailsOnDemand) {
    FakeEwclidServer fake;
    fake.AddSource("HOST1", "Gate");
    fake.AddSource("HOST1", "Yard");
    fake.AddServer("HOST2");
    const auto router = fake.RouterFactory()();
    const auto browser = Query<IEwclidServerBrowser>(router);
    ASSERT_TRUE(browser);
    std::shared_ptr<ServerNameEnum> names;
    ASSERT_EQ(browser->EnumServers(names), kOk);
    // HOST1 has two sources but is named once, and HOST2 is named though it has none, so the third
    // Next gives kFalse.
    std::string name;
    EXPECT_EQ(names->Next(name), kOk);
    EXPECT_EQ(name, "HOST1");
    EXPECT_EQ(names->Next(name), kOk);
    EXPECT_EQ(names->Next(name), kFalse);

    const auto manager = Query<IEwclidDataSourceManager>(router);
    std::shared_ptr<DataSourceEnum> sources;
    ASSERT_EQ(manager->EnumDataSources("\\\\HOST1\\Video\\*", sources), kOk);
    std::shared_ptr<IEwclidDataSourceItem> item;
    std::string path;
    ASSERT_EQ(sources->Next(item), kOk);
    // The second Next replaces Gate's item, so the path read below is Yard's: sources come in the
    // order they were added.
    ASSERT_EQ(sources->Next(item), kOk);
    EXPECT_EQ(item->GetPath(path), kOk);
    EXPECT_EQ(path, "\\\\HOST1\\Video\\Yard");
    EXPECT_EQ(sources->Next(item), kFalse);

    // A failure is set by call name and lasts until Heal; the caller gets the very code given
    // here.
    fake.Fail("Manager.OpenDataSource", static_cast<HResult>(0x80070005u));
    std::shared_ptr<IEwclidUnknown> source;
    EXPECT_EQ(manager->OpenDataSource(path, source), static_cast<HResult>(0x80070005u));
    fake.Heal("Manager.OpenDataSource");
    ASSERT_EQ(manager->OpenDataSource(path, source), kOk);
    EXPECT_TRUE(Query<IENetTransmitEx>(source));
    // Withholding also affects objects already handed out: the same source answered this query one
    // line earlier. The browser query after it fails for another reason, as a source doesn't offer
    // that interface.
    fake.Withhold(InterfaceId::NetTransmitEx);
    EXPECT_FALSE(Query<IENetTransmitEx>(source));
    EXPECT_FALSE(Query<IEwclidServerBrowser>(source));

    fake.SetRouterMissing(true);
    EXPECT_THROW(fake.RouterFactory()(), std::runtime_error);
}

TEST(FakeEwclidServer, RecordsTellTheAdvisedSinks) {
    FakeEwclidServer fake;
    fake.AddSource("HOST1", "Gate");
    const auto router = fake.RouterFactory()();
    std::shared_ptr<DataSourceEnum> sources;
    Query<IEwclidDataSourceManager>(router)->EnumDataSources("\\\\HOST1\\Video\\*", sources);
    std::shared_ptr<IEwclidDataSourceItem> item;
    sources->Next(item);
    const auto sink = std::make_shared<CountingSink>();
    std::uint32_t cookie = 0;
    // The sink is advised on the enumerated item, while the recording below starts on a separately
    // opened source. The two are linked by their path alone.
    const auto notify = std::dynamic_pointer_cast<IEVideoArchiveNotify>(item);
    ASSERT_EQ(notify->Advise(sink, cookie), kOk);

    std::shared_ptr<IEwclidUnknown> source, record;
    Query<IEwclidDataSourceManager>(router)->OpenDataSource("\\\\HOST1\\Video\\Gate", source);
    ASSERT_EQ(Query<IEVideoArchiveCtrl>(source)->StartRecord(record), kOk);
    EXPECT_TRUE(Query<IEVideoRecordHandle>(record));
    EXPECT_EQ(sink->started, 1);
    // The recording lasts as long as its handle: dropping the last reference stops it and tells
    // the sink. Both counts are checked straight after the call, so the fake has to notify before
    // it returns.
    record.reset();
    EXPECT_EQ(sink->stopped, 1);
    EXPECT_FALSE(fake.Source("\\\\HOST1\\Video\\Gate")->recording);

    EXPECT_EQ(notify->Unadvise(cookie), kOk);
    EXPECT_EQ(fake.AdvisedSinks("\\\\HOST1\\Video\\Gate"), 0);
    fake.NotifyRecordState("\\\\HOST1\\Video\\Gate", true);
    EXPECT_EQ(sink->started, 1);
}

TEST(FakeEwclidServer, ArchiveStreamsGiveTheirBytesShortOrFailing) {
    FakeEwclidServer fake;
    auto& gate = fake.AddSource("HOST1", "Gate");
    // The fourth field is the declared size, by default the number of bytes held; the fifth is the
    // position at which reading fails.
    gate.videoRecords.push_back(FakeRecord{100, 200, std::string(10, 'v')});
    gate.videoRecords.push_back(FakeRecord{300, 400, "short", 9, std::nullopt});
    gate.videoRecords.push_back(FakeRecord{500, 600, std::string(10, 'f'), std::nullopt, 4});
    const auto router = fake.RouterFactory()();
    std::shared_ptr<IEwclidUnknown> source;
    Query<IEwclidDataSourceManager>(router)->OpenDataSource("\\\\HOST1\\Video\\Gate", source);
    const auto view = Query<IEVideoArchiveView>(source);

    struct Case {
        FileTime from;
        std::string bytes;
        std::uint64_t size;
        HResult last;
    };
    // The second record declares 9 bytes but holds 5, and its read still ends in kOk, so only the
    // count shows the shortage. The third fails at byte 4, and a read reaching past that gives
    // nothing, not even the bytes before it.
    for (const auto& c : {Case{150, std::string(10, 'v'), 10, kOk}, Case{350, "short", 9, kOk},
                          Case{550, "", 10, kFail}}) {
        std::shared_ptr<RecordEnum> records;
        // A window inside a record is enough to find it: 150 to 151 picks the one from 100 to 200.
        ASSERT_EQ(view->EnumRecords(c.from, c.from + 1, records), kOk);
        std::shared_ptr<IEwclidArchiveRecord> record;
        ASSERT_EQ(records->Next(record), kOk);
        EXPECT_EQ(records->Next(record), kFalse);
        std::shared_ptr<IEwclidStream> stream;
        ASSERT_EQ(record->GetStream(stream), kOk);
        std::uint64_t size = 0;
        stream->GetSize(size);
        EXPECT_EQ(size, c.size);
        std::string got(16, '\0');
        std::size_t read = 0;
        const auto r = stream->Read(reinterpret_cast<std::byte*>(got.data()), got.size(), read);
        EXPECT_EQ(r, c.last);
        EXPECT_EQ(got.substr(0, read), c.bytes);
    }
    // 201 to 299 falls between the first two records. Finding none is no error: the call gives kOk
    // and an enumeration that is empty from the start.
    std::shared_ptr<RecordEnum> none;
    ASSERT_EQ(view->EnumRecords(201, 299, none), kOk);
    std::shared_ptr<IEwclidArchiveRecord> record;
    EXPECT_EQ(none->Next(record), kFalse);
}

}  // namespace
