#include "korvan/video/qt/template_view.h"

#include <QMenu>

#include "korvan/video/qt/frame_panel_widget.h"
#include "korvan/video/template.h"

namespace korvan {

TkvsTemplateView::TkvsTemplateView(TkvsVideoSystem* VideoSystem, QWidget* Parent)
    : QWidget(Parent), vs_(VideoSystem) {}

TkvsTemplateView::~TkvsTemplateView() {
    if (vs_ == nullptr || vs_->Templates() == nullptr) return;
    const TkvsTemplate* current = vs_->CurrentTemplate();
    if (current != nullptr && current->HostControl() == this) vs_->SetCurrentTemplate(nullptr);
    for (const auto& t : *vs_->Templates()) {
        if (t->HostControl() != this) continue;
        t->Hide(true);
        t->SetHostControl(nullptr);
    }
}

TkvsRect TkvsTemplateView::ScreenRect() const {
    const QPoint origin = mapToGlobal(QPoint(0, 0));
    return {origin.x(), origin.y(), width(), height()};
}

std::unique_ptr<TkvsFramePanel> TkvsTemplateView::CreatePanel(TkvsFrame& Frame) {
    return std::make_unique<TFramePanel>(this, Frame);
}

void TkvsTemplateView::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    if (vs_ == nullptr || vs_->Templates() == nullptr) return;
    for (const auto& t : *vs_->Templates())
        if (t->Shown() && t->HostControl() == this) t->Resize();
}

void TkvsQtPopupMenu::Popup(int ScreenX, int ScreenY) {
    if (menu_ != nullptr) menu_->popup(QPoint(ScreenX, ScreenY));
}

}  // namespace korvan
