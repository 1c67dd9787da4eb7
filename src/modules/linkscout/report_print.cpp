/*
 * Prints a report in two passes. Lines first drains the pipeline into a flat list of two-column
 * rows, because the footer of the first page already needs the total number of pages. PrintReport
 * then works out how many rows fit on a page and draws them page by page, with the title on the
 * first page alone. The pipeline is closed by the time drawing starts.
 */
#include "modules/linkscout/report_print.h"

#include <QDate>
#include <QFontMetrics>
#include <QMarginsF>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <vector>

namespace linkscout {
namespace {

struct Line {
    QString left;
    QString right;
    bool bold = false;
};

std::vector<Line> Lines(const ReportContent& c, TReportPipeline& pipeline) {
    std::vector<Line> lines;
    lines.push_back({c.parameter, c.value, true});
    if (c.withPorts) {
        lines.push_back({c.portsHeading, {}, true});
        for (const auto& [name, value] : c.ports) lines.push_back({name, value});
        lines.push_back({c.controllersHeading, {}, true});
    }
    // The loop runs over the count of controllers; where the value list is shorter, GetFieldValue
    // returns an empty string and the right column stays blank.
    for (pipeline.First(); !pipeline.Eof(); pipeline.TraverseBy(1))
        lines.push_back({pipeline.GetFieldValue("Controller"), pipeline.GetFieldValue("Value")});
    pipeline.Close();
    return lines;
}

}  // namespace

// FItemCount is declared ahead of the lists and so is initialised first, while controllers is
// still whole; declared after them, it would count a moved-from list.
TReportPipeline::TReportPipeline(QStringList controllers, QStringList values)
    : FItemCount(static_cast<std::int32_t>(controllers.size())),
      FControllerList(std::move(controllers)),
      FValueList(std::move(values)) {}

QString TReportPipeline::GetFieldValue(const QString& aFieldName) const {
    const QString name = aFieldName.toUpper();
    const QStringList* list = name == "CONTROLLER" ? &FControllerList
                              : name == "VALUE"    ? &FValueList
                                                   : nullptr;
    if (list == nullptr || FListIndex < 0 || FListIndex >= list->size()) return {};
    return list->at(FListIndex);
}

void PrintReport(QPrinter& printer, const ReportContent& content, TReportPipeline& pipeline) {
    // Has to come before the painter starts and before the page is measured, as paintRectPixels
    // depends on these margins.
    printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                      QMarginsF(25, 15, 10, 10), QPageLayout::Millimeter));
    QPainter painter(&printer);
    const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
    const QRect area(0, 0, page.width(), page.height());
    QFont normal("Arial", 10);
    QFont bold = normal;
    bold.setBold(true);
    QFont title = normal;
    title.setPointSize(14);
    title.setBold(true);
    painter.setFont(normal);
    const int lineHeight = QFontMetrics(normal, &printer).height() * 5 / 4;
    const int titleHeight = QFontMetrics(title, &printer).height() * 2;
    // Two lines are kept free and the footer is drawn in the lower one, which leaves a gap under
    // the rows.
    const int footerHeight = lineHeight * 2;

    const auto lines = Lines(content, pipeline);
    const int firstPage = std::max(1, (area.height() - titleHeight - footerHeight) / lineHeight);
    const int otherPages = std::max(1, (area.height() - footerHeight) / lineHeight);
    const int rest = std::max(0, static_cast<int>(lines.size()) - firstPage);
    // Rounds up: with 40 rows on the first page and 45 on the others, 60 rows leave rest = 20, and
    // (20 + 44) / 45 adds one page. With rest = 0 the division gives 0 and one page remains.
    const int pages = 1 + (rest + otherPages - 1) / otherPages;
    const int valueX = area.width() / 2;
    const QString date = QDate::currentDate().toString("dd.MM.yyyy");

    std::size_t next = 0;
    for (int p = 1; p <= pages; ++p) {
        // The painter opens on the first page, so only the later ones need a newPage.
        if (p > 1) printer.newPage();
        int y = 0;
        if (p == 1) {
            painter.setFont(title);
            painter.drawText(QRect(0, 0, area.width(), titleHeight), Qt::AlignLeft | Qt::AlignTop,
                             content.title);
            y = titleHeight;
        }
        // The same figures that gave pages limit the rows here, so the last row falls on the last
        // page.
        const int room = p == 1 ? firstPage : otherPages;
        for (int i = 0; i < room && next < lines.size(); ++i, ++next) {
            const auto& line = lines[next];
            painter.setFont(line.bold ? bold : normal);
            painter.drawText(QRect(0, y, valueX, lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                             line.left);
            painter.drawText(QRect(valueX, y, area.width() - valueX, lineHeight),
                             Qt::AlignLeft | Qt::AlignVCenter, line.right);
            y += lineHeight;
        }
        painter.setFont(normal);
        const QRect footer(0, area.height() - lineHeight, area.width(), lineHeight);
        painter.drawText(footer, Qt::AlignLeft | Qt::AlignVCenter,
                         content.pageWord + " " + QString::number(p) + " " + content.fromWord +
                             " " + QString::number(pages));
        painter.drawText(footer, Qt::AlignRight | Qt::AlignVCenter, date);
    }
}

}  // namespace linkscout
