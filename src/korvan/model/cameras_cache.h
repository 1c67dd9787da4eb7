#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datagate/data_gate_base.h"
#include "korvan/model/video_system_link.h"
#include "platform/export.h"

namespace korvan {

// Log codes of the camera cache.
inline constexpr int kLogCamerasAccess = 201;  // the table could not be read: the refresh ends
inline constexpr int kLogCamerasRead = 202;    // one row could not be handled: it is skipped
inline constexpr int kLogCamerasPost = 203;    // a new row could not be written

// One row of the table Cameras.
struct TkorCamerasRec {
    int ID_Camera = 0;
    std::string CameraName;

    bool operator==(const TkorCamerasRec&) const = default;
};

// The table Cameras kept in step with the cameras of the video system, and name and ID
// look-ups over it, with a provider of its own. Lookups return copies, and a refresh replaces
// the whole list at once, so a reader on another thread never sees a half-built list.
class KV_EXPORT TkorCamerasCache {
  public:
    static constexpr const char* kQuery = "select * from Cameras";

    // Creates the provider, which connects.
    explicit TkorCamerasCache(datagate::ProviderOptions Options = {});
    // With a provider made by the caller (owned from here on).
    explicit TkorCamerasCache(std::unique_ptr<datagate::TDataGateBase> Provider);
    virtual ~TkorCamerasCache();
    TkorCamerasCache(const TkorCamerasCache&) = delete;
    TkorCamerasCache& operator=(const TkorCamerasCache&) = delete;

    // Set by the host before Refresh; not owned.
    TkvsVideoSystemIntf* VideoSystem = nullptr;

    void Clear();
    // Reads the table: rows of cameras the video system knows are kept, the others deleted,
    // but only when the video system's enumeration was complete (otherwise they are kept as
    // they are). Then inserts a row for each camera whose name no row holds and gives the
    // camera the new row's ID. Failures are logged (201 the table, 202 a row, 203 an insert)
    // and not raised.
    void Refresh();
    // Inserts a row for a camera of that name and caches it. False, with 203 logged, on failure.
    bool Add(std::string_view Name);

    // The first row with exactly that name.
    std::optional<TkorCamerasRec> GetCameraByName(std::string_view Name) const;
    // The name of the first row with that ID, or empty.
    std::string GetCameraNameByID(int ID) const;
    std::vector<TkorCamerasRec> Records() const;

    datagate::TDataGateBase& Provider() const { return *provider_; }

  private:
    std::unique_ptr<datagate::TDataGateBase> provider_;
    std::mutex refreshLock_;   // one writer at a time on the provider
    mutable std::mutex lock_;  // records_
    std::vector<TkorCamerasRec> records_;
};

}  // namespace korvan
