#pragma once

// What the status and configuration views share: their two-column lists and the thread that
// runs a view's worker.

#include <QString>
#include <atomic>
#include <functional>
#include <thread>

class QDialog;
class QLabel;
class QPushButton;
class QTreeWidget;
class QVBoxLayout;
class QWidget;
class QTreeWidgetItem;

namespace linkscout {

class UiCalls;
class WorkerStop;

// The default "&OK" button that closes form with OK.
QPushButton* OkButton(const char* name, QDialog* form);
// A view's layout: an optional title, its body, the OK button at the bottom right.
QVBoxLayout* FormLayout(QDialog* form, QWidget* body, QPushButton* ok, QLabel* title = nullptr);
QLabel* BoldLabel(const char* name, const char* caption);
// The note a view shows, instead of nothing, when its reading was cut: hidden until then.
QLabel* ReadCutNote(const char* name, const char* caption);
// The note of a view whose rows start "Unknown" and are filled as the reading brings them.
inline constexpr const char* kRowsNotReadText =
    "Not everything was read: the line or the controller did not answer. Rows still "
    "\"Unknown\" were not read.";

// A read-only report list with the columns "Object" and "Status".
QTreeWidget* StateList(const char* name, int objectWidth, int stateWidth);
// A row with its state; a heading (no state) is drawn bold.
QTreeWidgetItem* AddStateRow(QTreeWidget* list, const QString& caption, const QString& state);
QTreeWidgetItem* AddHeadingRow(QTreeWidget* list, const QString& caption);
// Sets the state of the first row from first..first+count-1 whose caption is caption; false
// when there is none. An equal state is left untouched.
bool ChangeRowState(QTreeWidget* list, int first, int count, const QString& caption,
                    const QString& state);

// A view's worker on a thread of its own, whose calls to the windows go through calls.
class ViewWorkerThread {
  public:
    explicit ViewWorkerThread(UiCalls& calls) : calls_(calls) {}
    ~ViewWorkerThread();
    ViewWorkerThread(const ViewWorkerThread&) = delete;
    ViewWorkerThread& operator=(const ViewWorkerThread&) = delete;

    void Start(std::function<void()> body);
    // Requests the stop and waits for the worker, running the calls it waits for and handling
    // the user-interface thread's other events, but not user input, meanwhile.
    void Stop(WorkerStop& stop);
    bool Running() const { return thread_.joinable(); }

  private:
    UiCalls& calls_;
    std::thread thread_;
    std::atomic<bool> done_{false};
};

}  // namespace linkscout
