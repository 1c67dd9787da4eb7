/*
 * Replaces the texts of a widget tree in place and can do so again after a change of language.
 * WidgetTranslator::translate makes one Walk and passes it the root and then every descendant; the
 * Walk reads each text, works out its English original and writes the translation back through tr.
 * What must outlast a walk is stored on the objects themselves, as dynamic properties or item
 * data, so the translator holds nothing but its dictionary pointer.
 */
#include "platform_qt/translator.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QSet>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVariant>
#include <QWidget>

namespace platform {
namespace {

// Stored in the negative: an object without the property reads as false and is therefore
// translated.
constexpr const char* kNoTranslate = "_kv_no_translate";
// Item roles far above what forms use for their own data.
constexpr int kEnglishRole = Qt::UserRole + 0x4B00;
constexpr int kTranslatedRole = Qt::UserRole + 0x4B01;

bool Excluded(const QObject* object) { return object->property(kNoTranslate).toBool(); }

class Walk {
  public:
    explicit Walk(const WidgetTranslator& translator) : translator_(translator) {}

    void widget(QWidget* w) {
        // The mark covers the widget's own texts. Its actions are still visited below and carry
        // marks of their own.
        if (!Excluded(w)) {
            slot(
                w, "title", [w] { return w->windowTitle(); },
                [w](const QString& s) { w->setWindowTitle(s); });
            slot(
                w, "hint", [w] { return w->toolTip(); },
                [w](const QString& s) { w->setToolTip(s); });
            if (auto* label = qobject_cast<QLabel*>(w))
                slot(
                    w, "caption", [label] { return label->text(); },
                    [label](const QString& s) { label->setText(s); });
            if (auto* button = qobject_cast<QAbstractButton*>(w))
                slot(
                    w, "caption", [button] { return button->text(); },
                    [button](const QString& s) { button->setText(s); });
            if (auto* group = qobject_cast<QGroupBox*>(w))
                slot(
                    w, "caption", [group] { return group->title(); },
                    [group](const QString& s) { group->setTitle(s); });
            if (auto* tabs = qobject_cast<QTabWidget*>(w)) tabWidget(tabs);
            if (auto* combo = qobject_cast<QComboBox*>(w); combo && !combo->isEditable())
                comboBox(combo);
            if (auto* list = qobject_cast<QListWidget*>(w))
                for (int i = 0; i < list->count(); ++i) item(list->item(i));
            if (auto* tree = qobject_cast<QTreeWidget*>(w)) treeHeader(tree);
            // A column without a header item of its own gives null and is passed over.
            if (auto* table = qobject_cast<QTableWidget*>(w))
                for (int i = 0; i < table->columnCount(); ++i)
                    if (auto* header = table->horizontalHeaderItem(i)) item(header);
        }
        for (QAction* a : w->actions()) action(a);
    }

  private:
    // English original and last translation of one text, kept on its object so that the next
    // walk starts from English; a text changed by code since then is the new original.
    QString translated(const QString& current, const QVariant& last, const QVariant& english,
                       QString* original) const {
        *original = last.isValid() && last.toString() == current ? english.toString() : current;
        // An empty text is not looked up.
        return original->isEmpty() ? *original : translator_.tr(*original);
    }

    // Handles one text of an object through its getter and setter. The name becomes part of the
    // property keys, so two texts of one object need different names; "caption" can serve labels,
    // buttons and group boxes because no widget is two of these.
    template <typename Get, typename Set>
    void slot(QObject* object, const QByteArray& name, Get get, Set set) {
        const QByteArray enKey = "_kv_en_" + name;
        const QByteArray trKey = "_kv_tr_" + name;
        const QString current = get();
        QString english;
        // If "Open" was shown as "Öffnen" and still reads "Öffnen", the stored "Open" is
        // translated again. If code has since set "Close", that differs from the last translation
        // and becomes the new original.
        const QString out = translated(current, object->property(trKey.constData()),
                                       object->property(enKey.constData()), &english);
        // Both values are stored even when the text stays the same, because the next walk needs
        // the pair to recognise its own output.
        object->setProperty(enKey.constData(), english);
        object->setProperty(trKey.constData(), out);
        // Setting just changed texts spares the widget needless updates.
        if (out != current) set(out);
    }

    // Entries that carry their own data (list and table entries).
    template <typename Item>
    void item(Item* entry) {
        const QString current = entry->text();
        QString english;
        const QString out =
            translated(current, entry->data(kTranslatedRole), entry->data(kEnglishRole), &english);
        entry->setData(kEnglishRole, english);
        entry->setData(kTranslatedRole, out);
        if (out != current) entry->setText(out);
    }

    void action(QAction* a) {
        // An action can sit in several widgets, such as a menu and a tool bar; the set lets one
        // walk handle it once.
        if (done_.contains(a) || Excluded(a)) return;
        done_.insert(a);
        slot(
            a, "caption", [a] { return a->text(); }, [a](const QString& s) { a->setText(s); });
    }

    void tabWidget(QTabWidget* tabs) {
        for (int i = 0; i < tabs->count(); ++i) {
            // Tab texts are remembered on the tab widget under keys with the index, such as "tab0"
            // and "tabhint0".
            const QByteArray n = QByteArray::number(i);
            slot(
                tabs, "tab" + n, [tabs, i] { return tabs->tabText(i); },
                [tabs, i](const QString& s) { tabs->setTabText(i, s); });
            slot(
                tabs, "tabhint" + n, [tabs, i] { return tabs->tabToolTip(i); },
                [tabs, i](const QString& s) { tabs->setTabToolTip(i, s); });
        }
    }

    void comboBox(QComboBox* combo) {
        for (int i = 0; i < combo->count(); ++i)
            slot(
                combo, "item" + QByteArray::number(i), [combo, i] { return combo->itemText(i); },
                [combo, i](const QString& s) { combo->setItemText(i, s); });
    }

    void treeHeader(QTreeWidget* tree) {
        // Header texts are remembered on the tree, one pair of properties per column, not as data
        // of the header item.
        QTreeWidgetItem* header = tree->headerItem();
        for (int c = 0; c < tree->columnCount(); ++c)
            slot(
                tree, "column" + QByteArray::number(c), [header, c] { return header->text(c); },
                [header, c](const QString& s) { header->setText(c, s); });
    }

    const WidgetTranslator& translator_;
    QSet<QAction*> done_;
};

}  // namespace

void WidgetTranslator::translate(QWidget* root) const {
    if (root == nullptr) return;
    Walk walk(*this);
    walk.widget(root);
    // findChildren searches all levels but leaves out the root itself, which is why the root is
    // walked separately.
    for (QWidget* child : root->findChildren<QWidget*>()) walk.widget(child);
}

QString WidgetTranslator::tr(std::string_view english) const {
    if (dictionary_ == nullptr)
        return QString::fromUtf8(english.data(), static_cast<qsizetype>(english.size()));
    const std::string out = dictionary_->translate(english);
    return QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size()));
}

QString WidgetTranslator::tr(const QString& english) const {
    // The view points into this array, so it has to stay alive until the other overload returns.
    const QByteArray utf8 = english.toUtf8();
    return tr(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

void WidgetTranslator::SetTranslatable(QObject* object, bool translatable) {
    // Takes effect at the next walk; a text already translated is not turned back here.
    if (object != nullptr) object->setProperty(kNoTranslate, !translatable);
}

}  // namespace platform
