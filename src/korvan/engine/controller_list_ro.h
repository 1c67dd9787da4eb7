#pragma once

#include "korvan/comm/controller_records.h"
#include "platform/export.h"

namespace korvan {

// What the engine reads of one controller configuration (TkorControllerConfig): where the
// controller is reached. The object model's configuration implements it; GetConfig gives IP
// := IpAddr, Com := COMPort, Line := Line, Addr := ContrAddr (the three cut to bytes), Model
// := ContrType and Enabled := ContrEnabled.
class KV_EXPORT TControllerConfigRO {
  public:
    virtual ~TControllerConfigRO() = default;
    virtual TNetController GetConfig() const = 0;
};

// What the engine reads of the published controller list (TControllerListRO): a count and
// the configurations in order. The list must stay unchanged while the engine reads it
// (UpdateControllers reads it once, on the caller's thread).
class KV_EXPORT TControllerListView {
  public:
    virtual ~TControllerListView() = default;
    virtual int getCount() const = 0;
    // Item index, 0 <= index < getCount(); null counts as no controller.
    virtual const TControllerConfigRO* GetItems(int index) const = 0;
};

}  // namespace korvan
