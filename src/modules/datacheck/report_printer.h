#pragma once

// Draws the report of the result list onto a paged device (a printer, or a PDF file).

#include <QDateTime>
#include <QString>

#include "modules/datacheck/report_pipeline.h"

class QPagedPaintDevice;

namespace datacheck {

struct ReportTexts {
    QString title = "Database Information";
    QString captions[3] = {"Parameter", "Values", "Note"};
    QString page = "Page";
    QString of = "of";
};

// Sets the device's page to A4 with the report's margins and draws every record of pipeline;
// the footer carries printed and the page numbers. False when the device cannot be painted on.
bool PrintReport(QPagedPaintDevice& device, ReportPipeline& pipeline, const ReportTexts& texts,
                 const QDateTime& printed);

}  // namespace datacheck
