#pragma once

// The progress forms of the two long runs: TfrmpbSingle ("Searching controllers") during the
// analysis and TfrmpbPackage ("Checking responses") during the response test. Each lives for
// one run, is closed by Cancel or by the end of the run, and is freed when it closes.

#include <QDialog>
#include <functional>

#include "platform/dictionary.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace linkscout {

// Steps by one; a bar stepped past its maximum starts again from its minimum.
void StepProgress(QProgressBar* bar);

class TfrmProgress : public QDialog {
  public:
    // What Cancel does before the form closes, and what closing does (OnClose).
    std::function<void()> onCancel;
    std::function<void()> onClose;

    // Stops the run (onCancel) and closes the form. Any other close of the form (the close
    // box, Alt+F4) is a Cancel too.
    void btnCancelClick();
    // The run is over: the form closes, unless a Cancel is under way, which closes it itself
    // once its handler is done.
    void EndRun();
    // The find-folder animation.
    void StartAnimation();
    void StopAnimation();

    QProgressBar* Animate1 = nullptr;
    QPushButton* btnCancel = nullptr;

  protected:
    TfrmProgress(const char* name, const char* caption, QWidget* owner);
    QProgressBar* Bar(const char* name, int x, int y, int maximum);
    QLabel* Label(const char* name, const char* text, int x, int y);
    void Finish(const platform::Dictionary* dictionary, int cancelX, int animationY);

    void closeEvent(QCloseEvent* event) override;
    void reject() override {}  // no border icons, no Escape: only Cancel or the run's end

  private:
    // Stops the run (onCancel); false when a Cancel is already under way.
    bool Cancel();

    bool cancelling_ = false;
    bool closable_ = false;
};

class TfrmpbSingle : public TfrmProgress {
  public:
    TfrmpbSingle(const platform::Dictionary* dictionary, QWidget* owner);
    QProgressBar* pbAll = nullptr;        // stages of the current port
    QProgressBar* ProgressBar = nullptr;  // exchanges
};

class TfrmpbPackage : public TfrmProgress {
  public:
    TfrmpbPackage(const platform::Dictionary* dictionary, QWidget* owner);
    QProgressBar* ProgressBarAll = nullptr;  // tested rows
    QProgressBar* ProgressBar = nullptr;     // requests of the current row
};

}  // namespace linkscout
