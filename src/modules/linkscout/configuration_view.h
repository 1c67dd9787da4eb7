#pragma once

// TfrmConfiguration: the configuration of the line converter on one port. The channel page
// lists which lines are switched on; for a chosen line the address page lists which
// controller addresses are. The converter reply dispatcher fills both pages and shows the
// form modally when the main window's request for the lines is answered.

#include <QDialog>
#include <cstdint>
#include <vector>

#include "modules/linkscout/view_hub.h"
#include "platform/dictionary.h"
#include "platform_qt/translator.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace linkscout {

struct TLinkScoutState;

class TfrmConfiguration : public QDialog, public ConverterConfigView {
  public:
    // port: the identifier of the converter's port, asked by the form's own requests.
    TfrmConfiguration(TLinkScoutState& state, ViewHub& hub, const platform::Dictionary* dictionary,
                      std::int32_t port, QWidget* parent = nullptr);
    ~TfrmConfiguration() override;

    // The channel page with these lines, shown modally unless the form is open already.
    void ShowLines(const std::vector<ConfigRow>& lines) override;
    void AddAddressRows(const std::vector<ConfigRow>& addresses) override;
    // The channel page without lines, saying that they were not read; modal.
    void ShowLinesCut();

    void lvConfigSelectItem();
    // Reads the address configuration of the selected line and shows it on the address page.
    void btnConfigClick();
    void btnBackClick();

    // The line number of a channel row and whether it is switched on.
    static std::int32_t RowNumber(const QTreeWidgetItem* item);
    static bool RowOn(const QTreeWidgetItem* item);

    QStackedWidget* pcConfiguration = nullptr;
    QWidget* tsChannals = nullptr;
    QWidget* tsAddress = nullptr;
    QTreeWidget* lvConfig = nullptr;
    QTreeWidget* lvConfKP = nullptr;
    QPushButton* btnConfig = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnBack = nullptr;
    // Shown on the channel page when the read ended without the lines.
    QLabel* lblLinesCut = nullptr;
    // Shown on the address page when its reading did not bring every mask of the line.
    QLabel* lblReadCut = nullptr;

  private:
    void AddRow(QTreeWidget* list, const char* word, const ConfigRow& row);

    TLinkScoutState& state_;
    ViewHub& hub_;
    std::int32_t port_;
    platform::WidgetTranslator translator_;
};

}  // namespace linkscout
