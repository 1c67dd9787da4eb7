/* VidLink: client of the Vrx video server. C interface of libVidLink.so.
 *
 * Every request export returns a 32-bit result: status results are 1 (success) and -1
 * (failure), value results are a field of the server's reply or -1, and the all-server and
 * window exports return 0 or 1. Buffers belong to the caller and have the record or buffer
 * sizes below; a reply that would not fit is refused and the call fails. Times are TDateTime
 * values (days since 1899-12-30, local time). Requests are serialised inside the library;
 * every export may be called from any thread. */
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

#ifdef __cplusplus
}
#endif

#endif
