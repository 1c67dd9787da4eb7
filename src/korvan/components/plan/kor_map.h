#pragma once

#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>

#include "korvan/components/plan/kor_point.h"
#include "korvan/components/plan/qt_user_messages.h"
#include "korvan/components/plan_logic.h"
#include "korvan/components/user_interaction.h"
#include "platform/export.h"

class QLabel;
class QScrollArea;

namespace korvan {

// The site plan: a picture in a scroll box that is scrolled by dragging it with the mouse,
// with named markers (TKorPoint) on it. Its parts are named after the map: <name>ScrollBox,
// <name>MapPanel and <name>Map.
class KV_EXPORT TKorMap : public QWidget {
    Q_OBJECT
  public:
    using TNotifyEvent = std::function<void(QObject* sender)>;

    explicit TKorMap(QWidget* parent = nullptr, plan::PlanTimerFactory* timers = nullptr);
    ~TKorMap() override;

    QPixmap Map() const;
    // Copies the picture; the panel and the image take its size.
    void SetMap(const QPixmap& picture);

    // A marker on the plan at (left, top) of the picture; the map owns it.
    TKorPoint* AddPoint(const QString& desc, int left, int top);
    // Frees every marker (after the current event, so that a marker's own handler may call it).
    void ClearPoints();
    int PointCount() const { return static_cast<int>(points_.size()); }
    // nullptr for an index outside the list.
    TKorPoint* GetPoint(int index) const;
    // Replaces the list entry (the map takes the new marker over); ignored outside the list.
    // The marker it replaces stays on the plan, owned by the map, for a host that still uses it.
    void PutPoint(int index, TKorPoint* point);
    // The first marker whose Desc equals the text exactly, or nullptr.
    TKorPoint* GetPointByName(const QString& desc) const;

    // Scrolls the marker into the middle of the view in 15 drawn steps.
    void ShowPoint(TKorPoint* point);

    // Each does nothing when no marker has the name.
    void SetPointTemporaryState(const QString& desc, std::chrono::milliseconds duration);
    void SetPointSignalState(const QString& desc);
    void ResetPointSignalState(const QString& desc);
    void SetPointAlarmState(const QString& desc);
    void ResetPointAlarmState(const QString& desc);
    void FullResetAlarmState();

    void SetOnPointClick(TKorPoint::TNotifyEvent handler) { onPointClick_ = std::move(handler); }
    void SetOnRightClick(TNotifyEvent handler) { onRightClick_ = std::move(handler); }
    void SetOnPointRightClick(TKorPoint::TMouseEvent handler) {
        onPointRightClick_ = std::move(handler);
    }

    // Where a failing click handler is reported (default: a message box) and in which language.
    void SetMessages(UserMessages* messages) { messages_ = messages; }
    void SetTranslate(Translate translate) { translate_ = std::move(translate); }

    QScrollArea* ScrollBox() const { return scrollBox_; }
    QWidget* MapPanel() const { return panel_; }
    QLabel* MapImage() const { return image_; }
    bool Dragging() const { return drag_.Dragging(); }
    QPoint DragStart() const { return {drag_.StartX(), drag_.StartY()}; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void PointClick(TKorPoint* point);
    void PointMouseDown(TKorPoint* point, Qt::MouseButton button, Qt::KeyboardModifiers shift,
                        QPoint pos);
    void Adopt(TKorPoint* point);
    void NameParts();

    plan::PlanTimerFactory* timers_;
    QScrollArea* scrollBox_;
    QWidget* panel_;
    QLabel* image_;
    QList<QPointer<TKorPoint>> points_;
    plan::DragTracker drag_;
    bool scrolling_ = false;
    std::uint64_t showGeneration_ = 0;
    TKorPoint::TNotifyEvent onPointClick_;
    TNotifyEvent onRightClick_;
    TKorPoint::TMouseEvent onPointRightClick_;
    QtUserMessages ownMessages_;
    UserMessages* messages_ = nullptr;
    Translate translate_;
};

}  // namespace korvan
