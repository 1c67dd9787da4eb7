/*
 * Draws the host's own pictures and decodes those that modules bring. Paint prepares a
 * transparent, antialiased pixmap and hands a painter to a lambda, which the view icons, the logo
 * and the placeholder each supply. ModulePixmap turns to the placeholder whenever the bytes are
 * missing, too large or undecodable, so ModuleIcon gets a picture for both of its sizes. As these
 * are pixmaps, a QGuiApplication must exist first.
 */
#include "ksh/artwork.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPainter>

namespace ksh {
namespace {

// Module pictures are 32 x 32 or 16 x 16; anything far larger is refused before decoding.
constexpr int kMaxModulePicture = 256;

const QColor kInk(0x30, 0x4a, 0x78);
const QColor kPaper(0xf4, 0xf6, 0xfa);
const QColor kAccent(0x3d, 0x7e, 0xd8);

void Square(QPainter& p, const QRectF& r) {
    p.setPen(QPen(kInk, 1));
    p.setBrush(kAccent);
    p.drawRect(r);
}

void Line(QPainter& p, qreal x1, qreal y, qreal x2) {
    p.setPen(QPen(kInk, 1.5));
    p.drawLine(QPointF(x1, y), QPointF(x2, y));
}

// A transparent size x size picture drawn by draw(painter, size).
template <typename Draw>
QPixmap Paint(int size, Draw draw) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p, static_cast<qreal>(size));
    // The return value is formed before the locals are destroyed, so without this the painter
    // would still be active on the pixmap being returned.
    p.end();
    return pixmap;
}

}  // namespace

QIcon ViewIcon(ViewStyle style) {
    // The coordinates are fixed for a 20 x 20 canvas, so the size passed to the lambda is ignored;
    // another size needs new figures.
    return QIcon(Paint(20, [style](QPainter& p, qreal) {
        switch (style) {
            case ViewStyle::vsIcon:
                // Edges sit on half pixels so that a pen one pixel wide fills whole ones: at 1.5
                // it covers 1 to 2 and stays sharp under antialiasing.
                Square(p, QRectF(1.5, 4.5, 7, 7));
                Square(p, QRectF(11.5, 4.5, 7, 7));
                Line(p, 2, 15.5, 8);
                Line(p, 12, 15.5, 18);
                break;
            case ViewStyle::vsSmallIcon:
                for (int row = 0; row < 2; ++row)
                    for (int col = 0; col < 2; ++col) {
                        const qreal x = 1.5 + col * 10;
                        const qreal y = 4.5 + row * 7;
                        Square(p, QRectF(x, y, 4, 4));
                        Line(p, x + 5.5, y + 2, x + 8.5);
                    }
                break;
            case ViewStyle::vsList:
                for (int row = 0; row < 3; ++row) {
                    const qreal y = 2.5 + row * 6;
                    Square(p, QRectF(2.5, y, 4, 4));
                    Line(p, 9, y + 2, 18);
                }
                break;
            case ViewStyle::vsReport:
                p.setPen(QPen(kInk, 1));
                p.setBrush(kPaper);
                p.drawRect(QRectF(1.5, 2.5, 17, 15));
                p.fillRect(QRectF(2, 3, 16, 3.5), kAccent);
                // The rows fall at 9.5, 12.5 and 15.5, below the header band, which ends at 6.5.
                for (int row = 0; row < 3; ++row) Line(p, 3, 9.5 + row * 3, 17);
                // Line left its wider pen on the painter, so the thin one is set again for the
                // column divider.
                p.setPen(QPen(kInk, 1));
                p.drawLine(QPointF(8.5, 3), QPointF(8.5, 17));
                break;
        }
    }));
}

// Every measure is a fraction of the side, so the logo scales to any size: at 64 the door starts
// 14.08 from the left and is 23.04 wide.
QPixmap LogoPixmap(int size) {
    return Paint(size, [](QPainter& p, qreal s) {
        p.setPen(Qt::NoPen);
        p.setBrush(kInk);
        p.drawRoundedRect(QRectF(0, 0, s, s), s * 0.18, s * 0.18);
        // A door with its reader: what the system looks after.
        p.setBrush(kPaper);
        p.drawRect(QRectF(s * 0.22, s * 0.18, s * 0.36, s * 0.66));
        p.setBrush(kAccent);
        p.drawEllipse(QPointF(s * 0.50, s * 0.52), s * 0.035, s * 0.035);
        p.drawRoundedRect(QRectF(s * 0.66, s * 0.40, s * 0.14, s * 0.22), s * 0.03, s * 0.03);
        p.setBrush(QColor(0x7c, 0xd9, 0x8c));
        p.drawEllipse(QPointF(s * 0.73, s * 0.46), s * 0.025, s * 0.025);
    });
}

QPixmap PlaceholderPixmap(int size) {
    return Paint(size, [size](QPainter& p, qreal s) {
        // The outline is a sixteenth of the side but at least 1: 2 at size 32, 1 at 16.
        p.setPen(QPen(QColor(0x80, 0x80, 0x80), std::max(1.0, s / 16)));
        p.setBrush(QColor(0xe0, 0xe0, 0xe0));
        p.drawRoundedRect(QRectF(s * 0.1, s * 0.1, s * 0.8, s * 0.8), s * 0.12, s * 0.12);
        QFont font = p.font();
        // Integer arithmetic with a floor of 8: size 32 gives 20, 16 gives 10, and 12 gives 7,
        // which is raised to 8.
        font.setPixelSize(std::max(8, size * 5 / 8));
        font.setBold(true);
        p.setFont(font);
        p.setPen(QColor(0x60, 0x60, 0x60));
        p.drawText(QRectF(0, 0, s, s), Qt::AlignCenter, QStringLiteral("?"));
    });
}

QPixmap ModulePixmap(const ModuleImage& bytes, int size) {
    if (!bytes || bytes->empty()) return PlaceholderPixmap(size);
    // fromRawData does not copy, so the module's bytes must stay alive until the reader is done,
    // which is the case within this call.
    QByteArray data = QByteArray::fromRawData(bytes->data(), static_cast<qsizetype>(bytes->size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Asks for the size without decoding the pixels. A picture whose size cannot be told this way
    // is refused as well.
    const QSize declared = reader.size();
    if (!declared.isValid() || declared.width() > kMaxModulePicture ||
        declared.height() > kMaxModulePicture)
        return PlaceholderPixmap(size);
    QImage image = reader.read();
    if (image.isNull()) return PlaceholderPixmap(size);

    // In this format each pixel is one QRgb with alpha, which the cast of the scan line relies on
    // and which gives pictures without alpha a place to store it.
    image = image.convertToFormat(QImage::Format_ARGB32);
    // Kept in a variable because the loop clears pixel (0, 0) first, after which it could no
    // longer serve as the key.
    const QRgb transparent = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (line[x] == transparent) line[x] = qRgba(0, 0, 0, 0);
    }
    // Scaling comes after the colour is removed, since smoothing would blend it into its
    // neighbours and the exact comparison would miss them. The proportions are kept, so 64 x 32 at
    // size 32 becomes 32 x 16, not a full square.
    if (image.size() != QSize(size, size))
        image = image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return QPixmap::fromImage(image);
}

QIcon ModuleIcon(const ModuleEntry& entry) {
    QIcon icon;
    icon.addPixmap(ModulePixmap(entry.largeImage, 32));
    icon.addPixmap(ModulePixmap(entry.smallImage, 16));
    return icon;
}

}  // namespace ksh
