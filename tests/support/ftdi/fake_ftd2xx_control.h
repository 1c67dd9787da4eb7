/* Test controls of the stand-in FTDI driver library (libftd2xx.so built from tests/). The
   driver's own entry points behave as the product expects; these extra exports let a test
   plug devices in, hold them "from another program", pull them out and watch what the
   product did to them. Each device is bridged to a file descriptor (one end of a socket
   pair): bytes the product writes appear there, bytes written there are what it reads. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FakeFtdiState {
    int plugged;
    int openByUs;           /* opened through FT_OpenEx and not closed */
    int openForeign;        /* held by another program */
    unsigned opens;         /* successful FT_OpenEx calls */
    unsigned closes;        /* FT_Close calls on handles of this device */
    unsigned foreignCloses; /* FT_Close calls with the other program's handle */
    unsigned baud;
    unsigned char wordLength, stopBits, parity;
    unsigned short flow;
    unsigned readTimeout, writeTimeout;
    unsigned char latency;
    unsigned inTransfer, outTransfer;
    unsigned purges, lastPurgeMask;
} FakeFtdiState;

/* Removes every device and injected failure; handles become invalid. */
void fakeftdi_reset(void);
/* Adds a plugged-in device; the driver takes over bridgeFd. 0, or -1 when the serial is taken. */
int fakeftdi_add_device(const char* serial, const char* description, int bridgeFd);
int fakeftdi_set_foreign_open(const char* serial, int open);
/* Unplug: open handles fail with status 4, the device leaves the list and cannot be opened. */
int fakeftdi_unplug(const char* serial);
int fakeftdi_replug(const char* serial);
/* The next count calls of the named entry point return status. */
int fakeftdi_fail_next(const char* function, unsigned status, int count);
int fakeftdi_get_state(const char* serial, FakeFtdiState* out);
/* Hands every write of the product to the device to respond, in the writing thread, instead
   of to the bridge: what respond writes to the far end before it returns is there for the
   product's next read, however loaded the machine is. respond NULL hands writes to the bridge
   again; the change waits for a call under way. */
typedef void (*FakeFtdiResponder)(void* context, const unsigned char* bytes, unsigned long n);
int fakeftdi_set_responder(const char* serial, FakeFtdiResponder respond, void* context);

#ifdef __cplusplus
}
#endif
