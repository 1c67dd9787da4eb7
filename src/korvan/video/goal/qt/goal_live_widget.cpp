/*
 * Shows a GOAL source's pictures in a Qt widget. Opening a moniker starts a worker that is handed
 * the widget's sink; each picture comes back as an event, which stores it and asks for a repaint
 * that stretches it over the widget. The control owns the worker, but a Qt parent may delete the
 * widget at any time, so EnsureWidget makes a new one when the old is gone. Static initialisation
 * registers the control's factory.
 */
#include "korvan/video/goal/qt/goal_live_widget.h"

#include <QPainter>
#include <algorithm>
#include <stdexcept>

namespace korvan {

TGOALLiveVideoWidget::TGOALLiveVideoWidget() : sink_(std::make_shared<TkvsQtPictureSink>(this)) {
    // Qt then skips erasing the background, so paintEvent has to cover the whole rectangle, with
    // black while there is no picture.
    setAttribute(Qt::WA_OpaquePaintEvent);
    hide();
}

// The worker shares the sink and can outlive a widget that its parent deletes; detaching keeps the
// sink from posting to a dead widget.
TGOALLiveVideoWidget::~TGOALLiveVideoWidget() { sink_->Detach(); }

void TGOALLiveVideoWidget::SetRecording(bool Recording) {
    recording_ = Recording;
    update();
}

bool TGOALLiveVideoWidget::event(QEvent* Event) {
    if (Event->type() == TkvsPictureEvent::EventType()) {
        picture_ = static_cast<TkvsPictureEvent*>(Event)->Image();
        if (recording_) ++recorded_;
        update();
        return true;
    }
    return QWidget::event(Event);
}

void TGOALLiveVideoWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (picture_.isNull())
        painter.fillRect(rect(), Qt::black);
    else
        painter.drawImage(rect(), picture_);
    if (recording_) {
        painter.setPen(Qt::red);
        painter.drawText(rect().adjusted(4, 4, -4, -4), Qt::AlignTop | Qt::AlignRight, "REC");
    }
}

goal::LiveTiming TGOALLiveVideo::DefaultTiming() {
    goal::LiveTiming timing;
    // A control keeps showing its source through a server's hiccup.
    timing.retryAfterError = std::chrono::milliseconds(1000);
    return timing;
}

TGOALLiveVideo::TGOALLiveVideo(goal::LiveTiming Timing) : timing_(Timing) {}

TGOALLiveVideo::~TGOALLiveVideo() {
    // The worker is joined before the widget goes. A widget already deleted by its parent reads as
    // null here, and deleting null does nothing.
    Close();
    delete widget_.data();
}

TGOALLiveVideoWidget& TGOALLiveVideo::EnsureWidget() {
    if (!widget_) {
        widget_ = new TGOALLiveVideoWidget();
        widget_->SetRecording(recording_);
    }
    return *widget_;
}

void TGOALLiveVideo::Open(const std::string& Moniker) {
    // The moniker is parsed before Close, so a bad one throws and leaves the current source
    // running.
    auto source = goal::LiveSourceFromMoniker(Moniker);
    if (!source) throw std::invalid_argument("the moniker names no GOAL server: " + Moniker);
    Close();
    moniker_ = Moniker;
    worker_ = std::make_unique<TViewGOALVideo>(std::move(source), EnsureWidget().Sink(), timing_);
    worker_->Start();
}

void TGOALLiveVideo::OpenFromConfig(const std::string& FileName) {
    Open(goal::ReadControlConfig(FileName));
}

void TGOALLiveVideo::SaveConfig(const std::string& FileName) {
    if (moniker_.empty()) throw std::runtime_error("no source is open");
    goal::WriteControlConfig(FileName, moniker_);
}

void TGOALLiveVideo::Close() {
    worker_.reset();  // stops and joins
    moniker_.clear();
}

void TGOALLiveVideo::SetRecord_(bool Value) {
    recording_ = Value;
    if (widget_) widget_->SetRecording(Value);
}

void TGOALLiveVideo::SetParent(TkvsGOALControlParent Parent) {
    QWidget* parent = nullptr;
    bool visible = false;
    if (auto* const* panel = std::get_if<TkvsFramePanel*>(&Parent)) {
        const auto* qtPanel = dynamic_cast<const TFramePanel*>(*panel);
        // A panel that is not a Qt one gives no parent, and the widget stays hidden instead of
        // popping up as a window of its own.
        parent = qtPanel ? qtPanel->Widget() : nullptr;
        visible = parent != nullptr;
    } else if (auto* const* host = std::get_if<TkvsHostControl*>(&Parent)) {
        parent = dynamic_cast<QWidget*>(*host);
    }
    auto& widget = EnsureWidget();
    widget.setParent(parent);
    // QWidget::setParent hides the widget, so visibility has to be set after it.
    widget.setVisible(visible);
    if (visible) widget.raise();
}

void TGOALLiveVideo::SetBounds(const TkvsRect& Bounds) {
    // Negative sizes become 0: FramePanelBounds, for one, gives -2 for a share that rounds to 0
    // pixels.
    EnsureWidget().setGeometry(Bounds.Left, Bounds.Top, std::max(0, Bounds.Width),
                               std::max(0, Bounds.Height));
}

void RegisterGOALLiveVideo() {
    SetGOALLiveControlFactory([] { return std::make_unique<TGOALLiveVideo>(); });
}

namespace {
// The package's GOAL cameras get this control as soon as the library is loaded.
const bool kRegistered = (RegisterGOALLiveVideo(), true);
}  // namespace

}  // namespace korvan
