/*
 * Drives the settings dialog through its own widgets and checks the result in a settings store
 * kept in a temporary folder. The fixture opens every dialog over that one store, so a value
 * written by one dialog, or by the test itself, is what the next one shows. Help requests and
 * warnings end in fixture fields instead of on the screen. A refused save uses a second store, and
 * the last test goes through the module's exports, where a timer has to close each window because
 * the call blocks until then.
 */
#include "modules/linkscout/configure_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <fstream>

#include "ksh/lang.h"
#include "ksh/plugin_api.h"
#include "module_host.h"
#include "modules/linkscout/settings.h"
#include "platform/dictionary.h"
#include "support/qt/artefacts.h"
#include "support/qt/modal.h"
#include "support/qt/qt_app.h"
#include "support/temp_folder.h"

namespace linkscout {
namespace {

class ConfigureDialog : public ::testing::Test {
  protected:
    // The application object must exist before the first widget. Fixture members are built before
    // SetUp runs, so none of them may be a widget.
    void SetUp() override { test::QtApp(); }

    // Each call builds a new dialog over the same store. The help callbacks capture the fixture,
    // so a dialog must not outlive it.
    std::unique_ptr<TfrmConfigure> Open(const platform::Dictionary* dictionary = nullptr) {
        platform::HelpViewer help(
            folder.path() / "help",
            [this](const std::filesystem::path& file) {
                shownHelp = file.filename().string();
                return true;
            },
            [this](QWidget*, const QString& text, const QString&) { warned = text; });
        return std::make_unique<TfrmConfigure>(store, dictionary, std::move(help));
    }
    // The fallback differs from every text the tests expect, so a value that was never written
    // cannot pass for a stored one.
    std::string Stored(std::string_view value) { return ReadLinkScout(store, value, "<none>"); }

    // Declared before the store, which takes its path from it. Destruction runs the other way, so
    // the store goes before its folder.
    test::TempFolder folder;
    platform::SettingsStore store{platform::SettingsScope::User, folder.path()};
    std::string shownHelp;
    QString warned;
};

TEST_F(ConfigureDialog, ShowsDefaultsAndStoredValuesAsTyped) {
    auto dialog = Open();
    EXPECT_EQ(dialog->seCountCnt->value(), 64);
    EXPECT_EQ(dialog->seCountTest->value(), 100);
    EXPECT_TRUE(dialog->cbResponse->isChecked());
    EXPECT_FALSE(dialog->btnApply->isEnabled());

    // Three kinds of odd text: a number below the range is raised to 0, a text that is no number
    // gives the default 100, and "False" clears the check box.
    ASSERT_TRUE(store.writeString(kSettingsKey, kNumberOfCntValue, "-5"));
    ASSERT_TRUE(store.writeString(kSettingsKey, kCountOfTestValue, "text"));
    ASSERT_TRUE(store.writeString(kSettingsKey, kFailsScreenValue, "False"));
    dialog = Open();
    EXPECT_EQ(dialog->seCountCnt->value(), 0) << "the spin edit keeps its minimum";
    EXPECT_EQ(dialog->seCountTest->value(), 100);
    EXPECT_FALSE(dialog->cbResponse->isChecked());
}

TEST_F(ConfigureDialog, ApplyStoresAndStaysOkStoresAndClosesCancelStoresNothing) {
    auto dialog = Open();
    dialog->show();
    // A spin box signals only a real change. 0 differs from the 64 shown, so Apply becomes
    // available.
    dialog->seCountCnt->setValue(0);
    EXPECT_TRUE(dialog->btnApply->isEnabled());
    dialog->btnApply->click();
    EXPECT_FALSE(dialog->btnApply->isEnabled());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(Stored(kNumberOfCntValue), "0");
    // Only the first value was edited, yet Apply writes all three: the untouched 100 and "True"
    // are now stored as well.
    EXPECT_EQ(Stored(kCountOfTestValue), "100");
    EXPECT_EQ(Stored(kFailsScreenValue), "True");
    EXPECT_TRUE(test::SaveArtefact(dialog->grab().toImage(), "linkscout-configure.png"));

    dialog->seCountTest->setValue(8);
    dialog->cbResponse->click();
    dialog->btnCancel->click();
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(Stored(kCountOfTestValue), "100");
    EXPECT_EQ(Stored(kFailsScreenValue), "True");

    // The cancelled dialog still holds its edits, so a fresh one is opened. It starts from the
    // stored 100 and "True", and one click on the check box therefore gives "False".
    dialog = Open();
    dialog->show();
    dialog->seCountTest->setValue(8);
    dialog->cbResponse->click();
    dialog->btnOK->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(Stored(kCountOfTestValue), "8");
    EXPECT_EQ(Stored(kFailsScreenValue), "False");

    // OK only hid the dialog; the object lives on and its button still answers click().
    dialog->btnHelp->click();
    EXPECT_EQ(warned, "Topic not found.") << "no page in the empty help folder";
    std::filesystem::create_directories(folder.path() / "help");
    // The temporary stream closes at the end of this statement, so the page is on disk before the
    // second click looks for it.
    std::ofstream(folder.path() / "help" / "Config.htm") << "<html></html>";
    dialog->btnHelp->click();
    EXPECT_EQ(shownHelp, "Config.htm");
}

// A save the settings refuse (here their folder is a plain file) says so over the dialog, with
// the file and the reason, and keeps the dialog open with what was typed.
TEST_F(ConfigureDialog, ARefusedSaveSaysWhyAndKeepsWhatWasTyped) {
    std::ofstream(folder.path() / "blocked") << "";
    platform::SettingsStore refusing(platform::SettingsScope::User, folder.path() / "blocked");
    TfrmConfigure dialog(refusing, nullptr, platform::HelpViewer(folder.path() / "help"));
    dialog.show();
    dialog.seCountCnt->setValue(12);
    const QString lead = "The settings could not be saved: " +
                         QString::fromStdString(refusing.file().string()) + "\n";
    // Apply goes first because it leaves the dialog open in any case. Its failure must leave the
    // state unchanged, as the round with OK starts from it.
    for (QPushButton* button : {dialog.btnApply, dialog.btnOK}) {
        SCOPED_TRACE(button->text().toStdString());
        QString text;
        EXPECT_TRUE(test::WithModal<QMessageBox>([&] { button->click(); },
                                                 [&](QMessageBox* box) {
                                                     // Copied while the box exists; the checks below run
                                                     // after the click has returned.
                                                     text = box->text();
                                                     test::SaveArtefact(box->grab().toImage(),
                                                                        "linkscout-not-saved.png");
                                                 }));
        EXPECT_TRUE(text.startsWith(lead)) << text.toStdString();
        EXPECT_GT(text.size(), lead.size()) << "no reason given";
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_TRUE(dialog.btnApply->isEnabled());
        EXPECT_EQ(dialog.seCountCnt->value(), 12);
    }
}

TEST_F(ConfigureDialog, TranslatesThroughTheModulesDictionary) {
    auto dictionary = platform::Dictionary::Open(
        std::filesystem::path(LINKSCOUT_MODULE).parent_path() / "LinkScout.mld");
    ASSERT_TRUE(dictionary);
    dictionary->setLanguage(dictionary->findLanguage("German"));
    // The dialog gets a pointer to the dictionary. Being declared later, it is destroyed first.
    auto dialog = Open(&*dictionary);
    EXPECT_EQ(dialog->windowTitle(), "Einstellungen");
    EXPECT_EQ(dialog->btnCancel->text(), "Abbrechen");
    EXPECT_EQ(dialog->cbResponse->text(), "Nicht antwortende Controller anzeigen");
}

// The exports as ksh calls them: each shows its window modally over the host's window.
TEST(Exports, ExecuteAndConfigureShowTheirWindowsModally) {
    test::QtApp();
    test::LinkScoutHost host;
    // The main window lists no port of the machine the test runs on.
    platform::SettingsStore(platform::SettingsScope::System, host.systemSettings())
        .writeString("Software\\Korvan\\SerialPorts", "ScanSystem", "False");
    QWidget hostWindow;
    std::vector<QString> shown;
    // Closes the next modal window once it is up (a window that probes ports first takes
    // its time).
    const auto closeModal = [&] {
        // Polls every 10 ms from inside the modal window's own event loop. The pointer is captured
        // by value because this local is gone when the timer fires, and deleteLater is used
        // because the timer is then still emitting.
        auto* timer = new QTimer;
        QObject::connect(timer, &QTimer::timeout, [&, timer] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr || !modal->isVisible()) return;
            timer->deleteLater();
            shown.push_back(modal->windowTitle());
            EXPECT_EQ(modal->parentWidget(), &hostWindow);
            modal->close();
        });
        timer->start(10);
    };
    closeModal();
    // Returns only when the window has closed, so the closer has to be armed before the call.
    host.Export<TConfigure>("Configure")(&hostWindow);
    closeModal();
    host.Export<TExecute>("Execute")(&hostWindow);
    EXPECT_EQ(shown, (std::vector<QString>{"Configure", "Controller information"}));
}

}  // namespace
}  // namespace linkscout
