/*
 * Fills controller records, either new ones from given settings or an existing one that is to
 * represent a desktop reader.
 */
#include "korvan/comm/controller_records.h"

namespace korvan {

std::unique_ptr<TController> Controller(std::uint8_t port, std::uint8_t line, std::int32_t addr,
                                        std::int32_t model, bool enabled, std::string_view name) {
    auto c = std::make_unique<TController>();
    c->Port = port;
    c->Line = line;
    c->Addr = addr;
    c->Model = model;
    c->Enabled = enabled;
    c->Name = std::string(name.substr(0, TController::kMaxName));
    return c;
}

// Enabled, the counters and Status keep their previous values; port is cut to 8 bits.
void DRAsController(TController& ctrl, int port) {
    ctrl.Port = static_cast<std::uint8_t>(port);
    ctrl.Line = 0;
    ctrl.Addr = 0;
    ctrl.Model = 0;
    ctrl.Name = "Desktop Reader";
}

}  // namespace korvan
