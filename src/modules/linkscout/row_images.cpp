/*
 * Paints the small round row pictures and the status glyphs at run time, so no image files are
 * loaded. Both public functions check the index, look it up in a static table, draw with a
 * QPainter on a transparent 16 x 16 pixmap and return that as an icon. An index outside the table
 * gives a null icon. The position in each table is its contract with the callers: RowIcon counts
 * from 0, StatusGlyph from 1.
 */
#include "modules/linkscout/row_images.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>
#include <array>

namespace linkscout {

QIcon RowIcon(int index) {
    // The order must follow RowImage, whose values are used here as subscripts; a colour inserted
    // in the middle shifts the pictures after it.
    static const std::array<QColor, 7> kColours = {
        QColor(120, 200, 120),  // port free
        QColor(40, 150, 60),    // controller identified
        QColor(200, 60, 50),    // no response
        QColor(40, 110, 200),   // line interface
        QColor(150, 150, 150),  // port used
        QColor(30, 158, 140),   // converter
        QColor(230, 170, 40),   // not yet classified
    };
    // Also takes kImageNone (-1), which must be refused before the cast to an unsigned subscript.
    if (index < 0 || index >= static_cast<int>(kColours.size())) return {};
    QPixmap picture(16, 16);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(kColours[static_cast<std::size_t>(index)]);
    // A factor of 150 divides the brightness by 1.5: the grey 150 gets an outline of 100.
    painter.setPen(kColours[static_cast<std::size_t>(index)].darker(150));
    painter.drawEllipse(2, 2, 12, 12);
    return QIcon(picture);
}

namespace {

void DrawBattery(QPainter& p) {
    p.drawRect(1, 4, 12, 8);
    p.fillRect(13, 6, 2, 4, p.pen().color());
}
void DrawSensor(QPainter& p) {
    p.drawEllipse(3, 3, 10, 10);
    p.drawEllipse(6, 6, 4, 4);
}
void DrawGuard(QPainter& p) {
    p.drawPolygon(QPolygonF({{8, 1}, {14, 4}, {12, 12}, {8, 15}, {4, 12}, {2, 4}}));
}
void DrawDoor(QPainter& p) {
    p.drawRect(4, 1, 8, 14);
    p.fillRect(9, 8, 2, 2, p.pen().color());
}
void DrawLockMode(QPainter& p) {
    p.drawRect(3, 7, 10, 8);
    QPainterPath shackle;
    shackle.moveTo(5, 7);
    // Angles count from three o'clock, so 180 starts at the left, (5, 6), and the negative sweep
    // runs clockwise over the top to (11, 6).
    shackle.arcTo(5, 2, 6, 8, 180, -180);
    // Without this the glyph's brush would fill the arch.
    p.setBrush(Qt::NoBrush);
    p.drawPath(shackle);
}
void DrawSwitch(QPainter& p) {
    p.drawRect(1, 1, 14, 14);
    p.drawLine(3, 12, 12, 4);
}
void DrawPower(QPainter& p) {
    p.drawPolygon(QPolygonF({{9, 1}, {3, 9}, {8, 9}, {6, 15}, {13, 6}, {8, 6}}));
}
void DrawCase(QPainter& p) {
    p.drawRect(2, 6, 12, 9);
    p.drawLine(2, 6, 7, 1);
    p.drawLine(7, 1, 14, 3);
}
void DrawConnection(QPainter& p) {
    p.drawEllipse(1, 5, 6, 6);
    p.drawLine(7, 8, 15, 8);
    p.drawLine(12, 5, 12, 11);
}

}  // namespace

QIcon StatusGlyph(int index) {
    struct Glyph {
        QColor colour;
        void (*draw)(QPainter&);
    };
    static const std::array<Glyph, 9> kGlyphs = {{
        {QColor(60, 160, 70), DrawBattery},
        {QColor(220, 130, 30), DrawSensor},
        {QColor(40, 90, 190), DrawGuard},
        {QColor(140, 90, 50), DrawDoor},
        {QColor(110, 110, 120), DrawLockMode},
        {QColor(130, 60, 160), DrawSwitch},
        {QColor(230, 180, 20), DrawPower},
        {QColor(200, 50, 50), DrawCase},
        {QColor(30, 150, 160), DrawConnection},
    }};
    if (index < 1 || index > static_cast<int>(kGlyphs.size())) return {};
    // Index 5 reads kGlyphs[4], the lock mode.
    const auto& glyph = kGlyphs[static_cast<std::size_t>(index - 1)];
    QPixmap picture(16, 16);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(glyph.colour.darker(140), 1.5));
    painter.setBrush(glyph.colour.lighter(130));
    glyph.draw(painter);
    return QIcon(picture);
}

}  // namespace linkscout
