// The C exports of libVidLink.so, called as the package calls them.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "vidlink/vrx_archive_sim.h"
#include "vidlink/vrx_client.h"
#include "vidlink/vrx_pictures.h"
#include "vidlink/vrx_server_sim.h"

namespace vidlink::test {
namespace {

using namespace std::chrono_literals;

// Polls until the slot reports the wanted state, because OpenServer returns before the connect has
// finished. Gives up after 10 s, or at once if State does not echo the slot number; in that case
// the last state read decides the result.
bool WaitForState(std::int32_t slot, std::int32_t want) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::int32_t state = -1;
    while (VrxClient_State(&state, slot) == slot && state != want) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return state == want;
}

// Walks through one session in the order a caller needs: open, wait for the connection, read the
// server's data, poll, then ask for what the poll brought. Later expectations build on the earlier
// calls.
TEST(Exports, TheCallsOfThePackageWorkThroughTheLibrary) {
    VrxServerSim sim;
    // Cameras 0 to 7 belong to this server, which makes camera 2 a valid target below and camera 8
    // one that no server has.
    sim.setCameraRange(0, 7);
    sim.setHandler(0x002, [](const SimRequest& q) {
        SimReply r = Echo(q);
        // The header names the first camera of the records that follow. With a count of 1, the
        // single 40-byte record belongs to camera 2.
        r.header.camera = 2;
        r.header.recordCount = 1;
        std::string record(40, '\0');
        record[32] = 1;  // no signal
        r.blocks.push_back(record);
        return r;
    });
    sim.setHandler(0x004, [](const SimRequest& q) {
        SimReply r = Echo(q);
        // This value comes back as the result of SetExternalEvent below.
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
    // Both ends of the range count: 7 - 0 + 1 = 8.
    EXPECT_EQ(data.CameraCount, 8);

    std::int32_t traffic = 0;
    EXPECT_EQ(VrxClient_WD(&traffic), 0);
    // One Data exchange is 80 bytes of request, 80 of reply header and a 152-byte block, 312 in
    // all. The poll adds its own 80 + 80 + 40 = 200, so the total is 512.
    EXPECT_EQ(traffic, (80 + 80 + 152) + (80 + 80 + 40));
    TCamAlarmData alarm{};
    // Alarm records are kept from the last poll and no request is sent for them, so VrxClient_WD
    // has to run first.
    EXPECT_EQ(VrxClient_GetAlarmInfo(2, &alarm), 1);
    EXPECT_EQ(alarm.NoSignal, 1);
    EXPECT_EQ(VrxClient_GetDMCamStatus(2), 0);

    EXPECT_EQ(VrxClient_SetExternalEvent(2, false, true, 1, 25), 1);
    EXPECT_EQ(VrxClient_SetExternalEvent(8, false, true, 1, 25), -1);  // no server has it

    // Slot numbers start at 1, so 0 gives null, as does slot 2, which was never opened.
    EXPECT_NE(ServerDM(1), nullptr);
    EXPECT_EQ(ServerDM(0), nullptr);
    EXPECT_EQ(ServerDM(2), nullptr);

    EXPECT_EQ(VrxClient_CloseAll(), 0);
    std::int32_t state = -1;
    // After CloseAll the slot number is still echoed, and only the state written, 0, shows that
    // the slot is closed.
    EXPECT_EQ(VrxClient_State(&state, slot), slot);
    EXPECT_EQ(state, 0);
}

// A grey live picture fetched, then painted into a surface twice its size.
TEST(Exports, LivePicturesThroughTheLibrary) {
    VrxServerSim sim;
    YccPicture p = YccPicture::Flat(80, 70, false, 30);
    // The left 40 of the 80 columns become bright (200) and the right half stays dark (30), so a
    // mirrored or shifted picture would be noticed.
    p.Fill(0, 0, 40, 70, 200);
    const std::string key = EncodeJpeg(p, 100);
    sim.setHandler(0x0F2, [&](const SimRequest& q) { return LiveReply(q, key, "", "", 45600.5); });
    // A bandwidth limit that the live requests' gate never reaches.
    const std::int32_t slot = VrxClient_OpenServer(nullptr, "127.0.0.1", sim.port(), 1 << 20, 0);
    ASSERT_TRUE(WaitForState(slot, VRX_SS_ACTIVE));
    TServerData data{};
    ASSERT_EQ(VrxClient_Data(&data, "        ", slot), 1);

    std::vector<std::uint8_t> buffer(VRX_BUF_SIZE);
    int32_t w = 0, h = 0;
    double time = 0;
    ASSERT_EQ(VrxClient_Window_GetRealRGB(3, buffer.data(), &w, &h, &time), 1);
    EXPECT_EQ(w, 80);
    EXPECT_EQ(h, 70);
    EXPECT_EQ(time, 45600.5);
    // The first pixel lies in the bright half and the last one, number 80 * 70 - 1 at three bytes
    // each, in the dark half. The tolerance of 2 allows for JPEG rounding.
    EXPECT_NEAR(buffer[0], 200, 2);
    EXPECT_NEAR(buffer[(80 * 70 - 1) * 3], 30, 2);

    // Twice the picture's width and height, with rows of 160 * 3 bytes and no padding. It starts
    // at zero, so the values compared below must have been painted.
    std::vector<std::uint8_t> pixels(160 * 140 * 3, 0);
    VrxBgrSurface surface{pixels.data(), 160, 140, 160 * 3};
    const VrxWindow window{VrxBgrSurface_Paint, &surface};
    ASSERT_EQ(VrxClient_Window_PutRealCam(&window, 3, &time), 1);
    // Scaling must leave the outer corners unchanged, so the surface's first and last pixels equal
    // those of the decoded picture exactly.
    EXPECT_EQ(pixels[0], buffer[0]);
    EXPECT_EQ(pixels[(160 * 140 - 1) * 3], buffer[(80 * 70 - 1) * 3]);
    // A null window is reported as 0, not as the error value -1.
    EXPECT_EQ(VrxClient_Window_PutRealCam(nullptr, 3, &time), 0);
    EXPECT_EQ(VrxClient_Window_PutRealStereoCam(&window, 3, 3, time), 1);
    EXPECT_EQ(pixels[0], buffer[0]);  // of a grey camera with itself, the picture itself

    std::vector<std::uint8_t> raw(VRX_LIVE_BUFFER_SIZE);
    int32_t deltaLength = 0, jpegLength = 0;
    EXPECT_EQ(VrxClient_GetRealAJPG(3, &time, raw.data(), &deltaLength, &jpegLength, nullptr, 0,
                                    nullptr, nullptr, nullptr),
              1);
    // This call hands out the JPEG as the server sent it, without decoding, so its length equals
    // that of the encoded key picture.
    EXPECT_EQ(jpegLength, static_cast<int32_t>(key.size()));
    EXPECT_EQ(VrxClient_CloseAll(), 0);
}

// Archive playback as the package's player does it, then a configuration read, through the
// library.
TEST(Exports, ArchivePicturesAndConfigurationThroughTheLibrary) {
    const double t0 = 45418.5;
    const std::string key = EncodeJpeg(YccPicture::Flat(96, 80, false, 90), 100);
    // The archive holds a single key picture of camera 5, slightly later than t0, so one read
    // succeeds and the next one meets the end.
    SimArchive archive{{{t0 + 0.001, 5, key, ""}}, 0};
    VrxServerSim sim;
    archive.serve(sim);
    sim.setHandler(0x022, [](const SimRequest& q) {
        return BlockReply(q, {{1, "running-configuration"}});
    });
    const std::int32_t slot = VrxClient_OpenServer(nullptr, "127.0.0.1", sim.port(), 1024, 0);
    ASSERT_TRUE(WaitForState(slot, VRX_SS_ACTIVE));
    TServerData data{};
    ASSERT_EQ(VrxClient_Data(&data, "        ", slot), 1);

    // Closing comes first, before anything has been opened, and must do no harm.
    VrxClient_Arch_Close(0);
    ASSERT_EQ(VrxClient_Window_BeginUseArch(), 1);
    // The search starts at t0, where there is no record, and stops at the next one. GetCurrent
    // then returns the record's own time and not the time searched for.
    ASSERT_EQ(VrxClient_Arch_FindData(0, t0, true), 1);
    EXPECT_EQ(VrxClient_Arch_GetCurrent(0), t0 + 0.001);
    std::vector<std::uint8_t> buffer(VRX_BUF_SIZE);
    int32_t camera = 0, w = 0, h = 0;
    double time = 0;
    // The camera number is an output here: the reader learns from the record that the picture is
    // camera 5's.
    ASSERT_EQ(VrxClient_Window_Arch_ReadNextRGB(1, &camera, buffer.data(), &w, &h, &time), 1);
    EXPECT_EQ(camera, 5);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(96, 80));
    EXPECT_NEAR(buffer[0], 90, 2);
    // The archive's end, then no server left.
    EXPECT_EQ(VrxClient_Window_Arch_ReadNextRGB(1, &camera, buffer.data(), &w, &h, &time), 0);
    EXPECT_EQ(VrxClient_Window_Arch_ReadNextRGB(1, &camera, buffer.data(), &w, &h, &time), -1);
    // Once archive use has ended, painting an archive picture fails with -1.
    EXPECT_EQ(VrxClient_Window_EndUseArch(), 1);
    EXPECT_EQ(VrxClient_Window_PutArchCam(nullptr, 5, true, false, &time), -1);

    // Deliberately shorter than the 21 characters the server sends. The text is cut to fit with
    // its terminating zero, and the call still returns 1.
    char text[10];
    EXPECT_EQ(VrxClient_GetRunConfig(slot, text, sizeof text), 1);
    EXPECT_EQ(std::string(text), "running-c");  // 9 bytes and the zero
    EXPECT_EQ(VrxClient_Action(0, 1), -1);
    EXPECT_EQ(VrxClient_CloseAll(), 0);
}

// The package finds these functions by their plain names, so a renamed export, or one that lost
// its C linkage, breaks callers without any compile error here.
TEST(Exports, EveryNameIsExportedUndecorated) {
    for (const char* name : {"VrxClient_OpenServer",
                             "VrxClient_CloseAll",
                             "VrxClient_RepairConnection",
                             "VrxClient_State",
                             "ServerDM",
                             "VrxClient_Data",
                             "VrxClient_WD",
                             "VrxClient_GetAlarmInfo",
                             "VrxClient_GetDMCamStatus",
                             "VrxClient_SetDMCamStatus",
                             "VrxClient_SetExternalEvent",
                             "VrxClient_SetExternalEvent_X",
                             "VrxClient_OperatorAns",
                             "VrxClient_GetCamsStatus",
                             "VrxClient_SetFastDigitCam",
                             "VrxClient_GetActivePoint",
                             "VrxClient_AvtoDetect",
                             "VrxClient_GetRealAJPG",
                             "VrxClient_GetRealSerialAJPG",
                             "VrxClient_Window_GetRealRGB",
                             "VrxClient_Window_PutRealCam",
                             "VrxClient_Window_PutRealStereoCam",
                             "VrxClient_Arch_Open",
                             "VrxClient_Arch_Close",
                             "VrxClient_Arch_GetCurrent",
                             "VrxClient_Arch_GetInfo",
                             "VrxClient_Arch_FindData",
                             "VrxClient_Arch_ReadNext",
                             "VrxClient_Arch_ReadPrev",
                             "VrxClient_Arch_ReadNextAJPG",
                             "VrxClient_Arch_ReadPrevAJPG",
                             "VrxClient_Window_Arch_ReadNextRGB",
                             "VrxClient_Window_Arch_ReadPrevRGB",
                             "VrxClient_Window_BeginUseArch",
                             "VrxClient_Window_EndUseArch",
                             "VrxClient_Window_PutArchCam",
                             "VrxClient_BeginCamSet",
                             "VrxClient_EndCamSet",
                             "VrxClient_ReadShedule",
                             "VrxClient_WriteShedule",
                             "VrxClient_ReadConfig",
                             "VrxClient_WriteConfig",
                             "VrxClient_GetRunConfig",
                             "VrxClient_DeleteConfig",
                             "VrxClient_ReadCamProgram",
                             "VrxClient_WriteCamProgram",
                             "VrxClient_ReadCamCruise",
                             "VrxClient_WriteCamCruiseCurrent",
                             "VrxClient_ReadCamName",
                             "VrxClient_ReadCamCurrentParam",
                             "VrxClient_WriteCamParamToCurrentConfig",
                             "VrxClient_ProtocolItemCount",
                             "VrxClient_ProtocolGetStartItem",
                             "VrxClient_ProtocolReadIndex",
                             "VrxClient_ProtocolRead",
                             "VrxClient_VrxCamTele",
                             "VrxClient_ExtPultSwitchCam",
                             "VrxClient_SetPointOfInterest",
                             "VrxClient_SetOperator",
                             "VrxClient_GetHandleActionEnabled",
                             "VrxClient_Action",
                             "VrxClient_AudioData",
                             "VrxClient_AudioOpenChanStart",
                             "VrxClient_AudioOpenChanStop",
                             "VrxClient_AudioOpenChanGetData",
                             "VrxClient_AudioArchOpen",
                             "VrxClient_AudioArchFindData",
                             "VrxClient_AudioArchReadNext",
                             "VrxClient_AudioArchClose",
                             "VrxBgrSurface_Paint"}) {
        // dlsym with RTLD_DEFAULT searches the program and the libraries loaded with it for
        // exactly this string; a C++-mangled name would not match. Only presence is checked, not
        // the signature.
        EXPECT_NE(::dlsym(RTLD_DEFAULT, name), nullptr) << name;
    }
}

}  // namespace
}  // namespace vidlink::test
