#pragma once

// The live-video control of GOAL cameras on screen: a widget that shows the JPEG pictures that
// a worker pulls from the GOAL server, placed in a frame's panel (or kept unseen by a host
// control while it records).

#include <QImage>
#include <QWidget>
#include <memory>
#include <string>

#include "korvan/video/goal/live_control.h"
#include "korvan/video/goal/live_video.h"

namespace korvan {

class TGOALLiveVideoWidget : public QWidget, public TkvsGOALLiveControl {
  public:
    explicit TGOALLiveVideoWidget(goal::LiveTiming Timing = DefaultTiming());
    ~TGOALLiveVideoWidget() override;

    static goal::LiveTiming DefaultTiming();

    void SetLocalAddress(const std::string& Address) override { localAddress_ = Address; }
    void Open(const std::string& Moniker) override;
    void OpenFromConfig(const std::string& FileName) override;
    void SaveConfig(const std::string& FileName) override;
    void Close() override;
    void SetRecord_(bool Value) override;
    bool Record_() const override { return recording_; }
    void SetParent(TkvsGOALControlParent Parent) override;
    void SetBounds(const TkvsRect& Bounds) override;

    // What is on screen: the last picture, the moniker opened, the pictures recorded.
    const QImage& Picture() const { return picture_; }
    const std::string& OpenedMoniker() const { return moniker_; }
    const std::string& LocalAddress() const { return localAddress_; }
    std::uint64_t RecordedPictures() const { return recorded_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    class Sink;
    void Show(TkvsPicture Picture);

    goal::LiveTiming timing_;
    std::string localAddress_;
    std::string moniker_;
    bool recording_ = false;
    std::uint64_t recorded_ = 0;
    QImage picture_;
    std::unique_ptr<TViewGOALVideo> worker_;
};

// Makes TGOALLiveVideoWidget the live control of new GOAL adapters.
void RegisterGOALLiveVideoWidget();

}  // namespace korvan
