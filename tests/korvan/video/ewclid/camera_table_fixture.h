#pragma once

// Tests on the test cluster's camera table: a provider of their own, a superuser connection
// for setting up and checking rows, and a tag in every camera name so that the rows of tests
// running side by side never meet. The tagged rows are deleted afterwards.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "datagate/data_gate_base.h"
#include "support/db/provider_setup.h"
#include "support/db/recording_host.h"
#include "support/db/test_database.h"

namespace test::ewclid {

class CameraTableTest : public test::db::DatabaseTest {
  protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        setup.writeConfig(database().host);
        setup.writeSettings(database(), database().appRolePassword.reveal());
        admin = database().connectAdmin();
        tag = test::db::RandomText(10);
        provider = std::make_unique<datagate::TDataGateBase>(nullptr, setup.fastOptions(&host));
    }

    void TearDown() override {
        provider.reset();
        if (admin) Run("DELETE FROM dbo.Cameras WHERE CameraName LIKE ?", {"%" + tag + "%"});
    }

    datagate::odbc::ExecResult Run(const std::string& sql,
                                   std::initializer_list<datagate::odbc::Value> values) {
        auto p = test::db::Bind(values);
        return admin->execute(sql, p);
    }
    int Scalar(const std::string& sql, std::initializer_list<datagate::odbc::Value> values) {
        return Run(sql, values).first()->at(0, 0).asInt();
    }

    test::db::ProviderSetup setup;
    test::db::RecordingHost host;
    std::unique_ptr<datagate::odbc::Connection> admin;
    std::unique_ptr<datagate::TDataGateBase> provider;
    std::string tag;
};

}  // namespace test::ewclid
