/*
 * Simulates a video server in memory, behind the same interfaces a client of the real one would
 * call. The router factory makes a FakeRouter, which lists sources and opens them by path; an
 * opened source hands out one facet per interface, and a facet's methods look the source up again
 * by path. The test's FakeEwclidServer and the objects made for the client share one FakeState,
 * which holds the sources, the injected failures and the log of calls. Its single mutex is not
 * recursive, so sinks are told, and objects whose destructors lock are replaced, only after it is
 * released.
 */
#include "support/ewclid/fake_ewclid_server.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace test::ewclid {

struct FakeServerEntry {
    std::string name;
    // AddSource returns a reference to an element, and a list keeps that reference valid while
    // other sources are added or removed.
    std::list<FakeSource> sources;  // stable addresses
    std::vector<FakeHardware> hardware;
};

// The state shared by the fake's objects. Its methods do not lock: the caller must hold the mutex,
// and go on holding it while using a pointer that Server or Source returned.
struct FakeState {
    mutable std::mutex mutex;
    std::list<FakeServerEntry> servers;
    // Keyed by the call name without arguments, such as "Property.GetValue"; an entry stays in
    // force until Heal removes it.
    std::map<std::string, HResult> failures;
    std::set<std::string> throwing;
    std::set<InterfaceId> withheld;
    bool routerMissing = false;
    // Used by one CreateDataSource and then cleared; while empty, a path is generated.
    std::string nextCreatedPath;
    std::vector<std::string> calls;
    // Sinks by source path, then by cookie. They are kept apart from the sources, so deleting a
    // source does not drop its sinks.
    std::map<std::string, std::map<std::uint32_t, std::shared_ptr<IEVideoArchiveNotifySink>>> sinks;
    // Cookies are counted across all sources, so one source's first cookie may well be 5.
    std::uint32_t nextCookie = 1;
    // Overlay objects alive now: CreateOverlay raises it and the overlay's destructor lowers it.
    int overlays = 0;
    ScreenRect overlayRect;

    // Records the call (lock held) and answers the injected result, kOk by default, or throws.
    HResult Enter(const std::string& call, const std::string& arguments = {}) {
        // Logged before any injected outcome, so a call that fails or throws is in the log too.
        // Arguments "2,50,1" to "Control.SetValue" are logged as "Control.SetValue(2,50,1)", and a
        // call without arguments keeps its empty brackets.
        calls.push_back(call + "(" + arguments + ")");
        // Throwing wins over an injected result when both are set for the same call. The caller's
        // lock is released as the exception unwinds.
        if (throwing.contains(call)) throw std::runtime_error(call + " threw");
        const auto f = failures.find(call);
        return f == failures.end() ? kOk : f->second;
    }

    FakeServerEntry* Server(const std::string& name) {
        for (auto& s : servers)
            if (s.name == name) return &s;
        return nullptr;
    }

    // Searches the sources of all servers and returns the first exact match, or null. Callers look
    // up afresh on each call because the source may have been deleted in between.
    FakeSource* Source(const std::string& path) {
        for (auto& server : servers)
            for (auto& s : server.sources)
                if (s.path == path) return &s;
        return nullptr;
    }

    // The sinks of a source, to be called once the lock is given up.
    std::vector<std::shared_ptr<IEVideoArchiveNotifySink>> SinksOf(const std::string& path) {
        // Copying the pointers keeps a sink alive even if it is unadvised between the release of
        // the lock and the notification. Such a sink can still be told once after its Unadvise.
        std::vector<std::shared_ptr<IEVideoArchiveNotifySink>> out;
        if (const auto it = sinks.find(path); it != sinks.end())
            for (const auto& [cookie, sink] : it->second) out.push_back(sink);
        return out;
    }
};

namespace {

using Lock = std::lock_guard<std::mutex>;

// Joins values with commas for the call log: Args(3, 40, 0) gives "3,40,0". The separator is empty
// for the first value only. Values are formatted by the stream, so a double appears with up to six
// significant digits.
template <class... T>
std::string Args(const T&... values) {
    std::ostringstream out;
    const char* separator = "";
    ((out << separator << values, separator = ","), ...);
    return out.str();
}

// Call this without the lock: a sink may call back into the fake, which would then wait for a
// mutex its own thread holds.
void Tell(const std::vector<std::shared_ptr<IEVideoArchiveNotifySink>>& sinks, bool recording) {
    for (const auto& sink : sinks) sink->OnRecordStateChange(recording);
}

// Answers itself for any interface it implements, unless the interface is withheld.
class FakeObject : public virtual IEwclidUnknown, public std::enable_shared_from_this<FakeObject> {
  public:
    explicit FakeObject(std::shared_ptr<FakeState> state) : state_(std::move(state)) {}

    // The id matters only for the withheld check; what comes back is this same object.
    // shared_from_this needs a shared_ptr owner, so these objects must be created with
    // make_shared. Queries are not logged.
    std::shared_ptr<IEwclidUnknown> QueryInterface(InterfaceId id) override {
        {
            Lock lock(state_->mutex);
            if (state_->withheld.contains(id)) return nullptr;
        }
        return shared_from_this();
    }

  protected:
    std::shared_ptr<FakeState> state_;
};

// Walks a list fixed at creation: sources or records added later do not appear in an enumerator
// already handed out.
template <class Item>
class FakeEnum : public IEwclidEnum<Item> {
  public:
    FakeEnum(std::shared_ptr<FakeState> state, std::string call, std::vector<Item> items)
        : state_(std::move(state)), call_(std::move(call)), items_(std::move(items)) {}

    HResult Next(Item& item) override {
        Lock lock(state_->mutex);
        // An injected result other than kOk is passed on as it is, so injecting kFalse ends the
        // enumeration early. The position does not move, so after Heal the next call gives the
        // item that was held back.
        if (const auto r = state_->Enter(call_); r != kOk) return r;
        // At the end item is left untouched, and further calls give kFalse again.
        if (next_ >= items_.size()) return kFalse;
        item = items_[next_++];
        return kOk;
    }

  private:
    std::shared_ptr<FakeState> state_;
    std::string call_;
    std::vector<Item> items_;
    std::size_t next_ = 0;
};

// One facet of a data source: the object a data-source interface is taken as.
class FakeFacet : public FakeObject {
  public:
    // Keeps the path and not a pointer to the source, so a facet may outlive its source: once that
    // is deleted, calls made through With return kFail.
    FakeFacet(std::shared_ptr<FakeState> state, std::string path)
        : FakeObject(std::move(state)), path_(std::move(path)) {}

  protected:
    // Runs change on the source under the lock after the call was entered.
    template <class F>
    HResult With(const std::string& call, const std::string& arguments, F&& change) {
        Lock lock(state_->mutex);
        // Entered before the lookup, so a call on a deleted source is still logged and an injected
        // failure takes precedence over kFail. An injected result that counts as success does not
        // stop the change, and the caller then gets kOk.
        if (const auto r = state_->Enter(call, arguments); !Succeeded(r)) return r;
        auto* s = state_->Source(path_);
        if (!s) return kFail;
        // Runs under the lock, so change may only touch the source and the caller's variables;
        // taking the lock again or telling a sink here would deadlock.
        change(*s);
        return kOk;
    }

    std::string path_;
};

// One entry of a source enumeration. It answers for the source's name and path and also takes the
// subscriptions to its recording state, so a client can listen without opening the source.
class FakeDataSourceItem : public FakeFacet,
                           public IEwclidDataSourceItem,
                           public IEVideoArchiveNotify {
  public:
    using FakeFacet::FakeFacet;

    HResult GetName(std::string& name) override {
        return With("SourceItem.GetName", {}, [&](FakeSource& s) { name = s.name; });
    }
    HResult GetPath(std::string& path) override {
        return With("SourceItem.GetPath", {}, [&](FakeSource& s) { path = s.path; });
    }
    HResult Advise(const std::shared_ptr<IEVideoArchiveNotifySink>& sink,
                   std::uint32_t& cookie) override {
        Lock lock(state_->mutex);
        if (const auto r = state_->Enter("ArchiveNotify.Advise", path_); !Succeeded(r)) return r;
        // Each call gets a new cookie, so a sink advised twice is told twice and needs two
        // Unadvise calls. The path serves only as a key here: the source itself is not looked up.
        cookie = state_->nextCookie++;
        state_->sinks[path_][cookie] = sink;
        return kOk;
    }
    HResult Unadvise(std::uint32_t cookie) override {
        Lock lock(state_->mutex);
        const auto r = state_->Enter("ArchiveNotify.Unadvise", Args(path_, cookie));
        if (!Succeeded(r)) return r;
        // Fails for a cookie that was already removed or that belongs to another source, since
        // only this path's sinks are searched.
        return state_->sinks[path_].erase(cookie) ? kOk : kFail;
    }
};

// Stands for a created video window by its lifetime alone: the source's liveWindows goes up when
// CreateVideoWindow succeeds and down when the last reference to this object goes.
class FakeVideoWindowObject : public FakeObject {
  public:
    FakeVideoWindowObject(std::shared_ptr<FakeState> state, std::string path)
        : FakeObject(std::move(state)), path_(std::move(path)) {}
    // Takes the lock, so the last reference must not be dropped by a thread that holds it.
    ~FakeVideoWindowObject() override {
        Lock lock(state_->mutex);
        // Written straight to the log and not through Enter, because an injected exception leaving
        // a destructor would end the program. The same holds for the other Release entries.
        state_->calls.push_back("VideoWindow.Release(" + path_ + ")");
        // The source may have been deleted while the window was open; then there is no count left
        // to lower.
        if (auto* s = state_->Source(path_)) --s->liveWindows;
    }

  private:
    std::string path_;
};

// Keeps a recording going for as long as it is held: there is no stop call, and releasing the
// handle ends the recording.
class FakeRecordHandle : public FakeObject, public IEVideoRecordHandle {
  public:
    FakeRecordHandle(std::shared_ptr<FakeState> state, std::string path)
        : FakeObject(std::move(state)), path_(std::move(path)) {}
    ~FakeRecordHandle() override {
        std::vector<std::shared_ptr<IEVideoArchiveNotifySink>> sinks;
        {
            Lock lock(state_->mutex);
            state_->calls.push_back("RecordHandle.Release(" + path_ + ")");
            if (auto* s = state_->Source(path_)) s->recording = false;
            // Collected under the lock but told after it. The sinks hear of the stop even when the
            // source has been deleted meanwhile, since they are stored by path.
            sinks = state_->SinksOf(path_);
        }
        Tell(sinks, false);
    }
    HResult GetStartTime(FileTime& time) override {
        Lock lock(state_->mutex);
        if (const auto r = state_->Enter("RecordHandle.GetStartTime"); !Succeeded(r)) return r;
        const auto* s = state_->Source(path_);
        if (!s) return kFail;
        // This is the recordStart set on the source by the test; StartRecord does not stamp it.
        time = s->recordStart;
        return kOk;
    }

  private:
    std::string path_;
};

class FakeProperty : public FakeFacet, public IEwclidDataSourceProperty {
  public:
    using FakeFacet::FakeFacet;
    HResult GetValue(VideoParam param, std::int32_t& value, std::int32_t& flags) override {
        return With("Property.GetValue", Args(static_cast<int>(param)), [&](FakeSource& s) {
            value = s.params[param].value;
            flags = s.params[param].flags;
        });
    }
    HResult GetRange(VideoParam param, VideoParamRange& range) override {
        return With("Property.GetRange", Args(static_cast<int>(param)),
                    [&](FakeSource& s) { range = s.params[param].range; });
    }
};

// Writes the same parameters that FakeProperty reads, so a value set here is what GetValue returns
// next. The range is not consulted: a value outside it is stored as given.
class FakeControl : public FakeFacet, public IEwclidDataSourceControl {
  public:
    using FakeFacet::FakeFacet;
    HResult SetValue(VideoParam param, std::int32_t value, std::int32_t flags) override {
        return With("Control.SetValue", Args(static_cast<int>(param), value, flags),
                    [&](FakeSource& s) {
                        s.params[param].value = value;
                        s.params[param].flags = flags;
                    });
    }
};

class FakeVideoWindowCtrl : public FakeFacet, public IEVideoWindow {
  public:
    using FakeFacet::FakeFacet;
    HResult CreateVideoWindow(std::shared_ptr<IEwclidUnknown>& window) override {
        const auto r =
            With("VideoWindow.CreateVideoWindow", path_, [&](FakeSource& s) { ++s.liveWindows; });
        // Created after With has released the lock. If window already held a window object,
        // assigning over it may run that object's destructor, which locks. On failure window is
        // left as it was.
        if (r == kOk) window = std::make_shared<FakeVideoWindowObject>(state_, path_);
        return r;
    }
    HResult SetPosition(std::int32_t left, std::int32_t top) override {
        // Position and size belong to the source and not to a window object, so a test can read
        // them from Source even after the window is gone.
        return With("VideoWindow.SetPosition", Args(left, top), [&](FakeSource& s) {
            s.windowLeft = left;
            s.windowTop = top;
        });
    }
    HResult SetSize(std::int32_t width, std::int32_t height) override {
        return With("VideoWindow.SetSize", Args(width, height), [&](FakeSource& s) {
            s.windowWidth = width;
            s.windowHeight = height;
        });
    }
};

class FakeArchiveCtrl : public FakeFacet, public IEVideoArchiveCtrl {
  public:
    using FakeFacet::FakeFacet;
    HResult StartRecord(std::shared_ptr<IEwclidUnknown>& record) override {
        std::vector<std::shared_ptr<IEVideoArchiveNotifySink>> sinks;
        {
            Lock lock(state_->mutex);
            // A failed start leaves the recording flag alone, makes no handle and tells no sink.
            if (const auto r = state_->Enter("ArchiveCtrl.StartRecord", path_); !Succeeded(r))
                return r;
            auto* s = state_->Source(path_);
            if (!s) return kFail;
            s->recording = true;
            sinks = state_->SinksOf(path_);
        }
        // Stored with the lock released, because replacing an earlier handle in record may run its
        // destructor, which takes the same lock.
        record = std::make_shared<FakeRecordHandle>(state_, path_);
        // The sinks are told last, when the state already says recording and the caller's handle
        // is set.
        Tell(sinks, true);
        return kOk;
    }
};

// The archive settings of a source as plain storage: each getter returns what the matching setter,
// or the test, last stored. Nothing is validated, so a client's own checks are what a test sees at
// work.
class FakeArchiveCtrlEx : public FakeFacet, public IEVideoArchiveCtrlEx {
  public:
    using FakeFacet::FakeFacet;
    HResult SetQuality(double v) override {
        return With("ArchiveCtrlEx.SetQuality", Args(v),
                    [&](FakeSource& s) { s.archiveQuality = v; });
    }
    HResult GetQuality(double& v) override {
        return With("ArchiveCtrlEx.GetQuality", {}, [&](FakeSource& s) { v = s.archiveQuality; });
    }
    HResult SetFileCutBoundary(std::int32_t size, std::uint8_t unit) override {
        // The unit is a std::uint8_t, which a stream would print as a character; the conversion to
        // int logs a size of 10 and unit 2 as "10,2".
        return With("ArchiveCtrlEx.SetFileCutBoundary", Args(size, int{unit}), [&](FakeSource& s) {
            s.fragmentSize = size;
            s.fragmentUnit = unit;
        });
    }
    HResult GetFileCutBoundary(std::int32_t& size, std::uint8_t& unit) override {
        return With("ArchiveCtrlEx.GetFileCutBoundary", {}, [&](FakeSource& s) {
            size = s.fragmentSize;
            unit = s.fragmentUnit;
        });
    }
    HResult SetEncoder(const std::string& v) override {
        // Any name is stored, whether or not archiveEncoders lists it.
        return With("ArchiveCtrlEx.SetEncoder", v, [&](FakeSource& s) { s.archiveEncoder = v; });
    }
    HResult GetEncoder(std::string& v) override {
        return With("ArchiveCtrlEx.GetEncoder", {}, [&](FakeSource& s) { v = s.archiveEncoder; });
    }
    HResult SetFramePeriod(std::int32_t v) override {
        return With("ArchiveCtrlEx.SetFramePeriod", Args(v),
                    [&](FakeSource& s) { s.archiveFramePeriod = v; });
    }
    HResult GetFramePeriod(std::int32_t& v) override {
        return With("ArchiveCtrlEx.GetFramePeriod", {},
                    [&](FakeSource& s) { v = s.archiveFramePeriod; });
    }
    HResult SetArchivePath(const std::string& v) override {
        return With("ArchiveCtrlEx.SetArchivePath", v,
                    [&](FakeSource& s) { s.videoArchivePath = v; });
    }
    HResult GetArchivePath(std::string& v) override {
        return With("ArchiveCtrlEx.GetArchivePath", {},
                    [&](FakeSource& s) { v = s.videoArchivePath; });
    }
    HResult GetEncoders(std::vector<std::string>& v) override {
        return With("ArchiveCtrlEx.GetEncoders", {}, [&](FakeSource& s) { v = s.archiveEncoders; });
    }
    HResult SetDiskQuota(std::int32_t v) override {
        return With("ArchiveCtrlEx.SetDiskQuota", Args(v), [&](FakeSource& s) { s.diskQuota = v; });
    }
    HResult GetDiskQuota(std::int32_t& v) override {
        return With("ArchiveCtrlEx.GetDiskQuota", {}, [&](FakeSource& s) { v = s.diskQuota; });
    }
};

class FakePhotoCtrl2 : public FakeFacet, public IEPhotoArchiveCtrl2 {
  public:
    using FakeFacet::FakeFacet;
    HResult TakePhoto(FileTime& time) override {
        // Gives the photoTime the test prepared and adds nothing to photoRecords, so a photo taken
        // here does not turn up in EnumRecords by itself.
        return With("PhotoCtrl2.TakePhoto", path_, [&](FakeSource& s) { time = s.photoTime; });
    }
};

// Shares its method names with the video archive interface but keeps a path of its own; the
// "PhotoCtrlEx." prefix lets a test fail or find these calls separately.
class FakePhotoCtrlEx : public FakeFacet, public IEPhotoArchiveCtrlEx {
  public:
    using FakeFacet::FakeFacet;
    HResult SetArchivePath(const std::string& v) override {
        return With("PhotoCtrlEx.SetArchivePath", v,
                    [&](FakeSource& s) { s.photoArchivePath = v; });
    }
    HResult GetArchivePath(std::string& v) override {
        return With("PhotoCtrlEx.GetArchivePath", {},
                    [&](FakeSource& s) { v = s.photoArchivePath; });
    }
};

// Transfer settings are separate from the archive ones: a quality set here leaves archiveQuality
// unchanged.
class FakeTransmit : public FakeFacet, public IENetTransmitEx {
  public:
    using FakeFacet::FakeFacet;
    HResult SetQuality(double v) override {
        return With("Transmit.SetQuality", Args(v), [&](FakeSource& s) { s.transferQuality = v; });
    }
    HResult GetQuality(double& v) override {
        return With("Transmit.GetQuality", {}, [&](FakeSource& s) { v = s.transferQuality; });
    }
    HResult GetCodec(std::string& v) override {
        return With("Transmit.GetCodec", {}, [&](FakeSource& s) { v = s.transferCodec; });
    }
    HResult SetCodec(const std::string& v) override {
        return With("Transmit.SetCodec", v, [&](FakeSource& s) { s.transferCodec = v; });
    }
    HResult SetFramePeriod(std::int32_t v) override {
        return With("Transmit.SetFramePeriod", Args(v),
                    [&](FakeSource& s) { s.transferFramePeriod = v; });
    }
    HResult GetFramePeriod(std::int32_t& v) override {
        return With("Transmit.GetFramePeriod", {},
                    [&](FakeSource& s) { v = s.transferFramePeriod; });
    }
    HResult GetCodecs(std::vector<std::string>& v) override {
        return With("Transmit.GetCodecs", {}, [&](FakeSource& s) { v = s.transferCodecs; });
    }
};

// Reads one record's bytes from start to end. It works on its own copy of the record, so editing
// the source does not affect a stream already open.
class FakeStream : public IEwclidStream {
  public:
    FakeStream(std::shared_ptr<FakeState> state, FakeRecord record)
        : state_(std::move(state)), record_(std::move(record)) {}

    HResult GetSize(std::uint64_t& size) override {
        Lock lock(state_->mutex);
        if (const auto r = state_->Enter("Stream.GetSize"); !Succeeded(r)) return r;
        // declaredSize lets the announced size differ from the data: with 4 bytes of data and a
        // declared size of 10 this answers 10, while Read still delivers only 4.
        size = record_.declaredSize.value_or(record_.data.size());
        return kOk;
    }
    HResult Read(std::byte* buffer, std::size_t count, std::size_t& read) override {
        Lock lock(state_->mutex);
        // Cleared before anything can fail, so a failed read reports no bytes.
        read = 0;
        if (const auto r = state_->Enter("Stream.Read", Args(count)); !Succeeded(r)) return r;
        // Fails a request that would reach past the offset, going by the count asked for and not
        // by the bytes left. With failReadAt 100 and reads of 32, those ending at 32, 64 and 96
        // pass; the next would reach 128 and fails, and the position stays at 96.
        if (record_.failReadAt && position_ + count > *record_.failReadAt) return kFail;
        // Ten bytes read four at a time give 4, 4, 2 and then 0, all with kOk, so a reader must
        // take a count of zero as the end. The position never passes the data's size, so the
        // subtraction cannot wrap.
        read = std::min(count, record_.data.size() - position_);
        std::memcpy(buffer, record_.data.data() + position_, read);
        position_ += read;
        return kOk;
    }

  private:
    std::shared_ptr<FakeState> state_;
    FakeRecord record_;
    std::size_t position_ = 0;
};

class FakeArchiveRecord : public FakeObject, public IEwclidArchiveRecord {
  public:
    FakeArchiveRecord(std::shared_ptr<FakeState> state, FakeRecord record)
        : FakeObject(std::move(state)), record_(std::move(record)) {}
    HResult GetStream(std::shared_ptr<IEwclidStream>& stream) override {
        {
            Lock lock(state_->mutex);
            if (const auto r = state_->Enter("Record.GetStream"); !Succeeded(r)) return r;
        }
        // Each call makes a new stream that starts at the first byte, independent of earlier ones.
        stream = std::make_shared<FakeStream>(state_, record_);
        return kOk;
    }

  private:
    FakeRecord record_;
};

// The records of one kind that overlap [from, to].
HResult EnumArchive(const std::shared_ptr<FakeState>& state, const std::string& path,
                    const char* call, bool photos, FileTime from, FileTime to,
                    std::shared_ptr<RecordEnum>& records) {
    std::vector<std::shared_ptr<IEwclidArchiveRecord>> found;
    {
        Lock lock(state->mutex);
        if (const auto r = state->Enter(call, Args(path, from, to)); !Succeeded(r)) return r;
        const auto* s = state->Source(path);
        if (!s) return kFail;
        // Both ends are inclusive: a record from 10 to 20 matches a query from 20 to 30, but not
        // one from 21 to 30.
        for (const auto& record : photos ? s->photoRecords : s->videoRecords)
            if (record.from <= to && record.to >= from)
                found.push_back(std::make_shared<FakeArchiveRecord>(state, record));
    }
    // Made even when nothing was found: an empty period is a success whose first Next gives
    // kFalse.
    records = std::make_shared<FakeEnum<std::shared_ptr<IEwclidArchiveRecord>>>(
        state, "RecordEnum.Next", std::move(found));
    return kOk;
}

class FakeVideoArchiveView : public FakeFacet, public IEVideoArchiveView {
  public:
    using FakeFacet::FakeFacet;
    HResult EnumRecords(FileTime from, FileTime to, std::shared_ptr<RecordEnum>& records) override {
        return EnumArchive(state_, path_, "VideoArchiveView.EnumRecords", false, from, to, records);
    }
};

// Differs from the video view only in the list it reads and in its call name, so a test can make
// one kind fail without the other. Both kinds share "RecordEnum.Next" for the steps that follow.
class FakePhotoArchiveView : public FakeFacet, public IEPhotoArchiveView {
  public:
    using FakeFacet::FakeFacet;
    HResult EnumRecords(FileTime from, FileTime to, std::shared_ptr<RecordEnum>& records) override {
        return EnumArchive(state_, path_, "PhotoArchiveView.EnumRecords", true, from, to, records);
    }
};

// An opened data source: each interface is a facet of its own, since several interfaces share
// method names.
class FakeDataSource : public FakeObject {
  public:
    FakeDataSource(std::shared_ptr<FakeState> state, std::string path)
        : FakeObject(std::move(state)), path_(std::move(path)) {}

    // Unlike FakeObject, this makes a new facet on each request, so asking twice for one interface
    // gives two objects. They still agree, because the settings live in the shared source.
    std::shared_ptr<IEwclidUnknown> QueryInterface(InterfaceId id) override {
        {
            Lock lock(state_->mutex);
            if (state_->withheld.contains(id)) return nullptr;
        }
        switch (id) {
            case InterfaceId::DataSourceProperty:
                return Facet<FakeProperty>();
            case InterfaceId::DataSourceControl:
                return Facet<FakeControl>();
            case InterfaceId::VideoWindow:
                return Facet<FakeVideoWindowCtrl>();
            case InterfaceId::VideoArchiveCtrl:
                return Facet<FakeArchiveCtrl>();
            case InterfaceId::VideoArchiveCtrlEx:
                return Facet<FakeArchiveCtrlEx>();
            case InterfaceId::PhotoArchiveCtrl2:
                return Facet<FakePhotoCtrl2>();
            case InterfaceId::PhotoArchiveCtrlEx:
                return Facet<FakePhotoCtrlEx>();
            case InterfaceId::NetTransmitEx:
                return Facet<FakeTransmit>();
            case InterfaceId::VideoArchiveView:
                return Facet<FakeVideoArchiveView>();
            case InterfaceId::PhotoArchiveView:
                return Facet<FakePhotoArchiveView>();
            // An interface without a facet gets the same null as a withheld one.
            default:
                return nullptr;
        }
    }

  private:
    // Each facet type takes the state and the path in its constructor. The source is not looked up
    // here, so a facet can be had even after the source was deleted; its methods then report that.
    template <class F>
    std::shared_ptr<IEwclidUnknown> Facet() {
        return std::make_shared<F>(state_, path_);
    }

    std::string path_;
};

// Describes one device from a copy made when the hardware was enumerated.
class FakeHardwareItem : public FakeObject, public IEwclidHardwareItem {
  public:
    FakeHardwareItem(std::shared_ptr<FakeState> state, FakeHardware hardware)
        : FakeObject(std::move(state)), hw_(std::move(hardware)) {}

    HResult GetName(std::string& t) override { return Give("Hardware.GetName", t, hw_.name); }
    HResult GetDescription(std::string& t) override {
        return Give("Hardware.GetDescription", t, hw_.description);
    }
    HResult GetId(HardwareId& id) override { return Give("Hardware.GetId", id, hw_.id); }
    HResult GetDriver(std::string& t) override { return Give("Hardware.GetDriver", t, hw_.driver); }
    HResult GetLocation(std::string& t) override {
        return Give("Hardware.GetLocation", t, hw_.location);
    }
    HResult GetChannelCount(std::int32_t& n) override {
        return Give("Hardware.GetChannelCount", n, hw_.channels);
    }
    HResult GetInputCount(std::int32_t& n) override {
        return Give("Hardware.GetInputCount", n, hw_.inputs);
    }
    HResult IsChannelBusy(std::int32_t channel) override {
        Lock lock(state_->mutex);
        // Compared with kOk and not tested with Succeeded, because kFalse is itself an answer
        // here: injecting it reports the channel as free, whatever busyChannels says.
        if (const auto r = state_->Enter("Hardware.IsChannelBusy", Args(channel)); r != kOk)
            return r;
        // kOk means busy and kFalse means free. With busyChannels holding 2, channel 2 gives kOk
        // and channel 3 gives kFalse; the number is not checked against the channel count.
        return hw_.busyChannels.contains(channel) ? kOk : kFalse;
    }

  private:
    // Answers one getter: logs it, then copies the value out. On a failure out keeps its former
    // content.
    template <class T>
    HResult Give(const char* call, T& out, const T& value) {
        Lock lock(state_->mutex);
        if (const auto r = state_->Enter(call); !Succeeded(r)) return r;
        out = value;
        return kOk;
    }

    FakeHardware hw_;
};

class FakeOverlayObject : public FakeObject {
  public:
    using FakeObject::FakeObject;
    // Locks, and so must not run while the same thread holds the mutex; CreateOverlay arranges its
    // steps for that.
    ~FakeOverlayObject() override {
        Lock lock(state_->mutex);
        state_->calls.push_back("Overlay.Release()");
        --state_->overlays;
    }
};

// The mask that selects a server's sources: for a server named A it is \\A\Video\*. It is compared
// as a whole string, so the star is not a wildcard and a narrower mask matches nothing.
std::string MaskOf(const std::string& server) { return "\\\\" + server + "\\Video\\*"; }

// One object implements all four router interfaces, so the inherited QueryInterface can return the
// router itself. It has no data beyond the shared state, so several routers from one factory see
// the same servers and sources.
class FakeRouter : public FakeObject,
                   public IEwclidServerBrowser,
                   public IEwclidDataSourceManager,
                   public IEwclidDataSourceConfig,
                   public IEwclidVideoOverlay {
  public:
    using FakeObject::FakeObject;

    HResult EnumServers(std::shared_ptr<ServerNameEnum>& servers) override {
        Lock lock(state_->mutex);
        if (const auto r = state_->Enter("Browser.EnumServers"); !Succeeded(r)) return r;
        std::vector<std::string> names;
        for (const auto& s : state_->servers) names.push_back(s.name);
        servers = std::make_shared<FakeEnum<std::string>>(state_, "ServerEnum.Next", names);
        return kOk;
    }

    HResult EnumDataSources(const std::string& mask,
                            std::shared_ptr<DataSourceEnum>& sources) override {
        Lock lock(state_->mutex);
        if (const auto r = state_->Enter("Manager.EnumDataSources", mask); !Succeeded(r)) return r;
        // A mask that fits no server leaves this empty, and the caller gets kOk with an enumerator
        // that has nothing to give.
        std::vector<std::shared_ptr<IEwclidDataSourceItem>> items;
        for (const auto& server : state_->servers)
            if (MaskOf(server.name) == mask)
                for (const auto& s : server.sources)
                    items.push_back(std::make_shared<FakeDataSourceItem>(state_, s.path));
        sources = std::make_shared<FakeEnum<std::shared_ptr<IEwclidDataSourceItem>>>(
            state_, "SourceEnum.Next", std::move(items));
        return kOk;
    }

    HResult OpenDataSource(const std::string& path,
                           std::shared_ptr<IEwclidUnknown>& source) override {
        Lock lock(state_->mutex);
        if (const auto r = state_->Enter("Manager.OpenDataSource", path); !Succeeded(r)) return r;
        // The only check that the path exists on opening; a source deleted later makes the facets'
        // own calls fail.
        if (!state_->Source(path)) return kFail;
        source = std::make_shared<FakeDataSource>(state_, path);
        return kOk;
    }

    HResult EnumHardware(std::shared_ptr<HardwareEnum>& hardware) override {
        Lock lock(state_->mutex);
        if (const auto r = state_->Enter("Config.EnumHardware"); !Succeeded(r)) return r;
        // The local server's devices: the router runs on this computer.
        std::vector<std::shared_ptr<IEwclidHardwareItem>> items;
        for (const auto& server : state_->servers)
            for (const auto& h : server.hardware)
                items.push_back(std::make_shared<FakeHardwareItem>(state_, h));
        hardware = std::make_shared<FakeEnum<std::shared_ptr<IEwclidHardwareItem>>>(
            state_, "HardwareEnum.Next", std::move(items));
        return kOk;
    }

    HResult CreateDataSource(const std::string& mask, std::string& path) override {
        Lock lock(state_->mutex);
        if (const auto r = state_->Enter("Config.CreateDataSource", mask); !Succeeded(r)) return r;
        for (auto& server : state_->servers) {
            if (MaskOf(server.name) != mask) continue;
            FakeSource s;
            // A path prepared by SetNextCreatedPath comes first. Otherwise the number is the count
            // of sources already there: on a server A with two of them the new path is
            // \\A\Video\new2.
            s.path = state_->nextCreatedPath.empty() ? "\\\\" + server.name + "\\Video\\new" +
                                                           std::to_string(server.sources.size())
                                                     : state_->nextCreatedPath;
            state_->nextCreatedPath.clear();
            // Only the path is filled in here; name and device are set by the separate calls
            // below.
            server.sources.push_back(s);
            path = s.path;
            return kOk;
        }
        // No server fits the mask. A prepared path was not used up and waits for the next
        // successful call.
        return kFail;
    }

    HResult DeleteDataSource(const std::string& path) override {
        Lock lock(state_->mutex);
        if (const auto r = state_->Enter("Config.DeleteDataSource", path); !Succeeded(r)) return r;
        // Stops at the first server from which something was erased. Facets, windows and record
        // handles of the source may live on, which is why they look it up by path and accept that
        // it is gone.
        for (auto& server : state_->servers)
            if (std::erase_if(server.sources, [&](const FakeSource& s) { return s.path == path; }))
                return kOk;
        return kFail;
    }

    HResult SetDataSourceName(const std::string& path, const std::string& name) override {
        // Changes the display name only; the path, by which the source is found, stays the same.
        return Change("Config.SetDataSourceName", path, name,
                      [&](FakeSource& s) { s.name = name; });
    }
    HResult SetDataSourceDevice(const std::string& path, const std::string& device) override {
        return Change("Config.SetDataSourceDevice", path, device,
                      [&](FakeSource& s) { s.device = device; });
    }

    HResult CreateOverlay(std::int32_t width, std::int32_t height, std::uint32_t fourcc,
                          std::shared_ptr<IEwclidUnknown>& overlay) override {
        {
            Lock lock(state_->mutex);
            const auto r = state_->Enter("Overlay.CreateOverlay", Args(width, height, fourcc));
            if (!Succeeded(r)) return r;
            ++state_->overlays;
        }
        // Assigned after the locked block because overlay may hold the last reference to an
        // earlier overlay, whose destructor locks. The count was already raised inside the block,
        // so the new object's destructor has its match.
        overlay = std::make_shared<FakeOverlayObject>(state_);
        return kOk;
    }

    HResult SetOverlayRect(const std::shared_ptr<IEwclidUnknown>& overlay, const ScreenRect& rect,
                           std::uint32_t flags) override {
        Lock lock(state_->mutex);
        const auto r = state_->Enter("Overlay.SetOverlayRect",
                                     Args(rect.left, rect.top, rect.right, rect.bottom, flags));
        if (!Succeeded(r)) return r;
        // Checked after the call was logged. Beyond being non-null the overlay is not examined:
        // one rectangle is kept for the whole fake.
        if (!overlay) return kFail;
        state_->overlayRect = rect;
        return kOk;
    }

  private:
    // The counterpart of FakeFacet::With for calls that name the source by an argument: logs path
    // and value, then runs change under the lock, or returns kFail for an unknown path.
    template <class F>
    HResult Change(const char* call, const std::string& path, const std::string& value,
                   F&& change) {
        Lock lock(state_->mutex);
        if (const auto r = state_->Enter(call, Args(path, value)); !Succeeded(r)) return r;
        auto* s = state_->Source(path);
        if (!s) return kFail;
        change(*s);
        return kOk;
    }
};

}  // namespace

FakeEwclidServer::FakeEwclidServer() : state_(std::make_shared<FakeState>()) {}
FakeEwclidServer::~FakeEwclidServer() = default;

void FakeEwclidServer::AddServer(const std::string& name) {
    Lock lock(state_->mutex);
    // Adding a known name again does nothing, so AddSource and AddHardware can call this every
    // time.
    if (!state_->Server(name)) state_->servers.push_back(FakeServerEntry{name, {}, {}});
}

FakeSource& FakeEwclidServer::AddSource(const std::string& server, const std::string& name,
                                        const std::string& path) {
    // Done before locking, since AddServer takes the mutex itself. Servers are not removed, so the
    // lookup below finds the entry.
    AddServer(server);
    Lock lock(state_->mutex);
    auto& s = state_->Server(server)->sources.emplace_back();
    s.name = name;
    // Without a path, name "Gate" on server A gives \\A\Video\Gate.
    s.path = path.empty() ? "\\\\" + server + "\\Video\\" + name : path;
    // The caller uses this reference without the lock, so fill the source in before other threads
    // use the fake; Edit makes later changes under the lock.
    return s;
}

void FakeEwclidServer::AddHardware(const std::string& server, FakeHardware hardware) {
    AddServer(server);
    Lock lock(state_->mutex);
    state_->Server(server)->hardware.push_back(std::move(hardware));
}

void FakeEwclidServer::Fail(const std::string& call, HResult result) {
    Lock lock(state_->mutex);
    // The name must be exactly the one passed to Enter. Releases and "Router.Create" are logged
    // without it, so results set for them have no effect.
    state_->failures[call] = result;
}

void FakeEwclidServer::Heal(const std::string& call) {
    Lock lock(state_->mutex);
    // Lifts both an injected result and an injected exception for the call; withheld interfaces
    // are not affected.
    state_->failures.erase(call);
    state_->throwing.erase(call);
}

void FakeEwclidServer::Throw(const std::string& call) {
    Lock lock(state_->mutex);
    state_->throwing.insert(call);
}

void FakeEwclidServer::Withhold(InterfaceId id) {
    Lock lock(state_->mutex);
    // Takes effect at the next query; interfaces already handed out go on working.
    state_->withheld.insert(id);
}

void FakeEwclidServer::SetRouterMissing(bool missing) {
    Lock lock(state_->mutex);
    state_->routerMissing = missing;
}

void FakeEwclidServer::SetNextCreatedPath(const std::string& path) {
    Lock lock(state_->mutex);
    state_->nextCreatedPath = path;
}

EwclidRouterFactory FakeEwclidServer::RouterFactory() {
    // The factory captures the state and not this object, so it and its routers may be used after
    // the FakeEwclidServer is gone.
    return [state = state_]() -> std::shared_ptr<IEwclidUnknown> {
        {
            Lock lock(state->mutex);
            // Logged before the check, so a refused creation can be counted as well.
            state->calls.push_back("Router.Create()");
            if (state->routerMissing) throw std::runtime_error("Class not registered");
        }
        return std::make_shared<FakeRouter>(state);
    };
}

void FakeEwclidServer::NotifyRecordState(const std::string& path, bool recording) {
    std::vector<std::shared_ptr<IEVideoArchiveNotifySink>> sinks;
    {
        Lock lock(state_->mutex);
        // Plays a recording change that no handle of the client caused. For an unknown path no
        // flag is set, but sinks advised on it are still told.
        if (auto* s = state_->Source(path)) s->recording = recording;
        sinks = state_->SinksOf(path);
    }
    Tell(sinks, recording);
}

std::vector<std::string> FakeEwclidServer::Calls() const {
    Lock lock(state_->mutex);
    return state_->calls;
}

void FakeEwclidServer::ClearCalls() {
    Lock lock(state_->mutex);
    state_->calls.clear();
}

std::optional<FakeSource> FakeEwclidServer::Source(const std::string& path) const {
    Lock lock(state_->mutex);
    // Returns a copy taken at this moment, so a test must ask again to see later changes.
    if (const auto* s = state_->Source(path)) return *s;
    return std::nullopt;
}

std::vector<std::string> FakeEwclidServer::SourcePaths(const std::string& server) const {
    Lock lock(state_->mutex);
    std::vector<std::string> out;
    // An unknown server and one without sources both give an empty list.
    if (const auto* entry = state_->Server(server))
        for (const auto& s : entry->sources) out.push_back(s.path);
    return out;
}

int FakeEwclidServer::AdvisedSinks(const std::string& path) const {
    Lock lock(state_->mutex);
    // Uses find so that asking about a path does not create an entry for it.
    const auto it = state_->sinks.find(path);
    return it == state_->sinks.end() ? 0 : static_cast<int>(it->second.size());
}

bool FakeEwclidServer::OverlayExists() const {
    Lock lock(state_->mutex);
    // Stays true until the last reference to each overlay has been dropped.
    return state_->overlays > 0;
}

ScreenRect FakeEwclidServer::OverlayRect() const {
    Lock lock(state_->mutex);
    // The last rectangle set; it is not reset when the overlay is released.
    return state_->overlayRect;
}

void FakeEwclidServer::Edit(const std::string& path,
                            const std::function<void(FakeSource&)>& change) {
    Lock lock(state_->mutex);
    // change runs under the lock, so it must not call back into this object. An unknown path is
    // passed over silently, and edits do not appear in the call log.
    if (auto* s = state_->Source(path)) change(*s);
}

}  // namespace test::ewclid
