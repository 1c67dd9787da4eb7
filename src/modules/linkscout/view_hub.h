#pragma once

// Carries the converter reply dispatcher's effects and the workers' private messages to the
// inspector's windows. Each window registers itself while it exists and is held by a guarded
// pointer: what is meant for a window that is gone (or was never opened) is dropped. A call
// from a worker runs on the user-interface thread and the worker waits until it is done; a
// call on the user-interface thread runs at once. Whoever waits for a worker on the
// user-interface thread does so through calls().WaitUntil, or a waiting worker cannot finish.

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <mutex>
#include <vector>

#include "modules/linkscout/lnk_views.h"
#include "modules/linkscout/ui_calls.h"
#include "platform_qt/qt_message_target.h"

namespace linkscout {

// The main window's lists.
class ControllerRowsView {
  public:
    virtual ~ControllerRowsView() = default;
    virtual void MarkNoResponse(std::int32_t row) = 0;
    virtual void WriteModel(std::int32_t row, const ModelWrite& write) = 0;
    virtual void ShowLNKVersion(std::int32_t com, std::int32_t versionKP,
                                std::int32_t versionCP) = 0;
    virtual void ShowLeftChanged(std::int32_t com, const std::string& what) = 0;
};

// The converter configuration view.
class ConverterConfigView {
  public:
    virtual ~ConverterConfigView() = default;
    virtual void ShowLines(const std::vector<ConfigRow>& lines) = 0;  // modal
    virtual void AddAddressRows(const std::vector<ConfigRow>& addresses) = 0;
};

// The alarm-controller configuration view.
class VGConfigView {
  public:
    virtual ~VGConfigView() = default;
    virtual void SetAreaConfig(std::uint32_t value) = 0;
    virtual void SetZoneConfig(std::uint32_t value) = 0;
    virtual void SetRelayConfig(std::uint32_t value) = 0;
};

// Created on the user-interface thread, destroyed there after every worker has ended.
class ViewHub : public LinkScoutViews {
  public:
    // The calls of the workers to the windows, the dispatcher's among them.
    UiCalls& calls() { return calls_; }

    // window is the QObject of the view (its lifetime is watched); null unregisters.
    void setMainWindow(QObject* window, ControllerRowsView* rows);
    void setConverterView(QObject* view, ConverterConfigView* sink);
    void setVGConfigView(QObject* view, VGConfigView* sink);
    // Receivers of the private messages WM_STATUS, WM_VGSTATUS and WM_CONTRCONFIG.
    void setStatusView(QObject* view) { status_.setReceiver(view); }
    void setVGStatusView(QObject* view) { vgStatus_.setReceiver(view); }
    void setContrConfigView(QObject* view) { contrConfig_.setReceiver(view); }
    // The receiver of one of them by its number; other numbers are ignored.
    void setReceiver(std::uint32_t message, QObject* view);

    // Posts a private message to its view (dropped without one, or for another number).
    void post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

    void MarkNoResponse(std::int32_t row) override;
    void WriteModel(std::int32_t row, const ModelWrite& write) override;
    void ShowLNKVersion(std::int32_t com, std::int32_t versionKP, std::int32_t versionCP) override;
    void ShowLeftChanged(std::int32_t com, const std::string& what) override;
    void ViewLNKConfig(const std::vector<ConfigRow>& lines) override;
    void ViewKPConfig(const std::vector<ConfigRow>& addresses) override;
    void PostContrConfig(std::uint32_t value, std::int32_t part) override;
    void SetAreaConfig(std::uint32_t value) override;
    void SetZoneConfig(std::uint32_t value) override;
    void SetRelayConfig(std::uint32_t value) override;

  private:
    template <typename Sink>
    struct Guarded {
        QPointer<QObject> object;
        Sink* sink = nullptr;
    };
    // Runs call(sink) on the user-interface thread while the view exists.
    template <typename Sink, typename Call>
    void OnView(const Guarded<Sink>& view, Call call);

    UiCalls calls_;
    std::mutex mutex_;  // the registrations
    Guarded<ControllerRowsView> main_;
    Guarded<ConverterConfigView> converter_;
    Guarded<VGConfigView> vgConfig_;
    platform::QtMessageTarget status_;
    platform::QtMessageTarget vgStatus_;
    platform::QtMessageTarget contrConfig_;
};

}  // namespace linkscout
