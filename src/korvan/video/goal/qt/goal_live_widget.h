#pragma once

// The live-video control of GOAL cameras on screen: a widget that shows the JPEG pictures that
// a worker pulls from the GOAL server, placed in a frame's panel (or kept unseen by a host
// control while it records).

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>

#include "korvan/video/goal/live_control.h"
#include "korvan/video/goal/live_video.h"
#include "korvan/video/qt/frame_panel_widget.h"

namespace korvan {

// The widget: the last picture, scaled to its size. Pictures arrive as queued events through its
// sink, which it detaches when it goes.
class TGOALLiveVideoWidget : public QWidget {
  public:
    TGOALLiveVideoWidget();
    ~TGOALLiveVideoWidget() override;

    const std::shared_ptr<TkvsQtPictureSink>& Sink() const { return sink_; }
    const QImage& Picture() const { return picture_; }

  protected:
    bool event(QEvent* Event) override;
    void paintEvent(QPaintEvent* Event) override;

  private:
    std::shared_ptr<TkvsQtPictureSink> sink_;
    QImage picture_;
};

// The control the GOAL cameras hold. Its widget belongs to whatever Qt parent it is given; the
// control deletes it only while it still exists, and makes a new one if a parent took it along.
// It shows live pictures only: it has no recorder, so Record_ reads back False whatever is asked
// and the cameras report no recording.
class TGOALLiveVideo : public TkvsGOALLiveControl {
  public:
    explicit TGOALLiveVideo(goal::LiveTiming Timing = DefaultTiming());
    ~TGOALLiveVideo() override;

    static goal::LiveTiming DefaultTiming();

    void SetLocalAddress(const std::string& Address) override { localAddress_ = Address; }
    void Open(const std::string& Moniker) override;
    void OpenFromConfig(const std::string& FileName) override;
    void SaveConfig(const std::string& FileName) override;
    void Close() override;
    void SetRecord_(bool) override {}
    bool Record_() const override { return false; }
    void SetParent(TkvsGOALControlParent Parent) override;
    void SetBounds(const TkvsRect& Bounds) override;

    // nullptr after a parent deleted it.
    TGOALLiveVideoWidget* Widget() const { return widget_; }
    const std::string& OpenedMoniker() const { return moniker_; }
    const std::string& LocalAddress() const { return localAddress_; }

  private:
    TGOALLiveVideoWidget& EnsureWidget();

    goal::LiveTiming timing_;
    std::string localAddress_;
    std::string moniker_;
    QPointer<TGOALLiveVideoWidget> widget_;
    std::unique_ptr<TViewGOALVideo> worker_;
};

// Makes TGOALLiveVideo the live control of new GOAL adapters.
void RegisterGOALLiveVideo();

}  // namespace korvan
