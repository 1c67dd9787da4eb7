#pragma once

// The Qt side of a frame: the panel widget with its border, labels and picture, and the
// TkvsFramePanel the core holds, which refers to the widget without owning it in Qt's sense.

#include <QEvent>
#include <QFrame>
#include <QImage>
#include <QPointer>
#include <memory>
#include <mutex>

#include "korvan/video/frame.h"
#include "korvan/video/frame_panel.h"
#include "platform/export.h"

class QLabel;
class QMimeData;

namespace korvan {

// The newest picture handed to a receiver and not yet shown: a newer one replaces it, so that a
// busy user-interface thread holds one picture per receiver, however many the worker sends.
class KV_EXPORT TkvsPendingPicture {
  public:
    // Any thread. True when no event for it is on its way yet: the caller posts one.
    bool Put(QImage Image, double Time);
    // The receiver's thread: the picture, once; null when it was taken or dropped.
    QImage Take();
    // Its time (TDateTime), 0 when unknown.
    double Time() const;
    // Drops the picture; a later Put posts again.
    void Drop();

  private:
    mutable std::mutex lock_;
    QImage image_;
    double time_ = 0;
    bool posted_ = false;
};

// The event that tells a panel a new picture is waiting (the new-picture message), queued, so
// that the worker never waits for the user-interface thread.
class TkvsPictureEvent : public QEvent {
  public:
    static QEvent::Type EventType();
    explicit TkvsPictureEvent(std::shared_ptr<TkvsPendingPicture> Pending)
        : QEvent(EventType()), pending_(std::move(Pending)) {}
    // Takes the newest picture; null when an earlier event already took it.
    QImage Image() { return pending_->Take(); }
    // The time of the picture waiting (TDateTime), 0 when unknown.
    double Time() const { return pending_->Time(); }

  private:
    std::shared_ptr<TkvsPendingPicture> pending_;
};

// Feeds pictures to a widget from any thread until the widget detaches it.
class KV_EXPORT TkvsQtPictureSink : public TkvsPictureSink {
  public:
    explicit TkvsQtPictureSink(QObject* Receiver) : receiver_(Receiver) {}
    void PostPicture(TkvsPicture Picture) override;
    // Posts an image over the shared pixels, which it holds until the image goes: no copy.
    void PostShared(std::shared_ptr<const std::uint8_t> Pixels, int Width, int Height,
                    double Time) override;
    void Detach();

  private:
    void Post(QImage Image, double Time);

    std::mutex lock_;
    QObject* receiver_;
    const std::shared_ptr<TkvsPendingPicture> pending_ = std::make_shared<TkvsPendingPicture>();
};

// An owning copy of a picture as a QImage (null for a picture that does not hold its size).
KV_EXPORT QImage ToQImage(const TkvsPicture& Picture);
KV_EXPORT TkvsPicture FromQImage(const QImage& Image);
// Qt's colour of a host colour (0x00BBGGRR).
KV_EXPORT QColor ToQColor(TkvsColor Color);

// The panel widget: a flat frame with a 1-pixel border (red while active), the labels, and an
// image created on the first picture. Mouse and drag events go to the frame.
class KV_EXPORT TFramePanelWidget : public QFrame {
    Q_OBJECT
  public:
    TFramePanelWidget(QWidget* Parent, TkvsFrame& Frame);
    ~TFramePanelWidget() override;

    bool Active = false;
    // The image that shows pictures; nullptr before the first.
    QLabel* Picture() const { return picture_; }
    const QImage& CurrentImage() const { return image_; }
    const std::shared_ptr<TkvsQtPictureSink>& Sink() const { return sink_; }
    TkvsFrame& Frame() const { return frame_; }
    void ShowImage(const QImage& Image);

  protected:
    bool event(QEvent* Event) override;
    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dragMoveEvent(QDragMoveEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;

  private:
    void PlaceChildren();

    TkvsFrame& frame_;
    std::shared_ptr<TkvsQtPictureSink> sink_;
    QLabel* picture_ = nullptr;
    QImage image_;
    QMargins pictureMargins_;
};

// What the core holds of a panel. Adapters with widgets of their own (live controls) find the
// Qt widget through Widget().
class KV_EXPORT TFramePanel : public TkvsFramePanel {
  public:
    TFramePanel(QWidget* Parent, TkvsFrame& Frame);
    ~TFramePanel() override;

    // nullptr once Qt has destroyed the widget with its parent.
    TFramePanelWidget* Widget() const { return widget_; }

    std::shared_ptr<TkvsPictureSink> PictureSink() override;
    TkvsPicture CurrentPicture() const override;
    int ClientWidth() const override;
    int ClientHeight() const override;
    void SetBounds(const TkvsRect& Bounds) override;
    TkvsRect Bounds() const override;
    void SetColor(TkvsColor Color) override;
    TkvsColor Color() const override { return color_; }
    void SetActive(bool Active) override;
    void Repaint() override;
    void SetBusyCursor(bool Busy) override;
    std::unique_ptr<TkvsLabel> CreateLabel(const TkvsLabelStyle& Style) override;

  private:
    QPointer<TFramePanelWidget> widget_;
    TkvsColor color_ = 0;
};

// The host's image control of an archive player: shows the pictures handed to it, stretched.
class KV_EXPORT TkvsImageView : public QFrame, public TkvsPictureView {
    Q_OBJECT
  public:
    explicit TkvsImageView(QWidget* Parent = nullptr);
    ~TkvsImageView() override;

    std::shared_ptr<TkvsPictureSink> PictureSink() override { return sink_; }
    TkvsPicture CurrentPicture() const override { return FromQImage(image_); }
    int ClientWidth() const override { return width(); }
    int ClientHeight() const override { return height(); }
    const QImage& CurrentImage() const { return image_; }

  protected:
    bool event(QEvent* Event) override;
    void paintEvent(QPaintEvent* Event) override;

  private:
    std::shared_ptr<TkvsQtPictureSink> sink_;
    QImage image_;
};

// Drags of cameras from the host's camera list carry the camera's handle.
KV_EXPORT QMimeData* NewCameraMimeData(TkvsCameraHandle Camera);
// kNoCamera when the data names no camera.
KV_EXPORT TkvsCameraHandle CameraFromMimeData(const QMimeData* Data);

}  // namespace korvan
