/* VidLink: client of the Vrx video server. C interface of libVidLink.so.
 *
 * Every request export returns a 32-bit result: status results are 1 (success) and -1
 * (failure), value results are a field of the server's reply or -1, the all-server and
 * window exports return 0 or 1, and the archive window exports 1, 0 or -1. Buffers belong to the
 * caller and have the record or buffer sizes below; a reply that would not fit is refused and the
 * call fails. Times are TDateTime values (days since 1899-12-30, local time). Requests are
 * serialised inside the library; every export may be called from any thread. */
#ifndef VIDLINK_VRX_CLIENT_H
#define VIDLINK_VRX_CLIENT_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Connection states as VrxClient_State writes them. */
enum {
    VRX_SS_DISABLE = 0,
    VRX_SS_CONNECTING = 1,
    VRX_SS_DISCONNECT = 2,
    VRX_SS_ACTIVE = 3,
    VRX_SS_NET_ERROR = 4,
    VRX_SS_NO_HOST = 5,
    VRX_SS_NO_VRX_CENTER = 6
};

/* 152 bytes, as the server sends them (little-endian). */
typedef struct TServerData {
    int32_t FirstCamera;
    int32_t LastCamera;
    int32_t CameraCount;
    uint8_t ServerDefined[140];
} TServerData;

/* 40 bytes per camera. */
typedef struct TCamAlarmData {
    uint8_t DMCamStatus;
    uint8_t ServerDefinedA[31];
    uint8_t NoSignal; /* nonzero while the camera has no video signal */
    uint8_t ServerDefinedB[7];
} TCamAlarmData;

/* One status byte per camera number 0..1023; a larger reply is refused. */
typedef struct TCamStatusData {
    uint8_t Status[1024];
} TCamStatusData;

/* A decoded picture: 24-bit B, G, R per pixel, rows of width * 3 bytes one directly after the
 * other, top row first; up to 1024 x 576 pixels. */
#define VRX_BUF_SIZE 2359296
/* A live picture as it arrives: the key JPEG followed directly by its delta block. */
#define VRX_LIVE_BUFFER_SIZE 256000

/* One camera of a multi-camera live request (48 bytes): the caller fills it, the reply
 * overwrites it; the four sizes give the camera's data blocks. */
typedef struct TRealCamReqFromServer {
    uint8_t ServerDefinedA[16];
    int32_t Size16;
    int32_t Size20;
    uint8_t ServerDefinedB[12];
    int32_t Size36;
    int32_t Size40;
    uint8_t ServerDefinedC[4];
} TRealCamReqFromServer;

/* Stands in for the window of the painting exports. Paint shows the picture (B, G, R per
 * pixel, top row first, rows `stride` bytes apart, stride = width * 3 rounded up to a multiple
 * of 4 as in a bitmap) stretched over the whole client area, and returns nonzero when it
 * painted. It is called on the caller's thread while the library is locked; the pixels are
 * valid only during the call, so a window that paints later (on its user-interface thread)
 * copies them first. It must not call the library. */
typedef int32_t (*VrxPaintProc)(void* context, const uint8_t* bgr, int32_t width, int32_t height,
                                int32_t stride);
typedef struct VrxWindow {
    VrxPaintProc Paint;
    void* Context;
} VrxWindow;

/* A client area in memory: Width x Height pixels of B, G, R, rows Stride bytes apart. Pass
 * VrxBgrSurface_Paint as Paint and the surface as Context: the picture is stretched over the
 * whole surface, averaging the pixels each target pixel covers (the nearest one when
 * enlarging); at 1:1 it is copied. */
typedef struct VrxBgrSurface {
    uint8_t* Pixels;
    int32_t Width;
    int32_t Height;
    int32_t Stride;
} VrxBgrSurface;
int32_t VrxBgrSurface_Paint(void* surface, const uint8_t* bgr, int32_t width, int32_t height,
                            int32_t stride);

/* Slots: 1..31. */
int32_t VrxClient_OpenServer(const char* hostName, const char* address, int32_t port,
                             int32_t bandwidthLimit, int32_t serialParam);
int32_t VrxClient_CloseAll(void);
int32_t VrxClient_RepairConnection(int32_t slot);
int32_t VrxClient_State(int32_t* state, int32_t slot);
/* The slot table: an opaque handle for entries 1..31 once a slot was opened, else null. */
const void* ServerDM(int32_t index);

/* Server data, alarms, events. operatorName points to 8 bytes. */
int32_t VrxClient_Data(TServerData* data, const char* operatorName, int32_t slot);
int32_t VrxClient_WD(int32_t* traffic);
int32_t VrxClient_GetAlarmInfo(int32_t camera, TCamAlarmData* alarm);
int32_t VrxClient_GetDMCamStatus(int32_t camera);
int32_t VrxClient_SetDMCamStatus(int32_t camera, bool status);
int32_t VrxClient_SetExternalEvent(int32_t camera, bool flag1, bool flag2, int32_t duration,
                                   int32_t value);
int32_t VrxClient_SetExternalEvent_X(int32_t slot, int32_t value);
int32_t VrxClient_OperatorAns(const char* operatorName, bool flag, int32_t value);
int32_t VrxClient_GetCamsStatus(int32_t slot, TCamStatusData* status);
int32_t VrxClient_SetFastDigitCam(int32_t camera);
int32_t VrxClient_GetActivePoint(int32_t camera, void* buffer, int32_t capacity);
int32_t VrxClient_AvtoDetect(const void* text, int32_t textLength, const int32_t* values,
                             int32_t valueCount, int32_t camera);

/* Live pictures. time goes in as the time of the caller's newest picture and comes back as the
 * time of the picture received. data holds VRX_LIVE_BUFFER_SIZE bytes: the key JPEG, then its
 * delta block; jpegLength and deltaLength are written only when their block came. The third
 * block goes to extra when it fits extraCapacity, and is dropped otherwise. 1 or -1; a reply
 * of another command gives 1 with nothing written. */
int32_t VrxClient_GetRealAJPG(int32_t camera, double* time, void* data, int32_t* deltaLength,
                              int32_t* jpegLength, void* extra, int32_t extraCapacity,
                              int32_t* info1, int32_t* info2, int32_t* info3);
/* count (0..1024) records go out; count comes back as the cameras answered, and data
 * (VRX_BUF_SIZE bytes) receives their blocks one after the other. 1 or -1. */
int32_t VrxClient_GetRealSerialAJPG(int32_t slot, int32_t* count, TRealCamReqFromServer* records,
                                    void* data);

/* Decoded live pictures; 1 when a picture was delivered, else 0. buffer holds VRX_BUF_SIZE
 * bytes and receives width * height * 3 bytes; nothing past them is written. */
int32_t VrxClient_Window_GetRealRGB(int32_t camera, void* buffer, int32_t* width, int32_t* height,
                                    double* time);
int32_t VrxClient_Window_PutRealCam(const VrxWindow* window, int32_t camera, double* time);
/* Red from camera A, green and blue from camera B; both pictures must have one size. */
int32_t VrxClient_Window_PutRealStereoCam(const VrxWindow* window, int32_t cameraA, int32_t cameraB,
                                          double time);

/* Archive sessions 0, 1 and 2 play the archives of every connected server back as one time
 * line: each read asks the server whose next picture comes first in the reading direction. A
 * session outside 0..2 gets the failure value at once. mask holds VRX_CAMERA_COUNT bytes, one
 * per camera number, nonzero for the cameras wanted. Archive picture buffers hold
 * VRX_ARCH_BUFFER_SIZE bytes; a larger block is refused and the read fails. */
#define VRX_CAMERA_COUNT 1024
#define VRX_ARCH_BUFFER_SIZE 256000
/* A time later than any archive time. */
#define VRX_FAR_TIME 99999.0
/* 1 when at least one server opened the session, else 0. */
int32_t VrxClient_Arch_Open(int32_t session);
/* 1 when at least one server answered, else 0. */
int32_t VrxClient_Arch_Close(int32_t session);
/* The session's position; reads no server and may be called while a read runs. */
double VrxClient_Arch_GetCurrent(int32_t session);
/* The earliest start and latest end over all servers: VRX_FAR_TIME and 0 when none answered.
 * 1 when at least one server answered, else 0. */
int32_t VrxClient_Arch_GetInfo(int32_t session, double* first, double* last);
/* Positions every server at time; the largest answer of the servers that found data, or -1. */
int32_t VrxClient_Arch_FindData(int32_t session, double time, bool forward);
/* One picture into buffer. length 0 with result 1: that server has no further picture. 1, or -1
 * when no server has pictures left or the exchange failed. */
int32_t VrxClient_Arch_ReadNext(int32_t session, int32_t value, int32_t* camera,
                                const uint8_t* mask, int32_t* extra, double* time, void* buffer,
                                int32_t* length);
int32_t VrxClient_Arch_ReadPrev(int32_t session, int32_t value, int32_t* camera,
                                const uint8_t* mask, int32_t* extra, double* time, void* buffer,
                                int32_t* length);
/* The key JPEG into pictureBuffer and its delta block into deltaBuffer. */
int32_t VrxClient_Arch_ReadNextAJPG(int32_t session, int32_t value, int32_t* camera,
                                    const uint8_t* mask, int32_t* extra, double* time,
                                    void* deltaBuffer, int32_t* deltaLength, void* pictureBuffer,
                                    int32_t* pictureLength);
int32_t VrxClient_Arch_ReadPrevAJPG(int32_t session, int32_t value, int32_t* camera,
                                    const uint8_t* mask, int32_t* extra, double* time,
                                    void* deltaBuffer, int32_t* deltaLength, void* pictureBuffer,
                                    int32_t* pictureLength);

/* Decoded archive pictures of session 0, any camera: camera comes back as the picture's. buffer
 * holds VRX_BUF_SIZE bytes. 1 a picture, 0 none (or it did not decode), -1 the read failed. */
int32_t VrxClient_Window_Arch_ReadNextRGB(int32_t value, int32_t* camera, void* buffer,
                                          int32_t* width, int32_t* height, double* time);
int32_t VrxClient_Window_Arch_ReadPrevRGB(int32_t value, int32_t* camera, void* buffer,
                                          int32_t* width, int32_t* height, double* time);
/* Opens session 0: 1 when any server accepted. */
int32_t VrxClient_Window_BeginUseArch(void);
/* Closes session 0, with the result of VrxClient_Arch_Close. */
int32_t VrxClient_Window_EndUseArch(void);
/* Paints the camera's next (or previous) archive picture; with seek, positions session 0 at
 * time first. -1 failure, 0 no picture, 1 painted. */
int32_t VrxClient_Window_PutArchCam(const VrxWindow* window, int32_t camera, bool forward,
                                    bool seek, double* time);

/* Configuration, schedules, event log, PTZ, actions and audio. Results: status 1 or -1; value
 * results a field of the reply or -1. Blocks to send come with their lengths; stored blocks
 * are cut to the capacity given and the rest dropped, texts to capacity - 1 bytes and a zero
 * byte (nothing with capacity 0). A read that fails, also on a reply of another command, leaves
 * its outputs empty. */
/* The buffers of VrxClient_ReadCamName, VrxClient_AudioOpenChanGetData and
 * VrxClient_AudioArchReadNext, which take the whole block or nothing. */
#define VRX_CAM_NAME_SIZE 1024
#define VRX_AUDIO_BUFFER_SIZE 65536
/* 1024 records of 264 bytes; the int32 at offset 4 of each carries the delivering slot
 * number times 65536 added. */
#define VRX_ACTION_RECORD_SIZE 264
#define VRX_ACTION_RECORD_COUNT 1024
typedef struct TCharArray {
    uint8_t Records[VRX_ACTION_RECORD_COUNT][VRX_ACTION_RECORD_SIZE];
} TCharArray;
/* A pan-tilt-zoom function code, defined by the server. */
typedef int32_t TVrxTeleFunction;

int32_t VrxClient_BeginCamSet(int32_t slot);
int32_t VrxClient_EndCamSet(int32_t slot);
/* Byte blocks: capacity in, bytes stored out (0 for an absent block). */
int32_t VrxClient_ReadShedule(int32_t slot, void* block1, int32_t* capacity1, void* block2,
                              int32_t* capacity2, void* block3, int32_t* capacity3, char* text1,
                              int32_t capacity4, char* text2, int32_t capacity5, char* text3,
                              int32_t capacity6);
int32_t VrxClient_WriteShedule(int32_t slot, const void* block1, int32_t length1,
                               const void* block2, int32_t length2, const void* block3,
                               int32_t length3, const char* text1, int32_t length4,
                               const char* text2, int32_t length5, const char* text3,
                               int32_t length6);
int32_t VrxClient_ReadConfig(int32_t slot, const void* name, int32_t nameLength, void* buffer,
                             int32_t capacity);
int32_t VrxClient_WriteConfig(int32_t slot, const void* name, int32_t nameLength, const void* data,
                              int32_t dataLength);
int32_t VrxClient_GetRunConfig(int32_t slot, char* text, int32_t capacity);
int32_t VrxClient_DeleteConfig(int32_t slot, const void* name, int32_t nameLength);
/* length: capacity in, bytes stored out. */
int32_t VrxClient_ReadCamProgram(int32_t slot, const void* name, int32_t nameLength, void* buffer,
                                 int32_t* length);
int32_t VrxClient_WriteCamProgram(int32_t slot, const void* name, int32_t nameLength,
                                  const void* data, int32_t dataLength);
int32_t VrxClient_ReadCamCruise(int32_t camera, void* buffer, int32_t* length);
int32_t VrxClient_WriteCamCruiseCurrent(int32_t camera, int32_t cruise);
/* buffer holds VRX_CAM_NAME_SIZE bytes. */
int32_t VrxClient_ReadCamName(int32_t slot, int32_t camera, void* buffer, int32_t* length);
int32_t VrxClient_ReadCamCurrentParam(int32_t slot, int32_t camera, void* buffer, int32_t capacity);
int32_t VrxClient_WriteCamParamToCurrentConfig(int32_t slot, int32_t camera, const void* data,
                                               int32_t length);
int32_t VrxClient_ProtocolItemCount(int32_t slot);
int32_t VrxClient_ProtocolGetStartItem(int32_t slot);
int32_t VrxClient_ProtocolReadIndex(int32_t slot, const int32_t* index, int32_t* value);
int32_t VrxClient_ProtocolRead(int32_t slot, const int32_t* index, void* buffer, int32_t capacity);
/* params: 16 bytes. */
int32_t VrxClient_VrxCamTele(int32_t slot, int32_t camera, TVrxTeleFunction function,
                             const uint8_t* params);
int32_t VrxClient_ExtPultSwitchCam(int32_t slot, int32_t camera);
int32_t VrxClient_SetPointOfInterest(int32_t camera, int32_t value1, int32_t value2);
int32_t VrxClient_SetOperator(int32_t camera, int32_t value1, int32_t value2);
/* Every active server's records in slot order until 1024 are stored; 1 when any was. */
int32_t VrxClient_GetHandleActionEnabled(TCharArray* actions);
int32_t VrxClient_Action(int32_t slot, int32_t value);
int32_t VrxClient_AudioData(int32_t* a, int32_t* b, int32_t slot);
int32_t VrxClient_AudioOpenChanStart(int32_t channel, int32_t slot);
int32_t VrxClient_AudioOpenChanStop(int32_t channel, int32_t slot);
/* buffer holds VRX_AUDIO_BUFFER_SIZE bytes. */
int32_t VrxClient_AudioOpenChanGetData(int32_t slot, double* time, void* buffer, int32_t* length);
int32_t VrxClient_AudioArchOpen(int32_t slot);
int32_t VrxClient_AudioArchFindData(int32_t slot, double time, double* found);
/* buffer holds VRX_AUDIO_BUFFER_SIZE bytes. */
int32_t VrxClient_AudioArchReadNext(int32_t slot, int32_t value, double* time, void* buffer,
                                    int32_t* length);
int32_t VrxClient_AudioArchClose(int32_t slot);

#ifdef __cplusplus
}
#endif

#endif
