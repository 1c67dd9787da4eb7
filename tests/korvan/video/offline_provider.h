#pragma once

#include "datagate/data_gate_base.h"

namespace test {

// A provider that never connects; the stand-in adapters run no queries.
class OfflineProvider : public datagate::TDataGateBase {
  public:
    OfflineProvider() : TDataGateBase(NoConnection{}, {}) {}
};

}  // namespace test
