/*
 * Steps through the wizard's pages, decides which buttons work and has the tasks object run the
 * search and the analysis. Next and Back choose a page, then ShowPageByNum sets its default
 * buttons and starts the work tied to it, which may change both page and buttons. Next and Back
 * are ignored from the start of an analysis until AnalysisDone.
 */
#include "modules/datacheck/wizard.h"

namespace datacheck {

void WizardController::Show() {
    page_ = tsWelcome;
    ShowPageByNum(tsWelcome, -1);
}

void WizardController::Next() {
    if (!buttons_.next || analysing_) return;
    const int previous = page_;
    page_ = page_ + 1;
    // Without the report, page 3 leads straight to page 5.
    if (previous == tsInformation && !report_) page_ = tsEnd;
    ShowPageByNum(page_, previous);
}

void WizardController::Back() {
    if (!buttons_.back || analysing_) return;
    const int previous = page_;
    page_ = page_ - 1;
    // Page 1 only shows progress, so Back from page 2 lands on page 0.
    if (page_ == tsSearchingSystems) {
        tasks_.ClearResults();
        page_ = tsWelcome;
    } else if (page_ == tsReport && !report_) {
        // Entering tsInformation again makes ShowPageByNum run the analysis anew.
        page_ = tsInformation;
    }
    ShowPageByNum(page_, previous);
}

void WizardController::Select(int index) {
    selected_ = index;
    if (page_ == tsSelectSystem) buttons_.next = index >= 0;
}

void WizardController::ShowPageByNum(int page, int previous) {
    if (page == tsWelcome)
        buttons_ = {true, false, true, false};
    else if (page == tsEnd)
        buttons_ = {false, false, true, true};
    else
        buttons_ = {true, true, true, false};

    if (page == tsSearchingSystems && previous == tsWelcome)
        Search();
    else if (page == tsInformation)
        CollectParams();
    else if (page == tsSelectSystem)
        SelectionCheck();
}

void WizardController::Progress(bool analysis) {
    tasks_.ShowProgress(analysis);
    // Exit stays usable: it stops a running check and leaves the wizard.
    buttons_ = {false, false, true, false};
    page_ = tsSearchingSystems;
}

void WizardController::Search() {
    Progress(false);
    const int found = tasks_.FillDBList();
    selected_ = -1;
    // With nothing found, the selection page is skipped and the analysis gets -1.
    if (found == 0) {
        CollectParams();
        return;
    }
    page_ = tsSelectSystem;
    buttons_ = {false, true, true, false};
    SelectionCheck();
}

void WizardController::SelectionCheck() {
    tasks_.ClearSelection();
    buttons_.next = false;
}

void WizardController::CollectParams() {
    Progress(true);
    tasks_.ClearResults();
    // Set before StartAnalysis, which may call AnalysisDone at once; set afterwards, it would stay
    // true and block Next and Back.
    analysing_ = true;
    tasks_.StartAnalysis(selected_);
}

void WizardController::AnalysisDone() {
    if (!analysing_) return;
    analysing_ = false;
    page_ = tsInformation;
    buttons_ = {true, true, true, false};
}

}  // namespace datacheck
