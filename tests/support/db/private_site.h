#pragma once

#include <memory>
#include <string>
#include <vector>

#include "datagate/data_gate_base.h"
#include "support/db/private_tables.h"
#include "support/db/provider_setup.h"
#include "support/db/recording_host.h"
#include "support/db/test_database.h"

namespace test::db {

// A provider of the site that sees private copies of some tables: the copies, kvwin.cfg and the
// installation settings of the copies' login in a temporary folder, and a provider opened on
// them. Derived fixtures call SetUp first and stop when it skipped or failed.
class PrivateSiteTest : public DatabaseTest {
  protected:
    explicit PrivateSiteTest(std::vector<std::string> privateTables)
        : privateTables_(std::move(privateTables)) {}
    void SetUp() override;

    std::unique_ptr<PrivateTables> tables;
    ProviderSetup setup;
    RecordingHost host;
    std::unique_ptr<datagate::TDataGateBase> provider;

  private:
    std::vector<std::string> privateTables_;
};

}  // namespace test::db
