#pragma once

#include <memory>
#include <string>

#include "korvan/video/ewclid/ewclid_hardware.h"
#include "korvan/video/ewclid/server_interfaces.h"
#include "korvan/video/server.h"
#include "korvan/video/subsystem.h"

namespace korvan {

class TkvsEwclidCamera;
class TkvsEwclidOverlay;

// One Ewclid server of the network; only the local one lists its capture hardware.
class TkvsEwclidServer : public TkvsServer {
  public:
    explicit TkvsEwclidServer(TkvsVideoSystem& VideoSystem);
    ~TkvsEwclidServer() override;

    std::unique_ptr<TkvsEwclidHardwareList> Hardware;

    void Open() override {}

    // A new data source on this server named Name and bound to Device, as a new camera. 1 when
    // the camera was created, 0 otherwise.
    int CreateDevice(const std::string& Name, const std::string& Device);
    // Deletes the camera's data source on the server; when that succeeds the camera is freed.
    void DeleteCamera(TkvsEwclidCamera& Camera);
};

// The Ewclid adapter: servers browsed on the network, their video data sources as cameras
// matched with the site's camera rows, one shared overlay, and the archive player.
class TkvsEwclidSubsystem : public TkvsCustomSubSystem {
  public:
    // Starts only when the video system allows Ewclid and the server's router can be created;
    // otherwise Enabled stays clear. LocalName: this computer's name (empty: the host name).
    TkvsEwclidSubsystem(TkvsVideoSystem& VideoSystem, ewclid::EwclidRouterFactory RouterFactory,
                        std::string LocalName = {});
    ~TkvsEwclidSubsystem() override;

    std::shared_ptr<ewclid::IEwclidServerBrowser> Browser;
    std::shared_ptr<ewclid::ServerNameEnum> ServerEnum;
    std::shared_ptr<ewclid::IEwclidDataSourceManager> Manager;
    std::shared_ptr<ewclid::DataSourceEnum> SourceEnum;
    std::shared_ptr<ewclid::IEwclidDataSourceItem> SourceItem;
    std::unique_ptr<TkvsEwclidOverlay> Overlay;
    std::shared_ptr<ewclid::IEwclidDataSourceConfig> Config;
    std::string LocalName;

    void StartEnumServer() override;
    std::unique_ptr<TkvsServer> EnumServer() override;
    void StartEnumCameras(TkvsServer& Server) override;
    std::unique_ptr<TkvsCamera> EnumCamera() override;
    void Refresh() override;

    // The data-source manager, taken from a new router when not held.
    ewclid::IEwclidDataSourceManager& DataSourceManager();
    const ewclid::EwclidRouterFactory& RouterFactory() const { return routerFactory_; }

  private:
    ewclid::EwclidRouterFactory routerFactory_;
};

// The router factory that the registered adapter uses. Without one, creating the router fails
// and the adapter stays disabled: the Ewclid server is not part of this system.
void SetEwclidRouterFactory(ewclid::EwclidRouterFactory Factory);

}  // namespace korvan
