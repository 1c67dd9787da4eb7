/*
 * Paints the wizard's pictures from one cylinder shape, scaled to the box it is given. SidePicture
 * sets it on a vertical gradient; HeaderPicture starts from DatabaseIcon and adds a mark for two
 * of the pages.
 */
#include "modules/datacheck/artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "modules/datacheck/wizard.h"

namespace datacheck {
namespace {

// Each cap takes a fifth of the height: in a box 100 high that is 20, and the sides run from 10
// below the top to 10 above the bottom. The path stays open at the top, where the lighter ellipse
// covers the edge.
void DrawCylinder(QPainter& p, QRectF box, const QColor& body) {
    const qreal cap = box.height() / 5;
    QPainterPath path;
    path.moveTo(box.left(), box.top() + cap / 2);
    path.lineTo(box.left(), box.bottom() - cap / 2);
    path.arcTo(QRectF(box.left(), box.bottom() - cap, box.width(), cap), 180, 180);
    path.lineTo(box.right(), box.top() + cap / 2);
    p.setPen(QPen(body.darker(160), 1));
    p.setBrush(body);
    p.drawPath(path);
    p.setBrush(body.lighter(140));
    p.drawEllipse(QRectF(box.left(), box.top(), box.width(), cap));
}

}  // namespace

QPixmap SidePicture(QSize size) {
    QPixmap pixmap(size);
    QPainter p(&pixmap);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, QColor(40, 70, 140));
    sky.setColorAt(1, QColor(120, 160, 220));
    p.fillRect(pixmap.rect(), sky);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = size.width() * 0.6;
    DrawCylinder(p, QRectF((size.width() - w) / 2, size.height() * 0.3, w, w * 1.2),
                 QColor(200, 200, 215));
    return pixmap;
}

QPixmap DatabaseIcon(int side) {
    QPixmap pixmap(side, side);
    // A new pixmap has undefined content, which would show around the cylinder.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    DrawCylinder(p, QRectF(side * 0.15, side * 0.05, side * 0.7, side * 0.9), QColor(70, 110, 170));
    return pixmap;
}

QPixmap HeaderPicture(int page, int side) {
    QPixmap pixmap = DatabaseIcon(side);
    QPainter p(&pixmap);
    if (page == tsInformation) {
        // A solid mark, no smoothing: its colour stays exact on the screen.
        p.setPen(Qt::NoPen);
        p.setBrush(kResultsMarkColour);
        p.drawRect(QRect(side / 2, side / 2, side / 2, side / 2));
    } else if (page == tsReport) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(240, 240, 240));
        // With side 48 the rectangle starts at (24, 16) and measures 23 x 31, leaving one pixel
        // free at the right and below.
        p.drawRect(QRect(side / 2, side / 3, side / 2 - 1, side * 2 / 3 - 1));
    }
    return pixmap;
}

}  // namespace datacheck
