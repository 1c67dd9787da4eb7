/*
 * Routes two kinds of traffic to the registered windows. View calls go through OnView, which
 * copies one registration under the mutex and then runs the call on that copy through calls_.
 * Private messages go through post, which picks one of three message targets by number. The window
 * setters replace a registration under the same mutex, so registering and calling may overlap.
 */
#include "modules/linkscout/view_hub.h"

#include "modules/linkscout/wire.h"

namespace linkscout {

template <typename Sink, typename Call>
void ViewHub::OnView(const Guarded<Sink>& view, Call call) {
    Guarded<Sink> copy;
    {
        // The lock covers only the copy. Held during the call, it would block a setter on the
        // user-interface thread while a worker waits for that same thread, and neither could go
        // on.
        std::lock_guard lock(mutex_);
        copy = view;
    }
    if (copy.sink == nullptr) return;
    calls_.Run([&copy, &call] {
        // The window is tested here, inside the call, because it may have been destroyed after the
        // copy was taken.
        if (!copy.object.isNull()) call(*copy.sink);
    });
}

void ViewHub::setMainWindow(QObject* window, ControllerRowsView* rows) {
    std::lock_guard lock(mutex_);
    main_ = {window, rows};
}

void ViewHub::setConverterView(QObject* view, ConverterConfigView* sink) {
    std::lock_guard lock(mutex_);
    converter_ = {view, sink};
}

void ViewHub::setVGConfigView(QObject* view, VGConfigView* sink) {
    std::lock_guard lock(mutex_);
    vgConfig_ = {view, sink};
}

void ViewHub::setReceiver(std::uint32_t message, QObject* view) {
    switch (message) {
        case wire::WM_STATUS:
            setStatusView(view);
            break;
        case wire::WM_VGSTATUS:
            setVGStatusView(view);
            break;
        case wire::WM_CONTRCONFIG:
            setContrConfigView(view);
            break;
        default:
            break;
    }
}

void ViewHub::post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    const platform::WindowMessage m{message, wParam, lParam};
    switch (message) {
        case wire::WM_STATUS:
            status_.post(m);
            break;
        case wire::WM_VGSTATUS:
            vgStatus_.post(m);
            break;
        case wire::WM_CONTRCONFIG:
            contrConfig_.post(m);
            break;
        default:
            break;
    }
}

void ViewHub::MarkNoResponse(std::int32_t row) {
    OnView(main_, [row](ControllerRowsView& v) { v.MarkNoResponse(row); });
}

void ViewHub::WriteModel(std::int32_t row, const ModelWrite& write) {
    OnView(main_, [row, write](ControllerRowsView& v) { v.WriteModel(row, write); });
}

void ViewHub::ShowLNKVersion(std::int32_t com, std::int32_t versionKP, std::int32_t versionCP) {
    OnView(main_, [=](ControllerRowsView& v) { v.ShowLNKVersion(com, versionKP, versionCP); });
}

void ViewHub::ShowLeftChanged(std::int32_t com, const std::string& what) {
    OnView(main_, [=](ControllerRowsView& v) { v.ShowLeftChanged(com, what); });
}

void ViewHub::ViewLNKConfig(const std::vector<ConfigRow>& lines) {
    // ShowLines is modal, so a worker that calls this stays blocked until the user closes the
    // view.
    OnView(converter_, [lines](ConverterConfigView& v) { v.ShowLines(lines); });
}

void ViewHub::ViewKPConfig(const std::vector<ConfigRow>& addresses) {
    OnView(converter_, [addresses](ConverterConfigView& v) { v.AddAddressRows(addresses); });
}

void ViewHub::PostContrConfig(std::uint32_t value, std::int32_t part) {
    // The value travels in wParam and the part number, joined with the valid flag, in lParam: the
    // layout RunThreadContrConfig posts too.
    post(wire::WM_CONTRCONFIG, value, part | static_cast<std::int32_t>(wire::kValidValue));
}

void ViewHub::SetAreaConfig(std::uint32_t value) {
    OnView(vgConfig_, [value](VGConfigView& v) { v.SetAreaConfig(value); });
}

void ViewHub::SetZoneConfig(std::uint32_t value) {
    OnView(vgConfig_, [value](VGConfigView& v) { v.SetZoneConfig(value); });
}

void ViewHub::SetRelayConfig(std::uint32_t value) {
    OnView(vgConfig_, [value](VGConfigView& v) { v.SetRelayConfig(value); });
}

}  // namespace linkscout
