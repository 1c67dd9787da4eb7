/*
 * Builds the modal settings form and carries its three values between the widgets and the settings
 * store. The constructor reads the store once, fills the widgets from it and wires the buttons;
 * from then on the widgets hold the only edited copy. OK and Apply both save through writeValues,
 * and its result decides whether OK closes the form and whether Apply goes grey again.
 */
#include "modules/linkscout/configure_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <limits>

#include "modules/linkscout/settings.h"
#include "platform_qt/not_saved.h"

namespace linkscout {
namespace {

constexpr int kClientWidth = 370;
constexpr int kClientHeight = 264;

QSpinBox* SpinEdit(const char* name, int value) {
    auto* spin = new QSpinBox;
    spin->setObjectName(name);
    // The range must be set before the value: a new QSpinBox spans 0..99 and would clamp a stored
    // 500 to 99.
    spin->setRange(0, std::numeric_limits<std::int32_t>::max());
    spin->setValue(value);
    return spin;
}

}  // namespace

// The store is kept by reference and the dictionary by pointer, and both are used again when
// saving, so they must outlive the dialog.
TfrmConfigure::TfrmConfigure(platform::SettingsStore& store, const platform::Dictionary* dictionary,
                             platform::HelpViewer help, QWidget* parent)
    : QDialog(parent), store_(store), dictionary_(dictionary), help_(std::move(help)) {
    setObjectName("frmConfigure");
    setWindowTitle("Configure");
    resize(kClientWidth, kClientHeight);

    const auto values = ReadConfigureValues(store_);
    seCountCnt = SpinEdit("seCountCnt", values.countCnt);
    seCountTest = SpinEdit("seCountTest", values.countTest);
    cbResponse = new QCheckBox("Show not responsed controllers");
    cbResponse->setObjectName("cbResponse");
    cbResponse->setChecked(values.response);

    auto* pages = new QTabWidget;
    pages->setObjectName("PageControl1");
    auto* tsConfig = new QWidget;
    tsConfig->setObjectName("tsConfig");
    auto* form = new QVBoxLayout(tsConfig);
    form->addWidget(new QLabel("Number of contollers connected on PC-interface"));
    form->addWidget(seCountCnt);
    form->addWidget(new QLabel("Number of controller test requests"));
    form->addWidget(seCountTest);
    form->addWidget(cbResponse);
    form->addStretch();
    pages->addTab(tsConfig, "Configure");

    btnOK = new QPushButton("OK");
    btnOK->setObjectName("btnOK");
    btnCancel = new QPushButton("Cancel");
    btnCancel->setObjectName("btnCancel");
    btnApply = new QPushButton("Apply");
    btnApply->setObjectName("btnApply");
    btnHelp = new QPushButton("Help");
    btnHelp->setObjectName("btnHelp");
    btnApply->setEnabled(false);
    btnOK->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    for (auto* b : {btnOK, btnCancel, btnApply, btnHelp}) buttons->addWidget(b);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(pages);
    layout->addLayout(buttons);

    // Connected only after the stored values are in the widgets, because setValue also emits
    // valueChanged and would enable Apply before the user touched anything.
    const auto changed = [this] { btnApply->setEnabled(true); };
    connect(seCountCnt, &QSpinBox::valueChanged, this, changed);
    connect(seCountTest, &QSpinBox::valueChanged, this, changed);
    connect(cbResponse, &QCheckBox::clicked, this, changed);
    // A refused save keeps the dialog open with what the user typed.
    connect(btnOK, &QPushButton::clicked, this, [this] {
        if (writeValues()) accept();
    });
    connect(btnApply, &QPushButton::clicked, this, [this] {
        if (writeValues()) btnApply->setEnabled(false);
    });
    // Cancel drops only what was typed since the last Apply; values already applied stay stored.
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnHelp, &QPushButton::clicked, this,
            [this] { help_.showTopic(this, kConfigTopic, dictionary_); });

    // Comes last, when the layouts have given the dialog all its widgets.
    platform::WidgetTranslator(dictionary_).translate(this);
}

bool TfrmConfigure::writeValues() {
    std::error_code reason;
    if (WriteConfigureValues(
            store_, {seCountCnt->value(), seCountTest->value(), cbResponse->isChecked()}, &reason))
        return true;
    const platform::WidgetTranslator translator(dictionary_);
    // The box blocks until it is dismissed. The false returned after it leaves OK's dialog open
    // and Apply enabled, so the user can try again.
    QMessageBox::warning(
        this, windowTitle(),
        platform::NotSavedText(translator.tr(std::string_view("The settings could not be saved:")),
                               store_.file(), reason));
    return false;
}

}  // namespace linkscout
