/*
 * Shows pictures in Qt widgets and passes a panel's mouse and drag events on to its TkvsFrame. A
 * worker thread posts to TkvsQtPictureSink, which leaves the picture in a TkvsPendingPicture and
 * posts an event unless one is already waiting; the widget's event() then shows the image that the
 * event yields. The sink can outlive its widget, so the widget's destructor calls Detach.
 * TFramePanel and TkvsQtLabel wrap widgets that Qt may delete along with their parent, and so
 * check for null before use. Camera drags travel as MIME data holding the handle as text.
 */
#include "korvan/video/qt/frame_panel_widget.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

#include "korvan/video/layout.h"
#include "korvan/video/video_wire.h"
#include "platform_qt/event_hand_over.h"
#include "platform_qt/qt_message_target.h"

namespace korvan {

namespace {

constexpr const char* kCameraMimeType = "application/x-korvan-camera";
// Dynamic property that CreateLabel sets on a label; Place and PlaceChildren read it to keep the
// label at the panel's bottom edge.
constexpr const char* kBottomAnchor = "kvsBottomAnchor";
constexpr int kLabelInset = 4;
constexpr int kBottomLabelGap = 6;
constexpr int kPictureInset = 2;

// A caption on a panel; the QLabel goes with its panel.
class TkvsQtLabel : public TkvsLabel {
  public:
    explicit TkvsQtLabel(QLabel* Label) : label_(Label) {}
    // The QPointer turns null when the panel has already deleted the label, and deleting null does
    // nothing.
    ~TkvsQtLabel() override { delete label_.data(); }

    void SetCaption(const std::string& Caption) override {
        if (!label_) return;
        label_->setText(QString::fromStdString(Caption));
        // Must come before Place, which works from the label's new height.
        label_->adjustSize();
        Place();
    }
    std::string Caption() const override {
        return label_ ? label_->text().toStdString() : std::string();
    }
    void SetVisible(bool Visible) override {
        if (label_) label_->setVisible(Visible);
    }
    // isHidden reports the label's own setting; isVisible would also be false while the panel
    // itself is not shown.
    bool Visible() const override { return label_ && !label_->isHidden(); }
    void SetColor(TkvsColor Color) override {
        if (!label_) return;
        QPalette palette = label_->palette();
        palette.setColor(QPalette::WindowText, ToQColor(Color));
        label_->setPalette(palette);
    }

  private:
    void Place() {
        // In a panel 200 high, a label 16 high goes to y = 200 - 16 - 6 = 178.
        if (label_ && label_->property(kBottomAnchor).toBool() && label_->parentWidget())
            label_->move(kLabelInset,
                         label_->parentWidget()->height() - label_->height() - kBottomLabelGap);
    }

    QPointer<QLabel> label_;
};

// The picture of a panel, drawn stretched over the label when it paints: only the pixels
// shown are sampled, nothing is converted or scaled whole for every picture.
class TkvsPictureLabel : public QLabel {
  public:
    using QLabel::QLabel;
    void SetImage(const QImage& Image) {
        // QImage shares its pixels, so this copies no picture data.
        image_ = Image;
        update();
    }

  protected:
    void paintEvent(QPaintEvent* /*Event*/) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(rect(), image_);
    }

  private:
    QImage image_;
};

}  // namespace

// --- pictures -------------------------------------------------------------------------------

QEvent::Type TkvsPictureEvent::EventType() {
    static const QEvent::Type type = *platform::WindowMessageEvent::TypeFor(video_msg::kNewPicture);
    return type;
}

// ToQImage makes a deep copy, so the bytes of Picture may go when this returns. A picture of the
// wrong byte count becomes a null image, which Post drops.
void TkvsQtPictureSink::PostPicture(TkvsPicture Picture) { Post(ToQImage(Picture), 0); }

void TkvsQtPictureSink::PostShared(std::shared_ptr<const std::uint8_t> Pixels, int Width,
                                   int Height, double Time) {
    using Holder = std::shared_ptr<const std::uint8_t>;
    if (!Pixels || Width <= 0 || Height <= 0) return;
    // The heap-held shared_ptr keeps the pixels alive for as long as a QImage uses them; the
    // image's cleanup function deletes it once the last image sharing the buffer is gone. The
    // worker can then write that memory again.
    auto* holder = new Holder(std::move(Pixels));
    QImage image(
        holder->get(), Width, Height, static_cast<qsizetype>(Width) * 3, QImage::Format_BGR888,
        [](void* Info) { delete static_cast<Holder*>(Info); }, holder);
    if (image.isNull()) {
        delete holder;  // an image that was not made does not call its cleanup
        return;
    }
    Post(std::move(image), Time);
}

void TkvsQtPictureSink::Post(QImage Image, double Time) {
    if (Image.isNull()) return;
    // Held until after postEvent, so Detach cannot finish between the check of receiver_ and its
    // use; once Detach returns, the widget is no longer touched from here.
    std::lock_guard lock(lock_);
    if (receiver_ != nullptr && pending_->Put(std::move(Image), Time)) {
        auto* event = new TkvsPictureEvent(pending_);
        // Has to precede postEvent, which gives the event to Qt: the receiver's thread may handle
        // and delete it at once.
        platform::HandOverRelease(event);
        QCoreApplication::postEvent(receiver_, event);
    }
}

void TkvsQtPictureSink::Detach() {
    // Waits for a Post in progress. Later posts find no receiver and drop their pictures, though
    // workers may still hold the sink.
    std::lock_guard lock(lock_);
    receiver_ = nullptr;
    pending_->Drop();
}

// Replaces the waiting picture and tells the caller whether an event is needed. If three pictures
// arrive before a Take, the first Put returns true and the other two false, and the one event
// finds the third picture.
bool TkvsPendingPicture::Put(QImage Image, double Time) {
    std::unique_lock lock(lock_);
    std::swap(image_, Image);
    time_ = Time;
    const bool post = !posted_;
    posted_ = true;
    lock.unlock();
    return post;  // the replaced picture lets its buffer go here, outside the lock
}

QImage TkvsPendingPicture::Take() {
    QImage image;
    std::lock_guard lock(lock_);
    std::swap(image, image_);
    // Cleared under the same lock as the swap: a later Put asks for a new event, and an earlier
    // one has its picture taken here, so no picture is left waiting without an event.
    posted_ = false;
    return image;
}

double TkvsPendingPicture::Time() const {
    std::lock_guard lock(lock_);
    // Take leaves the time alone, so this stays the time of the picture put last, even after it
    // was taken.
    return time_;
}

void TkvsPendingPicture::Drop() { Take(); }

QImage ToQImage(const TkvsPicture& Picture) {
    if (Picture.Empty() || Picture.Bgr.size() != Picture.ExpectedSize()) return {};
    // This image only borrows the bytes of Picture; the copy below gives the result a buffer of
    // its own.
    const QImage view(Picture.Bgr.data(), Picture.Width, Picture.Height, Picture.Width * 3,
                      QImage::Format_BGR888);
    return view.copy();
}

TkvsPicture FromQImage(const QImage& Image) {
    TkvsPicture picture;
    if (Image.isNull()) return picture;
    const QImage bgr = Image.convertToFormat(QImage::Format_BGR888);
    picture.Width = bgr.width();
    picture.Height = bgr.height();
    picture.Bgr.resize(picture.ExpectedSize());
    const auto row = static_cast<std::size_t>(picture.Width) * 3;
    // Copied row by row because QImage may pad its rows to 4 bytes while TkvsPicture has no gaps:
    // 5 pixels take 15 bytes here but 16 in such an image.
    for (int y = 0; y < picture.Height; ++y)
        std::copy_n(bgr.constScanLine(y), row,
                    picture.Bgr.data() + row * static_cast<std::size_t>(y));
    return picture;
}

QColor ToQColor(TkvsColor Color) {
    // Red sits in the lowest byte: 0xFF8040 gives red 64, green 128 and blue 255.
    return QColor(static_cast<int>(Color & 0xFF), static_cast<int>((Color >> 8) & 0xFF),
                  static_cast<int>((Color >> 16) & 0xFF));
}

// --- TFramePanelWidget ----------------------------------------------------------------------

TFramePanelWidget::TFramePanelWidget(QWidget* Parent, TkvsFrame& Frame)
    : QFrame(Parent), frame_(Frame), sink_(std::make_shared<TkvsQtPictureSink>(this)) {
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(true);
    setAcceptDrops(true);
}

// Others may still share the sink, so it is cut off from this widget before the widget goes.
TFramePanelWidget::~TFramePanelWidget() { sink_->Detach(); }

bool TFramePanelWidget::event(QEvent* Event) {
    platform::HandOverAcquire(Event);
    if (Event->type() == TkvsPictureEvent::EventType()) {
        const QImage image = static_cast<TkvsPictureEvent*>(Event)->Image();
        // A null image leaves the previous picture on screen.
        if (!image.isNull()) ShowImage(image);
        return true;
    }
    return QFrame::event(Event);
}

void TFramePanelWidget::ShowImage(const QImage& Image) {
    // The label is made with the first picture, as wide as the panel less the insets, two thirds
    // as high and centred. A 304x250 panel gives a 300x200 picture at (2, 25) with margins of 2 at
    // the sides and 25 above and below.
    if (picture_ == nullptr) {
        picture_ = new TkvsPictureLabel(this);
        picture_->setObjectName("Picture");
        const int width = this->width() - 2 * kPictureInset;
        const int height = RoundHalfEven(static_cast<long long>(width) * 2, 3);
        const int top = RoundHalfEven(this->height() - height, 2);
        picture_->setGeometry(kPictureInset, top, width, height);
        // Resizing keeps these margins, not the 3:2 shape: a 304x250 panel widened to 404 gets a
        // 400x200 picture.
        pictureMargins_ = QMargins(kPictureInset, top, this->width() - kPictureInset - width,
                                   this->height() - top - height);
        picture_->show();
        // The labels stay above the picture.
        for (QLabel* label : findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
            if (label != picture_) label->raise();
    }
    image_ = Image;
    static_cast<TkvsPictureLabel*>(picture_)->SetImage(image_);
}

void TFramePanelWidget::paintEvent(QPaintEvent* Event) {
    QFrame::paintEvent(Event);
    QPainter painter(this);
    painter.setPen(Active ? ToQColor(kColorRed) : ToQColor(kColorBtnShadow));
    // A one-pixel pen covers one pixel more than the size given, so in a panel 100 wide the
    // border's sides lie at x = 1 and 98. The picture, inset by 2, starts at 2 and ends at 97 and
    // leaves them uncovered.
    painter.drawRect(1, 1, width() - 3, height() - 3);
}

void TFramePanelWidget::resizeEvent(QResizeEvent* Event) {
    QFrame::resizeEvent(Event);
    PlaceChildren();
}

void TFramePanelWidget::PlaceChildren() {
    if (picture_ != nullptr) picture_->setGeometry(rect().marginsRemoved(pictureMargins_));
    // The picture label is found here too, but it lacks the property, so the loop passes over it.
    for (QLabel* label : findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        if (label->property(kBottomAnchor).toBool())
            label->move(kLabelInset, height() - label->height() - kBottomLabelGap);
}

void TFramePanelWidget::mousePressEvent(QMouseEvent* Event) {
    if (Event->button() == Qt::RightButton) {
        // The frame gets screen coordinates, not positions within the panel.
        const QPoint at = Event->globalPosition().toPoint();
        frame_.MouseDown(TkvsMouseButton::Right, at.x(), at.y());
        return;
    }
    QFrame::mousePressEvent(Event);
}

void TFramePanelWidget::mouseReleaseEvent(QMouseEvent* Event) {
    // A click counts on release and only inside the panel, so dragging off before letting go
    // cancels it.
    if (Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint())) {
        frame_.Click();
        return;
    }
    QFrame::mouseReleaseEvent(Event);
}

void TFramePanelWidget::mouseDoubleClickEvent(QMouseEvent* Event) {
    if (Event->button() == Qt::LeftButton) {
        frame_.DblClick();
        return;
    }
    QFrame::mouseDoubleClickEvent(Event);
}

void TFramePanelWidget::dragEnterEvent(QDragEnterEvent* Event) {
    const TkvsCameraHandle camera = CameraFromMimeData(Event->mimeData());
    if (camera != kNoCamera && frame_.DragOver(camera))
        Event->acceptProposedAction();
    else
        Event->ignore();
}

void TFramePanelWidget::dragMoveEvent(QDragMoveEvent* Event) {
    const TkvsCameraHandle camera = CameraFromMimeData(Event->mimeData());
    // Asked again on each move, so the frame can change its answer while the drag is over it;
    // ignoring the event refuses a drop at that place.
    if (camera != kNoCamera && frame_.DragOver(camera))
        Event->acceptProposedAction();
    else
        Event->ignore();
}

void TFramePanelWidget::dropEvent(QDropEvent* Event) {
    const TkvsCameraHandle camera = CameraFromMimeData(Event->mimeData());
    if (camera == kNoCamera) return;
    Event->acceptProposedAction();
    frame_.DragDrop(camera);
}

// --- TFramePanel ----------------------------------------------------------------------------

TFramePanel::TFramePanel(QWidget* Parent, TkvsFrame& Frame)
    : widget_(new TFramePanelWidget(Parent, Frame)) {
    widget_->show();
}

TFramePanel::~TFramePanel() { delete widget_.data(); }

std::shared_ptr<TkvsPictureSink> TFramePanel::PictureSink() {
    if (widget_) return widget_->Sink();
    // Gives callers a usable sink even without a widget: with no receiver, Post drops the
    // pictures.
    return std::make_shared<TkvsQtPictureSink>(nullptr);
}

TkvsPicture TFramePanel::CurrentPicture() const {
    return widget_ ? FromQImage(widget_->CurrentImage()) : TkvsPicture{};
}

int TFramePanel::ClientWidth() const { return widget_ ? widget_->width() : 0; }
int TFramePanel::ClientHeight() const { return widget_ ? widget_->height() : 0; }

void TFramePanel::SetBounds(const TkvsRect& Bounds) {
    if (widget_) widget_->setGeometry(Bounds.Left, Bounds.Top, Bounds.Width, Bounds.Height);
}

TkvsRect TFramePanel::Bounds() const {
    if (!widget_) return {};
    const QRect g = widget_->geometry();
    return {g.left(), g.top(), g.width(), g.height()};
}

void TFramePanel::SetColor(TkvsColor Color) {
    // Kept even when there is no widget to colour.
    color_ = Color;
    if (!widget_) return;
    QPalette palette = widget_->palette();
    palette.setColor(QPalette::Window, ToQColor(Color));
    widget_->setPalette(palette);
}

void TFramePanel::SetActive(bool Active) {
    // Sets only the flag that paintEvent reads; the border changes colour at the next paint, which
    // Repaint can ask for.
    if (widget_) widget_->Active = Active;
}

void TFramePanel::Repaint() {
    if (widget_) widget_->update();
}

void TFramePanel::SetBusyCursor(bool Busy) {
    if (!widget_) return;
    if (Busy)
        widget_->setCursor(Qt::WaitCursor);
    else
        widget_->unsetCursor();
}

std::unique_ptr<TkvsLabel> TFramePanel::CreateLabel(const TkvsLabelStyle& Style) {
    // A label object without a QLabel: its setters do nothing and its caption is empty.
    if (!widget_) return std::make_unique<TkvsQtLabel>(nullptr);
    auto* label = new QLabel(widget_);
    QFont font = label->font();
    if (!Style.FontName.empty()) font.setFamily(QString::fromStdString(Style.FontName));
    if (Style.FontSize > 0) font.setPointSize(Style.FontSize);
    font.setBold(Style.Bold);
    label->setFont(font);
    // Set before SetCaption below, whose Place reads it; until then the label sits at the top
    // left, where one without the anchor stays.
    label->setProperty(kBottomAnchor, Style.Place == TkvsLabelStyle::Anchor::BottomLeft);
    label->move(kLabelInset, kLabelInset);
    label->raise();
    auto result = std::make_unique<TkvsQtLabel>(label);
    result->SetColor(Style.Color);
    result->SetCaption(Style.Caption);  // sizes and places it
    result->SetVisible(Style.Visible);
    return result;
}

// --- TkvsImageView ------------------------------------------------------------------------

TkvsImageView::TkvsImageView(QWidget* Parent)
    : QFrame(Parent), sink_(std::make_shared<TkvsQtPictureSink>(this)) {}

TkvsImageView::~TkvsImageView() { sink_->Detach(); }

bool TkvsImageView::event(QEvent* Event) {
    if (Event->type() == TkvsPictureEvent::EventType()) {
        QImage image = static_cast<TkvsPictureEvent*>(Event)->Image();
        // Nothing to show, so the picture already there stays, but the event still counts as
        // handled.
        if (image.isNull()) return true;
        image_ = std::move(image);
        update();
        return true;
    }
    return QFrame::event(Event);
}

void TkvsImageView::paintEvent(QPaintEvent* Event) {
    QFrame::paintEvent(Event);
    if (image_.isNull()) return;
    QPainter painter(this);
    // Stretched to the whole widget, without keeping the picture's proportions.
    painter.drawImage(rect(), image_);
}

// --- drags ----------------------------------------------------------------------------------

QMimeData* NewCameraMimeData(TkvsCameraHandle Camera) {
    auto* data = new QMimeData;
    // The handle is written as decimal digits, so 42 travels as the text "42", and
    // CameraFromMimeData parses it back.
    data->setData(kCameraMimeType, QByteArray::number(static_cast<qulonglong>(Camera)));
    return data;
}

TkvsCameraHandle CameraFromMimeData(const QMimeData* Data) {
    if (Data == nullptr || !Data->hasFormat(kCameraMimeType)) return kNoCamera;
    bool ok = false;
    const qulonglong handle = Data->data(kCameraMimeType).toULongLong(&ok);
    // Text that is not a number, or is too large for 64 bits, counts as no camera.
    return ok ? static_cast<TkvsCameraHandle>(handle) : kNoCamera;
}

}  // namespace korvan
