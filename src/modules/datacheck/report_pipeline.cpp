/*
 * Keeps the report rows as three parallel lists, read through one shared record index.
 */
#include "modules/datacheck/report_pipeline.h"

#include "platform/ini_file.h"

namespace datacheck {

void ReportPipeline::Load(const ResultRows& rows) {
    items_.clear();
    values_.clear();
    notes_.clear();
    // Fields read as empty until Open or First moves the index onto a record.
    index_ = -1;
    for (const auto& r : rows) {
        items_.push_back(r.param);
        values_.push_back(r.value);
        notes_.push_back(r.note);
    }
}

std::string ReportPipeline::FieldValue(std::string_view field) const {
    // MoveBy does not clamp, so the index can equal RecordCount(), as it does after Open with no
    // rows.
    if (index_ < 0 || index_ >= RecordCount()) return {};
    const auto at = static_cast<std::size_t>(index_);
    if (platform::EqualsIgnoreCase(field, "ITEMS")) return items_[at];
    if (platform::EqualsIgnoreCase(field, "VALUES")) return values_[at];
    if (platform::EqualsIgnoreCase(field, "NOTE")) return notes_[at];
    return {};
}

}  // namespace datacheck
