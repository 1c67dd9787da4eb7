#pragma once

// The host's main window TfrmMain: the module list in four views, the menus, the language
// switch, help and the about box. What it shows is computed in host_logic.h; this class only
// wires widgets to it.

#include <QMainWindow>
#include <memory>
#include <optional>
#include <vector>

#include "ksh/artwork.h"
#include "ksh/host_logic.h"
#include "ksh/module_loader.h"
#include "platform/dictionary.h"
#include "platform/settings_store.h"
#include "platform_qt/help_viewer.h"
#include "platform_qt/translator.h"

class QAbstractItemView;
class QActionGroup;
class QLabel;
class QListView;
class QMenu;
class QStackedWidget;
class QStandardItemModel;
class QToolBar;
class QTreeView;

namespace ksh {

struct MainWindowOptions {
    HostPaths paths;
    platform::SettingsStore store{platform::SettingsScope::User};
    platform::HelpViewer::Launcher helpLauncher;  // empty: the program's help window
    platform::HelpViewer::Warning warning;        // empty: a message box
};

inline constexpr const char* kDictionaryFile = "KSH.mld";
inline constexpr const char* kHelpFolder = "help";
inline constexpr const char* kMainWindowTopic = "MainWindow.htm";

class TfrmMain : public QMainWindow {
  public:
    explicit TfrmMain(MainWindowOptions options, QWidget* parent = nullptr);
    ~TfrmMain() override;

    const std::vector<ModuleEntry>& entries() const { return entries_; }
    ViewStyle viewStyle() const { return viewStyle_; }
    const platform::Dictionary* dictionary() const { return dictionary_ ? &*dictionary_ : nullptr; }
    // The list view of the style in effect.
    QAbstractItemView* currentView() const;

    // The click on a language item: language index of the host's dictionary.
    void switchLanguage(int language);

  protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void openDictionary();
    void createWidgets();
    void createMenus();
    void readModules();
    void buildModuleMenus();
    void buildLanguageMenu(int checkTag);
    void retranslate();
    void setViewStyle(ViewStyle style);
    void fitIconGridToCaptions();
    void fitToCaptions();
    int selectedEntry() const;
    void showDescription();
    void executeEntry(int index);
    void configureEntry(int index);
    void popupMenu(QAbstractItemView* view, const QPoint& pos);
    void warn(const QString& text);
    void showHelp();
    void showAbout();

    MainWindowOptions options_;
    std::optional<platform::Dictionary> dictionary_;
    platform::WidgetTranslator translator_;
    platform::HelpViewer help_;
    ModuleLoader loader_;
    std::vector<ModuleEntry> entries_;
    std::string lastLanguage_;
    bool shown_ = false;
    bool placementRestored_ = false;
    int iconGridWidth_ = 104;
    ViewStyle viewStyle_ = ViewStyle::vsIcon;

    QToolBar* toolBar_ = nullptr;
    QStandardItemModel* model_ = nullptr;
    QStackedWidget* lvModules_ = nullptr;
    QListView* listView_ = nullptr;
    QTreeView* reportView_ = nullptr;
    QLabel* statusPanel_ = nullptr;
    QMenu* miModules_ = nullptr;
    QMenu* miConf_ = nullptr;
    QMenu* miLanguage_ = nullptr;
    QMenu* ppmList_ = nullptr;
    QAction* miConfigure_ = nullptr;
    QActionGroup* languageGroup_ = nullptr;
};

}  // namespace ksh
