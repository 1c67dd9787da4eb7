/* VidLink: client of the Vrx video server. C interface of libVidLink.so.
 *
 * Every request export returns a 32-bit result: status results are 1 (success) and -1
 * (failure), value results are a field of the server's reply or -1, and the all-server
 * exports return 0 or 1. Buffers belong to the caller and have the record sizes below.
 * Requests are serialised inside the library; every export may be called from any thread. */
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

#ifdef __cplusplus
}
#endif

#endif
