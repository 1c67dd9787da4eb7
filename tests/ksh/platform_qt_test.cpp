// The Qt stand-ins: translator, window messages, help pages, window placement, module pictures,
// tool tips.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTextBrowser>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <fstream>
#include <thread>

#include "ksh/artwork.h"
#include "platform_qt/form_placement.h"
#include "platform_qt/help_viewer.h"
#include "platform_qt/qt_message_target.h"
#include "platform_qt/tool_tips.h"
#include "platform_qt/translator.h"
#include "support/qt/artefacts.h"
#include "support/qt/qt_app.h"
#include "support/qt/tool_tip.h"
#include "support/temp_folder.h"

namespace {

// The dictionary text must parse, as the result is dereferenced at once. Language 0 is English, 1
// German, and a text without an entry comes back unchanged.
platform::Dictionary German() {
    return *platform::Dictionary::Parse(
        "KVDICT\t1\n"
        "language\t0\tEnglish\tEnglish\tUTF-8\n"
        "language\t1\tGerman\tDeutsch\tUTF-8\n"
        "entry\tError\tFehler\n"
        "entry\tOk\tOK\n"
        "entry\tVersion\tFassung\n"
        "entry\t&Configure\t&Konfigurieren\n"
        "entry\tFirst\tErste\n"
        "entry\tModules\tModule\n"
        "entry\tTopic not found.\tThema nicht gefunden.\n"
        "entry\tHelp file not found.\tHilfedatei nicht gefunden.\n");
}

// The translator keeps a pointer to the dictionary, so a later setLanguage takes effect at the
// next translate. It has to remember the original beside each translated text, since the way back
// to English starts from widgets that show German.
TEST(WidgetTranslator, TranslatesTheTreeBackAndForthAndTakesCodeChangesAsOriginals) {
    test::QtApp();
    auto dictionary = German();
    platform::WidgetTranslator translator(&dictionary);

    QWidget form;
    form.setWindowTitle("Error");
    auto* label = new QLabel("Error", &form);
    auto* button = new QPushButton("Ok", &form);
    button->setToolTip("Error");
    auto* combo = new QComboBox(&form);
    combo->addItems({"First", "Unknown"});
    auto* tree = new QTreeWidget(&form);
    tree->setHeaderLabels({"Modules"});
    auto* menu = new QMenu(&form);
    QAction* action = menu->addAction("&Configure");
    auto* foreign = new QLabel("Error", &form);  // arrives translated from elsewhere
    // Must come before the first walk; the same text in label does change, so only the mark
    // protects this one.
    platform::WidgetTranslator::SetTranslatable(foreign, false);

    dictionary.setLanguage(1);
    translator.translate(&form);
    EXPECT_EQ(form.windowTitle(), "Fehler");
    EXPECT_EQ(label->text(), "Fehler");
    EXPECT_EQ(button->text(), "OK");
    EXPECT_EQ(button->toolTip(), "Fehler");
    EXPECT_EQ(combo->itemText(0), "Erste");
    EXPECT_EQ(combo->itemText(1), "Unknown");
    EXPECT_EQ(tree->headerItem()->text(0), "Module");
    EXPECT_EQ(action->text(), "&Konfigurieren");
    EXPECT_EQ(foreign->text(), "Error");

    // The label last received Fehler from the translator, so finding Version tells it that code
    // set a new original. The button still shows its own translation, and taking OK for an
    // original would lose the spelling Ok that the return to English expects.
    label->setText("Version");    // set by code while German is in effect
    translator.translate(&form);  // a second walk in the same language changes nothing else
    EXPECT_EQ(label->text(), "Fassung");
    EXPECT_EQ(button->text(), "OK");

    dictionary.setLanguage(0);
    translator.translate(&form);
    EXPECT_EQ(form.windowTitle(), "Error");
    EXPECT_EQ(label->text(), "Version");
    EXPECT_EQ(button->text(), "Ok");
    EXPECT_EQ(combo->itemText(0), "First");
    EXPECT_EQ(tree->headerItem()->text(0), "Modules");
    EXPECT_EQ(action->text(), "&Configure");

    platform::WidgetTranslator none;
    EXPECT_EQ(none.tr(std::string_view("Error")), "Error");
}

// Receiver that keeps each window message with its Qt event type in order of delivery. Returning
// true ends the handling of such an event; all others go on to QObject, which needs them for its
// own work.
class Recorder : public QObject {
  public:
    std::vector<std::pair<int, platform::WindowMessage>> seen;

  protected:
    bool event(QEvent* e) override {
        if (const auto* m = platform::WindowMessageEvent::From(e)) {
            seen.emplace_back(e->type(), m->message());
            return true;
        }
        return QObject::event(e);
    }
};

// post only queues: nothing reaches the Recorder until sendPostedEvents runs on this thread, so
// the worker never touches seen.
TEST(QtMessageTarget, PostsFromAnyThreadAndDropsWithoutReceiver) {
    test::QtApp();
    platform::QtMessageTarget target;
    target.post({1548, 1, 2});  // no receiver yet: dropped

    auto* receiver = new Recorder;
    target.setReceiver(receiver);
    // kWmUser is 1024, so this is message 1548, the same number as the literal above. Joining
    // before the next post fixes the order checked below.
    std::thread worker([&] { target.post({platform::kWmUser + 524, 1, 2}); });
    worker.join();
    target.post({0x5CED, 0, -5});
    target.post({0xFFFFFF, 0, 0});  // no event type for it
    QCoreApplication::sendPostedEvents(receiver);
    // Four posts, two arrivals: the one without a receiver was not kept for later, and 0xFFFFFF
    // lies far beyond 65535, where Qt's event types end.
    ASSERT_EQ(receiver->seen.size(), 2u);
    EXPECT_EQ(receiver->seen[0].first, QEvent::User + 1548);
    EXPECT_EQ(receiver->seen[0].second.wParam, 1u);
    EXPECT_EQ(receiver->seen[0].second.lParam, 2);
    EXPECT_EQ(receiver->seen[1].first, QEvent::User + 0x5CED);
    EXPECT_EQ(receiver->seen[1].second.lParam, -5);

    target.post({1548, 1, 1});
    delete receiver;  // pending events go with it; later posts find no receiver
    EXPECT_EQ(target.receiver(), nullptr);
    target.post({1548, 1, 2});
    QCoreApplication::sendPostedEvents();
}

TEST(HelpViewer, OpensTopicFilesAndWarnsAboutMissingOnes) {
    test::QtApp();
    test::TempFolder folder;
    std::ofstream(folder.path() / "MainWindow.htm") << "<html></html>";
    std::vector<std::filesystem::path> opened;
    std::vector<std::pair<QString, QString>> warnings;
    bool launcherWorks = true;
    // Both callbacks only record, and launcherWorks is captured by reference, so changing it later
    // makes the same launcher fail.
    platform::HelpViewer help(
        folder.path(),
        [&](const std::filesystem::path& file) {
            opened.push_back(file);
            return launcherWorks;
        },
        [&](QWidget*, const QString& text, const QString& caption) {
            warnings.emplace_back(text, caption);
        });
    auto dictionary = German();
    dictionary.setLanguage(1);

    EXPECT_TRUE(help.showTopic(nullptr, "MainWindow.htm"));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], folder.path() / "MainWindow.htm");
    EXPECT_TRUE(warnings.empty());

    // The dictionary passed here makes this warning German; the calls without one warn in English.
    EXPECT_FALSE(help.showTopic(nullptr, "Config.htm", &dictionary));
    EXPECT_FALSE(help.showTopic(nullptr, "../MainWindow.htm"));
    // The folder has no index.htm, the page that the contents open with, and this case has its own
    // text.
    EXPECT_FALSE(help.showContent(nullptr));
    launcherWorks = false;
    // The file exists, but a launcher that fails counts as a topic not found.
    EXPECT_FALSE(help.showTopic(nullptr, "MainWindow.htm"));
    const std::vector<std::pair<QString, QString>> expected = {{"Thema nicht gefunden.", "Fehler"},
                                                               {"Topic not found.", "Error"},
                                                               {"Help file not found.", "Error"},
                                                               {"Topic not found.", "Error"}};
    EXPECT_EQ(warnings, expected);
    // One call succeeded and one met the failing launcher; the three refused in between add
    // nothing.
    EXPECT_EQ(opened.size(), 2u);  // the traversal never reached the launcher
}

// Without a launcher the pages show in the program's own help window, over a modal parent too;
// "Topic not found." only when the file is missing.
TEST(HelpViewer, ShowsPagesInItsOwnWindowBesideTheParent) {
    test::QtApp();
    test::TempFolder folder;
    std::ofstream(folder.path() / "index.htm")
        << "<html><head><title>Contents</title></head><body><h1>Contents</h1>"
           "<a href=\"Config.htm\">Settings</a></body></html>";
    std::ofstream(folder.path() / "Config.htm")
        << "<html><head><title>Settings</title></head><body>Number of controllers</body></html>";
    QStringList warnings;
    platform::HelpViewer help(
        folder.path(), {},
        [&](QWidget*, const QString& text, const QString&) { warnings << text; });
    QDialog parent;
    parent.setWindowModality(Qt::ApplicationModal);
    parent.show();

    ASSERT_TRUE(help.showContent(&parent));
    // Found by its object name among the parent's children, so this also shows who owns the
    // window.
    auto* window = parent.findChild<QDialog*>(platform::HelpViewer::kWindowName);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isWindow());
    EXPECT_EQ(window->parentWidget(), &parent);  // a modal parent does not block its children
    EXPECT_EQ(window->windowTitle(), "Contents");
    auto* browser = window->findChild<QTextBrowser*>();
    EXPECT_TRUE(browser->toPlainText().contains("Contents"));

    // A second topic reuses the window, as does a link between pages.
    ASSERT_TRUE(help.showTopic(&parent, "Config.htm"));
    // Still one window, and the pointers window and browser taken before stay valid.
    EXPECT_EQ(parent.findChildren<QDialog*>(platform::HelpViewer::kWindowName).size(), 1);
    EXPECT_EQ(window->windowTitle(), "Settings");
    EXPECT_TRUE(browser->toPlainText().contains("Number of controllers"));
    browser->backward();
    EXPECT_TRUE(browser->toPlainText().contains("Contents"));
    EXPECT_TRUE(warnings.isEmpty());

    EXPECT_FALSE(help.showTopic(&parent, "Missing.htm"));
    EXPECT_EQ(warnings, QStringList({"Topic not found."}));
}

// save writes the geometry as single values under the key; restore reads them back, raises sizes
// to the widget's minimum and ignores a position no screen shows.
TEST(FormPlacement, RestoresWhatWasSavedWithinLimitsAndScreens) {
    test::QtApp();
    test::TempFolder folder;
    platform::SettingsStore store(platform::SettingsScope::User, folder.path());
    const std::string key = "Software\\Korvan\\KSH\\frmMain";

    QWidget fresh;
    EXPECT_FALSE(platform::FormPlacement(store, key).restore(&fresh));

    QWidget saved;
    saved.setGeometry(40, 50, 420, 260);
    ASSERT_TRUE(platform::FormPlacement(store, key).save(&saved));
    // The defaults 0 and -1 differ from the expected values, so a value that was never written
    // cannot pass.
    EXPECT_EQ(store.readInteger(key, "Width", 0), 420);
    EXPECT_EQ(store.readInteger(key, "State", -1), 0);

    QWidget restored;
    restored.setMinimumSize(350, 170);
    ASSERT_TRUE(platform::FormPlacement(store, key).restore(&restored));
    EXPECT_EQ(restored.size(), QSize(420, 260));
    EXPECT_EQ(restored.pos(), saved.pos());

    // Values nobody should trust: tiny size, a place off every screen.
    store.writeInteger(key, "Width", 10);
    store.writeInteger(key, "Left", 90000);
    QWidget clamped;
    clamped.setMinimumSize(350, 170);
    clamped.move(7, 8);
    ASSERT_TRUE(platform::FormPlacement(store, key).restore(&clamped));
    // The stored 10 is raised to the minimum of 350, and the stored Left of 90000 is dropped,
    // leaving the widget at 7, 8.
    EXPECT_EQ(clamped.width(), 350);
    EXPECT_EQ(clamped.pos(), QPoint(7, 8));
    // One unreadable value makes restore refuse the whole record.
    store.writeString(key, "Height", "garbage");
    EXPECT_FALSE(platform::FormPlacement(store, key).restore(&clamped));
}

// Paints a centred square in the disc colour and returns the bytes of the BMP: for size 32 it
// covers 8 to 23 both ways, so the corners keep the ground and pixel (16, 16) does not.
std::string Bmp(int size, QRgb ground, QRgb disc) {
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(ground);
    for (int y = size / 4; y < size * 3 / 4; ++y)
        for (int x = size / 4; x < size * 3 / 4; ++x) image.setPixel(x, y, disc);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes.toStdString();
}

TEST(ModulePixmap, FirstPixelIsTransparentOtherSizesScaleBrokenOnesGetThePlaceholder) {
    test::QtApp();
    const QRgb magenta = qRgb(255, 0, 255);
    const QRgb blue = qRgb(20, 60, 200);
    const QImage image = ksh::ModulePixmap(Bmp(32, magenta, blue), 32).toImage();
    ASSERT_EQ(image.size(), QSize(32, 32));
    // The colour of pixel (0, 0) becomes transparent elsewhere too, hence also in the far corner.
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(image.pixel(31, 31)), 0);
    EXPECT_EQ(image.pixel(16, 16), blue);

    EXPECT_EQ(ksh::ModulePixmap(Bmp(64, magenta, blue), 16).size(), QSize(16, 16));

    const QImage placeholder = ksh::PlaceholderPixmap(32).toImage();
    // No picture, bytes that do not decode, and a proper BMP that is too large at 1000 pixels a
    // side, while 64 was still scaled.
    for (const ksh::ModuleImage& broken : {ksh::ModuleImage{}, ksh::ModuleImage{"BM not really"},
                                           ksh::ModuleImage{Bmp(1000, magenta, blue)}})
        EXPECT_EQ(ksh::ModulePixmap(broken, 32).toImage(), placeholder);
}

// A tip fits the screen its widget is on, broken at blanks or inside a word wider than the
// screen (Qt breaks only at blanks), and keeps every character.
TEST(ToolTips, ALongTipFitsTheScreenOfItsWidgetAndKeepsEveryCharacter) {
    test::QtApp();
    QWidget widget;
    widget.resize(300, 200);
    widget.show();
    QString words;
    for (int i = 0; words.size() < 420; ++i) words += QString("word%1 ").arg(i);
    words.truncate(420);
    const QString sevenLines = QStringList(7, words).join('\n');
    // picture names the file to save a grab in; nullptr saves none.
    struct Case {
        const char* name;
        QString text;
        const char* picture;
    };
    // The fourth text adds combining accents and emoji of two QChars each, places where a break
    // inside a word could cut a letter apart. The short tip has to stay last, as the check after
    // the loop reads the tip shown then.
    const Case cases[] = {
        {"7 lines of 420 characters", sevenLines, "tooltip-seven-long-lines.png"},
        {"a word of 3,000 letters", QString(3000, 'W'), "tooltip-long-word.png"},
        {"lines ended by U+2028", QString(sevenLines).replace('\n', QChar::LineSeparator),
         nullptr},
        {"letters of several characters",
         QString(500, 'e') + QString::fromUtf8("\u0301 \U0001F600").repeated(200), nullptr},
        {"a short tip", "Port free", nullptr},
    };
    const int screenWidth = widget.screen()->availableGeometry().width();
    // Breaks may be added or replaced, so blanks and line separators are left out and the
    // remaining characters must match exactly.
    const auto letters = [](QString text) {
        return text.remove(QRegularExpression("[\\s\u2028]"));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the tip of the case before could be taken for the new one.
        test::HideToolTip();
        platform::ShowToolTip(widget.mapToGlobal(QPoint(10, 10)), c.text, &widget, {});
        QWidget* tip = test::ShownToolTip();
        ASSERT_NE(tip, nullptr);
        EXPECT_LE(tip->width(), screenWidth);
        EXPECT_EQ(letters(QToolTip::text()), letters(c.text));
        if (c.picture) {
            EXPECT_TRUE(test::SaveArtefact(tip->grab().toImage(), c.picture));
        }
    }
    EXPECT_EQ(QToolTip::text(), "Port free") << "a tip that fits stays as it is";
    test::HideToolTip();
}

}  // namespace
