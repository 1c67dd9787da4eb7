#pragma once

#include <functional>
#include <memory>
#include <string>

#include "datagate/data_gate_base.h"
#include "platform/export.h"

namespace korvan {

// One camera as the object model and the camera cache see it: its row in the table Cameras
// (-1 when it has none) and its name.
struct TkvsCameraInfo {
    int ID = -1;
    std::string Name;
};

// What the object model and the camera cache use of the video system (TkvsVideoSystemW): the
// lock that callers from other threads take, the rebuild of servers and cameras, and the
// camera list. The video systems implement it; nothing here depends on how.
class KV_EXPORT TkvsVideoSystemIntf {
  public:
    virtual ~TkvsVideoSystemIntf() = default;

    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    // Rebuilds templates, servers and cameras; an error no adapter catches is raised.
    virtual void Refresh() = 0;

    // Every camera of every server, in the order the servers reported them.
    virtual int GetCameraCount() const = 0;
    virtual TkvsCameraInfo GetCamera(int Index) const = 0;
    // Gives a camera the ID of the Cameras row that was written for it.
    virtual void SetCameraID(int Index, int ID) = 0;
    // Whether every server answered the last enumeration. Only then does a camera missing from
    // the list mean that it is gone: a server that could not be reached lists none of its own.
    virtual bool CamerasComplete() const = 0;
};

// Index of the last camera with that ID (the video system's GetCameraBy), or -1.
KV_EXPORT int FindCameraByID(const TkvsVideoSystemIntf& VideoSystem, int ID);

// Lock ... Unlock around a block.
class KV_EXPORT TVideoSystemLock {
  public:
    explicit TVideoSystemLock(TkvsVideoSystemIntf& VideoSystem) : vs_(VideoSystem) { vs_.Lock(); }
    ~TVideoSystemLock() { vs_.Unlock(); }
    TVideoSystemLock(const TVideoSystemLock&) = delete;
    TVideoSystemLock& operator=(const TVideoSystemLock&) = delete;

  private:
    TkvsVideoSystemIntf& vs_;
};

// The four switches, in the order in which the object model and the video system take them.
struct TVideoSwitches {
    bool AllowEwclid = false;
    bool UseVrx = false;
    bool UseEwclid = false;
    bool UseGOAL = false;

    // AllowEwclid alone asks for nothing.
    bool AnySystem() const { return UseVrx || UseEwclid || UseGOAL; }
};

// Creates the video system from the switches and the provider that it runs its queries through
// (not owned; it outlives the video system). May throw.
using TVideoSystemFactory = std::function<std::unique_ptr<TkvsVideoSystemIntf>(
    const TVideoSwitches& Switches, datagate::TDataGateBase& Provider)>;

// The factory the object model uses when its creator names none: the video systems put theirs
// here when the package loads. Empty until then.
KV_EXPORT void SetDefaultVideoSystemFactory(TVideoSystemFactory Factory);
KV_EXPORT TVideoSystemFactory DefaultVideoSystemFactory();

}  // namespace korvan
