#pragma once

// The page logic of the wizard, without widgets: which page shows, which buttons work, and
// when the search and the analysis run. The window shows what this says and forwards clicks.

namespace datacheck {

enum WizardPage : int {
    tsWelcome = 0,
    tsSearchingSystems = 1,
    tsSelectSystem = 2,
    tsInformation = 3,
    tsReport = 4,
    tsEnd = 5,
};

struct WizardButtons {
    bool next = false;
    bool back = false;
    bool exit = true;
    bool finish = false;  // Exit reads "Finish"

    bool operator==(const WizardButtons&) const = default;
};

// What the page logic asks of the window and the checks.
class WizardTasks {
  public:
    virtual ~WizardTasks() = default;
    // The progress texts of the search or of the analysis.
    virtual void ShowProgress(bool analysis) = 0;
    // Runs the search, fills the instance list; returns how many were found.
    virtual int FillDBList() = 0;
    virtual void ClearSelection() = 0;
    virtual void ClearResults() = 0;
    // Starts the analysis of the selected instance (-1: none); AnalysisDone follows, at once
    // or later from the window's event loop.
    virtual void StartAnalysis(int selected) = 0;
};

class WizardController {
  public:
    explicit WizardController(WizardTasks& tasks) : tasks_(tasks) {}

    void Show();  // the welcome page
    void Next();
    void Back();
    void SetReport(bool checked) { report_ = checked; }
    void Select(int index);
    void AnalysisDone();

    int Page() const { return page_; }
    bool Report() const { return report_; }
    int Selected() const { return selected_; }
    bool Analysing() const { return analysing_; }
    const WizardButtons& Buttons() const { return buttons_; }

  private:
    void ShowPageByNum(int page, int previous);
    void Progress(bool analysis);
    void Search();
    void CollectParams();
    void SelectionCheck();

    WizardTasks& tasks_;
    int page_ = tsWelcome;
    bool report_ = true;
    int selected_ = -1;
    bool analysing_ = false;
    WizardButtons buttons_{false, false, true, false};
};

}  // namespace datacheck
