/*
 * Builds the widgets the views have in common, edits their rows and runs a view's worker on its
 * own thread. The widget makers return objects without a parent; placing them in a form's layout,
 * as FormLayout does, gives them an owner. Rows are appended by the two Add functions and later
 * found again by their displayed caption in ChangeRowState. A worker goes through Start and then
 * Stop, which has to come before the next Start.
 */
#include "modules/linkscout/view_forms.h"

#include <QDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "modules/linkscout/ui_calls.h"
#include "modules/linkscout/view_workers.h"

namespace linkscout {

QPushButton* OkButton(const char* name, QDialog* form) {
    auto* ok = new QPushButton("&OK");
    ok->setObjectName(name);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, form, &QDialog::accept);
    return ok;
}

QVBoxLayout* FormLayout(QDialog* form, QWidget* body, QPushButton* ok, QLabel* title) {
    auto* layout = new QVBoxLayout(form);
    if (title != nullptr) layout->addWidget(title);
    layout->addWidget(body);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(ok);
    layout->addLayout(row);
    return layout;
}

QLabel* BoldLabel(const char* name, const char* caption) {
    auto* label = new QLabel(caption);
    label->setObjectName(name);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    return label;
}

QLabel* ReadCutNote(const char* name, const char* caption) {
    auto* label = BoldLabel(name, caption);
    label->setWordWrap(true);
    label->setStyleSheet("color: #a00000");
    // An explicit hide keeps the note hidden when its form is shown; it appears only once it is
    // shown itself.
    label->hide();
    return label;
}

QTreeWidget* StateList(const char* name, int objectWidth, int stateWidth) {
    auto* list = new QTreeWidget;
    list->setObjectName(name);
    list->setRootIsDecorated(false);
    list->setHeaderLabels({"Object", "Status"});
    list->setColumnWidth(0, objectWidth);
    list->setColumnWidth(1, stateWidth);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return list;
}

// The constructor appends the item to list, which owns it, so the returned pointer is dead after
// the list is cleared.
QTreeWidgetItem* AddStateRow(QTreeWidget* list, const QString& caption, const QString& state) {
    return new QTreeWidgetItem(list, {caption, state});
}

QTreeWidgetItem* AddHeadingRow(QTreeWidget* list, const QString& caption) {
    auto* item = new QTreeWidgetItem(list, {caption});
    QFont bold = item->font(0);
    bold.setBold(true);
    item->setFont(0, bold);
    return item;
}

bool ChangeRowState(QTreeWidget* list, int first, int count, const QString& caption,
                    const QString& state) {
    if (first < 0) return false;
    // The search ends at the block or the list, whichever comes first, so equal captions of other
    // objects are not touched.
    for (int row = first; row < first + count && row < list->topLevelItemCount(); ++row) {
        auto* item = list->topLevelItem(row);
        if (item->text(0) != caption) continue;
        if (item->text(1) != state) item->setText(1, state);
        return true;
    }
    return false;
}

ViewWorkerThread::~ViewWorkerThread() {
    // Destroying a joinable std::thread ends the program. This join requests no stop and runs no
    // calls for the worker, so Stop belongs before it.
    if (thread_.joinable()) thread_.join();
}

void ViewWorkerThread::Start(std::function<void()> body) {
    done_ = false;
    // Assigning over a joinable thread would also end the program, and a worker that has finished
    // stays joinable until Stop.
    thread_ = std::thread([this, body = std::move(body)] {
        body();
        // Set before Wake, so that the waiter in Stop finds it true when it checks again.
        done_ = true;
        calls_.Wake();
    });
}

void ViewWorkerThread::Stop(WorkerStop& stop) {
    stop.Request();
    if (!thread_.joinable()) return;
    // A plain join could deadlock with a worker that is waiting for a call on this thread. Once
    // done_ is set, the join is short.
    calls_.WaitUntil([this] { return done_.load(); });
    thread_.join();
}

}  // namespace linkscout
