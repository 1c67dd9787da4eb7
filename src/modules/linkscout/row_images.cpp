#include "modules/linkscout/row_images.h"

#include <QPainter>
#include <QPixmap>
#include <array>

namespace linkscout {

QIcon RowIcon(int index) {
    static const std::array<QColor, 7> kColours = {
        QColor(120, 200, 120),  // port free
        QColor(40, 150, 60),    // controller identified
        QColor(200, 60, 50),    // no response
        QColor(40, 110, 200),   // line interface
        QColor(150, 150, 150),  // port used
        QColor(30, 158, 140),   // converter
        QColor(230, 170, 40),   // not yet classified
    };
    if (index < 0 || index >= static_cast<int>(kColours.size())) return {};
    QPixmap picture(16, 16);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(kColours[static_cast<std::size_t>(index)]);
    painter.setPen(kColours[static_cast<std::size_t>(index)].darker(150));
    painter.drawEllipse(2, 2, 12, 12);
    return QIcon(picture);
}

}  // namespace linkscout
