#pragma once

// What the analysis and the response test need from the main window, and what they are given
// when they start. An implementation applies every call on the user-interface thread before
// it returns, so that the worker's later reads see its own writes.

#include <cstdint>
#include <string>
#include <vector>

#include "modules/linkscout/lnk_state.h"

namespace linkscout {

struct ControllerRowData {
    std::string caption;
    std::string value;
    int image = -1;
    bool checked = false;
    TCntAddress record;
};

// pbAll / ProgressBarAll, and ProgressBar.
enum class RunBar : std::uint8_t { Stages, Exchanges };

class RunWindow {
  public:
    virtual ~RunWindow() = default;

    // Controller list: rows appended in one update.
    virtual void AddControllerRows(const std::vector<ControllerRowData>& rows) = 0;
    virtual std::int32_t ControllerRowCount() = 0;
    // -1 for a row that does not exist.
    virtual int ControllerRowImage(std::int32_t row) = 0;
    // "No response" and image 2.
    virtual void MarkNoResponse(std::int32_t row) = 0;
    // Test list.
    virtual void AddTestRow(const std::string& caption, const std::string& value) = 0;
    // Progress form: a bar stepped past its maximum starts again from its minimum.
    virtual void SetBarMaximum(RunBar bar, int maximum) = 0;
    virtual void StepBar(RunBar bar) = 0;
    // The run is over: its progress form closes.
    virtual void CloseRun() = 0;
};

// A ticked row of the port list.
struct RunPort {
    std::int32_t id = -1;
    bool converter = false;  // image 5
};

// A ticked row of the controller list that has a record.
struct RunTestRow {
    std::int32_t row = 0;
    std::string caption;
    TCntAddress record;
};

// Decided when the worker starts: which run, and the ticked rows it walks.
struct RunJob {
    enum class Mode : std::uint8_t { Analysis, ResponseTest };
    Mode mode = Mode::Analysis;
    std::vector<RunPort> ports;
    std::vector<RunTestRow> rows;
    std::int32_t tickedRows = 0;  // ProgressBarAll's range, rows without a record included
};

}  // namespace linkscout
