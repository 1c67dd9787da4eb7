/*
 * Mirrors the Cameras table in memory and brings it in line with the cameras a video system
 * reports. Refresh reads the rows into a local list, drops or inserts rows, and swaps the result
 * into records_, which the look-ups scan. Database work runs under refreshLock_, while lock_
 * guards records_ and is taken just for the moment of the change, so look-ups do not wait for a
 * query. Where both are needed, refreshLock_ comes first.
 */
#include "korvan/model/cameras_cache.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "datagate/table_writer.h"
#include "korvan/log/package_log.h"

namespace korvan {
namespace {

using datagate::odbc::DataType;
using datagate::odbc::Value;

constexpr const char* kTable = "Cameras";
constexpr const char* kKey = "ID_Camera";

// The pointer goes into records and is good only until that vector changes, so GetCameraByName
// copies the row while it still holds lock_.
const TkorCamerasRec* FindName(const std::vector<TkorCamerasRec>& records, std::string_view name) {
    for (const auto& r : records)
        if (r.CameraName == name) return &r;
    return nullptr;
}

// Inserts a row with that name and answers its new ID.
int InsertCamera(datagate::TDataGateBase& provider, const std::string& name) {
    datagate::TTableWriter table(provider, kTable, kKey);
    const auto key =
        table.Insert({datagate::FieldValue{"CameraName", Value(name), DataType::Text}});
    // Without an ID the row could not be matched to a camera later, so a missing or null key
    // counts as a failed insert.
    if (!key || key->isNull())
        throw datagate::EDatabaseError("No identity returned for the new row of Cameras");
    return key->asInt();
}

void LogWithReason(int code, const char* text, const std::exception& e) {
    LogError(code, std::string(text) + e.what());
}

constexpr const char* kAccessText = "Cameras cache can't access table 'Cameras': ";
constexpr const char* kReadText = "Can't read the record of table 'Cameras': ";
constexpr const char* kPostText = "Can't post new record to table 'Cameras': ";

}  // namespace

TkorCamerasCache::TkorCamerasCache(datagate::ProviderOptions Options)
    : TkorCamerasCache(std::make_unique<datagate::TDataGateBase>(nullptr, std::move(Options))) {}

TkorCamerasCache::TkorCamerasCache(std::unique_ptr<datagate::TDataGateBase> Provider)
    : provider_(std::move(Provider)) {
    if (!provider_) throw std::invalid_argument("TkorCamerasCache: no provider");
}

TkorCamerasCache::~TkorCamerasCache() { Clear(); }

// Takes lock_ alone, so it can run in the middle of a Refresh, whose final swap then fills the
// list again.
void TkorCamerasCache::Clear() {
    std::lock_guard lock(lock_);
    records_.clear();
}

void TkorCamerasCache::Refresh() {
    std::lock_guard refresh(refreshLock_);
    std::vector<TkorCamerasRec> fresh;
    try {
        if (!VideoSystem) throw std::logic_error("no video system is set");
        auto& vs = *VideoSystem;
        // Asked before the table is read: the answer covers the camera list that is compared.
        const bool complete = vs.CamerasComplete();
        auto query = provider_->ExecQuery(kQuery, datagate::keepResult);
        if (!query || !query->Active()) throw datagate::EDatabaseError("The query gave no rows");
        datagate::TTableWriter table(*provider_, kTable, kKey);
        for (; !query->Eof(); query->Next()) {
            try {
                TkorCamerasRec r{query->FieldByName(kKey).AsInteger(),
                                 query->FieldByName("CameraName").AsString()};
                // After an incomplete enumeration the look-up is not even made: a camera absent
                // from the list may still exist, and deleting its row would lose its ID.
                if (!complete || FindCameraByID(vs, r.ID_Camera) >= 0)
                    fresh.push_back(std::move(r));
                else
                    table.Delete(Value(r.ID_Camera));
            } catch (const std::exception& e) {
                // Covers a failed delete as well as a failed read; the loop goes on with the next
                // row.
                LogWithReason(kLogCamerasRead, kReadText, e);
            }
        }
        for (int i = 0; i < vs.GetCameraCount(); ++i) {
            const auto camera = vs.GetCamera(i);
            // Rows added in this loop count too: of two new cameras both named Gate, the first
            // gets a row, and the second finds that row and is skipped without an ID being set.
            if (FindName(fresh, camera.Name)) continue;
            try {
                const int id = InsertCamera(*provider_, camera.Name);
                fresh.push_back(TkorCamerasRec{id, camera.Name});
                // Otherwise the next refresh would find the row unknown, delete it and insert
                // it again.
                vs.SetCameraID(i, id);
            } catch (const std::exception& e) {
                LogWithReason(kLogCamerasPost, kPostText, e);
            }
        }
    } catch (const std::exception& e) {
        LogWithReason(kLogCamerasAccess, kAccessText, e);
    }
    // Reached after a failure too, so records_ then holds what was gathered up to it, possibly
    // nothing. The old rows end up in fresh and are freed after lock_ is released.
    std::lock_guard lock(lock_);
    records_.swap(fresh);
}

bool TkorCamerasCache::Add(std::string_view Name) {
    std::lock_guard refresh(refreshLock_);
    const std::string name(Name);
    try {
        const int id = InsertCamera(*provider_, name);
        std::lock_guard lock(lock_);
        records_.push_back(TkorCamerasRec{id, name});
        return true;
    } catch (const std::exception& e) {
        LogWithReason(kLogCamerasPost, kPostText, e);
        return false;
    }
}

std::optional<TkorCamerasRec> TkorCamerasCache::GetCameraByName(std::string_view Name) const {
    std::lock_guard lock(lock_);
    if (const auto* r = FindName(records_, Name)) return *r;
    return std::nullopt;
}

std::string TkorCamerasCache::GetCameraNameByID(int ID) const {
    std::lock_guard lock(lock_);
    for (const auto& r : records_)
        if (r.ID_Camera == ID) return r.CameraName;
    return {};
}

std::vector<TkorCamerasRec> TkorCamerasCache::Records() const {
    std::lock_guard lock(lock_);
    return records_;
}

}  // namespace korvan
