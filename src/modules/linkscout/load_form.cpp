/*
 * Builds the fixed-size, frameless splash window from a raised panel and three stacked labels,
 * then translates it and adds the version.
 */
#include "modules/linkscout/load_form.h"

#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

#include "platform_qt/translator.h"

namespace linkscout {
namespace {

constexpr int kWidth = 300;
constexpr int kHeight = 109;

}  // namespace

TfrmLoad::TfrmLoad(const platform::Dictionary* dictionary, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint) {
    setObjectName("frmLoad");
    setFixedSize(kWidth, kHeight);
    // The panel stays outside the layout and is created first, so the labels lie above it.
    auto* bevel = new QFrame(this);
    bevel->setFrameShape(QFrame::Panel);
    bevel->setFrameShadow(QFrame::Raised);
    bevel->setGeometry(0, 0, kWidth, kHeight);

    auto* loading = new QLabel("Application loading... Please wait...");
    auto* title = new QLabel("LinkScout");
    QFont big = title->font();
    big.setPointSize(20);
    big.setBold(true);
    title->setFont(big);
    Label3 = new QLabel("Version:");
    Label3->setObjectName("Label3");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(loading);
    layout->addWidget(title);
    layout->addWidget(Label3);

    const platform::WidgetTranslator translator(dictionary);
    translator.translate(this);
    // Set after the pass over the whole widget, with only the caption looked up, so the version
    // number follows the translated word.
    Label3->setText(translator.tr(std::string_view("Version:")) + " " + LINKSCOUT_VERSION);
}

}  // namespace linkscout
