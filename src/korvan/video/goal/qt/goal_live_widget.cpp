#include "korvan/video/goal/qt/goal_live_widget.h"

#include <QMetaObject>
#include <QPainter>
#include <stdexcept>

#include "korvan/video/qt/frame_panel_widget.h"

namespace korvan {

// Hands pictures from the worker to the widget's thread. The widget stops and joins its worker
// before it goes, and Qt drops calls queued for a deleted widget.
class TGOALLiveVideoWidget::Sink : public TkvsPictureSink {
  public:
    explicit Sink(TGOALLiveVideoWidget* widget) : widget_(widget) {}
    void PostPicture(TkvsPicture Picture) override {
        if (Picture.Bgr.size() != Picture.ExpectedSize() || Picture.Empty()) return;
        auto* widget = widget_;
        QMetaObject::invokeMethod(
            widget, [widget, p = std::move(Picture)]() mutable { widget->Show(std::move(p)); },
            Qt::QueuedConnection);
    }

  private:
    TGOALLiveVideoWidget* widget_;
};

goal::LiveTiming TGOALLiveVideoWidget::DefaultTiming() {
    goal::LiveTiming timing;
    // A control keeps showing its source through a server's hiccup.
    timing.retryAfterError = std::chrono::milliseconds(1000);
    return timing;
}

TGOALLiveVideoWidget::TGOALLiveVideoWidget(goal::LiveTiming Timing) : timing_(Timing) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    hide();
}

TGOALLiveVideoWidget::~TGOALLiveVideoWidget() { Close(); }

void TGOALLiveVideoWidget::Open(const std::string& Moniker) {
    auto source = goal::LiveSourceFromMoniker(Moniker);
    if (!source) throw std::invalid_argument("the moniker names no GOAL server: " + Moniker);
    Close();
    moniker_ = Moniker;
    worker_ =
        std::make_unique<TViewGOALVideo>(std::move(source), std::make_shared<Sink>(this), timing_);
    worker_->Start();
}

void TGOALLiveVideoWidget::OpenFromConfig(const std::string& FileName) {
    Open(goal::ReadControlConfig(FileName));
}

void TGOALLiveVideoWidget::SaveConfig(const std::string& FileName) {
    if (moniker_.empty()) throw std::runtime_error("no source is open");
    goal::WriteControlConfig(FileName, moniker_);
}

void TGOALLiveVideoWidget::Close() {
    worker_.reset();  // stops and joins
    moniker_.clear();
}

void TGOALLiveVideoWidget::SetRecord_(bool Value) {
    recording_ = Value;
    update();
}

void TGOALLiveVideoWidget::SetParent(TkvsGOALControlParent Parent) {
    QWidget* parent = nullptr;
    bool visible = false;
    if (auto* const* panel = std::get_if<TkvsFramePanel*>(&Parent)) {
        const auto* qtPanel = dynamic_cast<const TFramePanel*>(*panel);
        parent = qtPanel ? qtPanel->Widget() : nullptr;
        visible = parent != nullptr;
    } else if (auto* const* host = std::get_if<TkvsHostControl*>(&Parent)) {
        parent = dynamic_cast<QWidget*>(*host);
    }
    setParent(parent);
    setVisible(visible);
}

void TGOALLiveVideoWidget::SetBounds(const TkvsRect& Bounds) {
    setGeometry(Bounds.Left, Bounds.Top, std::max(0, Bounds.Width), std::max(0, Bounds.Height));
}

void TGOALLiveVideoWidget::Show(TkvsPicture Picture) {
    picture_ = QImage(Picture.Bgr.data(), Picture.Width, Picture.Height, Picture.Width * 3,
                      QImage::Format_BGR888)
                   .copy();
    if (recording_) ++recorded_;
    update();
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

void RegisterGOALLiveVideoWidget() {
    SetGOALLiveControlFactory([] { return std::make_unique<TGOALLiveVideoWidget>(); });
}

}  // namespace korvan
