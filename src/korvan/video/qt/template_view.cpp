/*
 * Hosts video templates on a Qt widget: frames get their panels as children of the view, and a
 * resize lays out again the shown templates that are hosted here. The destructor and the resize
 * handler reach the video system through Live(), which yields nullptr once the life token has
 * expired, so a view that outlives the system leaves it alone.
 */
#include "korvan/video/qt/template_view.h"

#include <QMenu>

#include "korvan/video/qt/frame_panel_widget.h"
#include "korvan/video/template.h"

namespace korvan {

TkvsTemplateView::TkvsTemplateView(TkvsVideoSystem* VideoSystem, QWidget* Parent)
    : QWidget(Parent),
      vs_(VideoSystem),
      life_(VideoSystem != nullptr ? VideoSystem->LifeToken() : std::weak_ptr<const void>()) {}

TkvsTemplateView::~TkvsTemplateView() {
    TkvsVideoSystem* vs = Live();
    if (vs == nullptr || vs->Templates() == nullptr) return;
    const TkvsTemplate* current = vs->CurrentTemplate();
    // Tested before the loop, which sets the host control of this view's templates to nullptr;
    // afterwards the comparison could no longer match.
    if (current != nullptr && current->HostControl() == this) vs->SetCurrentTemplate(nullptr);
    for (const auto& t : *vs->Templates()) {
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
    TkvsVideoSystem* vs = Live();
    if (vs == nullptr || vs->Templates() == nullptr) return;
    for (const auto& t : *vs->Templates())
        if (t->Shown() && t->HostControl() == this) t->Resize();
}

void TkvsQtPopupMenu::Popup(int ScreenX, int ScreenY) {
    if (menu_ != nullptr) menu_->popup(QPoint(ScreenX, ScreenY));
}

}  // namespace korvan
