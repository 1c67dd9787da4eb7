#pragma once

// The printed reports of the controller and test pages: A4 portrait, a title, a "Parameter" /
// "Value" header, on the controller report a block of the serial ports COM1..COM4 and a
// "Controllers" heading, one line per list entry, and a footer "Page n from m" with the date.

#include <QString>
#include <QStringList>
#include <array>

class QPrinter;

namespace linkscout {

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
    QStringList controllers;  // FControllerList
    QStringList values;       // FValueList
    QString pageWord;         // "Page"
    QString fromWord;         // "from"
};

// Lays the report out on printer's pages (margins 25 mm left, 10 right, 15 top, 10 bottom).
void PrintReport(QPrinter& printer, const ReportContent& content);

}  // namespace linkscout
