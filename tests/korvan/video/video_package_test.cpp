// libKorvan.so as a host loads it: a video switch gives a video system without naming a factory.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "korvan/model/controller_lists.h"
#include "offline_provider.h"
#include "support/temp_folder.h"

namespace {

TEST(VideoPackage, TheLibraryCreatesItsVideoSystemForAVideoSwitch) {
    test::TempFolder folder;
    // The library's own data folder setting is not reachable from here; its environment is.
    ::setenv("KORVAN_DATA_DIR", folder.path().c_str(), 1);
    {
        // Ewclid: its adapter reads no database, which this offline provider could not answer.
        korvan::TKorvanControllers model(korvan::TVideoSwitches{true, false, true, false},
                                         std::make_unique<test::OfflineProvider>());
        EXPECT_NE(model.VideoSystem(), nullptr);
        model.RefreshVideoSystem();
    }
    ::unsetenv("KORVAN_DATA_DIR");
    std::ifstream in(folder.path() / "error.log");
    std::ostringstream log;
    log << in.rdbuf();
    EXPECT_EQ(log.str().find("Error #332"), std::string::npos) << log.str();
    EXPECT_NE(log.str().find("Error #245"), std::string::npos) << "no templates.xml here";
}

}  // namespace
