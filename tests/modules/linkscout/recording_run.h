/*
 * Stands in for the window in tests of a run: one object takes both the run's calls, which add
 * rows and move progress bars, and the dispatcher's marks on those rows. Calls may come from a
 * worker while a test looks on, so one mutex guards all the recorded data and the accessors hand
 * out copies. A row is known by its position in the list; rows are appended and never removed, so
 * a number stays valid for the object's life.
 */
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "modules/linkscout/lnk_views.h"
#include "modules/linkscout/row_image_index.h"
#include "modules/linkscout/run_window.h"

namespace test {

// The main window's lists and progress bars as plain data: what a run wrote, with the
// dispatcher's row marks applied the way the window applies them.
class RecordingRun : public linkscout::RunWindow, public linkscout::LinkScoutViews {
  public:
    struct TestRow {
        std::string caption;
        std::string value;
    };

    void AddControllerRows(const std::vector<linkscout::ControllerRowData>& added) override {
        std::lock_guard lock(mutex_);
        rows_.insert(rows_.end(), added.begin(), added.end());
    }
    std::int32_t ControllerRowCount() override {
        std::lock_guard lock(mutex_);
        return static_cast<std::int32_t>(rows_.size());
    }
    // Gives -1 for a row that does not exist; the marking methods ignore such a row without a
    // failure, so a wrong row number shows up only as a missing mark.
    int ControllerRowImage(std::int32_t row) override {
        std::lock_guard lock(mutex_);
        return Has(row) ? rows_[static_cast<std::size_t>(row)].image : -1;
    }
    void MarkNoResponse(std::int32_t row) override {
        std::lock_guard lock(mutex_);
        if (!Has(row)) return;
        rows_[static_cast<std::size_t>(row)].value = "No response";
        rows_[static_cast<std::size_t>(row)].image = linkscout::kImageNoResponse;
    }
    void WriteModel(std::int32_t row, const linkscout::ModelWrite& w) override {
        std::lock_guard lock(mutex_);
        if (!Has(row)) return;
        auto& r = rows_[static_cast<std::size_t>(row)];
        // The version appears only together with a model: "KT 120/480" with version 5 becomes "KT
        // 120/480 ver.5", and a version on its own is not recorded. VGExtend keeps its old value
        // when the write brings none.
        if (w.model) {
            r.value = *w.model + (w.version ? " ver." + std::to_string(*w.version) : "");
            r.record.ContrType = w.contrType;
            r.record.ContrVer = w.contrVer;
            if (w.vgExtend) r.record.VGExtend = *w.vgExtend;
        }
        // Done even when the write has no model: a row marked before as "No response" then turns
        // identified and ticked but keeps that text.
        r.image = linkscout::kImageIdentified;
        r.checked = true;
    }
    void AddTestRow(const std::string& caption, const std::string& value) override {
        std::lock_guard lock(mutex_);
        tests_.push_back({caption, value});
    }
    void SetBarMaximum(linkscout::RunBar bar, int maximum) override {
        std::lock_guard lock(mutex_);
        maxima_[bar] = maximum;
    }
    void StepBar(linkscout::RunBar bar) override {
        std::lock_guard lock(mutex_);
        ++steps_[bar];
    }
    void CloseRun() override {
        std::lock_guard lock(mutex_);
        // A count and not a flag, so that a test can tell one close from several.
        ++closed_;
    }

    void ShowLNKVersion(std::int32_t, std::int32_t, std::int32_t) override {}
    // What the window was told may be left changed.
    void ShowLeftChanged(std::int32_t, const std::string& what) override {
        std::lock_guard lock(mutex_);
        leftChanged_.push_back(what);
    }
    // Counts the call and not its rows, so an empty list is also one part.
    void ViewLNKConfig(const std::vector<linkscout::ConfigRow>&) override { AddPart(); }
    void ViewKPConfig(const std::vector<linkscout::ConfigRow>&) override { AddPart(); }
    void PostContrConfig(std::uint32_t, std::int32_t) override {}
    void SetAreaConfig(std::uint32_t) override { AddPart(); }
    void SetZoneConfig(std::uint32_t) override { AddPart(); }
    void SetRelayConfig(std::uint32_t) override { AddPart(); }

    std::vector<linkscout::ControllerRowData> rows() {
        std::lock_guard lock(mutex_);
        return rows_;
    }
    std::vector<TestRow> tests() {
        std::lock_guard lock(mutex_);
        return tests_;
    }
    int maximum(linkscout::RunBar bar) {
        std::lock_guard lock(mutex_);
        // operator[] adds a missing bar with 0, so a bar the run never touched reads as 0; this is
        // also why the accessor cannot be const.
        return maxima_[bar];
    }
    int steps(linkscout::RunBar bar) {
        std::lock_guard lock(mutex_);
        return steps_[bar];
    }
    int closed() {
        std::lock_guard lock(mutex_);
        return closed_;
    }
    // Configuration parts that reached a view: lines, address masks, alarm objects.
    int configurationParts() {
        std::lock_guard lock(mutex_);
        return parts_;
    }
    std::vector<std::string> leftChanged() {
        std::lock_guard lock(mutex_);
        return leftChanged_;
    }

  private:
    // Takes the lock itself, so it must not be called with mutex_ held: std::mutex is not
    // recursive.
    void AddPart() {
        std::lock_guard lock(mutex_);
        ++parts_;
    }
    // Takes no lock; the caller must already hold mutex_ and keep it while using the row.
    bool Has(std::int32_t row) const {
        return row >= 0 && static_cast<std::size_t>(row) < rows_.size();
    }

    std::mutex mutex_;
    std::vector<linkscout::ControllerRowData> rows_;
    std::vector<TestRow> tests_;
    std::map<linkscout::RunBar, int> maxima_;
    std::map<linkscout::RunBar, int> steps_;
    int closed_ = 0;
    int parts_ = 0;
    std::vector<std::string> leftChanged_;
};

}  // namespace test
