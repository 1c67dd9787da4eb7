/*
 * Builds the main window, fills it with the modules found and keeps menus, captions and stored
 * settings in step with the chosen language. The constructor sets up widgets, placement and module
 * list; the first showEvent then picks the language, translates and builds the module and language
 * menus. An index into entries_ links everything: it is the row in the model and the tag of a
 * module's menu item. Menus, double clicks and the Enter key all end in executeEntry or
 * configureEntry with such an index. A change of entries_ therefore calls for new module menus, as
 * switchLanguage does.
 */
#include "ksh/main_window.h"

#include <QAction>
#include <QActionGroup>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "ksh/about_box.h"
#include "ksh/lang.h"
#include "platform_qt/form_placement.h"
#include "platform_qt/not_saved.h"

namespace ksh {
namespace {

QString Q(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Module names are shown as they come: an "&" is no accelerator there.
QString MenuText(const std::string& caption) {
    return Q(caption).replace('&', QStringLiteral("&&"));
}

std::string PlacementKey() { return std::string(kSettingsKey) + "\\frmMain"; }

void LogNotSaved(const char* what, const std::filesystem::path& file, std::error_code reason) {
    // A save can fail without an error code; the line then says "refused" instead of printing a
    // success message as the cause.
    std::fprintf(stderr, "ksh: %s could not be saved in %s: %s\n", what, file.c_str(),
                 reason ? reason.message().c_str() : "refused");
}

bool ExportsConfigureFn(const TModule& module) {
    return ModuleLoader::Exports(module, "Configure");
}

}  // namespace

// The order of the steps matters. openDictionary sets or clears the language override before
// readModules brings in modules that may ask for it, and the widgets must exist before a placement
// is restored or the model is filled. help_ is built from options_, not from the parameter, which
// has been moved from, so options_ has to be declared ahead of help_ in the class.
TfrmMain::TfrmMain(MainWindowOptions options, QWidget* parent)
    : QMainWindow(parent),
      options_(std::move(options)),
      help_(options_.paths.exePath / kHelpFolder, options_.helpLauncher, options_.warning) {
    setObjectName("frmMain");
    setWindowTitle("Korvan Installer Helper Utility");
    setWindowIcon(QIcon(LogoPixmap(64)));
    setMinimumSize(350, 170);
    setMaximumSize(1600, 1200);
    resize(350, 250);

    openDictionary();

    createWidgets();
    createMenus();

    // The result is kept because it also decides later whether fitToCaptions runs at first show
    // and whether a widened window is centred again.
    placementRestored_ = platform::FormPlacement(options_.store, PlacementKey()).restore(this);
    if (!placementRestored_) {
        // Puts the window's middle on the screen's middle. With 1920 x 1080 available and a window
        // of 350 x 250, the centres are (959, 539) and (174, 124), so it moves to (785, 415).
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
    }

    // Only remembered here; the dictionary is pointed at it in the first showEvent.
    lastLanguage_ = ReadCFG(options_.store);
    readModules();
}

// Saved as the window goes, where a box would only hold the close up: a refusal is logged.
// (A refused language switch was told when it happened.)
TfrmMain::~TfrmMain() {
    std::error_code reason;
    // False without a reason means there was no dictionary and nothing was to be stored, so that
    // case is not logged.
    if (!SaveCFG(options_.store, dictionary(), &reason) && reason)
        LogNotSaved("the language", options_.store.file(), reason);
    reason.clear();
    if (!platform::FormPlacement(options_.store, PlacementKey()).save(this, &reason))
        LogNotSaved("the window placement", options_.store.file(), reason);
}

// Opens the dictionary and sets the environment to match. On success an override inherited from
// the parent process is removed, as it would hide the stored language from the modules. On failure
// the override is set to "None", which overrides the stored name without changing it.
void TfrmMain::openDictionary() {
    const auto file = options_.paths.exePath / kDictionaryFile;
    dictionary_ = platform::Dictionary::Open(file);
    translator_.setDictionary(dictionary());
    if (dictionary_) {
        ::unsetenv(kLanguageOverrideVariable);
        return;
    }
    // Without it the host speaks English whatever was chosen, and so must the modules; the
    // stored choice is kept for when the file is back.
    std::fprintf(stderr, "ksh: cannot read the dictionary %s: every text stays English\n",
                 file.c_str());
    ::setenv(kLanguageOverrideVariable, std::string(kNoLanguage).c_str(), 1);
}

void TfrmMain::createWidgets() {
    toolBar_ = addToolBar(QString());
    auto* toolBar = toolBar_;
    toolBar->setObjectName("ToolBar1");
    toolBar->setMovable(false);
    toolBar->setFloatable(false);
    toolBar->setIconSize(QSize(20, 20));
    // The main window's own context menu offers the toggle action of its toolbars; hiding the
    // action keeps the toolbar from being switched off there.
    toolBar->toggleViewAction()->setVisible(false);
    platform::WidgetTranslator::SetTranslatable(toolBar->toggleViewAction(), false);
    const struct {
        const char* name;
        const char* hint;
        ViewStyle style;
    } buttons[] = {{"btnIcons", "Large icons", ViewStyle::vsIcon},
                   {"btnSmallIcons", "Small icons", ViewStyle::vsSmallIcon},
                   {"btnList", "List", ViewStyle::vsList},
                   {"btnReport", "Table", ViewStyle::vsReport}};
    for (const auto& b : buttons) {
        auto* button = new QToolButton(toolBar);
        button->setObjectName(b.name);
        button->setIcon(ViewIcon(b.style));
        button->setText(b.hint);
        button->setToolTip(b.hint);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setAutoRaise(true);
        // 97 x 26, wider only where a translation needs it.
        button->setMinimumWidth(97);
        button->setFixedHeight(26);
        toolBar->addWidget(button);
        // The toolbar leaves the View menu's check mark where it was.
        connect(button, &QToolButton::clicked, this,
                [this, style = b.style] { setViewStyle(style); });
    }

    // Row n of this model stands for entries_[n]; column 0 holds the caption and column 1 the
    // description. Both views show this one model.
    model_ = new QStandardItemModel(0, 2, this);
    model_->setHorizontalHeaderLabels({"Modules", "Description"});

    lvModules_ = new QStackedWidget(this);
    lvModules_->setObjectName("lvModules");
    listView_ = new QListView(lvModules_);
    listView_->setObjectName("lvModulesList");
    reportView_ = new QTreeView(lvModules_);
    reportView_->setObjectName("lvModulesReport");
    listView_->setModel(model_);
    reportView_->setModel(model_);
    // One selection model serves both views, so a selected module stays selected when the view
    // style changes. This has to follow the setModel calls, because setModel gives a view a new
    // selection model of its own.
    reportView_->setSelectionModel(listView_->selectionModel());
    reportView_->setRootIsDecorated(false);
    reportView_->setItemsExpandable(false);
    reportView_->setUniformRowHeights(true);
    reportView_->setIconSize(QSize(16, 16));
    reportView_->header()->setStretchLastSection(true);
    reportView_->setColumnWidth(0, 180);
    reportView_->setColumnWidth(1, 300);
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(listView_),
                                    static_cast<QAbstractItemView*>(reportView_)}) {
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        view->setSelectionMode(QAbstractItemView::SingleSelection);
        // Needed in the list as well, though it shows column 0 alone: selectedRows, on which
        // selectedEntry relies, counts a row only when all its columns are selected.
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        view->installEventFilter(this);
        lvModules_->addWidget(view);
        // A click on the row already selected changes no selection, so the status text is
        // refreshed on the click too.
        connect(view, &QAbstractItemView::clicked, this, [this] { showDescription(); });
        connect(view, &QAbstractItemView::doubleClicked, this,
                [this] { executeEntry(selectedEntry()); });
        connect(view, &QWidget::customContextMenuRequested, this,
                [this, view](const QPoint& pos) { popupMenu(view, pos); });
    }
    // Keyboard moves arrive here. As the selection model is shared, this one connection covers the
    // table too.
    connect(listView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { showDescription(); });
    setCentralWidget(lvModules_);
    setViewStyle(ViewStyle::vsIcon);

    statusBar()->setObjectName("sbMain");
    statusPanel_ = new QLabel(statusBar());
    statusPanel_->setObjectName("sbPanel0");
    statusPanel_->setMinimumWidth(50);
    // The panel shows a module's description, which comes from the module and must not be looked
    // up in the dictionary.
    platform::WidgetTranslator::SetTranslatable(statusPanel_, false);
    statusBar()->addWidget(statusPanel_, 1);
}

void TfrmMain::createMenus() {
    menuBar()->setObjectName("mnuMain");
    miModules_ = menuBar()->addMenu("&Modules");
    miModules_->setObjectName("miModules");
    miConf_ = menuBar()->addMenu("&Configure");
    miConf_->setObjectName("miConf");

    QMenu* view = menuBar()->addMenu("&View");
    view->setObjectName("View1");
    // An action group is exclusive by default, so checking one style clears the others. The item
    // checked at the start has to agree with the style createWidgets sets.
    auto* viewGroup = new QActionGroup(this);
    const struct {
        const char* name;
        const char* caption;
        ViewStyle style;
    } styles[] = {{"miLargeicons", "L&arge icons", ViewStyle::vsIcon},
                  {"miSmallicons", "&Small icons", ViewStyle::vsSmallIcon},
                  {"miList", "L&ist", ViewStyle::vsList},
                  {"miTable", "&Table", ViewStyle::vsReport}};
    for (const auto& s : styles) {
        QAction* action = view->addAction(s.caption);
        action->setObjectName(s.name);
        action->setCheckable(true);
        action->setChecked(s.style == ViewStyle::vsIcon);
        viewGroup->addAction(action);
        connect(action, &QAction::triggered, this,
                [this, style = s.style] { setViewStyle(style); });
    }
    view->addSeparator();
    miLanguage_ = view->addMenu("&Language...");
    miLanguage_->setObjectName("miLanguage");

    QMenu* helpMenu = menuBar()->addMenu("&?");
    helpMenu->setObjectName("miHelp");
    QAction* content = helpMenu->addAction("&Content");
    content->setObjectName("miContent");
    connect(content, &QAction::triggered, this, [this] { showHelp(); });
    helpMenu->addSeparator();
    QAction* about = helpMenu->addAction("&About...");
    about->setObjectName("miAbout");
    connect(about, &QAction::triggered, this, [this] { showAbout(); });

    // The action sits in no menu; adding it to the window itself is what makes its shortcut work.
    auto* helpKey = new QAction(this);
    helpKey->setObjectName("actHelpKey");
    helpKey->setShortcut(QKeySequence::HelpContents);
    addAction(helpKey);
    connect(helpKey, &QAction::triggered, this, [this] { showHelp(); });

    ppmList_ = new QMenu(this);
    ppmList_->setObjectName("ppmList");
    QAction* execute = ppmList_->addAction("&Execute");
    execute->setObjectName("Execute1");
    ppmList_->setDefaultAction(execute);
    connect(execute, &QAction::triggered, this, [this] { executeEntry(selectedEntry()); });
    miConfigure_ = ppmList_->addAction("&Configure");
    miConfigure_->setObjectName("miConfigure");
    connect(miConfigure_, &QAction::triggered, this, [this] { configureEntry(selectedEntry()); });
    // Decided each time the menu opens, since it depends on the selected module. An index of -1 or
    // an entry without a module disables the item.
    connect(ppmList_, &QMenu::aboutToShow, this, [this] {
        const int index = selectedEntry();
        miConfigure_->setEnabled(
            index >= 0 && entries_[static_cast<std::size_t>(index)].module &&
            ExportsConfigureFn(*entries_[static_cast<std::size_t>(index)].module));
    });
}

// Fills the model and entries_ together, so that a row number stays a valid index. The old rows go
// first: removing a selected row can call showDescription, which must still find the old entries
// in place. Tags in the module menus refer to the previous list until buildModuleMenus runs.
void TfrmMain::readModules() {
    model_->removeRows(0, model_->rowCount());
    entries_ = loader_.ReadModules(options_.paths.modulesPath);
    for (const auto& entry : entries_) {
        auto* caption = new QStandardItem(ModuleIcon(entry), Q(entry.caption));
        auto* description = new QStandardItem(Q(entry.description));
        // A module without a handle could not be loaded. It stays in the list, and its tooltip
        // tells why.
        if (entry.module != nullptr && entry.module->Handle == nullptr)
            caption->setToolTip(Q(entry.module->LoadError));
        caption->setEditable(false);
        description->setEditable(false);
        model_->appendRow({caption, description});
    }
    fitIconGridToCaptions();
}

// A large icon's caption wraps at blanks; a word wider than the grid would be cut, so the grid
// widens to the widest word that some reasonable grid can hold (a 255-character name stays
// cut rather than leave one icon per row).
void TfrmMain::fitIconGridToCaptions() {
    constexpr int kGridWidth = 104, kMaxGridWidth = 240, kTextMargin = 12;
    const QFontMetrics metrics = listView_->fontMetrics();
    int widest = 0;
    for (const auto& entry : entries_)
        for (const QString& word : Q(entry.caption).split(' ', Qt::SkipEmptyParts)) {
            // The margin counts on both sides: a word of 200 pixels asks for 224 and widens the
            // grid, one of 220 would ask for 244 and is passed over.
            const int width = metrics.horizontalAdvance(word) + 2 * kTextMargin;
            if (width <= kMaxGridWidth) widest = std::max(widest, width);
        }
    iconGridWidth_ = std::max(widest, kGridWidth);
    // The other styles use no grid; setViewStyle picks up the new width when large icons come
    // back.
    if (viewStyle_ == ViewStyle::vsIcon) listView_->setGridSize(QSize(iconGridWidth_, 72));
}

// Grows the window until its translated captions show whole: every toolbar button, the menu
// bar and one large icon, within its maximum size and the screen. A window placed where
// nothing was stored stays centred.
void TfrmMain::fitToCaptions() {
    const int frame = 2 * lvModules_->frameWidth() + 2 * listView_->frameWidth();
    const int needed =
        std::max({toolBar_->sizeHint().width(), menuBar()->sizeHint().width(),
                  iconGridWidth_ + frame + listView_->verticalScrollBar()->sizeHint().width()});
    int limit = maximumWidth();
    if (const QScreen* screen = this->screen())
        limit = std::min(limit, screen->availableGeometry().width());
    // The window only grows. At 350 wide with 420 needed and a limit of 1600 it becomes 420; with
    // 2000 needed it stops at 1600. The inner max keeps a window already wider than the limit from
    // being shrunk.
    const int width = std::min(std::max(this->width(), needed), std::max(limit, this->width()));
    if (width == this->width()) return;
    // Taken before resize, because afterwards geometry() has the new width and the old centre
    // would be lost.
    const QPoint centre = geometry().center();
    resize(width, height());
    if (!placementRestored_) move(centre - rect().center());
}

// Rebuilds both menus from entries_, so it has to run after each readModules that follows the
// first show. Module names are kept from translation, while the exit item is left translatable for
// retranslate.
void TfrmMain::buildModuleMenus() {
    const ModuleMenus menus = BuildModuleMenus(
        entries_, translator_.tr(std::string_view("E&xit")).toStdString(), ExportsConfigureFn);
    miModules_->clear();
    miConf_->clear();
    for (const auto& item : menus.modules) {
        // Tested before the tag, because a separator may carry the default tag -1, which below
        // stands for the exit item.
        if (item.separator) {
            miModules_->addSeparator();
            continue;
        }
        if (item.tag < 0) {
            QAction* exit = miModules_->addAction(Q(item.caption));
            exit->setObjectName("miExit");
            connect(exit, &QAction::triggered, this, &QWidget::close);
            continue;
        }
        QAction* action = miModules_->addAction(MenuText(item.caption));
        action->setData(item.tag);
        platform::WidgetTranslator::SetTranslatable(action, false);
        // The tag is copied into the handler, as item ends with the loop. It is checked against
        // entries_ again when the handler runs.
        connect(action, &QAction::triggered, this, [this, tag = item.tag] { executeEntry(tag); });
    }
    for (const auto& item : menus.configure) {
        QAction* action = miConf_->addAction(MenuText(item.caption));
        action->setData(item.tag);
        action->setEnabled(item.enabled);
        platform::WidgetTranslator::SetTranslatable(action, false);
        connect(action, &QAction::triggered, this, [this, tag = item.tag] { configureEntry(tag); });
    }
    // Hiding the menu's own action takes the whole menu off the menu bar.
    miConf_->menuAction()->setVisible(menus.configureVisible);
}

// Fills the language menu anew and checks the item whose tag is checkTag; -1 leaves all unchecked.
// Without a dictionary checkTag is not used, and one disabled, checked item stands in for the
// list.
void TfrmMain::buildLanguageMenu(int checkTag) {
    miLanguage_->clear();
    delete languageGroup_;
    languageGroup_ = new QActionGroup(this);
    if (!dictionary_) {
        // Says on screen why there is no other language.
        QAction* english = miLanguage_->addAction(
            QStringLiteral("English (%1 cannot be read)").arg(QString::fromUtf8(kDictionaryFile)));
        english->setObjectName("miLanguageMissing");
        english->setCheckable(true);
        english->setChecked(true);
        english->setEnabled(false);
        platform::WidgetTranslator::SetTranslatable(english, false);
        return;
    }
    for (const auto& item : BuildLanguageMenu(dictionary())) {
        QAction* action = miLanguage_->addAction(MenuText(item.caption));
        action->setData(item.tag);
        action->setCheckable(true);
        action->setEnabled(item.enabled);
        action->setChecked(item.tag == checkTag);
        platform::WidgetTranslator::SetTranslatable(action, false);
        languageGroup_->addAction(action);
        // Queued: the switch rebuilds this menu, which deletes the action that fired.
        connect(
            action, &QAction::triggered, this, [this, tag = item.tag] { switchLanguage(tag); },
            Qt::QueuedConnection);
    }
}

void TfrmMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Show events come again when the window is hidden and shown; the set-up below must run once,
    // or it would put the start language back over a later choice.
    if (shown_) return;
    shown_ = true;
    // Comes before retranslate, so that the exit item exists when the window's texts are
    // translated.
    buildModuleMenus();
    int selected = -1;
    if (dictionary_) selected = ChooseShowLanguage(*dictionary_, lastLanguage_);
    retranslate();
    const auto items = BuildLanguageMenu(dictionary());
    buildLanguageMenu(dictionary_ ? LanguageCheckTag(*dictionary_, items, selected) : -1);
    if (!placementRestored_) fitToCaptions();
}

// Applies a language picked in the menu. The choice is saved before readModules, because modules
// take their language from the stored name and their captions should come back in the new one. The
// module menus follow, since entries_ has been replaced, and the fit comes last, when captions and
// icon grid have their final widths. A failed save is reported, but the window stays in the new
// language.
void TfrmMain::switchLanguage(int language) {
    statusPanel_->clear();
    if (!dictionary_ || language < 0 || language >= dictionary_->languageCount()) return;
    dictionary_->setLanguage(language);
    retranslate();
    buildLanguageMenu(language);
    std::error_code reason;
    if (!SaveCFG(options_.store, dictionary(), &reason))
        warn(platform::NotSavedText(translator_.tr(std::string_view("The language could not be saved:")),
                                    options_.store.file(), reason));
    readModules();
    buildModuleMenus();
    fitToCaptions();
}

void TfrmMain::retranslate() {
    translator_.translate(this);
    // The column titles belong to the model, which is no widget, so they are set by hand from
    // their English texts.
    model_->setHorizontalHeaderLabels({translator_.tr(std::string_view("Modules")),
                                       translator_.tr(std::string_view("Description"))});
}

// Switches the stacked widget to the table or to the list, which serves the other three styles
// with different settings. The table needs no set-up here and leaves the list's settings as they
// were.
void TfrmMain::setViewStyle(ViewStyle style) {
    viewStyle_ = style;
    if (style == ViewStyle::vsReport) {
        lvModules_->setCurrentWidget(reportView_);
        return;
    }
    listView_->setMovement(QListView::Static);
    listView_->setResizeMode(QListView::Adjust);
    listView_->setWrapping(true);
    listView_->setWordWrap(style == ViewStyle::vsIcon);
    switch (style) {
        case ViewStyle::vsIcon:
            listView_->setViewMode(QListView::IconMode);
            listView_->setFlow(QListView::LeftToRight);
            listView_->setIconSize(QSize(32, 32));
            listView_->setGridSize(QSize(iconGridWidth_, 72));
            break;
        case ViewStyle::vsSmallIcon:
            listView_->setViewMode(QListView::ListMode);
            listView_->setFlow(QListView::LeftToRight);
            listView_->setIconSize(QSize(16, 16));
            // An empty size turns the grid off, so that items take the room their own captions
            // need.
            listView_->setGridSize(QSize());
            break;
        default:
            listView_->setViewMode(QListView::ListMode);
            listView_->setFlow(QListView::TopToBottom);
            listView_->setIconSize(QSize(16, 16));
            listView_->setGridSize(QSize());
            break;
    }
    // setViewMode resets movement; the selection stays with the shared selection model.
    listView_->setMovement(QListView::Static);
    // Large icons get their distance from the grid; without one, 3 pixels keep the items apart.
    listView_->setSpacing(style == ViewStyle::vsIcon ? 0 : 3);
    lvModules_->setCurrentWidget(listView_);
}

QAbstractItemView* TfrmMain::currentView() const {
    return viewStyle_ == ViewStyle::vsReport ? static_cast<QAbstractItemView*>(reportView_)
                                             : static_cast<QAbstractItemView*>(listView_);
}

// Gives the selected row as an index into entries_, or -1 when nothing is selected or the row lies
// outside the list. Callers must test for -1 before indexing.
int TfrmMain::selectedEntry() const {
    const auto rows = listView_->selectionModel()->selectedRows(0);
    if (rows.isEmpty()) return -1;
    const int row = rows.first().row();
    return row >= 0 && row < static_cast<int>(entries_.size()) ? row : -1;
}

void TfrmMain::showDescription() {
    const int index = selectedEntry();
    statusPanel_->setText(index >= 0 ? Q(entries_[static_cast<std::size_t>(index)].description)
                                     : QString());
}

// Runs a module, or tells why it could not be loaded. An index out of range, such as the -1 of an
// empty selection, and an entry without a module do nothing, so callers may pass selectedEntry()
// unchecked.
void TfrmMain::executeEntry(int index) {
    if (index < 0 || index >= static_cast<int>(entries_.size())) return;
    const TModule* module = entries_[static_cast<std::size_t>(index)].module;
    if (module == nullptr) return;
    if (module->Handle == nullptr) {
        warn(translator_.tr(std::string_view("The module cannot be loaded:")) + '\n' +
             Q(module->Path.string()) + "\n" + Q(module->LoadError));
        return;
    }
    ModuleLoader::CallExecute(*module, static_cast<QWidget*>(this));
}

void TfrmMain::warn(const QString& text) {
    // A warning handler given in the options replaces the message box.
    const auto& warning =
        options_.warning ? options_.warning : platform::HelpViewer::MessageBoxWarning();
    warning(this, text, translator_.tr(std::string_view("Error")));
}

// Takes the same indexes as executeEntry, but says nothing about a module that failed to load.
void TfrmMain::configureEntry(int index) {
    if (index < 0 || index >= static_cast<int>(entries_.size())) return;
    const TModule* module = entries_[static_cast<std::size_t>(index)].module;
    if (module != nullptr) ModuleLoader::CallConfigure(*module, static_cast<QWidget*>(this));
}

void TfrmMain::popupMenu(QAbstractItemView* view, const QPoint& pos) {
    if (selectedEntry() < 0) return;
    // The position is relative to the viewport, not to the view with its frame and header, so it
    // is mapped from there. The menu's items act on the selected entry, not on what lies under the
    // pointer.
    ppmList_->popup(view->viewport()->mapToGlobal(pos));
}

// Makes Enter on either view run the selected module. Returning true stops the key there, so the
// view does not handle it a second time; other events go on as usual.
bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && (watched == listView_ || watched == reportView_)) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            executeEntry(selectedEntry());
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::showHelp() { help_.showTopic(this, kMainWindowTopic, dictionary()); }

void TfrmMain::showAbout() {
    // Built anew for each call, so it gets the dictionary in its present language.
    TfrmAbout about(dictionary(), this);
    about.exec();
}

}  // namespace ksh
