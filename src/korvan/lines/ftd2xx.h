#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/export.h"

namespace platform {
class SettingsStore;
}

namespace korvan {

// The FTDI D2XX driver library, bound at run time so that the package loads on computers
// without it. Each entry point has the published D2XX signature; every status is 0 on success.
using FT_HANDLE = void*;
using FT_STATUS = std::uint32_t;
using FT_DWORD = std::uint32_t;

namespace ftdi {
inline constexpr FT_STATUS kOk = 0;
inline constexpr FT_STATUS kInvalidHandle = 1;
inline constexpr FT_STATUS kDeviceNotFound = 2;
inline constexpr FT_STATUS kDeviceNotOpened = 3;
inline constexpr FT_STATUS kIoError = 4;
inline constexpr FT_STATUS kInsufficientResources = 5;
inline constexpr FT_STATUS kInvalidParameter = 6;
inline constexpr FT_STATUS kNotSupported = 17;

inline constexpr FT_DWORD kOpenBySerialNumber = 1;
inline constexpr FT_DWORD kFlagOpened = 1;  // FT_GetDeviceInfoDetail flags: opened by someone
inline constexpr std::size_t kSerialBuffer = 16;
inline constexpr std::size_t kDescriptionBuffer = 64;

inline constexpr std::uint8_t kBits8 = 8;
inline constexpr std::uint8_t kStopBits1 = 0;
inline constexpr std::uint8_t kParityNone = 0;
inline constexpr std::uint16_t kFlowNone = 0x0000;
inline constexpr FT_DWORD kPurgeRx = 1;
inline constexpr FT_DWORD kPurgeTx = 2;
}  // namespace ftdi

using TFT_ListDevices = FT_STATUS (*)(void* arg1, void* arg2, FT_DWORD flags);
using TFT_OpenEx = FT_STATUS (*)(void* arg1, FT_DWORD flags, FT_HANDLE* handle);
using TFT_Open = FT_STATUS (*)(int device, FT_HANDLE* handle);
using TFT_Close = FT_STATUS (*)(FT_HANDLE handle);
using TFT_Read = FT_STATUS (*)(FT_HANDLE handle, void* buffer, FT_DWORD toRead, FT_DWORD* read);
using TFT_Write = FT_STATUS (*)(FT_HANDLE handle, void* buffer, FT_DWORD toWrite,
                                FT_DWORD* written);
using TFT_SetBaudRate = FT_STATUS (*)(FT_HANDLE handle, FT_DWORD baud);
using TFT_SetDataCharacteristics = FT_STATUS (*)(FT_HANDLE handle, std::uint8_t wordLength,
                                                 std::uint8_t stopBits, std::uint8_t parity);
using TFT_SetFlowControl = FT_STATUS (*)(FT_HANDLE handle, std::uint16_t flow, std::uint8_t xon,
                                         std::uint8_t xoff);
using TFT_SetTimeouts = FT_STATUS (*)(FT_HANDLE handle, FT_DWORD readMs, FT_DWORD writeMs);
using TFT_EE_Program = FT_STATUS (*)(FT_HANDLE handle, void* programData);
using TFT_SetResetPipeRetryCount = FT_STATUS (*)(FT_HANDLE handle, FT_DWORD count);
using TFT_ResetPort = FT_STATUS (*)(FT_HANDLE handle);
using TFT_SetUSBParameters = FT_STATUS (*)(FT_HANDLE handle, FT_DWORD inSize, FT_DWORD outSize);
using TFT_CyclePort = FT_STATUS (*)(FT_HANDLE handle);
using TFT_SetLatencyTimer = FT_STATUS (*)(FT_HANDLE handle, std::uint8_t ms);
using TFT_Purge = FT_STATUS (*)(FT_HANDLE handle, FT_DWORD mask);
using TFT_GetDeviceInfo = FT_STATUS (*)(FT_HANDLE handle, FT_DWORD* type, FT_DWORD* id,
                                        char* serial, char* description, void* dummy);
using TFT_GetDeviceInfoDetail = FT_STATUS (*)(FT_DWORD index, FT_DWORD* flags, FT_DWORD* type,
                                              FT_DWORD* id, FT_DWORD* locId, void* serial,
                                              void* description, FT_HANDLE* handle);
using TFT_CreateDeviceInfoList = FT_STATUS (*)(FT_DWORD* count);

// The bound library, or null. The entry points stay null while it is missing or when it lacks
// one of them. They are written only while binding (at load, or by a set-up that runs before
// any line or reader is enabled) and only read afterwards.
KV_EXPORT extern void* DllHandle;
KV_EXPORT extern TFT_ListDevices FT_ListDevices;
KV_EXPORT extern TFT_OpenEx FT_OpenEx;
KV_EXPORT extern TFT_Open FT_Open;
KV_EXPORT extern TFT_Close FT_Close;
KV_EXPORT extern TFT_Read FT_Read;
KV_EXPORT extern TFT_Write FT_Write;
KV_EXPORT extern TFT_SetBaudRate FT_SetBaudRate;
KV_EXPORT extern TFT_SetDataCharacteristics FT_SetDataCharacteristics;
KV_EXPORT extern TFT_SetFlowControl FT_SetFlowControl;
KV_EXPORT extern TFT_SetTimeouts FT_SetTimeouts;
KV_EXPORT extern TFT_EE_Program FT_EE_Program;
KV_EXPORT extern TFT_SetResetPipeRetryCount FT_SetResetPipeRetryCount;
KV_EXPORT extern TFT_ResetPort FT_ResetPort;
KV_EXPORT extern TFT_SetUSBParameters FT_SetUSBParameters;
KV_EXPORT extern TFT_CyclePort FT_CyclePort;
KV_EXPORT extern TFT_SetLatencyTimer FT_SetLatencyTimer;
KV_EXPORT extern TFT_Purge FT_Purge;
KV_EXPORT extern TFT_GetDeviceInfo FT_GetDeviceInfo;
KV_EXPORT extern TFT_GetDeviceInfoDetail FT_GetDeviceInfoDetail;
KV_EXPORT extern TFT_CreateDeviceInfoList FT_CreateDeviceInfoList;

// Where the installation names the library: system settings, key kFtdiSettingsKey, value
// kFtdiLibraryValue, an absolute path. Nothing configured: the dynamic linker's default search
// for kFtdiDefaultLibrary (which never looks in the current folder).
inline constexpr const char* kFtdiSettingsKey = "Software\\Korvan\\FTDI";
inline constexpr const char* kFtdiLibraryValue = "Library";
inline constexpr const char* kFtdiDefaultLibrary = "libftd2xx.so";

// The configured library path; empty when none is configured or the value is not an absolute
// path (a relative one would depend on the current folder).
KV_EXPORT std::filesystem::path ConfiguredFtd2xxLibrary(const platform::SettingsStore& settings);

// Releases any bound library, then loads the given absolute path (an empty path: the default
// search) and binds every entry point it has. False when nothing was loaded; nothing is
// reported. Only for set-up while no line or reader uses the driver.
KV_EXPORT bool BindFtd2xx(const std::filesystem::path& library);
// The same with the library that settings name.
KV_EXPORT bool BindFtd2xxFromSettings(const platform::SettingsStore& settings);
// Clears every entry point and releases the library.
KV_EXPORT void UnbindFtd2xx();

}  // namespace korvan
