#include "modules/datacheck/report_printer.h"

#include <QFont>
#include <QFontMetrics>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>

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

constexpr int kTextFlags = Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop;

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

    // Each band as high as its longest memo.
    std::vector<std::vector<QString>> records;
    std::vector<int> heights;
    pipeline.Open();
    for (; !pipeline.Eof(); pipeline.MoveBy(1)) {
        std::vector<QString> fields;
        int h = metrics.height();
        for (int c = 0; c < 3; ++c) {
            fields.push_back(QString::fromStdString(
                pipeline.FieldValue(ReportPipeline::kFieldNames[static_cast<std::size_t>(c)])));
            const QRect box =
                metrics.boundingRect(QRect(0, 0, columnX[c + 1] - columnX[c] - 2 * pad, 1 << 20),
                                     kTextFlags, fields.back());
            h = std::max(h, box.height());
        }
        records.push_back(std::move(fields));
        heights.push_back(h + 2 * pad);
    }
    pipeline.Close();

    const int headerHeight = g.mm(kTitleBarMm) + g.mm(kCaptionBarMm);
    const int footerHeight = g.mm(kFooterMm);
    const auto starts = PageStarts(heights, height - headerHeight - footerHeight);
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
                painter.drawText(cell.adjusted(pad, pad, -pad, -pad), kTextFlags,
                                 records[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]);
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
