#pragma once

// The printed reports of the controller and test pages: A4 portrait, a title, a "Parameter" /
// "Value" header, on the controller report a block of the serial ports COM1..COM4 and a
// "Controllers" heading, one line per list entry, and a footer "Page n from m" with the date.

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>

class QPrinter;

namespace linkscout {

// The reports' just-in-time pipeline over the two lists of the form: the fields "Controller"
// and "Value" of record FListIndex, -1 being before the first record and FItemCount after
// the last.
class TReportPipeline {
  public:
    TReportPipeline(QStringList controllers, QStringList values);

    // The field of the current record by its name in any case; empty for another name and
    // outside the records.
    QString GetFieldValue(const QString& aFieldName) const;
    void First() { FListIndex = 0; }
    void TraverseBy(std::int32_t count) { FListIndex += count; }
    bool Eof() const { return FListIndex >= FItemCount; }
    void Close() { FListIndex = -1; }

    std::int32_t FListIndex = -1;
    std::int32_t FItemCount = 0;

  private:
    QStringList FControllerList;
    QStringList FValueList;
};

struct ReportContent {
    QString title;
    QString parameter;  // the header's two captions
    QString value;
    // Controller report only: the heading of the port block, its four lines and the heading
    // of the controller lines.
    bool withPorts = false;
    QString portsHeading;
    std::array<std::pair<QString, QString>, 4> ports;
    QString controllersHeading;
    QString pageWord;  // "Page"
    QString fromWord;  // "from"
};

// Lays the report out on printer's pages (margins 25 mm left, 10 right, 15 top, 10 bottom),
// one line per record of pipeline.
void PrintReport(QPrinter& printer, const ReportContent& content, TReportPipeline& pipeline);

}  // namespace linkscout
