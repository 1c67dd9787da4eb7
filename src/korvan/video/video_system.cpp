/*
 * Ties adapters, servers, cameras and screen templates into one object and switches templates on a
 * posted message. Construction builds the adapters the switches ask for, then a hidden window;
 * TkvsVideoSystemW adds a Refresh, which empties everything, loads the templates and lets the
 * servers enumerate. SetCurrentTemplate hides one template and shows the next, and WndProc uses it
 * to toggle between a working template and the full view. current_ and previous_ are raw pointers
 * into templates_, so ClearContents and ForgetTemplates null them when templates go.
 */
#include "korvan/video/video_system.h"

#include <atomic>
#include <stdexcept>
#include <utility>

#include "korvan/log/package_log.h"
#include "korvan/video/posted_queue.h"
#include "korvan/video/registered_message.h"
#include "korvan/video/video_wire.h"

namespace korvan {

namespace {

std::mutex& WindowFactoryLock() {
    static std::mutex lock;
    return lock;
}
TkvsHiddenWindowFactory& WindowFactorySlot() {
    static TkvsHiddenWindowFactory factory;
    return factory;
}

// Read once, in the constructor; a later change does not reach a video system that already exists.
std::atomic<plan::PlanTimerFactory*> defaultTimers{nullptr};

const char* KindName(TkvsSystemKind Kind) {
    switch (Kind) {
        case TkvsSystemKind::Vrx:
            return "Vrx";
        case TkvsSystemKind::Ewclid:
            return "Ewclid";
        case TkvsSystemKind::GOAL:
            return "GOAL";
    }
    return "?";
}

std::unique_ptr<TkvsCustomSubSystem> CreateAdapter(const TkvsSubsystemFactory& Factory,
                                                   TkvsSystemKind Kind, TkvsVideoSystem& vs) {
    auto adapter = Factory.Create(Kind, vs);
    if (!adapter) LogError(0, std::string("No video adapter for ") + KindName(Kind));
    return adapter;
}

// The object model creates the real video system unless its creator names another factory.
const bool kRegisteredWithModel = [] {
    SetDefaultVideoSystemFactory(&CreateVideoSystem);
    return true;
}();

}  // namespace

void SetDefaultVideoTimers(plan::PlanTimerFactory* Factory) { defaultTimers = Factory; }

void SetHiddenWindowFactory(TkvsHiddenWindowFactory Factory) {
    std::lock_guard lock(WindowFactoryLock());
    WindowFactorySlot() = std::move(Factory);
}

TkvsVideoSystem::TkvsVideoSystem(const TVideoSwitches& Switches, datagate::TDataGateBase& Provider,
                                 const TkvsSubsystemFactory& Factory,
                                 plan::PlanTimerFactory* Timers)
    : provider_(Provider),
      timers_(Timers != nullptr ? Timers : defaultTimers.load()),
      cameras_(std::make_unique<TkvsCameraList>(false)),
      servers_(std::make_unique<TkvsServerList>(*this)),
      allowEwclid_(Switches.AllowEwclid) {
    (void)kRegisteredWithModel;
    // Creators receive an unfinished object: the camera and server lists exist, but window_ is
    // still null and maximizeMessage_ is 0, so an adapter constructor must not use WindowHandle().
    if (Switches.UseVrx) vrx_ = CreateAdapter(Factory, TkvsSystemKind::Vrx, *this);
    if (Switches.UseEwclid) ewclid_ = CreateAdapter(Factory, TkvsSystemKind::Ewclid, *this);
    if (Switches.UseGOAL) goal_ = CreateAdapter(Factory, TkvsSystemKind::GOAL, *this);
    if (ewclid_ && !ewclid_->Enabled) ewclid_.reset();

    maximizeMessage_ = RegisterWindowMessage(video_msg::kMaximizeMessageName);
    TkvsHiddenWindowFactory windowFactory;
    {
        std::lock_guard lock(WindowFactoryLock());
        windowFactory = WindowFactorySlot();
    }
    TkvsWindowProc proc = [this](const platform::WindowMessage& m) { WndProc(m); };
    if (windowFactory) window_ = windowFactory(proc);
    // Reached without a factory and also when the factory returned null. window_ owns the queue;
    // queue_ tells ProcessMessages that it has to dispatch.
    if (!window_) {
        auto queue = std::make_unique<TkvsPostedQueue>();
        queue_ = queue.get();
        window_ = std::move(queue);
    }
}

TkvsVideoSystem::~TkvsVideoSystem() {
    std::lock_guard lock(lock_);
    // The life token expires first, so that a host control checking it stays away from templates
    // about to be freed.
    life_.reset();
    ClearContents();
    cameras_.reset();
    ewclid_.reset();
    vrx_.reset();
    goal_.reset();
}

// Hiding comes first because Hide saves the frames' camera IDs to templates.ini; with the cameras
// already gone it would store -1. Hide returns at once for a template that is not shown, so
// meeting current_ twice does no harm.
void TkvsVideoSystem::ClearContents() {
    // Every shown template, not only the current one: a frame of any of them may refer to a
    // camera that is about to be freed.
    if (current_ != nullptr) current_->Hide(true);
    if (templates_)
        for (const auto& t : *templates_) t->Hide(true);
    if (servers_) {
        // Every server's cameras before any server: a recording camera's stop must go out while
        // the connections are open, and closing one Vrx server closes them all.
        for (int i = 0; i < servers_->Count(); ++i) servers_->GetItems(i)->Cameras.Clear();
        servers_->Clear();
    }
    // Freed after the cameras, since ForgetCamera walks the templates' frames to clear their
    // pointers.
    templates_.reset();
    current_ = nullptr;
    previous_ = nullptr;
}

TkvsCameraList& TkvsVideoSystem::GetCameras() {
    if (!cameras_) cameras_ = std::make_unique<TkvsCameraList>(false);
    return *cameras_;
}

TkvsServerList& TkvsVideoSystem::GetServers() {
    if (!servers_) servers_ = std::make_unique<TkvsServerList>(*this);
    return *servers_;
}

TkvsTemplate* TkvsVideoSystem::DefaultTemplate() const {
    return templates_ ? templates_->GetItem(0) : nullptr;
}

void TkvsVideoSystem::SetMonitorHandle(std::unique_ptr<platform::MessageTarget> Monitor) {
    monitor_ = std::move(Monitor);
}

void TkvsVideoSystem::PostMonitorMessage(std::uint32_t Message, std::uintptr_t WParam,
                                         std::intptr_t LParam) const {
    if (monitor_) monitor_->post({Message, WParam, LParam});
}

TkvsServer& TkvsVideoSystem::AddServer(TkvsCustomSubSystem& Subsystem) {
    auto server = Subsystem.CreateServer(*this);
    if (!server) throw std::logic_error("TkvsVideoSystem::AddServer: the adapter makes no servers");
    server->VideoSystem = this;
    server->Subsystem = &Subsystem;
    return GetServers().Add(std::move(server));
}

void TkvsVideoSystem::SetCurrentTemplate(TkvsTemplate* Template) {
    // True when both templates use the same host control and the new one has no stored Ewclid
    // camera; false for different controls or a null Template.
    const bool hideOverlay = current_ != nullptr && Template != nullptr &&
                             current_->HostControl() == Template->HostControl() &&
                             !Template->TemplateNeedOverlay();
    // The default template is not remembered, so the full view can return to the last working one:
    // going from T1 to the full view sets previous_ to T1, and going back leaves it at T1.
    if (current_ != DefaultTemplate()) previous_ = current_;
    // Hide writes templates.ini and Show reads it, so this order lets a reselected template
    // restore what it just showed.
    if (current_ != nullptr) current_->Hide(hideOverlay);
    current_ = Template;
    if (current_ != nullptr) current_->Show();
}

void TkvsVideoSystem::SetOptions(const TkvsVideoOptions& Options) { options_ = Options; }

void TkvsVideoSystem::WndProc(const platform::WindowMessage& Message) {
    if (Message.message != maximizeMessage_ || current_ == nullptr) return;
    try {
        TkvsTemplate* fullView = DefaultTemplate();
        if (fullView == nullptr) return;
        if (current_ != fullView) {
            TkvsFrame* frame = current_->GetActiveFrame();
            if (frame == nullptr) return;
            TkvsCamera* camera = frame->Camera();
            // Must precede the switch, because Show does nothing without a host control.
            fullView->SetHostControl(current_->HostControl());
            SetCurrentTemplate(fullView);
            // WriteIniFile skips the default template, so the camera is handed over here rather
            // than restored from templates.ini.
            if (camera != nullptr && fullView->Frames.Count() > 0)
                camera->ShowVideo(*fullView->Frames.GetItem(0));
        } else if (previous_ != nullptr) {
            // The way back passes no camera: Show restores those that Hide saved. Without a
            // previous template the full view stays.
            SetCurrentTemplate(previous_);
        }
    } catch (const std::exception&) {
        // Nothing is rolled back: if Show threw, current_ is already the new template.
        LogError(kLogChangeTemplate, "Error change template");
    }
}

void TkvsVideoSystem::ProcessMessages() {
    if (queue_ != nullptr)
        queue_->Dispatch([this](const platform::WindowMessage& m) { WndProc(m); });
}

bool TkvsVideoSystem::IsEwclidCamera(const TkvsCamera& Camera) const {
    return ewclid_ && Camera.Server != nullptr && Camera.Server->Subsystem == ewclid_.get();
}

void TkvsVideoSystem::ForgetCamera(TkvsCamera& Camera) {
    if (cameras_) cameras_->Extract(&Camera);
    if (!templates_) return;
    for (const auto& t : *templates_)
        for (const auto& f : t->Frames)
            if (f->Camera() == &Camera) f->SetCamera(nullptr);
}

void TkvsVideoSystem::ForgetTemplates(const TkvsTemplateList& List) {
    for (const auto& t : List) {
        if (current_ == t.get()) current_ = nullptr;
        if (previous_ == t.get()) previous_ = nullptr;
    }
}

int TkvsVideoSystem::GetCameraCount() const { return cameras_ ? cameras_->Count() : 0; }

TkvsCameraInfo TkvsVideoSystem::GetCamera(int Index) const {
    const TkvsCamera* camera = cameras_ ? cameras_->GetItems(Index) : nullptr;
    if (camera == nullptr) throw std::out_of_range("TkvsVideoSystem::GetCamera");
    return {camera->ID, camera->Name};
}

void TkvsVideoSystem::SetCameraID(int Index, int ID) {
    TkvsCamera* camera = cameras_ ? cameras_->GetItems(Index) : nullptr;
    if (camera == nullptr) throw std::out_of_range("TkvsVideoSystem::SetCameraID");
    // Templates store cameras by ID: a frame saved with 7 no longer finds this camera once its ID
    // is 9, until the template showing it is saved again.
    camera->ID = ID;
}

void TkvsVideoSystem::LoadTemplates() { templates_ = std::make_unique<TkvsTemplateList>(*this); }

// --- TkvsVideoSystemW -----------------------------------------------------------------------

TkvsVideoSystemW::TkvsVideoSystemW(const TVideoSwitches& Switches,
                                   datagate::TDataGateBase& Provider,
                                   const TkvsSubsystemFactory& Factory,
                                   plan::PlanTimerFactory* Timers)
    : TkvsVideoSystem(Switches, Provider, Factory, Timers) {
    // If this throws, the base part is already complete, so its destructor frees what was loaded.
    Refresh();
}

void TkvsVideoSystemW::Refresh() {
    ClearContents();
    LoadTemplates();
    GetCameras().Clear();
    // Must come before the servers refresh, during which adapters may call MarkCamerasIncomplete;
    // afterwards it would erase their mark.
    ResetCamerasComplete();
    GetServers().Refresh();
}

std::unique_ptr<TkvsVideoSystemIntf> CreateVideoSystem(const TVideoSwitches& Switches,
                                                       datagate::TDataGateBase& Provider) {
    return std::make_unique<TkvsVideoSystemW>(Switches, Provider);
}

}  // namespace korvan
