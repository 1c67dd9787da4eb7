/*
 * Builds the two small progress dialogs and governs how they close. The derived constructors place
 * labels and bars through the shared helpers and call Finish last. A close starts from the button,
 * from the window itself or from EndRun, and all three go through closeEvent, which runs onClose
 * once the form may go. The flags cancelling_ and closable_ keep onCancel to one run and hold the
 * form open until that handler has returned.
 */
#include "modules/linkscout/progress_forms.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "platform_qt/translator.h"

namespace linkscout {
namespace {

constexpr int kClientWidth = 309;
constexpr int kClientHeight = 103;
constexpr int kBarWidth = 207;
constexpr int kBarHeight = 12;

}  // namespace

void StepProgress(QProgressBar* bar) {
    // In a range of 0..100 a bar at 99 goes to 100; the next step gives 101, past the maximum, and
    // the bar returns to 0.
    const int next = bar->value() + 1;
    bar->setValue(next > bar->maximum() ? bar->minimum() : next);
}

TfrmProgress::TfrmProgress(const char* name, const char* caption, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowStaysOnTopHint) {
    setObjectName(name);
    setWindowTitle(caption);
    setFixedSize(kClientWidth, kClientHeight);
    setFont(QFont("MS Sans Serif"));
    setAttribute(Qt::WA_DeleteOnClose);
    Animate1 = new QProgressBar(this);
    Animate1->setObjectName("Animate1");
    Animate1->setTextVisible(false);
    Animate1->setRange(0, 1);
    btnCancel = new QPushButton("&Cancel", this);
    btnCancel->setObjectName("btnCancel");
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
}

QProgressBar* TfrmProgress::Bar(const char* name, int x, int y, int maximum) {
    auto* bar = new QProgressBar(this);
    bar->setObjectName(name);
    bar->setGeometry(x, y, kBarWidth, kBarHeight);
    bar->setRange(0, maximum);
    // A new bar stands one below its minimum; without this the first StepProgress would bring it
    // to 0 and not to 1.
    bar->setValue(0);
    bar->setTextVisible(false);
    return bar;
}

QLabel* TfrmProgress::Label(const char* name, const char* text, int x, int y) {
    auto* label = new QLabel(text, this);
    label->setObjectName(name);
    label->move(x, y);
    return label;
}

void TfrmProgress::Finish(const platform::Dictionary* dictionary, int cancelX, int animationY) {
    Animate1->setGeometry(8, animationY, 80, 50);
    btnCancel->setGeometry(cancelX, 74, 101, 25);
    platform::WidgetTranslator(dictionary).translate(this);
    if (parentWidget() != nullptr) {
        // The form is centred on the screen the owner is on, not on the owner itself.
        const auto centre = parentWidget()->screen()->geometry().center();
        move(centre - rect().center());
    }
}

// The range 0..0 puts a QProgressBar into its busy state; StopAnimation ends it by going back to
// 0..1.
void TfrmProgress::StartAnimation() { Animate1->setRange(0, 0); }

void TfrmProgress::StopAnimation() { Animate1->setRange(0, 1); }

bool TfrmProgress::Cancel() {
    if (cancelling_) return false;
    // Set before onCancel runs: if the handler lets events through, a second click, a close or
    // EndRun finds the flag and backs off.
    cancelling_ = true;
    btnCancel->setEnabled(false);
    if (onCancel) onCancel();
    closable_ = true;
    return true;
}

void TfrmProgress::btnCancelClick() {
    // Cancel has set closable_ by now, so closeEvent lets the form go without cancelling again.
    if (Cancel()) close();
}

void TfrmProgress::EndRun() {
    if (cancelling_) return;
    closable_ = true;
    close();
}

void TfrmProgress::closeEvent(QCloseEvent* event) {
    // The close box or Alt+F4 while the run goes on: a Cancel, here and now. Posted, it could
    // wait for a worker that waits for a call queued behind it. While a Cancel is under way
    // the form stays; that Cancel closes it.
    if (!closable_ && !Cancel()) {
        event->ignore();
        return;
    }
    StopAnimation();
    // The handler is taken out before it is called, so a further close event cannot run it twice.
    if (auto closed = std::exchange(onClose, nullptr)) closed();
    event->accept();
}

TfrmpbSingle::TfrmpbSingle(const platform::Dictionary* dictionary, QWidget* owner)
    : TfrmProgress("frmpbSingle", "Searching controllers", owner) {
    Label("Label1", "Total process progress", 96, 8);
    pbAll = Bar("pbAll", 94, 24, 100);
    Label("Label2", "Process progress", 96, 40);
    ProgressBar = Bar("ProgressBar", 95, 56, 100);
    Finish(dictionary, 108, 12);
}

TfrmpbPackage::TfrmpbPackage(const platform::Dictionary* dictionary, QWidget* owner)
    : TfrmProgress("frmpbPackage", "Checking responses", owner) {
    Label("Label2", "Process progress", 96, 8);
    ProgressBarAll = Bar("ProgressBarAll", 96, 24, 100);
    Label("Label1", "Current address processing", 96, 40);
    ProgressBar = Bar("ProgressBar", 96, 56, 126);
    Finish(dictionary, 104, 16);
}

}  // namespace linkscout
