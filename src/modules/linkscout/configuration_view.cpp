/*
 * Shows a converter's lines on one page and the addresses of a chosen line on a second. The window
 * registers with the hub while it exists, and the rows of both pages arrive from outside through
 * ShowLines and AddAddressRows. Lines replace the earlier rows, whereas addresses are added, so
 * btnConfigClick empties their list before each read. ShowLines and ShowLinesCut run the window
 * modally and return only when it is closed. Each page has a note for a read that was cut short.
 */
#include "modules/linkscout/configuration_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "modules/linkscout/converter_config.h"
#include "modules/linkscout/row_images.h"
#include "modules/linkscout/shared_state.h"
#include "modules/linkscout/view_forms.h"

namespace linkscout {
namespace {

constexpr int kClientWidth = 356;
constexpr int kClientHeight = 329;
constexpr int kColumnWidth = 158;
// Number and state are kept as data under these roles, since the visible texts are translated and
// cannot be compared reliably.
constexpr int kNumberRole = Qt::UserRole;
constexpr int kOnRole = Qt::UserRole + 1;

// Created without a parent; the list gets its owner when Page puts it into a layout.
QTreeWidget* ConfigList(const char* name, const char* firstColumn) {
    auto* list = new QTreeWidget;
    list->setObjectName(name);
    list->setRootIsDecorated(false);
    list->setHeaderLabels({firstColumn, "State"});
    list->setColumnWidth(0, kColumnWidth);
    list->setColumnWidth(1, kColumnWidth);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return list;
}

QPushButton* Button(const char* name, const char* caption) {
    auto* b = new QPushButton(caption);
    b->setObjectName(name);
    return b;
}

// A page: its bold title, its list, its buttons at the bottom right.
QWidget* Page(const char* name, QLabel* title, QTreeWidget* list,
              std::initializer_list<QPushButton*> buttons, QLabel* note = nullptr) {
    auto* page = new QWidget;
    page->setObjectName(name);
    // Giving the page to the layout makes the page the parent of the widgets added below, so they
    // are destroyed along with it.
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(title);
    layout->addWidget(list);
    if (note != nullptr) layout->addWidget(note);
    auto* row = new QHBoxLayout;
    row->addStretch();
    for (auto* b : buttons) row->addWidget(b);
    layout->addLayout(row);
    return page;
}

}  // namespace

TfrmConfiguration::TfrmConfiguration(TLinkScoutState& state, ViewHub& hub,
                                     const platform::Dictionary* dictionary, std::int32_t port,
                                     QWidget* parent)
    : QDialog(parent, Qt::Tool), state_(state), hub_(hub), port_(port), translator_(dictionary) {
    setObjectName("frmConfiguration");
    setWindowTitle("Configuration window");
    resize(kClientWidth, kClientHeight);

    lvConfig = ConfigList("lvConfig", "Chanal");
    lvConfKP = ConfigList("lvConfKP", "Address");
    btnConfig = Button("btnConfig", "Configuration");
    // Stays off until lvConfigSelectItem sees a selected line that is on.
    btnConfig->setEnabled(false);
    btnOK = OkButton("btnOK", this);
    btnBack = Button("btnBack", "&Back");
    lblLinesCut = ReadCutNote("lblLinesCut",
                              "The converter's lines were not read: the line or the converter "
                              "did not answer.");
    tsChannals = Page("tsChannals", BoldLabel("Label1", "Device configuration"), lvConfig,
                      {btnConfig, btnOK}, lblLinesCut);
    lblReadCut = ReadCutNote("lblReadCut",
                             "Not everything was read: the line or the converter did not "
                             "answer. Addresses of the line are missing.");
    tsAddress = Page("tsAddress", BoldLabel("Label2", "Channal configuration"), lvConfKP, {btnBack},
                     lblReadCut);
    pcConfiguration = new QStackedWidget;
    pcConfiguration->setObjectName("pcConfiguration");
    pcConfiguration->addWidget(tsChannals);
    pcConfiguration->addWidget(tsAddress);
    (new QVBoxLayout(this))->addWidget(pcConfiguration);

    connect(lvConfig, &QTreeWidget::itemSelectionChanged, this, [this] { lvConfigSelectItem(); });
    connect(btnConfig, &QPushButton::clicked, this, [this] { btnConfigClick(); });
    connect(btnBack, &QPushButton::clicked, this, [this] { btnBackClick(); });
    // From here on the hub can reach this window, so the lists and pages must already be built.
    hub_.setConverterView(this, this);
    translator_.translate(this);
}

// Removes the registration, so the hub keeps no pointer to a destroyed window. It clears whichever
// view is registered, so only one such window may exist at a time.
TfrmConfiguration::~TfrmConfiguration() { hub_.setConverterView(nullptr, nullptr); }

std::int32_t TfrmConfiguration::RowNumber(const QTreeWidgetItem* item) {
    return item->data(0, kNumberRole).toInt();
}

bool TfrmConfiguration::RowOn(const QTreeWidgetItem* item) {
    return item->data(0, kOnRole).toBool();
}

// The word is translated by itself and the number appended: "Chanal " with 3 gives "Chanal 3" when
// untranslated. The trailing blank is part of the text that is looked up.
void TfrmConfiguration::AddRow(QTreeWidget* list, const char* word, const ConfigRow& row) {
    auto* item = new QTreeWidgetItem(
        list, {translator_.tr(std::string_view(word)) + QString::number(row.number),
               translator_.tr(std::string_view(row.on ? "on" : "off"))});
    item->setData(0, kNumberRole, row.number);
    item->setData(0, kOnRole, row.on);
    item->setIcon(0, RowIcon(row.on ? kImageIdentified : kImageNoResponse));
}

void TfrmConfiguration::ShowLines(const std::vector<ConfigRow>& lines) {
    // A repeated answer replaces the rows rather than listing the lines twice.
    lvConfig->clear();
    for (const auto& line : lines) AddRow(lvConfig, "Chanal ", line);
    pcConfiguration->setCurrentWidget(tsChannals);
    // The first answer opens the window and blocks here until it is closed. A further answer while
    // it is open only refreshes the rows, as a second exec would nest another event loop.
    if (!isVisible()) exec();
}

void TfrmConfiguration::ShowLinesCut() {
    // The note is made visible before exec, which does not return until the window closes.
    lblLinesCut->show();
    pcConfiguration->setCurrentWidget(tsChannals);
    exec();
}

// Adds to the rows already there, so several calls for one line build up a single list.
void TfrmConfiguration::AddAddressRows(const std::vector<ConfigRow>& addresses) {
    for (const auto& address : addresses) AddRow(lvConfKP, "Address ", address);
}

void TfrmConfiguration::lvConfigSelectItem() {
    const auto* item = lvConfig->currentItem();
    // Without a selected row the button keeps its last state; btnConfigClick therefore checks the
    // selection again.
    if (item == nullptr || !item->isSelected()) return;
    btnConfig->setEnabled(RowOn(item));
}

void TfrmConfiguration::btnConfigClick() {
    // Emptied before the read, because AddAddressRows only appends and the addresses of the line
    // shown before would remain. With no line selected the list stays empty and the page does not
    // change.
    lvConfKP->clear();
    const auto* item = lvConfig->currentItem();
    if (item == nullptr || !item->isSelected()) {
        QMessageBox::warning(this, windowTitle(),
                             translator_.tr(std::string_view("Please, select the channal")));
        return;
    }
    // What came is shown, and said to be a part.
    lblReadCut->setVisible(!ReadLNKAddresses(state_, port_, RowNumber(item)));
    pcConfiguration->setCurrentWidget(tsAddress);
}

// The address rows and their note are left as they are; the next btnConfigClick renews both.
void TfrmConfiguration::btnBackClick() { pcConfiguration->setCurrentWidget(tsChannals); }

}  // namespace linkscout
