/*
 * Declares the marker widget, which keeps the display side (colour, image lists, menu, handlers)
 * and passes state, frame and timing on to its KorPointModel. State changes go straight to the
 * model, which answers through the repaint callback. Each mouse event has a single handler, so
 * setting a new one replaces the old.
 */
#pragma once

#include <QColor>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <chrono>
#include <functional>
#include <memory>

#include "korvan/components/plan/image_list.h"
#include "korvan/components/plan_logic.h"
#include "platform/export.h"

namespace korvan {

// A 32 x 32 marker on the site plan in one of three states (1 normal, 2 signal, 3 alarm), each
// shown by its own image list, optionally animated.
class KV_EXPORT TKorPoint : public QWidget {
    Q_OBJECT
  public:
    using TNotifyEvent = std::function<void(TKorPoint* sender)>;
    using TMouseEvent = std::function<void(TKorPoint* sender, Qt::MouseButton button,
                                           Qt::KeyboardModifiers shift, QPoint pos)>;

    // Without a timer factory the marker's timers run on the Qt event loop.
    explicit TKorPoint(QWidget* parent = nullptr, plan::PlanTimerFactory* timers = nullptr);
    ~TKorPoint() override;

    bool Animated() const { return model_->Animated(); }
    // Turning it off also goes back to the first image and stops blinking that SetState started.
    void SetAnimated(bool on) { model_->SetAnimated(on); }
    QColor Color() const { return color_; }
    void SetColor(const QColor& color);
    std::chrono::milliseconds Delay() const { return model_->Delay(); }
    void SetDelay(std::chrono::milliseconds delay) { model_->SetDelay(delay); }
    int State() const { return model_->State(); }
    void SetState(int state) { model_->SetState(state); }
    int Frame() const { return model_->Frame(); }
    QString Desc() const { return desc_; }
    void SetDesc(const QString& desc) { desc_ = desc; }

    TImageList* State1Images() const { return images_[0]; }
    TImageList* State2Images() const { return images_[1]; }
    TImageList* State3Images() const { return images_[2]; }
    // Stores the pointer without taking ownership or repainting; the model asks for the count anew
    // at each tick, paint and state change.
    void SetState1Images(TImageList* images) { images_[0] = images; }
    void SetState2Images(TImageList* images) { images_[1] = images; }
    void SetState3Images(TImageList* images) { images_[2] = images; }

    void SetTemporaryState(std::chrono::milliseconds duration) {
        model_->SetTemporaryState(duration);
    }

    // Gives access to the rules that the widget does not wrap, such as SetSignalState and
    // ResetAlarmState.
    plan::KorPointModel& Model() { return *model_; }
    const plan::KorPointModel& Model() const { return *model_; }

    void SetOnClick(TNotifyEvent handler) { onClick_ = std::move(handler); }
    void SetOnDblClick(TNotifyEvent handler) { onDblClick_ = std::move(handler); }
    void SetOnMouseDown(TMouseEvent handler) { onMouseDown_ = std::move(handler); }
    void SetPopupMenu(QMenu* menu);
    QMenu* PopupMenu() const { return popup_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    std::optional<int> ImageCount(int state) const;

    // Slot n - 1 belongs to state n. A list deleted elsewhere reads as null, and its state falls
    // back to the fill colour.
    std::array<QPointer<TImageList>, 3> images_;
    QColor color_;
    QString desc_;
    QPointer<QMenu> popup_;
    // True from a left press on the marker until the next left release.
    bool pressed_ = false;
    TNotifyEvent onClick_;
    TNotifyEvent onDblClick_;
    TMouseEvent onMouseDown_;
    // Has to stay last: members are destroyed in reverse order, so the timers that call back into
    // the widget go before images_.
    std::unique_ptr<plan::KorPointModel> model_;
};

}  // namespace korvan
