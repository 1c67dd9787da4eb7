#pragma once

#include <memory>

#include "korvan/video/archive.h"
#include "korvan/video/camera.h"
#include "korvan/video/server.h"
#include "platform/export.h"

namespace korvan {

class TkvsVideoSystem;

// One video system in use (Vrx, GOAL or Ewclid): the adapter that fills the video system with
// its servers and cameras. Adapters derive from it and register a creator with
// TkvsSubsystemFactory (subsystem_factory.h); the video system owns the instance.
class KV_EXPORT TkvsCustomSubSystem {
  public:
    explicit TkvsCustomSubSystem(TkvsVideoSystem& VideoSystem) : VideoSystem(&VideoSystem) {}
    virtual ~TkvsCustomSubSystem() = default;
    TkvsCustomSubSystem(const TkvsCustomSubSystem&) = delete;
    TkvsCustomSubSystem& operator=(const TkvsCustomSubSystem&) = delete;

    // Set by an adapter that started; the video system drops an Ewclid adapter without it.
    bool Enabled = false;
    // The adapter's archive player, created by the adapter.
    std::unique_ptr<TkvsCustomArchive> Archive;
    TkvsVideoSystem* VideoSystem;

    // Enumeration of servers and of one server's cameras; an adapter that does not enumerate
    // keeps the defaults (nothing, nullptr).
    virtual void StartEnumServer() {}
    virtual std::unique_ptr<TkvsServer> EnumServer() { return nullptr; }
    virtual void StartEnumCameras(TkvsServer& Server) { (void)Server; }
    virtual std::unique_ptr<TkvsCamera> EnumCamera() { return nullptr; }
    // New objects of the adapter's classes; nullptr when the adapter makes none (AddServer and
    // AddCamera then raise std::logic_error).
    virtual std::unique_ptr<TkvsServer> CreateServer(TkvsVideoSystem& VideoSystem) {
        (void)VideoSystem;
        return nullptr;
    }
    virtual std::unique_ptr<TkvsCamera> CreateCamera() { return nullptr; }
    // Fills the video system with the adapter's servers and cameras.
    virtual void Refresh() = 0;
};

}  // namespace korvan
