#pragma once

// The data the printed report walks: three lists (items, values, notes) and a record index.

#include <string>
#include <string_view>
#include <vector>

#include "modules/datacheck/analysis.h"

namespace datacheck {

class ReportPipeline {
  public:
    static constexpr std::string_view kDataSetName = "Customer";
    static constexpr std::string_view kFieldNames[3] = {"Items", "Values", "Note"};
    static constexpr int kDisplayWidth = 10;

    void Load(const ResultRows& rows);
    int RecordCount() const { return static_cast<int>(items_.size()); }

    void Open() { index_ = 0; }
    void First() { index_ = 0; }
    void Last() { index_ = RecordCount() - 1; }
    void MoveBy(int count) { index_ += count; }
    int Bookmark() const { return index_; }
    bool Bof() const { return index_ == -1; }
    bool Eof() const { return index_ == RecordCount(); }
    void Close() { index_ = -1; }

    // The entry of the list that the field name selects (without regard to case) at the
    // current record; empty for any other name, and outside the records.
    std::string FieldValue(std::string_view field) const;

  private:
    std::vector<std::string> items_;
    std::vector<std::string> values_;
    std::vector<std::string> notes_;
    int index_ = -1;
};

}  // namespace datacheck
