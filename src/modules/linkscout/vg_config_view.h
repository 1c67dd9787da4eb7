#pragma once

// TfrmVGConfig: the configuration of one alarm controller, read when the form is shown, on
// the user-interface thread, behind the splash form: which zones each area holds, the
// settings of each zone and relay, and two controller-wide items.

#include <QDialog>
#include <cstdint>

#include "modules/linkscout/view_hub.h"
#include "platform/dictionary.h"
#include "platform_qt/translator.h"

class QLabel;
class QPushButton;
class QTabWidget;
class QTreeWidget;

namespace linkscout {

struct TLinkScoutState;

class TfrmVGConfig : public QDialog, public VGConfigView {
  public:
    TfrmVGConfig(TLinkScoutState& state, ViewHub& hub, const platform::Dictionary* dictionary,
                 QWidget* parent = nullptr);
    ~TfrmVGConfig() override;

    void setVGExtend(std::int32_t value) { FvgExtend = value; }
    void ShowVGConfig();
    void GetVGConfig();

    void SetAreaConfig(std::uint32_t config) override;
    void SetZoneConfig(std::uint32_t config) override;
    void SetRelayConfig(std::uint32_t config) override;

    QTabWidget* pcVGStatus = nullptr;
    QTreeWidget* lvController = nullptr;
    QTreeWidget* lvArea = nullptr;
    QTreeWidget* lvZone = nullptr;
    QTreeWidget* lvRelay = nullptr;
    QPushButton* bbOK = nullptr;
    // Shown when the reading did not bring every area, zone and relay: the rows still "Unknown"
    // were not read.
    QLabel* lblReadCut = nullptr;

  protected:
    void showEvent(QShowEvent* e) override;

  private:
    // Writes object num's sub-rows (rowsPerObject rows per object, the heading first).
    void WriteObject(QTreeWidget* list, int num, int objects, int rowsPerObject,
                     const std::vector<std::string>& states);
    int Zones() const;

    TLinkScoutState& state_;
    ViewHub& hub_;
    const platform::Dictionary* dictionary_;
    platform::WidgetTranslator translator_;
    std::int32_t FvgExtend = 0;
    bool read_ = false;
};

}  // namespace linkscout
