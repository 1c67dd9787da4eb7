/*
 * Connects the Ewclid server to the video system. The subsystem's constructor obtains its parts
 * through a registered router factory and enables itself only when all of them are there.
 * Enumeration runs in pairs: StartEnumServer fills the enumerator that EnumServer steps through,
 * and StartEnumCameras does the same for EnumCamera, which also needs the Manager it took. Refresh
 * collects the servers and then gives the cameras their database IDs.
 */
#include "korvan/video/ewclid/ewclid_subsystem.h"

#include <unistd.h>

#include <mutex>
#include <stdexcept>
#include <utility>

#include "korvan/log/package_log.h"
#include "korvan/video/camera_rows.h"
#include "korvan/video/ewclid/ewclid_archive.h"
#include "korvan/video/ewclid/ewclid_camera.h"
#include "korvan/video/ewclid/ewclid_codes.h"
#include "korvan/video/ewclid/ewclid_overlay.h"
#include "korvan/video/subsystem_factory.h"
#include "korvan/video/video_system.h"

namespace korvan {

using namespace ewclid;

namespace {

// The video data sources of a server.
std::string SourceMask(const std::string& server) { return "\\\\" + server + "\\Video\\*"; }

// The computer's name as the server knows it: the host name without its domain, at most 15
// characters.
std::string ComputerName() {
    // The zeroed buffer and the byte held back keep the name terminated even when gethostname cuts
    // it short.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    std::string text(name);
    // Without a dot, find returns npos and the whole name stays. "recording-station-7.lan" becomes
    // "recording-station-7" and then, cut to 15 characters, "recording-stati".
    text = text.substr(0, text.find('.'));
    return text.substr(0, 15);
}

// A static inside a function is built on first use, so a factory can be registered even during
// another source file's static initialisation.
std::mutex& RouterFactoryLock() {
    static std::mutex lock;
    return lock;
}
// Callers hold RouterFactoryLock while they use the returned reference.
EwclidRouterFactory& RouterFactorySlot() {
    static EwclidRouterFactory factory;
    return factory;
}

EwclidRouterFactory RegisteredRouterFactory() {
    std::lock_guard lock(RouterFactoryLock());
    // Returns a copy, so a factory registered later does not reach subsystems already built.
    if (RouterFactorySlot()) return RouterFactorySlot();
    return []() -> std::shared_ptr<IEwclidUnknown> {
        // The subsystem's constructor catches this and stays disabled.
        throw std::runtime_error("The Ewclid server is not installed");
    };
}

// The factory is looked up when the lambda runs, so it may be registered after this registrar is
// constructed.
const TkvsSubsystemRegistrar kRegistrar(TkvsSystemKind::Ewclid, [](TkvsVideoSystem& vs) {
    return std::make_unique<TkvsEwclidSubsystem>(vs, RegisteredRouterFactory());
});

}  // namespace

void SetEwclidRouterFactory(EwclidRouterFactory Factory) {
    std::lock_guard lock(RouterFactoryLock());
    RouterFactorySlot() = std::move(Factory);
}

// --- TkvsEwclidServer ----------------------------------------------------------------------

TkvsEwclidServer::TkvsEwclidServer(TkvsVideoSystem& VideoSystem) : TkvsServer(VideoSystem) {
    ServerID = -1;
}

TkvsEwclidServer::~TkvsEwclidServer() = default;

int TkvsEwclidServer::CreateDevice(const std::string& Name, const std::string& Device) {
    auto* subsystem = dynamic_cast<TkvsEwclidSubsystem*>(Subsystem);
    if (!subsystem || !subsystem->Config) return 0;
    auto& config = *subsystem->Config;
    std::string path;
    // Creation comes first because it yields the path that the other two calls need. The first
    // refusal ends the chain with 0, and no camera is adopted.
    if (!Succeeded(config.CreateDataSource(SourceMask(this->Name), path)) ||
        !Succeeded(config.SetDataSourceName(path, Name)) ||
        !Succeeded(config.SetDataSourceDevice(path, Device)))
        return 0;
    auto camera = std::make_unique<TkvsEwclidCamera>(Name, path, subsystem->Overlay.get());
    auto& adopted = static_cast<TkvsEwclidCamera&>(Adopt(std::move(camera)));
    // The result is not used: the source exists on the server by now, so 1 is returned even if it
    // does not open.
    adopted.OpenDataSource();
    return 1;
}

void TkvsEwclidServer::DeleteCamera(TkvsEwclidCamera& Camera) {
    auto* subsystem = dynamic_cast<TkvsEwclidSubsystem*>(Subsystem);
    if (Camera.Showing) Camera.HideVideo(true);
    if (!subsystem || !subsystem->Config) return;
    // The local lists change only after the server has deleted the source; on a refusal the camera
    // stays listed, though hidden.
    if (!Succeeded(subsystem->Config->DeleteDataSource(Camera.Path))) return;
    VideoSystem->GetCameras().Extract(&Camera);
    Cameras.Remove(&Camera);
}

// --- TkvsEwclidSubsystem -------------------------------------------------------------------

TkvsEwclidSubsystem::TkvsEwclidSubsystem(TkvsVideoSystem& VideoSystem,
                                         EwclidRouterFactory RouterFactory, std::string LocalName)
    : TkvsCustomSubSystem(VideoSystem), routerFactory_(std::move(RouterFactory)) {
    // Becomes true only as the last step of the try block, so an exception part way leaves the
    // subsystem disabled.
    Enabled = false;
    if (!VideoSystem.AllowEwclid()) return;
    try {
        Config = Take<IEwclidDataSourceConfig>(routerFactory_(), "IEwclidDataSourceConfig");
        Overlay = std::make_unique<TkvsEwclidOverlay>(routerFactory_);
        Archive = std::make_unique<TkvsEwclidArchive>();
        this->LocalName = LocalName.empty() ? ComputerName() : std::move(LocalName);
        Enabled = true;
    } catch (const std::exception&) {
        // The adapter stays disabled and the video system drops it.
    }
}

TkvsEwclidSubsystem::~TkvsEwclidSubsystem() = default;

// Takes the manager on first use and reuses it. StartEnumCameras replaces Manager, so the returned
// reference should not be kept across that call.
IEwclidDataSourceManager& TkvsEwclidSubsystem::DataSourceManager() {
    if (!Manager)
        Manager = Take<IEwclidDataSourceManager>(routerFactory_(), "IEwclidDataSourceManager");
    return *Manager;
}

void TkvsEwclidSubsystem::StartEnumServer() {
    ServerEnum.reset();
    Browser = Take<IEwclidServerBrowser>(routerFactory_(), "IEwclidServerBrowser");
    if (!Succeeded(Browser->EnumServers(ServerEnum))) {
        // With no enumerator, EnumServer returns null at once and the loop in Refresh ends without
        // a server.
        ServerEnum.reset();
        LogError(kLogEnumServers, "Can't get EnumEwclidServers");
        VideoSystem->MarkCamerasIncomplete();
    }
}

std::unique_ptr<TkvsServer> TkvsEwclidSubsystem::EnumServer() {
    if (!ServerEnum) return nullptr;
    std::string name;
    if (ServerEnum->Next(name) != kOk) return nullptr;
    auto server = std::make_unique<TkvsEwclidServer>(*VideoSystem);
    server->Name = name;
    server->Subsystem = this;
    // Capture devices are listed for the local machine only; the names must match exactly,
    // including case.
    if (name == LocalName)
        server->Hardware = std::make_unique<TkvsEwclidHardwareList>(server.get(), Config.get());
    return server;
}

void TkvsEwclidSubsystem::StartEnumCameras(TkvsServer& Server) {
    SourceEnum.reset();
    // EnumCamera opens each source through this manager, so this method has to run before it.
    Manager = Take<IEwclidDataSourceManager>(routerFactory_(), "IEwclidDataSourceManager");
    if (!Succeeded(Manager->EnumDataSources(SourceMask(Server.Name), SourceEnum))) {
        SourceEnum.reset();
        LogError(kLogEnumSources, "Can't get EnumDataSrc");
        VideoSystem->MarkCamerasIncomplete();
    }
}

std::unique_ptr<TkvsCamera> TkvsEwclidSubsystem::EnumCamera() {
    if (!SourceEnum) return nullptr;
    if (SourceEnum->Next(SourceItem) != kOk || !SourceItem) return nullptr;
    std::string name, path;
    SourceItem->GetName(name);
    SourceItem->GetPath(path);
    auto camera = std::make_unique<TkvsEwclidCamera>(name, path, Overlay.get());
    camera->RegisterNotify(std::dynamic_pointer_cast<IEwclidUnknown>(SourceItem));
    Manager->OpenDataSource(path, camera->DataSource);
    // A camera whose source did not open is still returned, without ArchiveCtrl; GetVideoParams
    // tries to open the source again.
    if (camera->DataSource) camera->ArchiveCtrl = Query<IEVideoArchiveCtrl>(camera->DataSource);
    return camera;
}

void TkvsEwclidSubsystem::Refresh() {
    StartEnumServer();
    while (auto server = EnumServer()) {
        // Refreshed before the move, which leaves the local pointer empty.
        server->Refresh();
        VideoSystem->GetServers().Add(std::move(server));
    }
    auto& provider = VideoSystem->Provider();
    for (auto* camera : VideoSystem->GetCameras())
        if (VideoSystem->IsEwclidCamera(*camera))
            camera->ID = MatchCameraRow(provider, kEwclidCameraType, kNoServerID, camera->Name,
                                        static_cast<TkvsEwclidCamera*>(camera)->Path)
                             .ID;
}

}  // namespace korvan
