#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "datagate/data_gate_base.h"
#include "datagate/dataset.h"
#include "korvan/comm/controller_records.h"
#include "korvan/engine/controller_list_ro.h"
#include "korvan/model/controller_config.h"
#include "korvan/model/video_system_link.h"
#include "platform/export.h"

namespace korvan {

// Controllers at this address are always loaded and never counted against MaxCount.
inline constexpr int kUncountedControllerAddress = 125;

// Log code of a video system that could not be created.
inline constexpr int kLogVideoSystemCreate = 332;

// A load that failed while one controller was being built; the message is that of the cause.
class KV_EXPORT EControllerLoadError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// An anti-passback area and the doors that belong to it. The configurations are not owned:
// they belong to the controller list that holds the area, and live as long as it does.
class KV_EXPORT TAPBArea {
  public:
    int ID = 0;
    std::vector<TkorControllerConfig*> Controllers;

    // Passages are not counted here.
    void SetPersIn(std::uint32_t) {}
    void SetPersOut(std::uint32_t) {}
};

// The anti-passback areas of one controller list; owns its areas. A copy copies the areas.
class KV_EXPORT TAPBAreas {
  public:
    TAPBAreas() = default;
    TAPBAreas(const TAPBAreas& other);
    TAPBAreas& operator=(const TAPBAreas& other);
    TAPBAreas(TAPBAreas&&) noexcept = default;
    TAPBAreas& operator=(TAPBAreas&&) noexcept = default;
    ~TAPBAreas() = default;

    int Count() const { return static_cast<int>(items_.size()); }
    // Null for an index outside the list.
    const TAPBArea* GetItem(int Index) const;
    TAPBArea* GetItem(int Index);
    // Frees the area it replaces; std::out_of_range outside the list.
    void SetItem(int Index, std::unique_ptr<TAPBArea> Area);
    TAPBArea& Add(std::unique_ptr<TAPBArea> Area);
    void Clear() { items_.clear(); }
    // The first area with that ID, or null.
    const TAPBArea* GetAreaByID(int ID) const;

    // Takes a configuration out of every area (it is being removed from the list).
    void Forget(const TkorControllerConfig* Config);

    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

  private:
    std::vector<std::unique_ptr<TAPBArea>> items_;
};

// One published controller list with its anti-passback areas. It never changes once
// published: a holder may read it for as long as it keeps the pointer, whatever loads and
// edits follow. The engine reads it through TControllerListView.
class KV_EXPORT TControllerListRO final : public TControllerListView {
  public:
    int getCount() const override { return static_cast<int>(items_.size()); }
    // Null for an index outside the list.
    const TkorControllerConfig* GetItems(int Index) const override;
    // The same configuration, shared with the caller, who may keep it beyond the list.
    std::shared_ptr<TkorControllerConfig> Item(int Index) const;
    const TAPBAreas& APBAreas() const { return apb_; }

    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

  private:
    friend class TKorvanControllers;
    TControllerListRO() = default;
    TControllerListRO(const TControllerListRO&) = default;

    std::vector<std::shared_ptr<TkorControllerConfig>> items_;
    TAPBAreas apb_;
};

// The site's configured controllers, loaded from the database by the host program, in three
// rotating buffers: the published one, which readers see, and the one the next load fills.
// Published lists are immutable: a load fills a new list, and AddController and
// DeleteControllerBy publish an edited copy, so that a reader's list stays whole for as long
// as the reader holds it. Also owns a database provider and, when a video switch is set, the
// video system.
class KV_EXPORT TKorvanControllers {
  public:
    static constexpr int kBufferCount = 3;

    // Creates the provider (which connects) and, when UseVrx, UseEwclid or UseGOAL is set, the
    // video system through Factory (by default the package's, DefaultVideoSystemFactory). A
    // failure there, or no factory, leaves no video system and logs 332.
    TKorvanControllers(bool AllowEwclid, bool UseVrx, bool UseEwclid, bool UseGOAL,
                       datagate::ProviderOptions Options = {}, TVideoSystemFactory Factory = {});
    // The same with a provider made by the caller (owned from here on).
    TKorvanControllers(const TVideoSwitches& Switches,
                       std::unique_ptr<datagate::TDataGateBase> Provider,
                       TVideoSystemFactory Factory = {});
    virtual ~TKorvanControllers();
    TKorvanControllers(const TKorvanControllers&) = delete;
    TKorvanControllers& operator=(const TKorvanControllers&) = delete;

    // Merges the rows of the seven datasets into a new list in buffer NextIndex and publishes
    // it. Controllers is ordered by ID_DOOR, the five element datasets by their DOOR_ID column,
    // APBAreas so that the rows of one area are consecutive. The datasets are read one after
    // the other, each from its current row to its end, and the element rows join the
    // configurations of their doors as they come: a dataset that is not open yet is opened when
    // its turn comes and closed once read, so that forward queries (TForwardQuery) build the
    // lists while their rows arrive, one statement at a time. Only MaxCount controllers are
    // loaded, not counting those at address 125; a controller dropped for that takes its element
    // rows with it. Of two controller rows of one door, the first takes all of the door's element
    // rows. Element rows of a door the controller rows do not hold are passed over. A row that
    // cannot be read raises EControllerLoadError, keeps in the buffer the configurations before
    // the one it belongs to (as far as they were built), and publishes nothing.
    void LoadControllers(datagate::TDataSet& Controllers, datagate::TDataSet& Areas,
                         datagate::TDataSet& Zones, datagate::TDataSet& ZoneLinks,
                         datagate::TDataSet& Relays, datagate::TDataSet& RelayLinks,
                         datagate::TDataSet& APBAreas, int MaxCount);
    // Fills the anti-passback areas of buffer NextIndex from rows of "APBArea_ID" and
    // "Device_ID" (a door of that buffer); the cursor is left at the end.
    void LoadAPBAreas(datagate::TDataSet& DataSet);
    // Publishes buffer NextIndex and moves NextIndex on.
    void setControllersRO();

    // The published list; never null.
    std::shared_ptr<const TControllerListRO> getControllersRO() const;
    // The anti-passback areas of the published list (they keep that list alive); never null.
    std::shared_ptr<const TAPBAreas> getAPBAreas() const;

    // The video system, or null; passes through its lock first, so that it is not returned in
    // the middle of another thread's bracketed access.
    TkvsVideoSystemIntf* getVideoSystemRO() const;
    // Refresh of the video system under its lock, with trace lines; nothing without one. An
    // error of Refresh reaches the caller after the lock is released.
    void RefreshVideoSystem();

    // Publishes a copy of the published list with Config appended; returns its index.
    int AddController(std::unique_ptr<TkorControllerConfig> Config);
    // Publishes a copy of the published list without the first configuration of that door
    // (also taken out of its anti-passback areas). False when there is none.
    bool DeleteControllerBy(int DoorID);

    // First configuration of the published list with that door, or null.
    std::shared_ptr<TkorControllerConfig> GetControllerBy(int DoorID) const;
    // The same in buffer NextIndex, the one being loaded.
    std::shared_ptr<TkorControllerConfig> GetControllerByW(int DoorID) const;
    // First configuration of the published list at that channel, line and address and, unless
    // IgnoreIP, with exactly that IP address.
    std::shared_ptr<TkorControllerConfig> GetControllerBy(const TNetController& Controller,
                                                          bool IgnoreIP) const;
    // First configuration of the published list with exactly that area name.
    std::shared_ptr<TkorControllerConfig> GetControllerBy(std::string_view AreaName) const;

    // Empties the plan-object lists of the published configurations and of their zones, areas
    // and relays. Call it on the thread that owns the plan objects.
    void ClearPointersGraphObjects();

    int PublishedIndex() const;
    int NextIndex() const;
    // The list in buffer Index (0..2); never null.
    std::shared_ptr<const TControllerListRO> Buffer(int Index) const;

    datagate::TDataGateBase& Provider() const { return *provider_; }
    TkvsVideoSystemIntf* VideoSystem() const { return videoSystem_.get(); }

  private:
    using ListPtr = std::shared_ptr<const TControllerListRO>;
    static std::shared_ptr<TControllerListRO> NewList();
    static std::shared_ptr<TControllerListRO> CopyOf(const TControllerListRO& list);

    // Declared in this order so that the lists go first, then the video system, then the
    // provider that the video system uses.
    std::unique_ptr<datagate::TDataGateBase> provider_;
    std::unique_ptr<TkvsVideoSystemIntf> videoSystem_;
    mutable std::mutex lock_;  // the indexes and the buffer slots
    std::array<ListPtr, kBufferCount> lists_;
    int published_ = 2;
    int next_ = 0;
};

}  // namespace korvan
