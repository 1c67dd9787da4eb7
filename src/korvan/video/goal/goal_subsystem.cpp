/*
 * Turns the GOAL rows of the site database into servers and cameras. Constructing the subsystem
 * runs Refresh, which adds a server per row, reads its address and opens it. Open then fetches and
 * parses the enumeration over HTTP and adds the camera sources. Back in Refresh, each camera's
 * enumerated description and moniker are matched against the database for its final name and ID. A
 * server that fails only marks the camera list incomplete, so the remaining rows are still
 * processed.
 */
#include <cstdio>
#include <thread>

#include "korvan/comm/host_identity.h"
#include "korvan/log/package_log.h"
#include "korvan/video/goal/camera_matching.h"
#include "korvan/video/goal/enumeration.h"
#include "korvan/video/goal/goal_adapter.h"
#include "korvan/video/goal/goal_archive.h"
#include "korvan/video/goal/goal_protocol.h"
#include "korvan/video/goal/goal_text.h"
#include "korvan/video/subsystem_factory.h"
#include "korvan/video/video_system.h"

namespace korvan {
namespace {

const std::string kServersQuery =
    "SELECT * FROM Servers WHERE SystemType=" + std::to_string(goal::kServerSystemType);

// Reads the registered control factory when a subsystem is constructed, so one registered later
// does not reach a subsystem that already exists. The connect time-out is not set here and keeps
// the default of HttpLimits.
TkvsGOALSubsystem::Environment DefaultEnvironment() {
    TkvsGOALSubsystem::Environment env;
    env.LocalHost = TkvsGOALLocalHost{GetLocalIPAddress(), ComputerWinName()};
    env.ControlFactory = GOALLiveControlFactory();
    env.Clock = &platform::DefaultClock();
    env.Sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    env.EnumerationLimits.totalTimeout = goal::kEnumerationTimeout;
    env.EnumerationLimits.maxBody = goal::kMaxEnumerationBytes;
    env.ArchivePort = goal::kArchivePort;
    return env;
}

const TkvsSubsystemRegistrar kRegistrar(TkvsSystemKind::GOAL, [](TkvsVideoSystem& vs) {
    return std::make_unique<TkvsGOALSubsystem>(vs);
});

}  // namespace

std::string goal::ConnectionErrorText(const std::string& Message, const std::string& Url) {
    // snprintf cuts longer text to 2047 bytes and still ends it with a null, so the conversion to
    // std::string stays within the buffer.
    char text[2048];
    std::snprintf(text, sizeof text, "Ошибка подключения к серверу GOAL: %s; URL=%s",
                  Message.c_str(), Url.c_str());
    return text;
}

TkvsGOALSubsystem::TkvsGOALSubsystem(TkvsVideoSystem& VideoSystem)
    : TkvsGOALSubsystem(VideoSystem, DefaultEnvironment()) {}

TkvsGOALSubsystem::TkvsGOALSubsystem(TkvsVideoSystem& VideoSystem, Environment Environment)
    : TkvsCustomSubSystem(VideoSystem), env_(std::move(Environment)) {
    // The servers and their cameras are loaded before the archive object is built on this
    // subsystem, so code reached from Refresh cannot count on Archive being set.
    Refresh();
    Archive = std::make_unique<TkvsGOALArchive>(*this);
}

TkvsGOALSubsystem::~TkvsGOALSubsystem() { LogError(0, "TkvsGOALSubsystem destroy finished"); }

std::unique_ptr<TkvsServer> TkvsGOALSubsystem::CreateServer(TkvsVideoSystem& VideoSystem) {
    return std::make_unique<TkvsGOALServer>(VideoSystem);
}

std::unique_ptr<TkvsCamera> TkvsGOALSubsystem::CreateCamera() {
    return std::make_unique<TkvsGOALCamera>();
}

void TkvsGOALSubsystem::Refresh() {
    auto& provider = VideoSystem->Provider();
    auto servers = provider.ExecQuery(kServersQuery, datagate::keepResult);
    // A query without an active result adds no servers and raises no error.
    if (!servers || !servers->Active()) return;
    for (; !servers->Eof(); servers->Next()) {
        // The row has to be read before Open, which builds its URL from IP and Port.
        auto& server = VideoSystem->AddServer(*this);
        server.ReadServerRow(*servers);
        server.Open();
        for (auto* camera : server.Cameras) {
            // This variable shares its name with the namespace; goal::MatchCamera below still
            // finds the namespace, because lookup before "::" ignores variables.
            auto* goal = dynamic_cast<TkvsGOALCamera*>(camera);
            if (!goal) continue;
            const auto match =
                goal::MatchCamera(provider, server.ServerID, goal->Name, goal->Moniker);
            goal->Name = match.name;
            goal->ID = match.id;
        }
    }
}

// A virtual call made here resolves to this class's Close; once the base destructor runs, this
// override can no longer be reached.
TkvsGOALServer::~TkvsGOALServer() {
    Close();
    LogError(10, "GOAL Server destroyed. IP=" + IP);
}

void TkvsGOALServer::Open() {
    const auto* subsystem = dynamic_cast<const TkvsGOALSubsystem*>(Subsystem);
    // Assembled by hand first, so that the log in the catch block has an address even when HttpUrl
    // rejects the host or port.
    std::string url = "http://" + IP + ":" + std::to_string(Port) + goal::kEnumerationPath;
    try {
        url = goal::HttpUrl(IP, Port, goal::kEnumerationPath);
        const auto limits = subsystem ? subsystem->Env().EnumerationLimits : goal::HttpLimits{};
        const auto response = goal::HttpGet(url, limits);
        if (!goal::ContentTypeContains(response, goal::kEnumerationContentType)) {
            // Not an enumeration: the cameras of this server are unknown, not gone.
            VideoSystem->MarkCamerasIncomplete();
            return;
        }
        // An empty body is logged by Utf8ToAnsi with code 0 before the reader gets the empty text.
        const auto sources = goal::ReadVideoSources(Utf8ToAnsi(response.body));
        for (const auto& source : sources) {
            if (source.sourceClass == goal::SourceClass::Archive) {
                LogError(0, "add archive source");
            } else if (source.sourceClass == goal::SourceClass::Camera) {
                auto& camera = AddCamera();
                if (auto* goal = dynamic_cast<TkvsGOALCamera*>(&camera))
                    goal->Moniker = source.moniker;
                // Provisional: Refresh passes this description to MatchCamera and replaces it with
                // the matched name.
                camera.Name = source.description;
            }
        }
        LogError(10, "GOAL Server opened. IP=" + IP);
    } catch (const std::exception& e) {
        // Reached for a bad address, a failed request and a reader error alike. Nothing is
        // rethrown, which lets Refresh go on to the next server; cameras added before the
        // exception stay in the list.
        LogError(0, goal::ConnectionErrorText(e.what(), url));
        VideoSystem->MarkCamerasIncomplete();
    }
}

void TkvsGOALServer::Close() {
    Cameras.Clear();
    TkvsServer::Close();
    LogError(10, "GOAL Server closed. IP=" + IP);
}

}  // namespace korvan
