/*
 * Keeps hand-built controller configurations in memory and presents them through the read-only
 * list interface that the engine consumes. Add moves a configuration into storage the list owns,
 * and a reader then fetches it by index and asks it for a TNetController, built afresh on each
 * call.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvan/engine/controller_list_ro.h"

namespace test {

// A door's controller configuration as the object model loads it from doors_view, reduced to
// the columns the engine reads.
struct ControllerConfig final : korvan::TControllerConfigRO {
    std::string IpAddr;
    int COMPort = 1;
    int Line = 0;
    int ContrAddr = 1;
    int ContrType = 1;
    bool ContrEnabled = true;

    ControllerConfig(std::string ip, int com, int line, int addr, int type = 1, bool enabled = true)
        : IpAddr(std::move(ip)),
          COMPort(com),
          Line(line),
          ContrAddr(addr),
          ContrType(type),
          ContrEnabled(enabled) {}

    korvan::TNetController GetConfig() const override {
        korvan::TNetController c;
        c.IP = IpAddr;
        // The port, line and address are narrowed to eight bits, so only 0 to 255 come through
        // unchanged: 257 would arrive as 1.
        c.Com = static_cast<std::uint8_t>(COMPort);
        c.Line = static_cast<std::uint8_t>(Line);
        c.Addr = static_cast<std::uint8_t>(ContrAddr);
        c.Model = ContrType;
        c.Enabled = ContrEnabled;
        return c;
    }
};

// The published controller list (TControllerListRO) over configurations it owns.
class ControllerList final : public korvan::TControllerListView {
  public:
    ControllerList& Add(ControllerConfig c) {
        // Held by pointer, so an address given out by GetItems stays good when a later Add makes
        // the vector grow.
        items_.push_back(std::make_unique<ControllerConfig>(std::move(c)));
        return *this;
    }
    int getCount() const override { return static_cast<int>(items_.size()); }
    const korvan::TControllerConfigRO* GetItems(int index) const override {
        // A negative index turns into a huge one in the cast, so at() throws for it just as for
        // one past the end.
        return items_.at(static_cast<std::size_t>(index)).get();
    }

  private:
    std::vector<std::unique_ptr<ControllerConfig>> items_;
};

}  // namespace test
