/*
 * Keeps the video servers, their cameras and the list that owns the servers. Cameras come from the
 * server's adapter, one at a time or by enumeration, and both ways end in Adopt, which enters them
 * in the server's list and the video system's. Refreshing the server list is left to the adapters.
 */
#include "korvan/video/server.h"

#include <algorithm>
#include <stdexcept>

#include "datagate/dataset.h"
#include "korvan/video/subsystem.h"
#include "korvan/video/video_system.h"

namespace korvan {

TkvsServer::TkvsServer(TkvsVideoSystem& VideoSystem) : VideoSystem(&VideoSystem) {}

TkvsServer::~TkvsServer() = default;

void TkvsServer::Close() { Active = false; }

// Leaves the flag itself to Open and Close: the base Close clears Active, while setting it is up
// to the derived Open. Asking for the state already held calls neither.
void TkvsServer::SetActive(bool Value) {
    if (Value == Active) return;
    if (Value)
        Open();
    else
        Close();
}

TkvsCamera& TkvsServer::Adopt(std::unique_ptr<TkvsCamera> Camera) {
    Camera->Server = this;
    // Taken before release() empties the pointer; the owning list of this server then keeps the
    // object alive for the returned reference.
    TkvsCamera& camera = *Camera;
    Cameras.Add(Camera.release());
    VideoSystem->GetCameras().Add(&camera);
    return camera;
}

TkvsCamera& TkvsServer::AddCamera() {
    if (Subsystem == nullptr) throw std::logic_error("TkvsServer::AddCamera: no adapter");
    auto camera = Subsystem->CreateCamera();
    if (!camera) throw std::logic_error("TkvsServer::AddCamera: the adapter makes no cameras");
    return Adopt(std::move(camera));
}

void TkvsServer::ReadServerRow(datagate::TQuery& Row) {
    IP = Row.FieldByName("IP").AsString();
    Name = Row.FieldByName("Name").AsString();
    Port = Row.FieldByName("Port").AsInteger();
    ServerID = Row.FieldByName("ID_Server").AsInteger();
}

void TkvsServer::Refresh() {
    // Cleared before the adapter is checked, so a server without one ends up with no cameras.
    // Otherwise the adapter is started on this server and asked until it returns nullptr, which
    // the default EnumCamera does at once.
    Cameras.Clear();
    if (Subsystem == nullptr) return;
    Subsystem->StartEnumCameras(*this);
    while (auto camera = Subsystem->EnumCamera()) Adopt(std::move(camera));
}

// --- TkvsServerList -------------------------------------------------------------------------

TkvsServerList::~TkvsServerList() { Clear(); }

TkvsServer* TkvsServerList::GetItems(int Index) const {
    if (Index < 0 || Index >= Count()) return nullptr;
    return items_[static_cast<std::size_t>(Index)].get();
}

TkvsServer& TkvsServerList::Add(std::unique_ptr<TkvsServer> Server) {
    if (!Server) throw std::invalid_argument("TkvsServerList::Add: null server");
    items_.push_back(std::move(Server));
    return *items_.back();
}

void TkvsServerList::Insert(int Index, std::unique_ptr<TkvsServer> Server) {
    if (!Server) throw std::invalid_argument("TkvsServerList::Insert: null server");
    // Index equal to Count() is allowed and appends.
    if (Index < 0 || Index > Count()) throw std::out_of_range("TkvsServerList::Insert");
    items_.insert(items_.begin() + Index, std::move(Server));
}

int TkvsServerList::IndexOf(const TkvsServer* Server) const {
    const auto it = std::find_if(items_.begin(), items_.end(),
                                 [Server](const auto& item) { return item.get() == Server; });
    return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

int TkvsServerList::Remove(TkvsServer* Server) {
    // The pointer is only compared, never dereferenced, so one that is not in the list, nullptr
    // included, gives -1.
    const int index = IndexOf(Server);
    if (index < 0) return -1;
    // Out of the list before it is freed: its destructor may still look at the list.
    auto owned = std::move(items_[static_cast<std::size_t>(index)]);
    items_.erase(items_.begin() + index);
    owned.reset();
    return index;
}

// Frees from the back, taking each server out before destroying it: with three servers the order
// is 2, 1, 0, and each destructor sees only those still listed.
void TkvsServerList::Clear() {
    while (!items_.empty()) {
        auto owned = std::move(items_.back());
        items_.pop_back();
        owned.reset();
    }
}

void TkvsServerList::Refresh() {
    // Does not empty the list first; what happens to servers already in it is decided by each
    // adapter's Refresh.
    for (TkvsCustomSubSystem* adapter : {VideoSystem->EwclidSubsystem(),
                                         VideoSystem->VrxSubsystem(), VideoSystem->GOALSubsystem()})
        if (adapter != nullptr) adapter->Refresh();
}

}  // namespace korvan
