/*
 * Loads controller configurations from datasets into a ring of list buffers and publishes each
 * finished list to readers. LoadControllers fills the buffer at next_, LoadAPBAreas adds the area
 * groups to it, and setControllersRO makes it the published one and moves next_ on. Adding or
 * deleting a controller swaps in a changed copy of the published list, so a list already handed
 * out keeps its members. lock_ guards the buffers and both indexes and is not held while datasets
 * are read. Loads must not overlap, because two would pick the same buffer.
 */
#include "korvan/model/controller_lists.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <unordered_map>
#include <utility>

#include "korvan/log/package_log.h"

namespace korvan {
namespace {

using datagate::TDataSet;
using datagate::TField;

// The columns of a dataset, found when its first row is read and kept for the rest.
template <class Columns>
class ColumnsOf {
  public:
    explicit ColumnsOf(TDataSet& rows) : rows_(rows) {}
    // Because the look-up waits for a row, a missing column raises inside the caller's row
    // handling and becomes an EControllerLoadError there; a dataset without usable rows does not
    // have these columns checked.
    const Columns& operator*() {
        if (!columns_) columns_.emplace(rows_);
        return *columns_;
    }

  private:
    TDataSet& rows_;
    std::optional<Columns> columns_;
};

// Reads a dataset from its current row to its end. One that is not open yet is opened for it
// and closed after, so that forward queries run one after another, never side by side.
template <class Read>
void ReadInTurn(TDataSet& rows, Read&& read) {
    const bool opened = !rows.Active();
    if (opened) rows.Open();
    // The destructor closes the dataset on an exception too; one that the caller had open before
    // stays open.
    struct CloseOpened {
        TDataSet& rows;
        bool opened;
        ~CloseOpened() {
            if (opened) rows.Close();
        }
    } close{rows, opened};
    read();
}

// Where the element rows of each door go: the position of the door's configuration in the
// list being loaded. The first controller row of a door takes all of the door's rows, also
// when it was dropped; rows of other doors are passed over.
class DoorIndex {
  public:
    static constexpr std::size_t kDropped = static_cast<std::size_t>(-1);

    // try_emplace keeps the first entry: if door 5 was added at position 0, a second row of door 5
    // at position 3 changes nothing.
    void Add(int door, std::size_t position) { positions_.try_emplace(door, position); }
    // The position that takes the door's rows, or kDropped. Rows of one door come together, so
    // the last answer is kept.
    std::size_t Find(int door) {
        // A kept kDropped counts as an answer as well. Add does not reset last_, so the doors have
        // to be added before the first Find, as LoadControllers does.
        if (!last_ || last_->first != door) {
            const auto found = positions_.find(door);
            last_.emplace(door, found == positions_.end() ? kDropped : found->second);
        }
        return last_->second;
    }

  private:
    std::unordered_map<int, std::size_t> positions_;
    std::optional<std::pair<int, std::size_t>> last_;
};

// The element rows of one dataset join the configurations of their doors as they come. A row
// that cannot be read ends the load with the configurations before its own.
template <class Columns, class Add>
void ReadElements(TDataSet& rows, DoorIndex& doors,
                  std::vector<std::shared_ptr<TkorControllerConfig>>& items, Add add) {
    ReadInTurn(rows, [&] {
        // Looked up even when there are no rows, and outside the try below, so a missing DOOR_ID
        // raises the dataset's own error.
        const TField door = rows.FieldByName("DOOR_ID");
        ColumnsOf<Columns> columns(rows);
        for (; !rows.Eof(); rows.Next()) {
            // Reset for each row: if reading the door number itself fails, position is still
            // kDropped and items is not cut.
            auto position = DoorIndex::kDropped;
            try {
                position = doors.Find(door.AsInteger());
                if (position != DoorIndex::kDropped) add(*items[position], *columns);
            } catch (const std::exception& e) {
                // Cuts off the failing door's configuration and those after it: a bad row for
                // position 3 leaves positions 0 to 2, which LoadControllers then keeps in its
                // buffer.
                if (position != DoorIndex::kDropped) items.resize(position);
                throw EControllerLoadError(e.what());
            }
        }
    });
}

// Scans in list order, so the first of several rows for a door wins. The result shares ownership
// and can outlive the list it came from.
template <class List>
std::shared_ptr<TkorControllerConfig> FirstOf(const List& list, int door) {
    for (const auto& c : list)
        if (c->ID_DOOR == door) return c;
    return nullptr;
}

}  // namespace

// --- TAPBAreas ------------------------------------------------------------------------------

TAPBAreas::TAPBAreas(const TAPBAreas& other) {
    // Each area is duplicated, but its Controllers are plain pointers to the same configurations.
    // That lets DeleteControllerBy change the areas of a copied list without touching those a
    // reader holds.
    items_.reserve(other.items_.size());
    for (const auto& a : other.items_) items_.push_back(std::make_unique<TAPBArea>(*a));
}

TAPBAreas& TAPBAreas::operator=(const TAPBAreas& other) {
    // The copy is built first, so a failure while copying leaves this object as it was.
    if (this != &other) *this = TAPBAreas(other);
    return *this;
}

const TAPBArea* TAPBAreas::GetItem(int Index) const {
    if (Index < 0 || Index >= Count()) return nullptr;
    return items_[static_cast<std::size_t>(Index)].get();
}

TAPBArea* TAPBAreas::GetItem(int Index) {
    if (Index < 0 || Index >= Count()) return nullptr;
    return items_[static_cast<std::size_t>(Index)].get();
}

// Replaces the area at an existing position and destroys the old one; it does not extend the list,
// so an Index equal to Count() raises too.
void TAPBAreas::SetItem(int Index, std::unique_ptr<TAPBArea> Area) {
    if (Index < 0 || Index >= Count()) throw std::out_of_range("SetItem: index out of range");
    if (!Area) throw std::invalid_argument("SetItem: null area");
    items_[static_cast<std::size_t>(Index)] = std::move(Area);
}

TAPBArea& TAPBAreas::Add(std::unique_ptr<TAPBArea> Area) {
    if (!Area) throw std::invalid_argument("Add: null area");
    items_.push_back(std::move(Area));
    // Areas are allocated one by one, so this reference stays good when items_ grows; LoadAPBAreas
    // relies on that for its current area.
    return *items_.back();
}

const TAPBArea* TAPBAreas::GetAreaByID(int ID) const {
    for (const auto& a : items_)
        if (a->ID == ID) return a.get();
    return nullptr;
}

// Removes each occurrence, since an area can list a configuration more than once. The pointer is
// compared, not followed.
void TAPBAreas::Forget(const TkorControllerConfig* Config) {
    for (auto& a : items_) std::erase(a->Controllers, Config);
}

// --- TControllerListRO ----------------------------------------------------------------------

const TkorControllerConfig* TControllerListRO::GetItems(int Index) const {
    if (Index < 0 || Index >= getCount()) return nullptr;
    return items_[static_cast<std::size_t>(Index)].get();
}

std::shared_ptr<TkorControllerConfig> TControllerListRO::Item(int Index) const {
    if (Index < 0 || Index >= getCount()) return nullptr;
    // Shares ownership, unlike GetItems, whose plain pointer is good only while something else
    // keeps the configuration alive.
    return items_[static_cast<std::size_t>(Index)];
}

// --- TKorvanControllers ---------------------------------------------------------------------

TKorvanControllers::TKorvanControllers(bool AllowEwclid, bool UseVrx, bool UseEwclid, bool UseGOAL,
                                       datagate::ProviderOptions Options,
                                       TVideoSystemFactory Factory)
    : TKorvanControllers(TVideoSwitches{AllowEwclid, UseVrx, UseEwclid, UseGOAL},
                         std::make_unique<datagate::TDataGateBase>(nullptr, std::move(Options)),
                         std::move(Factory)) {}

TKorvanControllers::TKorvanControllers(const TVideoSwitches& Switches,
                                       std::unique_ptr<datagate::TDataGateBase> Provider,
                                       TVideoSystemFactory Factory)
    : provider_(std::move(Provider)) {
    if (!provider_) throw std::invalid_argument("TKorvanControllers: no provider");
    // Each buffer starts with an empty list, so readers get a list rather than null before the
    // first load.
    for (auto& list : lists_) list = NewList();
    if (!Switches.AnySystem()) return;
    if (!Factory) Factory = DefaultVideoSystemFactory();
    try {
        // A missing factory is turned into an exception so that it takes the same path as a failed
        // creation: logged, not raised, with videoSystem_ left null.
        if (!Factory) throw std::runtime_error("no video system is available");
        videoSystem_ = Factory(Switches, *provider_);
    } catch (...) {
        videoSystem_.reset();
        LogError(kLogVideoSystemCreate, "Error while creating VideoSystem");
    }
}

TKorvanControllers::~TKorvanControllers() {
    {
        std::lock_guard lock(lock_);
        for (auto& list : lists_) list.reset();
    }
    // The factory was given a reference to the provider, so the video system has to go first.
    videoSystem_.reset();
    provider_.reset();
}

std::shared_ptr<TControllerListRO> TKorvanControllers::NewList() {
    return std::shared_ptr<TControllerListRO>(new TControllerListRO());
}

// Copies the pointers to the configurations, not the configurations themselves, while the area
// groups are duplicated by the copy constructor of TAPBAreas.
std::shared_ptr<TControllerListRO> TKorvanControllers::CopyOf(const TControllerListRO& list) {
    return std::shared_ptr<TControllerListRO>(new TControllerListRO(list));
}

void TKorvanControllers::LoadControllers(TDataSet& Controllers, TDataSet& Areas, TDataSet& Zones,
                                         TDataSet& ZoneLinks, TDataSet& Relays,
                                         TDataSet& RelayLinks, TDataSet& APBAreas, int MaxCount) {
    auto list = NewList();
    auto& items = list->items_;
    int target = 0;
    {
        std::lock_guard lock(lock_);
        target = next_;
    }
    // A failed load leaves what it built in its buffer, unpublished; the next load replaces it.
    const auto keep = [&] {
        std::lock_guard lock(lock_);
        lists_[static_cast<std::size_t>(target)] = list;
    };
    DoorIndex doors;
    try {
        ReadInTurn(Controllers, [&] {
            ColumnsOf<TkorControllerConfig::Columns> columns(Controllers);
            int loaded = 0;
            for (; !Controllers.Eof(); Controllers.Next()) {
                auto config = std::make_shared<TkorControllerConfig>();
                try {
                    config->Load(*columns);
                } catch (const std::exception& e) {
                    throw EControllerLoadError(e.what());
                }
                // Controllers at the uncounted address neither use up MaxCount nor are stopped by
                // it. With MaxCount 2 and the addresses 1, uncounted, 2, 3, the first three rows
                // are loaded and the last is dropped.
                const bool counted = config->ContrAddr != kUncountedControllerAddress;
                if (counted && loaded >= MaxCount) {
                    // The door is noted although its configuration is dropped: otherwise a later
                    // uncounted row of the same door would take over its elements.
                    doors.Add(config->ID_DOOR, DoorIndex::kDropped);
                    continue;
                }
                doors.Add(config->ID_DOOR, items.size());
                items.push_back(std::move(config));
                if (counted) ++loaded;
            }
        });
        // Zones, areas and relays come before the links, because link rows look their elements up
        // by ID. Zone links come before relay links, which need the area numbers that the zone
        // links set.
        ReadElements<TkorZone::Columns>(
            Zones, doors, items, [](TkorControllerConfig& config, const TkorZone::Columns& row) {
                auto zone = std::make_unique<TkorZone>();
                zone->Load(row);
                config.Zones.Add(std::move(zone));
            });
        ReadElements<TkorArea::Columns>(
            Areas, doors, items, [](TkorControllerConfig& config, const TkorArea::Columns& row) {
                // The area keeps a pointer to this configuration's zones. It stays good when items
                // grows, because the configuration has its own allocation and only the shared
                // pointer moves.
                auto area = std::make_unique<TkorArea>(&config.Zones);
                area->Load(row);
                config.Areas.Add(std::move(area));
            });
        ReadElements<TkorRelay::Columns>(
            Relays, doors, items, [](TkorControllerConfig& config, const TkorRelay::Columns& row) {
                auto relay = std::make_unique<TkorRelay>(&config.Areas);
                relay->Load(row);
                config.Relays.Add(std::move(relay));
            });
        ReadElements<TkorControllerConfig::ZoneLinkColumns>(
            ZoneLinks, doors, items,
            [](TkorControllerConfig& config, const TkorControllerConfig::ZoneLinkColumns& row) {
                config.LoadZoneLinks(row);
            });
        ReadElements<TkorControllerConfig::RelayLinkColumns>(
            RelayLinks, doors, items,
            [](TkorControllerConfig& config, const TkorControllerConfig::RelayLinkColumns& row) {
                config.LoadRelayLinks(row);
            });
    } catch (...) {
        // ReadElements may have shortened the list by now. published_ and next_ stay put, so
        // readers go on with the previous list.
        keep();
        throw;
    }
    keep();
    // Picks the list up again from the buffer, so it has to come after keep(). If it throws, the
    // new list is not published.
    LoadAPBAreas(APBAreas);
    setControllersRO();
}

void TKorvanControllers::LoadAPBAreas(TDataSet& DataSet) {
    int target = 0;
    ListPtr base;
    {
        std::lock_guard lock(lock_);
        target = next_;
        base = lists_[static_cast<std::size_t>(target)];
    }
    auto list = NewList();
    // Builds a second list instead of changing base, which GetControllerByW may be scanning or
    // Buffer may have handed out. Both lists share the configurations.
    list->items_ = base->items_;
    // The first configuration of each door, as a lookup in the list would find it.
    std::unordered_map<int, TkorControllerConfig*> byDoor;
    byDoor.reserve(list->items_.size());
    for (const auto& c : list->items_) byDoor.try_emplace(c->ID_DOOR, c.get());
    ReadInTurn(DataSet, [&] {
        const TField areaID = DataSet.FieldByName("APBArea_ID");
        const TField device = DataSet.FieldByName("Device_ID");
        TAPBArea* current = nullptr;
        for (; !DataSet.Eof(); DataSet.Next()) {
            const int id = areaID.AsInteger();
            // Starts a new group whenever the ID changes, so the rows of one area must come
            // together: the IDs 1, 1, 2, 1 make three groups, and GetAreaByID(1) finds just the
            // first.
            if (!current || id != current->ID) {
                auto area = std::make_unique<TAPBArea>();
                area->ID = id;
                current = &list->apb_.Add(std::move(area));
            }
            // A device without a loaded configuration is passed over, but its area has been added
            // by now and may stay empty.
            if (const auto found = byDoor.find(device.AsInteger()); found != byDoor.end())
                current->Controllers.push_back(found->second);
        }
    });
    std::lock_guard lock(lock_);
    lists_[static_cast<std::size_t>(target)] = std::move(list);
}

void TKorvanControllers::setControllersRO() {
    std::lock_guard lock(lock_);
    published_ = next_;
    // Wraps round: with a count of 3, next_ would go 0, 1, 2 and back to 0.
    next_ = (next_ + 1) % kBufferCount;
}

std::shared_ptr<const TControllerListRO> TKorvanControllers::getControllersRO() const {
    std::lock_guard lock(lock_);
    return lists_[static_cast<std::size_t>(published_)];
}

std::shared_ptr<const TAPBAreas> TKorvanControllers::getAPBAreas() const {
    auto list = getControllersRO();
    // The result shares ownership of the whole list while pointing at a member of it, so the areas
    // and the configurations they point to stay alive together. The address is taken before list
    // is moved from.
    const TAPBAreas* areas = &list->apb_;
    return std::shared_ptr<const TAPBAreas>(std::move(list), areas);
}

TkvsVideoSystemIntf* TKorvanControllers::getVideoSystemRO() const {
    if (!videoSystem_) return nullptr;
    // Locking and unlocking at once just waits for a refresh in progress to finish. The caller
    // gets the pointer without the lock, and ownership stays here.
    videoSystem_->Lock();
    videoSystem_->Unlock();
    return videoSystem_.get();
}

void TKorvanControllers::RefreshVideoSystem() {
    if (!videoSystem_) return;
    videoSystem_->Lock();
    LogError(0, "After FVideoSystem.Lock");
    // Holds the exception back so that Unlock and its log entry come before the error reaches the
    // caller.
    std::exception_ptr failure;
    try {
        videoSystem_->Refresh();
        LogError(0, "After FVideoSystem.Refresh");
    } catch (...) {
        failure = std::current_exception();
    }
    videoSystem_->Unlock();
    LogError(0, "After FVideoSystem.Unlock");
    if (failure) std::rethrow_exception(failure);
}

int TKorvanControllers::AddController(std::unique_ptr<TkorControllerConfig> Config) {
    if (!Config) throw std::invalid_argument("AddController: null configuration");
    std::shared_ptr<TkorControllerConfig> config(std::move(Config));
    std::lock_guard lock(lock_);
    auto& slot = lists_[static_cast<std::size_t>(published_)];
    // Readers that hold the old list do not see the addition. The next load builds its list from
    // the datasets alone, so a controller added here lasts beyond it only if they contain it.
    auto list = CopyOf(*slot);
    list->items_.push_back(std::move(config));
    const int index = list->getCount() - 1;
    slot = std::move(list);
    return index;
}

bool TKorvanControllers::DeleteControllerBy(int DoorID) {
    std::lock_guard lock(lock_);
    auto& slot = lists_[static_cast<std::size_t>(published_)];
    const auto it = std::find_if(slot->items_.begin(), slot->items_.end(),
                                 [&](const auto& c) { return c->ID_DOOR == DoorID; });
    if (it == slot->items_.end()) return false;
    const auto index = it - slot->items_.begin();
    auto list = CopyOf(*slot);
    // The areas hold plain pointers, so the copy has to forget the configuration before it gives
    // up its share of it. The old list keeps both for readers that still hold it.
    list->apb_.Forget(list->items_[static_cast<std::size_t>(index)].get());
    list->items_.erase(list->items_.begin() + index);
    slot = std::move(list);
    return true;
}

std::shared_ptr<TkorControllerConfig> TKorvanControllers::GetControllerBy(int DoorID) const {
    return FirstOf(*getControllersRO(), DoorID);
}

// Looks in the buffer at next_, not in the published one: before setControllersRO that is the
// newly loaded list, and after a failed load it is whatever that load left.
std::shared_ptr<TkorControllerConfig> TKorvanControllers::GetControllerByW(int DoorID) const {
    ListPtr list;
    {
        std::lock_guard lock(lock_);
        list = lists_[static_cast<std::size_t>(next_)];
    }
    return FirstOf(*list, DoorID);
}

// With IgnoreIP, controllers that share channel, line and address but differ in IP all match, and
// the first in list order is returned.
std::shared_ptr<TkorControllerConfig> TKorvanControllers::GetControllerBy(
    const TNetController& Controller, bool IgnoreIP) const {
    for (const auto& c : *getControllersRO()) {
        if (c->COMPort == Controller.Com && c->Line == Controller.Line &&
            c->ContrAddr == Controller.Addr && (IgnoreIP || c->IpAddr == Controller.IP))
            return c;
    }
    return nullptr;
}

std::shared_ptr<TkorControllerConfig> TKorvanControllers::GetControllerBy(
    std::string_view AreaName) const {
    for (const auto& c : *getControllersRO())
        if (c->AreaName == AreaName) return c;
    return nullptr;
}

// Changes the configurations themselves, not copies, so another list that shares them loses its
// plan objects as well.
void TKorvanControllers::ClearPointersGraphObjects() {
    for (const auto& c : *getControllersRO()) {
        c->Zones.ClearPointersGraphObjects();
        c->Relays.ClearPointersGraphObjects();
        c->Areas.ClearPointersGraphObjects();
        c->PlanObjects.clear();
    }
}

int TKorvanControllers::PublishedIndex() const {
    std::lock_guard lock(lock_);
    return published_;
}

int TKorvanControllers::NextIndex() const {
    std::lock_guard lock(lock_);
    return next_;
}

std::shared_ptr<const TControllerListRO> TKorvanControllers::Buffer(int Index) const {
    // A bad index raises here, where GetItems and Item answer null.
    if (Index < 0 || Index >= kBufferCount) throw std::out_of_range("Buffer: index out of range");
    std::lock_guard lock(lock_);
    return lists_[static_cast<std::size_t>(Index)];
}

}  // namespace korvan
