#pragma once

#include <QPoint>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "korvan/components/plan_logic.h"
#include "platform/export.h"

namespace korvan {

// A delayed hint for plan objects: shown below the cursor after it rests for a second, hidden
// after a second and a half, and not shown again at the same place until the cursor moves or
// HideHint is called.
class KV_EXPORT TkorPlanObjectHint : public QWidget {
    Q_OBJECT
  public:
    // cursor: the cursor's screen position (default QCursor::pos).
    explicit TkorPlanObjectHint(QWidget* parent = nullptr, plan::PlanTimerFactory* timers = nullptr,
                                std::function<QPoint()> cursor = {});
    ~TkorPlanObjectHint() override;

    void ShowHint(const QString& text);
    void HideHint();

    QString Text() const { return QString::fromStdString(model_->Text()); }
    QPoint RequestPos() const { return {model_->RequestPos().x, model_->RequestPos().y}; }
    QPoint ShownPos() const { return {model_->ShownPos().x, model_->ShownPos().y}; }
    bool Shown() const { return model_->Shown(); }
    bool Ready() const { return model_->Ready(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::function<QPoint()> cursor_;
    QString shownText_;
    std::unique_ptr<plan::PlanHintModel> model_;
};

}  // namespace korvan
