/*
 * Shows a plan picture in a scroll area with markers on top, lets the user drag the picture, and
 * passes clicks on to the host. The image label and the markers are children of one panel, so
 * scrolling the panel moves them together. Markers report to the map through handlers set by
 * Adopt, while mouse events on the picture arrive through an event filter. The state functions
 * look a marker up by its description and do nothing when there is none. Host handlers may change
 * the map while it is working, which shapes how markers are removed and centred.
 */
#include "korvan/components/plan/kor_map.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "korvan/components/plan/qt_plan_timer.h"

namespace korvan {
namespace {

// Kept in the wording the host's dictionary looks it up by.
constexpr const char* kClickHandlerError = "Ошибка обработчика OnPointClick";
constexpr const char* kErrorCaption = "Ошибка";

}  // namespace

TKorMap::TKorMap(QWidget* parent, plan::PlanTimerFactory* timers)
    : QWidget(parent),
      timers_(timers ? timers : &plan::DefaultPlanTimers()),
      scrollBox_(new QScrollArea(this)),
      panel_(new QWidget),
      image_(new QLabel(panel_)) {
    resize(100, 100);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scrollBox_);
    // The panel keeps the size SetMap gives it, so the scroll range follows the picture and not
    // the window.
    scrollBox_->setWidgetResizable(false);
    scrollBox_->setWidget(panel_);
    image_->move(0, 0);
    image_->setCursor(Qt::OpenHandCursor);
    // The label's mouse events go through eventFilter, which does the dragging without a label
    // class of its own.
    image_->installEventFilter(this);
    NameParts();
    // The name is usually set after construction, so the parts are renamed on every change: "Plan"
    // gives "PlanScrollBox", "PlanMapPanel" and "PlanMap".
    connect(this, &QObject::objectNameChanged, this, [this] { NameParts(); });
}

TKorMap::~TKorMap() = default;

void TKorMap::NameParts() {
    scrollBox_->setObjectName(objectName() + "ScrollBox");
    panel_->setObjectName(objectName() + "MapPanel");
    image_->setObjectName(objectName() + "Map");
}

QPixmap TKorMap::Map() const { return image_->pixmap(); }

void TKorMap::SetMap(const QPixmap& picture) {
    image_->setPixmap(picture);
    image_->resize(picture.size());
    // Label and panel must have the same size; a smaller panel would clip the picture and shorten
    // the scroll range.
    panel_->resize(picture.size());
    panel_->update();
}

void TKorMap::Adopt(TKorPoint* point) {
    // Only a marker from elsewhere is moved to the panel. Changing the parent hides a widget,
    // which is one reason for the show() below.
    if (point->parentWidget() != panel_) point->setParent(panel_);
    // These replace handlers set on the marker before, so its clicks reach the host through the
    // map.
    point->SetOnClick([this](TKorPoint* p) { PointClick(p); });
    point->SetOnMouseDown([this](TKorPoint* p, Qt::MouseButton button, Qt::KeyboardModifiers shift,
                                 QPoint pos) { PointMouseDown(p, button, shift, pos); });
    // Without this the marker could lie beneath the image label, which covers the whole panel.
    point->raise();
    point->show();
}

TKorPoint* TKorMap::AddPoint(const QString& desc, int left, int top) {
    auto* point = new TKorPoint(panel_, timers_);
    point->SetDesc(desc);
    point->move(left, top);
    Adopt(point);
    points_.append(point);
    return point;
}

void TKorMap::ClearPoints() {
    for (const auto& point : points_) {
        if (!point) continue;
        // The marker disappears at once, but its deletion waits for the event loop, because this
        // may be called from that marker's own click handler.
        point->hide();
        point->deleteLater();
    }
    points_.clear();
}

// Null means either an index outside the list or an entry that is itself empty.
TKorPoint* TKorMap::GetPoint(int index) const {
    if (index < 0 || index >= PointCount()) return nullptr;
    return points_[index];
}

void TKorMap::PutPoint(int index, TKorPoint* point) {
    if (index < 0 || index >= PointCount()) return;
    if (point) Adopt(point);
    // A null marker empties the entry but keeps it, so the other indexes stay the same; loops over
    // the list therefore test for null.
    points_[index] = point;
}

// When several markers share a description, the first in list order wins.
TKorPoint* TKorMap::GetPointByName(const QString& desc) const {
    for (const auto& point : points_) {
        if (point && point->Desc() == desc) return point;
    }
    return nullptr;
}

void TKorMap::ShowPoint(TKorPoint* point) {
    if (!point) return;
    auto* h = scrollBox_->horizontalScrollBar();
    auto* v = scrollBox_->verticalScrollBar();
    const auto step = plan::CentringStep(point->x(), point->y(), scrollBox_->viewport()->width(),
                                         scrollBox_->viewport()->height(), h->value(), v->value());
    // Handlers run while the steps are drawn; they may clear the markers, free the map or
    // centre another marker, so nothing of the marker is used after the first step and the
    // loop ends when the map is gone or a newer ShowPoint has taken over.
    const auto generation = ++showGeneration_;
    QPointer<TKorMap> self(this);
    for (int i = 0; i < plan::kCentringSteps; ++i) {
        // The step is added to the bar's current value, and the bar limits the result to its
        // range, so a marker near the edge is centred only as far as scrolling allows.
        h->setValue(h->value() + step.dx);
        v->setValue(v->value() + step.dy);
        QCoreApplication::processEvents();
        // The pointer is tested first, since reading showGeneration_ of a destroyed map would be
        // invalid.
        if (!self || showGeneration_ != generation) return;
    }
}

void TKorMap::SetPointTemporaryState(const QString& desc, std::chrono::milliseconds duration) {
    if (auto* point = GetPointByName(desc)) point->SetTemporaryState(duration);
}

void TKorMap::SetPointSignalState(const QString& desc) {
    if (auto* point = GetPointByName(desc)) point->Model().SetSignalState();
}

void TKorMap::ResetPointSignalState(const QString& desc) {
    if (auto* point = GetPointByName(desc)) point->Model().ResetSignalState();
}

void TKorMap::SetPointAlarmState(const QString& desc) {
    if (auto* point = GetPointByName(desc)) point->Model().SetAlarmState();
}

void TKorMap::ResetPointAlarmState(const QString& desc) {
    if (auto* point = GetPointByName(desc)) point->Model().ResetAlarmState();
}

void TKorMap::FullResetAlarmState() {
    for (const auto& point : points_) {
        if (point) point->Model().ResetAlarmState();
    }
}

void TKorMap::PointClick(TKorPoint* point) {
    if (!onPointClick_) return;
    try {
        onPointClick_(point);
    } catch (...) {
        const auto tr = translate_ ? translate_ : Translate(Untranslated);
        UserMessages* messages = messages_ ? messages_ : &ownMessages_;
        messages->ShowMessage(this, tr(kClickHandlerError), tr(kErrorCaption), MessageIcon::Error);
    }
}

void TKorMap::PointMouseDown(TKorPoint* point, Qt::MouseButton button, Qt::KeyboardModifiers shift,
                             QPoint pos) {
    // Other buttons are ignored here; ordinary clicks come through PointClick.
    if (button == Qt::RightButton && onPointRightClick_)
        onPointRightClick_(point, button, shift, pos);
}

bool TKorMap::eventFilter(QObject* watched, QEvent* event) {
    if (watched != image_) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() == Qt::LeftButton) {
                const QPoint p = e->position().toPoint();
                // The press position is what later moves are measured from, so a drag has to begin
                // on the picture with the left button.
                drag_.Press(p.x(), p.y());
                image_->setCursor(Qt::ClosedHandCursor);
            }
            break;
        }
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            // Scrolling moves the image under the cursor; a move that arrives meanwhile is not
            // taken for a drag of its own.
            if (!drag_.Dragging() || scrolling_) break;
            const QPoint p = e->position().toPoint();
            const auto delta = drag_.Move(p.x(), p.y());
            // The flag has to span both bars, as setting either one can move the image and bring
            // in another mouse move.
            scrolling_ = true;
            scrollBox_->horizontalScrollBar()->setValue(scrollBox_->horizontalScrollBar()->value() +
                                                        delta.dx);
            scrollBox_->verticalScrollBar()->setValue(scrollBox_->verticalScrollBar()->value() +
                                                      delta.dy);
            scrolling_ = false;
            break;
        }
        case QEvent::MouseButtonRelease: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() == Qt::LeftButton) {
                drag_.Release();
                image_->setCursor(Qt::OpenHandCursor);
            } else if (e->button() == Qt::RightButton && onRightClick_) {
                onRightClick_(image_);
            }
            break;
        }
        default:
            break;
    }
    // The events handled above are passed on as well, so the label still receives them.
    return QWidget::eventFilter(watched, event);
}

}  // namespace korvan
