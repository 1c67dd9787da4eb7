/*
 * Ties the general video system to the Vrx client: it loads servers and cameras from the database,
 * connects the servers, runs the client's watchdog from a timer and fetches live pictures. A
 * static registrar supplies the factory, and the subsystem gets its library, timers, sleep and
 * clock through an Environment. Refresh drives the loading: each server row is read, then opened,
 * then given its cameras. Open stores the Slot that the later state and data calls of that server
 * pass to the client.
 */
#include <atomic>
#include <thread>

#include "korvan/log/package_log.h"
#include "korvan/video/subsystem_factory.h"
#include "korvan/video/video_system.h"
#include "korvan/video/vrx/vrx_adapter.h"
#include "korvan/video/vrx/vrx_archive.h"

namespace korvan {
namespace {

using datagate::odbc::DataType;
using datagate::odbc::Parameter;
using datagate::odbc::Value;

constexpr const char* kServersQuery = "SELECT * FROM Servers WHERE SystemType=1";
constexpr const char* kCamerasQuery = "SELECT * FROM Cameras WHERE SERVER_ID=?";
constexpr std::int32_t kBandwidthLimit = 1024;
constexpr char kOperatorName[] = "        ";  // eight blanks

std::atomic<int> gThreadNum{0};
std::atomic<plan::PlanTimerFactory*> gDefaultTimers{nullptr};

TkvsVRXSubsystem::Environment DefaultEnvironment() {
    TkvsVRXSubsystem::Environment env;
    env.Library = vrx::VidLinkLibrary();
    env.Timers = gDefaultTimers.load();
    env.Sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    env.Clock = &platform::DefaultClock();
    return env;
}

// Constructing this object during static initialisation hands over the factory, so no other code
// here has to refer to it.
const TkvsSubsystemRegistrar kRegistrar(TkvsSystemKind::Vrx, [](TkvsVideoSystem& vs) {
    return std::make_unique<TkvsVRXSubsystem>(vs);
});

}  // namespace

// Pre-increment on an atomic: the first caller gets 1, and callers on different threads get
// different numbers.
int NextThreadNum() { return ++gThreadNum; }

// Affects subsystems built with the default environment afterwards, since DefaultEnvironment reads
// the pointer at that moment. The factory is not owned here. While it is null, such a subsystem
// gets no watchdog timer.
void SetDefaultVrxTimers(plan::PlanTimerFactory* Timers) { gDefaultTimers = Timers; }

bool ValidCameraNumber(int Number) { return Number >= 0 && Number < vrx::MaxCamsInSystem; }

// Width and Height go in as well as out: the client receives the caller's values, and whatever it
// leaves there is copied back even when the call fails. A nonzero client result counts as success
// here, whereas in WD nonzero means an alarm.
bool TkvsVrxPictureSource::GetReal(int Camera, std::uint8_t* Buffer, int& Width, int& Height,
                                   double& Time) {
    if (!ValidCameraNumber(Camera) || Buffer == nullptr) return false;
    std::int32_t w = Width;
    std::int32_t h = Height;
    const bool ok = library_->VrxClient_Window_GetRealRGB(Camera, Buffer, &w, &h, &Time) != 0;
    Width = w;
    Height = h;
    return ok;
}

TkvsVRXSubsystem::TkvsVRXSubsystem(TkvsVideoSystem& VideoSystem)
    : TkvsVRXSubsystem(VideoSystem, DefaultEnvironment()) {}

// source_ is built from env_.Library, so env_ must stay declared before source_ in the class:
// members are initialised in declaration order. Sleep and Clock fall back to defaults when unset,
// while missing Timers simply mean no watchdog.
TkvsVRXSubsystem::TkvsVRXSubsystem(TkvsVideoSystem& VideoSystem, Environment Environment)
    : TkvsCustomSubSystem(VideoSystem),
      env_(std::move(Environment)),
      source_(std::make_shared<TkvsVrxPictureSource>(env_.Library)) {
    if (!env_.Sleep) env_.Sleep = DefaultEnvironment().Sleep;
    if (!env_.Clock) env_.Clock = &platform::DefaultClock();
    if (env_.Timers) {
        WatchdogTimer = env_.Timers->Create([this] { WD(); });
        WatchdogTimer->SetInterval(env_.WatchdogInterval);
        WatchdogTimer->Start();
    }
    Archive = std::make_unique<TkvsVRXArchive>(env_.Library,
                                               TkvsVRXArchive::Settings{.StopWait = env_.StopWait});
    Enabled = true;
}

TkvsVRXSubsystem::~TkvsVRXSubsystem() {
    std::lock_guard lock(lock_);
    // The timer goes first because its callback runs WD on this object, which calls into the
    // library that is closed next.
    WatchdogTimer.reset();
    Library().VrxClient_CloseAll();
}

std::unique_ptr<TkvsServer> TkvsVRXSubsystem::CreateServer(TkvsVideoSystem& VideoSystem) {
    return std::make_unique<TkvsVRXServer>(VideoSystem);
}

std::unique_ptr<TkvsCamera> TkvsVRXSubsystem::CreateCamera() {
    return std::make_unique<TkvsVRXCamera>(*this);
}

void TkvsVRXSubsystem::Refresh() {
    auto& provider = VideoSystem->Provider();
    // This result is still being stepped through while the camera queries run on the same
    // provider, so it has to survive them.
    auto servers = provider.ExecQuery(kServersQuery, datagate::keepResult);
    if (!servers || !servers->Active()) return;
    for (; !servers->Eof(); servers->Next()) {
        auto& server = VideoSystem->AddServer(*this);
        // The row is read first because Open connects with the server's IP and Port and the camera
        // query binds its ServerID. Cameras are added whether or not the connection succeeded, so
        // an unreachable server still lists them.
        server.ReadServerRow(*servers);
        server.Open();
        auto cameras = provider.ExecQuery(kCamerasQuery,
                                          {Parameter::In(DataType::Int32, Value(server.ServerID))},
                                          datagate::keepResult);
        // A failed camera query costs this server its cameras and the loop goes on; a failed
        // server query above ends the whole refresh.
        if (!cameras || !cameras->Active()) continue;
        for (; !cameras->Eof(); cameras->Next()) {
            auto& camera = server.AddCamera();
            camera.ID = cameras->FieldByName("ID_Camera").AsInteger();
            camera.Number = cameras->FieldByName("Number").AsInteger();
            camera.Name = cameras->FieldByName("Name").AsString();
        }
    }
}

// True means that the client reported an alarm. A standard exception is logged and counted as no
// alarm, so it does not escape into the timer that runs this.
bool TkvsVRXSubsystem::WD() {
    try {
        std::int32_t traffic = 0;
        if (Library().VrxClient_WD(&traffic) != 0) {
            LogError(12, "VRXClient_WD returned true - ALARM on SERVER");
            return true;
        }
    } catch (const std::exception& e) {
        LogError(0, std::string("Call VRXClient_WD exception : ") + e.what());
    }
    return false;
}

bool TkvsVRXSubsystem::VRX_GetReal(int Camera, std::uint8_t* Buffer, int& Width, int& Height,
                                   double& Time) {
    return source_->GetReal(Camera, Buffer, Width, Height, Time);
}

// --- TkvsVRXServer --------------------------------------------------------------------------

TkvsVRXServer::~TkvsVRXServer() {
    Cameras.Clear();  // their record stops go out before the connections close
    Close();
}

// Null when the subsystem is absent or of another type; Open then does nothing and Close leaves
// out the client call.
TkvsVRXSubsystem* TkvsVRXServer::Adapter() const {
    return dynamic_cast<TkvsVRXSubsystem*>(Subsystem);
}

void TkvsVRXServer::ReadState(vrx::TkvsVrxLibrary& Library) {
    // Seeded with the present state, so State keeps its value if the client writes nothing. A
    // number outside the enumeration is kept too, and StateName prints it as a number.
    std::int32_t state = static_cast<std::int32_t>(State);
    Library.VrxClient_State(&state, Slot);
    State = static_cast<vrx::TSocketState>(state);
}

// Blocks the caller while the connection comes up: one pause and reading, then up to ConnectPolls
// more. With ConnectPolls at 3 it sleeps at most four times ConnectPause. A Slot of zero or less
// counts as a failed open and ends the method before any state is read.
void TkvsVRXServer::Open() {
    auto* adapter = Adapter();
    if (!adapter) return;
    const auto& env = adapter->Env();
    auto& library = adapter->Library();
    Slot = library.VrxClient_OpenServer(nullptr, IP.c_str(), Port, kBandwidthLimit, 0);
    if (Slot <= 0) return;
    const auto describe = [this] {
        const auto number = static_cast<std::int32_t>(State);
        return std::to_string(Slot) + "; int: " + std::to_string(number) + "; Server state is " +
               vrx::StateName(number);
    };
    env.Sleep(env.ConnectPause);
    ReadState(library);
    // These three states are treated as ones that may still change. Any other, such as ssActive or
    // ssNoHost, ends the polling early.
    for (int poll = 0; poll < env.ConnectPolls && (State == vrx::TSocketState::ssConnecting ||
                                                   State == vrx::TSocketState::ssDisable ||
                                                   State == vrx::TSocketState::ssNetError);
         ++poll) {
        env.Sleep(env.ConnectPause);
        ReadState(library);
        LogError(10, "VRX Server connection in progress: # " + describe());
    }
    // Written whatever state the polling ended in, so the state in the text, not the word
    // "opened", tells the outcome.
    LogError(10, "VRX Server opened. # " + describe());
    if (State == vrx::TSocketState::ssActive) {
        vrx::TServerData data{};
        const auto result = library.VrxClient_Data(&data, kOperatorName, Slot);
        LogError(10, "VrxClient_Data executed RetCode = " + std::to_string(result));
    }
}

void TkvsVRXServer::Close() {
    if (auto* adapter = Adapter()) adapter->Library().VrxClient_CloseAll();
    TkvsServer::Close();
    LogError(10, "VRX Server closed. #" + std::to_string(Slot));
}

}  // namespace korvan
