/*
 * Builds the fixture in dependency order: the table copies come first because their login goes
 * into the settings file, and both files are written before the provider is constructed.
 */
#include "support/db/private_site.h"

namespace test::db {

void PrivateSiteTest::SetUp() {
    DatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    tables = std::make_unique<PrivateTables>(database(), privateTables_);
    setup.writeConfig(database().host);
    setup.writeSettings(database(), database().appRolePassword.reveal(), tables->login().name(),
                        tables->login().password().reveal());
    provider = std::make_unique<datagate::TDataGateBase>(nullptr, setup.fastOptions(&host));
    ASSERT_TRUE(provider->Error.IsOK());
}

}  // namespace test::db
