/*
 * Builds the about dialog entirely in code: labels, the lines filled from the running system, the
 * layouts, and a final translation pass over the finished widgets. The filled lines are put
 * together from words that are already translated and are then kept out of that pass.
 */
#include "ksh/about_box.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ksh/artwork.h"
#include "ksh/host_logic.h"
#include "platform_qt/translator.h"

#ifndef KSH_VERSION
#error "KSH_VERSION comes from the build"
#endif

namespace ksh {
namespace {

// The parent owns the label; the layout only places it. The object name allows it to be found
// among the dialog's children.
QLabel* AddLabel(QWidget* parent, QLayout* layout, const char* name, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    layout->addWidget(label);
    return label;
}

}  // namespace

const char* HostVersion() { return KSH_VERSION; }

TfrmAbout::TfrmAbout(const platform::Dictionary* dictionary, QWidget* parent) : QDialog(parent) {
    setObjectName("frmAbout");
    setWindowTitle("About");
    setFixedSize(373, 221);
    const platform::WidgetTranslator translator(dictionary);

    auto* logo = new QLabel(this);
    logo->setObjectName("Image1");
    logo->setPixmap(LogoPixmap(64));
    logo->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    auto* texts = new QVBoxLayout;
    QLabel* title = AddLabel(this, texts, "Label1", "KorvanNET Installer Helper");
    QFont titleFont("Arial");
    titleFont.setBold(true);
    // A size in pixels keeps the title's height independent of the screen's resolution, which
    // suits a dialog of fixed size.
    titleFont.setPixelSize(16);
    title->setFont(titleFont);
    // A hidden widget takes no room in a Qt layout, so this label exists by name without leaving a
    // gap.
    AddLabel(this, texts, "Label2", "KorvanNET plug-in")->hide();
    texts->addSpacing(8);

    // Filled from the running system; the words in them are translated here.
    QLabel* version = AddLabel(this, texts, "Label3",
                               translator.tr(std::string_view("Version")) + ' ' + HostVersion());
    const std::string platformLine = PlatformLine(
        CurrentPlatformVersion(), translator.tr(std::string_view("Build")).toStdString());
    QLabel* system = AddLabel(this, texts, "Label6", QString::fromStdString(platformLine));
    QLabel* memory = AddLabel(this, texts, "Label7",
                              translator.tr(std::string_view("Memory available to Windows:")) +
                                  ' ' + QString::number(AvailableMemory()));
    // These texts hold figures and translated words, so looking them up as whole phrases would
    // make no sense. The mark has to be set before translate runs below.
    for (QLabel* filled : {version, system, memory}) {
        filled->setWordWrap(true);
        platform::WidgetTranslator::SetTranslatable(filled, false);
    }
    texts->addStretch(1);

    auto* ok = new QPushButton("Ok", this);
    ok->setObjectName("btnOk");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* top = new QHBoxLayout;
    top->addWidget(logo);
    top->addSpacing(12);
    top->addLayout(texts, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(buttons);

    // Runs last, so that the title, the button and the window caption are all in place when it
    // walks the dialog.
    translator.translate(this);
}

}  // namespace ksh
