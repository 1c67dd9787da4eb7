#include "modules/datacheck/report_printer.h"

#include <QFont>
#include <QFontMetrics>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cmath>

#include "modules/datacheck/report_layout.h"

namespace datacheck {
namespace {

const char* const kFamily = "Arial";

QFont ReportFont(int points, bool bold) {
    QFont font(kFamily, points);
    font.setBold(bold);
    return font;
}

class Geometry {
  public:
    explicit Geometry(const QPaintDevice& device) : dotsPerMm_(device.logicalDpiY() / 25.4) {}
    int mm(double value) const { return static_cast<int>(value * dotsPerMm_ + 0.5); }

  private:
    double dotsPerMm_;
};

// Texts wrap at word boundaries, and a word longer than a line is broken where the line ends:
// on paper, what runs past the page's edge is lost.
QTextOption CellText() {
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

// Where the lines of text begin when it is wrapped to width as a cell draws it, the height of
// its highest line and of all its lines.
struct WrappedLines {
    std::vector<qsizetype> starts;
    int lineHeight = 0;
    int height = 0;
};

WrappedLines WrapLines(const QString& text, const QFont& font, QPaintDevice& device, int width) {
    QString laidOut = text;
    laidOut.replace('\n', QChar::LineSeparator);
    QTextLayout layout(laidOut, font, &device);
    layout.setTextOption(CellText());
    WrappedLines lines;
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines.starts.push_back(line.textStart());
        lines.lineHeight = std::max(lines.lineHeight, static_cast<int>(std::ceil(line.height())));
        height += line.height();
    }
    layout.endLayout();
    lines.height = static_cast<int>(std::ceil(height));
    return lines;
}

// A record too high for a page, as records of the same columns that each fit one: the fields'
// lines taken as many as fit the rest of the page (firstRoom high), then a page's worth (room)
// at a time, so that a long memo goes on over the next pages.
std::vector<std::vector<QString>> SplitRecord(const std::vector<QString>& fields,
                                              const std::vector<int>& widths, const QFont& font,
                                              QPaintDevice& device, int firstRoom, int room) {
    std::vector<WrappedLines> wrapped;
    int lineHeight = 1;
    std::size_t lineCount = 0;
    for (std::size_t c = 0; c < fields.size(); ++c) {
        wrapped.push_back(WrapLines(fields[c], font, device, widths[c]));
        lineHeight = std::max(lineHeight, wrapped.back().lineHeight);
        lineCount = std::max(lineCount, wrapped.back().starts.size());
    }
    // One line short of the room, for the rounding of the heights measured again later.
    const auto linesIn = [&](int height) {
        return static_cast<std::size_t>(std::max(0, height / lineHeight - 1));
    };
    const std::size_t perPage = std::max<std::size_t>(1, linesIn(room));
    std::vector<std::vector<QString>> pieces;
    for (std::size_t first = 0, perPiece = linesIn(firstRoom); first < lineCount;
         first += perPiece, perPiece = perPage) {
        if (perPiece == 0) continue;  // no line fits the rest of the page
        std::vector<QString> piece;
        for (std::size_t c = 0; c < fields.size(); ++c) {
            const auto& starts = wrapped[c].starts;
            if (first >= starts.size()) {
                piece.emplace_back();
                continue;
            }
            const qsizetype from = starts[first];
            const qsizetype to =
                first + perPiece < starts.size() ? starts[first + perPiece] : fields[c].size();
            QString text = fields[c].mid(from, to - from);
            if (text.endsWith('\n')) text.chop(1);
            piece.push_back(std::move(text));
        }
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

}  // namespace

bool PrintReport(QPagedPaintDevice& device, ReportPipeline& pipeline, const ReportTexts& texts,
                 const QDateTime& printed) {
    using namespace report;
    device.setPageLayout(
        QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                    QMarginsF(kMarginLeftMm, kMarginTopMm, kMarginRightMm, kMarginBottomMm),
                    QPageLayout::Millimeter));
    QPainter painter;
    if (!painter.begin(&device)) return false;
    const Geometry g(device);
    const int width = device.width();
    const int height = device.height();
    int columnX[4] = {0};
    for (int c = 0; c < 3; ++c) columnX[c + 1] = columnX[c] + g.mm(kColumnMm[c]);
    const int pad = g.mm(kCellPaddingMm);
    const QFont text = ReportFont(kTextPoints, false);
    const QFont bold = ReportFont(kTextPoints, true);
    const QFontMetrics metrics(text, &device);

    const int headerHeight = g.mm(kTitleBarMm) + g.mm(kCaptionBarMm);
    const int footerHeight = g.mm(kFooterMm);
    const int available = height - headerHeight - footerHeight;
    std::vector<int> textWidths;
    for (int c = 0; c < 3; ++c) textWidths.push_back(columnX[c + 1] - columnX[c] - 2 * pad);

    // Each band as high as its longest memo; a band higher than a page goes on over the next.
    // Bands fill pages as PageStarts spreads them.
    std::vector<std::vector<QString>> records;
    std::vector<int> heights;
    int used = 0;
    const auto add = [&](std::vector<QString> fields, int h) {
        if (used > 0 && used + h > available) used = 0;
        used += h;
        records.push_back(std::move(fields));
        heights.push_back(h);
    };
    const auto measure = [&](const std::vector<QString>& fields) {
        int h = metrics.height();
        for (std::size_t c = 0; c < fields.size(); ++c)
            h = std::max(h, WrapLines(fields[c], text, device, textWidths[c]).height);
        return h + 2 * pad;
    };
    pipeline.Open();
    for (; !pipeline.Eof(); pipeline.MoveBy(1)) {
        std::vector<QString> fields;
        for (const auto field : ReportPipeline::kFieldNames)
            fields.push_back(QString::fromStdString(pipeline.FieldValue(field)));
        const int h = measure(fields);
        if (h <= available) {
            add(std::move(fields), h);
            continue;
        }
        for (auto& piece : SplitRecord(fields, textWidths, text, device, available - used - 2 * pad,
                                       available - 2 * pad)) {
            const int pieceHeight = measure(piece);
            add(std::move(piece), pieceHeight);
        }
    }
    pipeline.Close();

    const auto starts = PageStarts(heights, available);
    const int pages = static_cast<int>(starts.size());

    for (int p = 0; p < pages; ++p) {
        if (p > 0) device.newPage();
        // Header: the title bar, then the column titles.
        const QRect titleBar(0, 0, width, g.mm(kTitleBarMm));
        painter.fillRect(titleBar, QColor(0, 255, 255));
        painter.setFont(ReportFont(kTitlePoints, true));
        painter.setPen(QColor(0, 0, 255));
        painter.drawText(titleBar.adjusted(pad, 0, -pad, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         texts.title);
        const QRect captionBar(0, titleBar.bottom() + 1, width, g.mm(kCaptionBarMm));
        painter.fillRect(captionBar, QColor(255, 255, 0));
        painter.setFont(bold);
        painter.setPen(Qt::black);
        for (int c = 0; c < 3; ++c)
            painter.drawText(QRect(columnX[c] + pad, captionBar.top(),
                                   columnX[c + 1] - columnX[c] - 2 * pad, captionBar.height()),
                             Qt::AlignLeft | Qt::AlignVCenter, texts.captions[c]);

        // Detail bands, framed.
        painter.setFont(text);
        int y = captionBar.bottom() + 1;
        const int end = p + 1 < pages ? starts[static_cast<std::size_t>(p + 1)]
                                      : static_cast<int>(records.size());
        for (int r = starts[static_cast<std::size_t>(p)]; r < end; ++r) {
            const int h = heights[static_cast<std::size_t>(r)];
            for (int c = 0; c < 3; ++c) {
                const QRect cell(columnX[c], y, columnX[c + 1] - columnX[c], h);
                painter.drawRect(cell);
                painter.drawText(QRectF(cell.adjusted(pad, pad, -pad, -pad)),
                                 records[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)],
                                 CellText());
            }
            y += h;
        }

        // Footer: when it was printed, and which page of how many.
        const QRect footer(0, height - footerHeight, width, footerHeight);
        painter.setFont(bold);
        painter.drawText(footer, Qt::AlignLeft | Qt::AlignVCenter,
                         printed.toString("yyyy-MM-dd hh:mm:ss"));
        painter.drawText(
            footer, Qt::AlignRight | Qt::AlignVCenter,
            QString("%1 %2 %3 %4").arg(texts.page).arg(p + 1).arg(texts.of).arg(pages));
    }
    return painter.end();
}

}  // namespace datacheck
