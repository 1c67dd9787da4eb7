#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/export.h"

namespace korvan {

class TkvsFrame;
class TkvsServer;
class TkvsVideoSystem;

// 100 ns units since 1601-01-01 (a FILETIME).
using TkvsFileTime = std::uint64_t;

// Names a camera in messages to the host. Unique for the life of the process, never reused, so
// a message that arrives after a Refresh freed its camera finds nothing instead of freed memory.
using TkvsCameraHandle = std::uint64_t;
inline constexpr TkvsCameraHandle kNoCamera = 0;

// One camera of one server. Adapters derive from it.
class KV_EXPORT TkvsCamera {
  public:
    TkvsCamera();
    // Leaves the video system's camera list, so that no list keeps a freed camera.
    virtual ~TkvsCamera();
    TkvsCamera(const TkvsCamera&) = delete;
    TkvsCamera& operator=(const TkvsCamera&) = delete;

    std::string Name;
    TkvsServer* Server = nullptr;  // the owner
    bool Showing = false;          // shown in a frame
    int ID = -1;                   // ID_Camera of its row, -1 when it has none
    bool Recording = false;
    TkvsFileTime EventTime = 0;      // last snapshot or record start, as the adapter obtains it
    int Number = 0;                  // its number on its server
    std::vector<void*> Attachments;  // for the host; never filled here
    int RecordCount = 0;             // open record requests

    TkvsCameraHandle Handle() const { return handle_; }
    // Through the server; nullptr while the camera has none.
    TkvsVideoSystem* VideoSystem() const;

    // Base: count the request (StopRecord never below 0).
    virtual void StartRecord();
    virtual void StopRecord();
    virtual void MakeSnapshot() = 0;
    virtual void ShowVideo(TkvsFrame& Frame) = 0;
    virtual void ResizeVideo(TkvsFrame& Frame) = 0;
    // HideOverlay: an adapter with one shared overlay window may hide it.
    virtual void HideVideo(bool HideOverlay) = 0;
    // Asks the camera's live worker, if any, to stop without waiting for it: a template asks all
    // its cameras before it hides them, so that their waits for stalled workers overlap.
    virtual void AskToStopVideo() {}

    // Message 0x603 to the host: wParam 1/0, lParam Handle().
    void PostRecordState(bool Recording) const;
    // Message 0x602 (0, 0) to the host.
    void PostFrameChanged() const;

  private:
    TkvsCameraHandle handle_;
};

// A list of cameras: owning (a server's) or only referring (the video system's).
class KV_EXPORT TkvsCameraList {
  public:
    explicit TkvsCameraList(bool OwnsObjects);
    ~TkvsCameraList();
    TkvsCameraList(const TkvsCameraList&) = delete;
    TkvsCameraList& operator=(const TkvsCameraList&) = delete;

    int Count() const { return static_cast<int>(items_.size()); }
    // nullptr outside the list.
    TkvsCamera* GetItems(int Index) const;
    void SetItems(int Index, TkvsCamera* Camera);
    int Add(TkvsCamera* Camera);
    void Insert(int Index, TkvsCamera* Camera);
    // Removes the first entry of that camera (an owning list frees it); its former index or -1.
    int Remove(TkvsCamera* Camera);
    // Takes the camera out without freeing it.
    void Extract(TkvsCamera* Camera);
    int IndexOf(const TkvsCamera* Camera) const;
    // Frees the cameras of an owning list.
    void Clear();
    bool OwnsObjects() const { return owns_; }

    // The last camera with that ID, or nullptr.
    TkvsCamera* GetCameraBy(int ID) const;
    // The last camera with exactly that name, or nullptr.
    TkvsCamera* GetCameraBy(std::string_view Name) const;
    TkvsCamera* GetCameraByHandle(TkvsCameraHandle Handle) const;
    void Refresh() {}

    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

  private:
    bool owns_;
    std::vector<TkvsCamera*> items_;
};

}  // namespace korvan
