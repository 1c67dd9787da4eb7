// The main window offscreen with real test plug-ins: list, menus, popup, language, help.

#include "ksh/main_window.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QActionGroup>
#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QToolButton>
#include <algorithm>
#include <fstream>

#include "ksh/about_box.h"
#include "ksh/lang.h"
#include "ksh/module_folder.h"
#include "support/qt/artefacts.h"
#include "support/qt/qt_app.h"

namespace {

namespace fs = std::filesystem;

// Separators become "-", so a list in a test shows the exact positions that actions()[n] uses.
QStringList Texts(const QMenu* menu) {
    QStringList out;
    for (const QAction* a : menu->actions()) out << (a->isSeparator() ? "-" : a->text());
    return out;
}

// Each test gets a host folder of its own with the host's dictionary and three modules. The
// callbacks handed to a window record into opened_ and warnings_ through this fixture, so a window
// must be gone before the fixture is; the tests keep theirs in a local variable.
class MainWindowTest : public ::testing::Test {
  protected:
    // The application object comes first because no widget can exist without it. The prefixes a_,
    // b_ and c_ fix the order of the list, and the tests use the positions 0, 1 and 2. Only b_full
    // gets a dictionary beside it, so it alone changes its caption with the language. The
    // environment variable names the file in which a module notes each call.
    void SetUp() override {
        test::QtApp();
        fs::copy_file(fs::path(KSH_DATA_DIR) / "KSH.mld", host_.root() / "KSH.mld");
        host_.addModule("ksh_test_nosmall", "a_nosmall.so");
        host_.addModule("ksh_test_full", "b_full.so");
        host_.addFile("Modules/b_full.mld", test::kTestModuleDictionary);
        host_.addModule("ksh_test_configure", "c_conf.so");
        ::setenv("KSH_TEST_MARKER", marker().c_str(), 1);
    }
    void TearDown() override { ::unsetenv("KSH_TEST_MARKER"); }

    // ownHelpWindow: pages show in the program's help window rather than being recorded.
    std::unique_ptr<ksh::TfrmMain> makeWindow(bool ownHelpWindow = false) {
        ksh::MainWindowOptions options;
        options.paths = ksh::StartUpActions(host_.root());
        options.store = store();
        if (!ownHelpWindow)
            options.helpLauncher = [this](const fs::path& file) {
                opened_.push_back(file);
                return true;
            };
        // Warnings are collected as "caption: text", so the tests can compare them and no box
        // waits for an answer.
        options.warning = [this](QWidget*, const QString& text, const QString& caption) {
            warnings_.push_back(caption + ": " + text);
        };
        return std::make_unique<ksh::TfrmMain>(std::move(options));
    }

    // A new store on the same folder at each call: the checks read through another object than the
    // one given to the window.
    platform::SettingsStore store() const {
        return platform::SettingsStore(platform::SettingsScope::User, host_.settings());
    }
    fs::path marker() const { return host_.root() / "marker.txt"; }

    test::HostFolder host_;
    std::vector<fs::path> opened_;
    QStringList warnings_;
};

TEST_F(MainWindowTest, ListsRunsConfiguresSwitchesLanguageAndViews) {
    auto window = makeWindow();
    window->show();
    // The modules write down the parent pointer they receive. The cast matters because the address
    // of the QWidget part need not equal that of the whole object.
    const std::string self = test::Pointer(static_cast<QWidget*>(window.get()));

    ASSERT_EQ(window->entries().size(), 3u);
    EXPECT_EQ(window->windowTitle(), "Korvan Installer Helper Utility");
    auto* miModules = window->findChild<QMenu*>("miModules");
    auto* miConf = window->findChild<QMenu*>("miConf");
    ASSERT_TRUE(miModules && miConf);
    EXPECT_EQ(Texts(miModules),
              QStringList({"No small picture", "Test module", "c_conf.so", "-", "E&xit"}));
    ASSERT_EQ(miConf->actions().size(), 3);
    EXPECT_TRUE(miConf->menuAction()->isVisible());
    // The first module has no Configure, so its item is there but disabled, and the items keep the
    // order of the list.
    EXPECT_FALSE(miConf->actions()[0]->isEnabled());
    EXPECT_TRUE(miConf->actions()[1]->isEnabled());
    EXPECT_TRUE(miConf->actions()[2]->isEnabled());

    // Selecting shows the description; every way of running reaches the module.
    QAbstractItemView* view = window->currentView();
    const QModelIndex full = view->model()->index(1, 0);
    view->setCurrentIndex(full);
    EXPECT_EQ(window->findChild<QLabel*>("sbPanel0")->text(), "Writes a marker");
    emit view->doubleClicked(full);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &enter);
    // The third way to run the module, after the double click and the Return key; menu position 1
    // is list position 1.
    miModules->actions()[1]->trigger();
    miConf->actions()[1]->trigger();
    auto* popup = window->findChild<QMenu*>("ppmList");
    // The popup opens without blocking, so its actions can be triggered from here while it is
    // visible.
    emit view->customContextMenuRequested(view->visualRect(full).center());
    ASSERT_TRUE(popup->isVisible());
    EXPECT_TRUE(window->findChild<QAction*>("miConfigure")->isEnabled());
    window->findChild<QAction*>("Execute1")->trigger();
    window->findChild<QAction*>("miConfigure")->trigger();
    popup->hide();

    view->setCurrentIndex(view->model()->index(0, 0));  // no Configure, no description
    EXPECT_EQ(window->findChild<QLabel*>("sbPanel0")->text(), "");
    // The popup's Configure follows the selected module: enabled for b_full above, disabled now
    // that the first one is selected.
    emit view->customContextMenuRequested(QPoint(1, 1));
    EXPECT_FALSE(window->findChild<QAction*>("miConfigure")->isEnabled());
    popup->hide();
    view->setCurrentIndex(view->model()->index(2, 0));  // Configure only: Execute does nothing
    emit view->doubleClicked(view->currentIndex());

    // The marker holds the calls in order: double click, Return key and Modules menu give three
    // Execute lines, the Configure menu one Configure line, and the popup one of each. The double
    // click on c_conf.so adds nothing, and self shows that each call was given the main window as
    // parent.
    const std::string e = "Execute b_full " + self + "\n";
    const std::string c = "Configure b_full " + self + "\n";
    EXPECT_EQ(test::ReadText(marker()), e + e + e + c + e + c);

    // Views: the menu moves its check mark, the toolbar leaves it.
    window->findChild<QAction*>("miTable")->trigger();
    EXPECT_EQ(window->viewStyle(), ksh::ViewStyle::vsReport);
    window->findChild<QToolButton*>("btnList")->click();
    EXPECT_EQ(window->viewStyle(), ksh::ViewStyle::vsList);
    EXPECT_TRUE(window->findChild<QAction*>("miTable")->isChecked());

    // Help without its page.
    window->findChild<QAction*>("miContent")->trigger();
    EXPECT_EQ(warnings_, QStringList({"Error: Topic not found."}));

    // Language: captions, the stored choice, and the modules' own names follow.
    auto* miLanguage = window->findChild<QMenu*>("miLanguage");
    ASSERT_EQ(Texts(miLanguage), QStringList({"English", "Deutsch", "Русский"}));
    EXPECT_TRUE(miLanguage->actions()[0]->isChecked());
    miLanguage->actions()[1]->trigger();
    // Lets work that the switch left in the event queue finish before anything is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(window->windowTitle(), "Korvan Installationshilfe");
    // miModules was looked up before the switch, so this also requires that the window retitles
    // the menu it has instead of replacing it.
    EXPECT_EQ(miModules->title(), "&Module");
    EXPECT_EQ(window->findChild<QToolButton*>("btnIcons")->toolTip(), "Große Symbole");
    EXPECT_EQ(ksh::ReadLanguage(store()), "German");
    // Only the module with its own German text changes; the other two have no dictionary and keep
    // their captions.
    EXPECT_EQ(Texts(miModules),
              QStringList({"No small picture", "Testmodul", "c_conf.so", "-", "&Beenden"}));
    // The menu is looked up anew, so the check does not depend on the old menu object outliving
    // the switch.
    EXPECT_TRUE(window->findChild<QMenu*>("miLanguage")->actions()[1]->isChecked());
    window->findChild<QAction*>("miContent")->trigger();
    EXPECT_EQ(warnings_.back(), "Fehler: Thema nicht gefunden.");

    window->findChild<QAction*>("miLargeicons")->trigger();
    window->resize(520, 300);
    EXPECT_TRUE(test::SaveArtefact(window->grab().toImage(), "ksh-main-window.png"));
    window->findChild<QAction*>("miTable")->trigger();
    EXPECT_TRUE(test::SaveArtefact(window->grab().toImage(), "ksh-main-window-table.png"));

    // And back to English, which the menu offers like any other language.
    window->findChild<QMenu*>("miLanguage")->actions()[0]->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(window->windowTitle(), "Korvan Installer Helper Utility");
    EXPECT_EQ(miModules->title(), "&Modules");
    EXPECT_EQ(ksh::ReadLanguage(store()), "English");
    EXPECT_EQ(Texts(miModules),
              QStringList({"No small picture", "Test module", "c_conf.so", "-", "E&xit"}));
    EXPECT_TRUE(window->findChild<QMenu*>("miLanguage")->actions()[0]->isChecked());

    // Destroying the window is what triggers the saving, so the stored values are read only after
    // this.
    window.reset();  // closing stores the language and the placement
    EXPECT_EQ(ksh::ReadLanguage(store()), "English");
    EXPECT_TRUE(store().valueExists("Software\\Korvan\\KSH\\frmMain", "Width"));
    auto again = makeWindow();
    again->show();
    EXPECT_EQ(again->windowTitle(), "Korvan Installer Helper Utility");
    EXPECT_TRUE(again->findChild<QMenu*>("miLanguage")->actions()[0]->isChecked());
}

TEST_F(MainWindowTest, StartsInTheStoredLanguageAndKeepsTheHelpTopic) {
    auto settings = store();
    // The language has to be stored before the window is made, as it is chosen at the start.
    ASSERT_TRUE(ksh::WriteLanguage(settings, "Russian"));
    host_.addFile("help/MainWindow.htm", "<html></html>");
    auto window = makeWindow();
    window->show();
    EXPECT_EQ(window->entries()[1].caption, "Test module");  // the module has no Russian
    EXPECT_EQ(window->findChild<QMenu*>("miModules")->title(), "&Модули");
    EXPECT_TRUE(window->findChild<QMenu*>("miLanguage")->actions()[2]->isChecked());
    window->findChild<QAction*>("actHelpKey")->trigger();
    ASSERT_EQ(opened_.size(), 1u);
    // With the page in place the launcher gets its full path once, and no warning appears.
    EXPECT_EQ(opened_[0], host_.root() / "help" / "MainWindow.htm");
    EXPECT_TRUE(warnings_.isEmpty());
}

// Settings that refuse every save (their folder is a plain file): a language switch says so
// with the file and the reason; what is saved as the window goes is logged.
TEST_F(MainWindowTest, ARefusedSaveIsSaidAtTheSwitchAndLoggedAtTheClose) {
    // A plain file where the folder belongs makes every save fail, even for root, whom file
    // permissions would not stop.
    fs::remove_all(host_.settings());
    std::ofstream(host_.settings()) << "";
    const auto file = QString::fromStdString(store().file().string());
    auto window = makeWindow();
    window->show();
    // The language changes although it cannot be stored, so the warning already comes in German.
    window->switchLanguage(1);
    ASSERT_EQ(warnings_.size(), 1);
    const QString lead = "Fehler: Die Sprache konnte nicht gespeichert werden: " + file + "\n";
    EXPECT_TRUE(warnings_[0].startsWith(lead)) << warnings_[0].toStdString();
    // The text must go on after the lead, since that is where the reason stands.
    EXPECT_GT(warnings_[0].size(), lead.size()) << "no reason given";

    // The capture starts after the switch, so the log holds only what closing the window writes.
    testing::internal::CaptureStderr();
    window.reset();
    const std::string log = testing::internal::GetCapturedStderr();
    // Language and placement are saved separately, and each failure must have its own line; a
    // failed first save must not keep the second from being tried.
    for (const std::string what : {"the language", "the window placement"}) {
        const std::string line = "ksh: " + what + " could not be saved in " + file.toStdString() + ": ";
        EXPECT_NE(log.find(line), std::string::npos) << log;
    }
}

TEST_F(MainWindowTest, NoModulesNoDictionary) {
    fs::remove_all(host_.modules());
    fs::remove(host_.root() / "KSH.mld");
    auto window = makeWindow();
    window->show();
    EXPECT_TRUE(window->entries().empty());
    // The separator and the exit item stay, so the program can still be closed from this menu.
    EXPECT_EQ(Texts(window->findChild<QMenu*>("miModules")), QStringList({"-", "E&xit"}));
    EXPECT_FALSE(window->findChild<QMenu*>("miConf")->menuAction()->isVisible());
    window.reset();
    EXPECT_EQ(ksh::ReadLanguage(store()), "None");  // nothing to store without a dictionary
}

// Without its dictionary the host runs in English, and so do the modules' names, whatever
// language was stored; the menu says why, standard error has one line, the choice is kept.
TEST_F(MainWindowTest, MissingDictionaryMeansEnglishThroughout) {
    auto settings = store();
    ASSERT_TRUE(ksh::WriteLanguage(settings, "German"));
    // The file is renamed and not deleted, because the end of the test puts it back.
    fs::rename(host_.root() / "KSH.mld", host_.root() / "KSH.mld.away");
    // The capture has to begin before the window is built, as the dictionary is read then.
    testing::internal::CaptureStderr();
    auto window = makeWindow();
    window->show();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(window->entries()[1].caption, "Test module");
    EXPECT_EQ(window->entries()[1].description, "Writes a marker");
    EXPECT_EQ(window->findChild<QMenu*>("miModules")->title(), "&Modules");
    const auto languages = window->findChild<QMenu*>("miLanguage")->actions();
    ASSERT_EQ(languages.size(), 1);
    EXPECT_EQ(languages[0]->text(), "English (KSH.mld cannot be read)");
    // The only item is a notice: it is checked because English is in effect, and disabled because
    // there is nothing to switch to.
    EXPECT_TRUE(languages[0]->isChecked());
    EXPECT_FALSE(languages[0]->isEnabled());
    EXPECT_NE(log.find("KSH.mld"), std::string::npos) << log;
    // One line break means one line: host and modules together report the absent dictionary once.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    window.reset();
    // Running in English for want of a dictionary must not overwrite the user's choice when the
    // window closes.
    EXPECT_EQ(ksh::ReadLanguage(store()), "German");

    // With the file back, host and modules follow the stored language again.
    fs::rename(host_.root() / "KSH.mld.away", host_.root() / "KSH.mld");
    window = makeWindow();
    window->show();
    EXPECT_EQ(window->entries()[1].caption, "Testmodul");
    EXPECT_EQ(window->findChild<QMenu*>("miModules")->title(), "&Module");
}

// The first window grows until its translated captions show whole: no toolbar button cut or
// behind the toolbar's extension arrow, no word of a large icon's caption cut; a name too
// long for any window stays within the window's limits.
TEST_F(MainWindowTest, TheFirstWindowShowsItsTranslatedCaptionsWhole) {
    // Replaces the dictionary from SetUp with longer captions: one long German word, and four
    // Russian words that can wrap.
    host_.addFile("Modules/b_full.mld",
                  "KVDICT\t1\nlanguage\t0\tEnglish\tEnglish\tUTF-8\n"
                  "language\t1\tGerman\tDeutsch\tUTF-8\nlanguage\t2\tRussian\tРусский\tUTF-8\n"
                  "entry\tTest module\tDatenbankinformationen\tСведения о базе данных\n");
    host_.addModule("ksh_test_long", "d_long.so");
    for (const char* language : {"English", "German", "Russian"}) {
        SCOPED_TRACE(language);
        // The window closed in the previous round stored its placement, and a stored size would
        // keep the next one from growing. The language is written after the removal, which would
        // otherwise take it away too.
        fs::remove(host_.settings() / "user.ini");  // no stored placement: the first window
        auto settings = store();
        ASSERT_TRUE(ksh::WriteLanguage(settings, language));
        auto window = makeWindow();
        window->show();
        QCoreApplication::processEvents();
        // The pattern picks the window's own buttons by name and passes over the toolbar's
        // extension button. A button that has moved behind that arrow is hidden and fails the
        // first check; a squeezed one is narrower than its size hint and fails the second.
        for (const auto* button : window->findChildren<QToolButton*>(QRegularExpression("^btn"),
                                                                     Qt::FindChildrenRecursively)) {
            EXPECT_TRUE(button->isVisible()) << button->objectName().toStdString();
            EXPECT_GE(button->width(), button->sizeHint().width())
                << button->objectName().toStdString();
        }
        const auto* view = window->currentView();
        const QString caption = QString::fromStdString(window->entries()[1].caption);
        // A caption under a large icon wraps at spaces, so the item need only be as wide as the
        // widest word: all of "Datenbankinformationen", but just the longest of the four words in
        // Russian.
        int widestWord = 0;
        for (const QString& word : caption.split(' '))
            widestWord = std::max(widestWord, view->fontMetrics().horizontalAdvance(word));
        EXPECT_GE(view->visualRect(view->model()->index(1, 0)).width(), widestWord)
            << caption.toStdString();
        EXPECT_LE(window->width(), window->maximumWidth());
        EXPECT_TRUE(test::SaveArtefact(window->grab().toImage(),
                                       QString("ksh-first-window-%1.png").arg(language)));
        // Closes the window within the round, so that its settings are written before the next
        // round removes them.
        window.reset();
    }
}

// The help window is titled by its page, never like the main window behind it.
TEST_F(MainWindowTest, TheHelpWindowCarriesThePagesTitle) {
    // Copies the real help pages, so the title compared below is the one the program ships with.
    for (const auto& page : fs::directory_iterator(fs::path(KSH_DATA_DIR) / "help"))
        host_.addFile(fs::path("help") / page.path().filename(), test::ReadText(page.path()));
    auto window = makeWindow(true);
    window->show();
    window->findChild<QAction*>("actHelpKey")->trigger();
    // The help window is found as a child of the main window; it exists only because no launcher
    // was set, which is what makeWindow(true) does.
    const auto* help = window->findChild<QDialog*>(platform::HelpViewer::kWindowName);
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->windowTitle().toStdString(), "Help: the main window");
    EXPECT_NE(help->windowTitle().toStdString(), window->windowTitle().toStdString());
    EXPECT_TRUE(warnings_.isEmpty());
}

// A module that cannot be loaded says why when it is run, not only in a tooltip.
TEST_F(MainWindowTest, RunningAModuleThatDidNotLoadNamesTheReason) {
    // The name sorts between b_full.so and c_conf.so, hence position 2 of four. The module stays
    // in the list although it cannot be loaded.
    const auto broken = host_.addFile("Modules/broken.so", "not a shared object");
    auto window = makeWindow();
    window->show();
    ASSERT_EQ(window->entries().size(), 4u);
    ASSERT_EQ(window->entries()[2].caption, "broken.so");
    QAbstractItemView* view = window->currentView();
    view->setCurrentIndex(view->model()->index(2, 0));
    emit view->doubleClicked(view->currentIndex());
    // The menu is the second way to run it, and must give the same message as the double click.
    window->findChild<QMenu*>("miModules")->actions()[2]->trigger();
    ASSERT_EQ(warnings_.size(), 2);
    EXPECT_TRUE(warnings_[0].startsWith("Error: The module cannot be loaded:\n" +
                                        QString::fromStdString(broken.string()) + "\n"))
        << warnings_[0].toStdString();
    // This is the dynamic loader's own wording: the file's 19 bytes are fewer than an ELF header
    // needs.
    EXPECT_TRUE(warnings_[0].contains("file too short")) << warnings_[0].toStdString();
    EXPECT_EQ(warnings_[1], warnings_[0]);
    // An empty marker shows that no other module was run in its place.
    EXPECT_EQ(test::ReadText(marker()), "");
}

TEST_F(MainWindowTest, AboutBoxShowsVersionSystemAndMemory) {
    // The box is given a pointer to this dictionary, which is declared first and so destroyed
    // last.
    auto dictionary = *platform::Dictionary::Open(host_.root() / "KSH.mld");
    dictionary.setLanguage(1);
    ksh::TfrmAbout about(&dictionary);
    EXPECT_EQ(about.windowTitle(), "Info");
    EXPECT_EQ(about.findChild<QLabel*>("Label3")->text(), QString("Version ") + ksh::HostVersion());
    EXPECT_TRUE(about.findChild<QLabel*>("Label6")->text().startsWith("Linux "));
    EXPECT_TRUE(about.findChild<QLabel*>("Label6")->text().contains("(Build "));
    const QString memory = about.findChild<QLabel*>("Label7")->text();
    ASSERT_TRUE(memory.startsWith("Verfügbarer Speicher: "));
    // The lead "Verfügbarer Speicher: " is 22 characters long, with ü counted as one in a QString.
    // toULongLong gives 0 for text that is not wholly a number, so this also fails if anything
    // follows the digits.
    EXPECT_GT(memory.mid(22).toULongLong(), 0u);
    // The box is never shown, so isVisible would be false for every label; isVisibleTo asks
    // whether the label would appear if the box were shown.
    EXPECT_FALSE(about.findChild<QLabel*>("Label2")->isVisibleTo(&about));
    EXPECT_TRUE(test::SaveArtefact(about.grab().toImage(), "ksh-about.png"));
}

}  // namespace
