// The C exports of libVidLink.so, called as the package calls them.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "vidlink/vrx_client.h"
#include "vidlink/vrx_server_sim.h"

namespace vidlink::test {
namespace {

using namespace std::chrono_literals;

bool WaitForState(std::int32_t slot, std::int32_t want) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    std::int32_t state = -1;
    while (VrxClient_State(&state, slot) == slot && state != want) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return state == want;
}

TEST(Exports, TheCallsOfThePackageWorkThroughTheLibrary) {
    VrxServerSim sim;
    sim.setCameraRange(0, 7);
    sim.setHandler(0x002, [](const SimRequest& q) {
        SimReply r = Echo(q);
        r.header.camera = 2;
        r.header.recordCount = 1;
        std::string record(40, '\0');
        record[32] = 1;  // no signal
        r.blocks.push_back(record);
        return r;
    });
    sim.setHandler(0x004, [](const SimRequest& q) {
        SimReply r = Echo(q);
        r.header.param[0] = 1;
        return r;
    });

    const std::int32_t slot = VrxClient_OpenServer(nullptr, "127.0.0.1", sim.port(), 1024, 0);
    ASSERT_EQ(slot, 1);
    ASSERT_TRUE(WaitForState(slot, VRX_SS_ACTIVE));

    TServerData data{};
    EXPECT_EQ(VrxClient_Data(&data, "        ", slot), 1);
    EXPECT_EQ(data.FirstCamera, 0);
    EXPECT_EQ(data.LastCamera, 7);
    EXPECT_EQ(data.CameraCount, 8);

    std::int32_t traffic = 0;
    EXPECT_EQ(VrxClient_WD(&traffic), 0);
    EXPECT_EQ(traffic, (80 + 80 + 152) + (80 + 80 + 40));
    TCamAlarmData alarm{};
    EXPECT_EQ(VrxClient_GetAlarmInfo(2, &alarm), 1);
    EXPECT_EQ(alarm.NoSignal, 1);
    EXPECT_EQ(VrxClient_GetDMCamStatus(2), 0);

    EXPECT_EQ(VrxClient_SetExternalEvent(2, false, true, 1, 25), 1);
    EXPECT_EQ(VrxClient_SetExternalEvent(8, false, true, 1, 25), -1);  // no server has it

    EXPECT_NE(ServerDM(1), nullptr);
    EXPECT_EQ(ServerDM(0), nullptr);
    EXPECT_EQ(ServerDM(2), nullptr);

    EXPECT_EQ(VrxClient_CloseAll(), 0);
    std::int32_t state = -1;
    EXPECT_EQ(VrxClient_State(&state, slot), slot);
    EXPECT_EQ(state, 0);
}

TEST(Exports, EveryNameIsExportedUndecorated) {
    for (const char* name :
         {"VrxClient_OpenServer", "VrxClient_CloseAll", "VrxClient_RepairConnection",
          "VrxClient_State", "ServerDM", "VrxClient_Data", "VrxClient_WD", "VrxClient_GetAlarmInfo",
          "VrxClient_GetDMCamStatus", "VrxClient_SetDMCamStatus", "VrxClient_SetExternalEvent",
          "VrxClient_SetExternalEvent_X", "VrxClient_OperatorAns", "VrxClient_GetCamsStatus",
          "VrxClient_SetFastDigitCam", "VrxClient_GetActivePoint", "VrxClient_AvtoDetect"}) {
        EXPECT_NE(::dlsym(RTLD_DEFAULT, name), nullptr) << name;
    }
}

}  // namespace
}  // namespace vidlink::test
