#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvan/video/camera.h"
#include "platform/export.h"

namespace datagate {
class TQuery;
}

namespace korvan {

class TkvsCustomSubSystem;
class TkvsVideoSystem;

// One video server. Adapters derive from it.
class KV_EXPORT TkvsServer {
  public:
    explicit TkvsServer(TkvsVideoSystem& VideoSystem);
    virtual ~TkvsServer();
    TkvsServer(const TkvsServer&) = delete;
    TkvsServer& operator=(const TkvsServer&) = delete;

    std::string Name;
    TkvsCameraList Cameras{true};  // owning
    TkvsCustomSubSystem* Subsystem = nullptr;
    TkvsVideoSystem* VideoSystem;
    std::string IP;  // host name or dotted address
    int Port = 0;
    int ServerID = 0;  // ID_Server of its row
    bool Active = false;

    virtual void Open() = 0;
    // Base: clears Active.
    virtual void Close();
    // Re-reads the cameras through the adapter's StartEnumCameras/EnumCamera (new servers only).
    virtual void Refresh();
    // A new camera of the adapter's class, appended here and to the video system's Cameras.
    virtual TkvsCamera& AddCamera();

    void SetActive(bool Value);
    // IP, Name, Port and ServerID from the current row of a Servers query.
    void ReadServerRow(datagate::TQuery& Row);

  protected:
    // Takes a camera into this server's list and the video system's.
    TkvsCamera& Adopt(std::unique_ptr<TkvsCamera> Camera);
};

// The video system's servers, owning.
class KV_EXPORT TkvsServerList {
  public:
    explicit TkvsServerList(TkvsVideoSystem& VideoSystem) : VideoSystem(&VideoSystem) {}
    ~TkvsServerList();
    TkvsServerList(const TkvsServerList&) = delete;
    TkvsServerList& operator=(const TkvsServerList&) = delete;

    TkvsVideoSystem* VideoSystem;

    int Count() const { return static_cast<int>(items_.size()); }
    TkvsServer* GetItems(int Index) const;
    TkvsServer& Add(std::unique_ptr<TkvsServer> Server);
    void Insert(int Index, std::unique_ptr<TkvsServer> Server);
    // Frees the server; its former index or -1.
    int Remove(TkvsServer* Server);
    int IndexOf(const TkvsServer* Server) const;
    void Clear();

    // The Ewclid, Vrx and GOAL adapters enumerate, in this order, each that exists.
    void Refresh();

    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

  private:
    std::vector<std::unique_ptr<TkvsServer>> items_;
};

}  // namespace korvan
