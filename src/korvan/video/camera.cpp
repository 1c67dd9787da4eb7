/*
 * Gives cameras their process-wide handles, counts their record requests and keeps lists of them.
 * A camera reaches the host through its Server: VideoSystem() looks the video system up there, and
 * the message methods do nothing while either is missing. The base destructor reports the camera's
 * end to the video system, so the list methods take a pointer out of the list before they delete
 * the camera. Lookups answer nullptr or -1 when nothing matches, while SetItems and Insert throw
 * on a bad index.
 */
#include "korvan/video/camera.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "korvan/video/server.h"
#include "korvan/video/video_system.h"
#include "korvan/video/video_wire.h"

namespace korvan {

namespace {
TkvsCameraHandle NextHandle() {
    // Starts at kNoCamera and is raised before it is returned, so the first camera gets 1 and none
    // gets 0. The atomic keeps handles distinct when several threads create cameras at once.
    static std::atomic<TkvsCameraHandle> last{kNoCamera};
    return ++last;
}
}  // namespace

TkvsCamera::TkvsCamera() : handle_(NextHandle()) {}

TkvsCamera::~TkvsCamera() {
    // The adapter's part of the object is already destroyed here, so ForgetCamera cannot rely on
    // its overrides.
    if (auto* vs = VideoSystem()) vs->ForgetCamera(*this);
}

TkvsVideoSystem* TkvsCamera::VideoSystem() const {
    return Server != nullptr ? Server->VideoSystem : nullptr;
}

void TkvsCamera::StartRecord() { ++RecordCount; }

void TkvsCamera::StopRecord() {
    if (RecordCount > 0) --RecordCount;
}

void TkvsCamera::PostRecordState(bool IsRecording) const {
    if (auto* vs = VideoSystem())
        vs->PostMonitorMessage(video_msg::kRecordState, IsRecording ? 1 : 0,
                               static_cast<std::intptr_t>(handle_));
}

void TkvsCamera::PostFrameChanged() const {
    if (auto* vs = VideoSystem()) vs->PostMonitorMessage(video_msg::kFrameChanged, 0, 0);
}

// --- TkvsCameraList -------------------------------------------------------------------------

TkvsCameraList::TkvsCameraList(bool OwnsObjects) : owns_(OwnsObjects) {}

TkvsCameraList::~TkvsCameraList() { Clear(); }

TkvsCamera* TkvsCameraList::GetItems(int Index) const {
    if (Index < 0 || Index >= Count()) return nullptr;
    return items_[static_cast<std::size_t>(Index)];
}

void TkvsCameraList::SetItems(int Index, TkvsCamera* Camera) {
    if (Index < 0 || Index >= Count()) throw std::out_of_range("TkvsCameraList::SetItems");
    auto& slot = items_[static_cast<std::size_t>(Index)];
    // Without this return an owning list would delete the very camera it is asked to keep.
    if (slot == Camera) return;
    TkvsCamera* old = slot;
    slot = Camera;
    if (owns_) delete old;
}

int TkvsCameraList::Add(TkvsCamera* Camera) {
    items_.push_back(Camera);
    return Count() - 1;
}

void TkvsCameraList::Insert(int Index, TkvsCamera* Camera) {
    // Index == Count() is allowed and appends.
    if (Index < 0 || Index > Count()) throw std::out_of_range("TkvsCameraList::Insert");
    items_.insert(items_.begin() + Index, Camera);
}

int TkvsCameraList::Remove(TkvsCamera* Camera) {
    const int index = IndexOf(Camera);
    if (index < 0) return -1;
    items_.erase(items_.begin() + index);
    if (owns_) delete Camera;
    return index;
}

void TkvsCameraList::Extract(TkvsCamera* Camera) {
    const int index = IndexOf(Camera);
    if (index >= 0) items_.erase(items_.begin() + index);
}

int TkvsCameraList::IndexOf(const TkvsCamera* Camera) const {
    const auto it = std::find(items_.begin(), items_.end(), Camera);
    return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

void TkvsCameraList::Clear() {
    // A freed camera leaves the video system's list; take each out first so that nothing here
    // changes under the loop.
    while (!items_.empty()) {
        TkvsCamera* camera = items_.back();
        items_.pop_back();
        if (owns_) delete camera;
    }
}

TkvsCamera* TkvsCameraList::GetCameraBy(int ID) const {
    // Searched from the back, so of several matches the one nearest the end wins. ID -1 finds the
    // last camera without a row.
    for (auto it = items_.rbegin(); it != items_.rend(); ++it)
        if (*it != nullptr && (*it)->ID == ID) return *it;
    return nullptr;
}

TkvsCamera* TkvsCameraList::GetCameraBy(std::string_view Name) const {
    for (auto it = items_.rbegin(); it != items_.rend(); ++it)
        if (*it != nullptr && (*it)->Name == Name) return *it;
    return nullptr;
}

TkvsCamera* TkvsCameraList::GetCameraByHandle(TkvsCameraHandle Handle) const {
    if (Handle == kNoCamera) return nullptr;
    for (TkvsCamera* camera : items_)
        if (camera != nullptr && camera->Handle() == Handle) return camera;
    return nullptr;
}

}  // namespace korvan
