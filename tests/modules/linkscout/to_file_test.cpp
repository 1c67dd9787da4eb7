// To file of the main window offscreen: where its save dialog starts, and what the user is
// told when the file cannot be written.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QScopeGuard>
#include <QTreeWidget>

#include "modules/linkscout/comm_info.h"
#include "modules/linkscout/shared_state.h"
#include "support/qt/modal.h"
#include "support/qt/qt_app.h"
#include "support/temp_folder.h"

namespace linkscout {
namespace {

class ToFile : public ::testing::Test {
  protected:
    // Builds the shown form with system scanning off and no USB devices, so the host's hardware
    // plays no part. With chooseFile false no chooser is installed, and the form falls back on its
    // own save dialog.
    std::unique_ptr<TfrmCommInfo> Open(bool chooseFile) {
        test::QtApp();
        CommInfoOptions options;
        options.discovery.scanSystem = false;
        options.usbDevices = [] { return std::vector<std::string>{}; };
        if (chooseFile)
            options.chooseSaveFile = [this](const QString&, const QString&, const QString&) {
                // Read through this at each call, so a test may set chosen after Open has
                // returned, as long as it does so before the click.
                return chosen;
            };
        options.startViewer = [this](const platform::ViewerCommand& viewer) {
            // Records the command and reports success without launching anything; an empty started
            // therefore means that no viewer was asked for.
            started.push_back(viewer);
            return true;
        };
        auto form = std::make_unique<TfrmCommInfo>(state, nullptr, std::move(options));
        form->show();
        // The tree named as parent takes ownership of the item, so the bare new needs no delete.
        new QTreeWidgetItem(form->lvCntStat, {"COM1:Address 1 (01h)", "5 (100%)"});
        return form;
    }

    test::TempFolder folder;
    TLinkScoutState state;
    QString chosen;
    std::vector<platform::ViewerCommand> started;
};

TEST_F(ToFile, TheSaveDialogStartsInTheUsersHomeFolder) {
    const QByteArray home = qgetenv("HOME");
    // Declared before the form, so HOME is put back only after the form is gone, and also when the
    // test leaves early.
    const auto restore = qScopeGuard([&] { qputenv("HOME", home); });
    qputenv("HOME", QByteArray::fromStdString(folder.path().string()));
    const auto form = Open(false);
    QString directory;
    QString proposed;
    EXPECT_TRUE(test::WithModal<QFileDialog>([&] { form->pmPrintOnFileClick(10); },
                                       [&](QFileDialog* dialog) {
                                           // Copied out while the dialog is still open, because
                                           // the checks run after it has closed.
                                           directory = dialog->directory().absolutePath();
                                           proposed = dialog->selectedFiles().value(0);
                                       }));
    EXPECT_EQ(directory.toStdString(), folder.path().string());
    EXPECT_EQ(proposed.toStdString(), (folder.path() / "AddrInfo.txt").string());
    EXPECT_TRUE(started.empty()) << "cancelled";
}

TEST_F(ToFile, AFileThatCannotBeWrittenIsNamedWithItsReasonAndNotShown) {
    const auto form = Open(true);
    // The parent folder "missing" does not exist yet, so creating the file in it has to fail.
    chosen = QString::fromStdString((folder.path() / "missing" / "AddrInfo.txt").string());
    QString text;
    EXPECT_TRUE(test::WithModal<QMessageBox>([&] { form->pmPrintOnFileClick(10); },
                                       [&](QMessageBox* box) { text = box->text(); }));
    EXPECT_TRUE(text.startsWith("The report could not be written: " + chosen + "\n"))
        << text.toStdString();
    EXPECT_GT(text.size(), ("The report could not be written: " + chosen + "\n").size())
        << "no reason given";
    EXPECT_TRUE(started.empty());

    // Once the folder is there, the same save goes through to the viewer.
    std::filesystem::create_directories(folder.path() / "missing");
    form->pmPrintOnFileClick(10);
    // Stops the test here if nothing was recorded, since the next line indexes the first entry.
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].arguments, std::vector<std::string>{chosen.toStdString()});
}

}  // namespace
}  // namespace linkscout
