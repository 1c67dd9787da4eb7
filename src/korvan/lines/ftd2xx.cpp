/*
 * Loads the D2XX driver at run time and publishes its functions as global pointers. A static
 * object binds once while the package loads, and a host can bind again later with another library.
 * Each bind first unbinds the old library, then looks the names up one by one; a name the library
 * lacks leaves its pointer null, so callers test a pointer before calling through it. The globals
 * have no lock, so the driver must be idle while they change.
 */
#include "korvan/lines/ftd2xx.h"

#include <dlfcn.h>

#include "platform/settings_store.h"

namespace korvan {

void* DllHandle = nullptr;
TFT_ListDevices FT_ListDevices = nullptr;
TFT_OpenEx FT_OpenEx = nullptr;
TFT_Open FT_Open = nullptr;
TFT_Close FT_Close = nullptr;
TFT_Read FT_Read = nullptr;
TFT_Write FT_Write = nullptr;
TFT_SetBaudRate FT_SetBaudRate = nullptr;
TFT_SetDataCharacteristics FT_SetDataCharacteristics = nullptr;
TFT_SetFlowControl FT_SetFlowControl = nullptr;
TFT_SetTimeouts FT_SetTimeouts = nullptr;
TFT_EE_Program FT_EE_Program = nullptr;
TFT_SetResetPipeRetryCount FT_SetResetPipeRetryCount = nullptr;
TFT_ResetPort FT_ResetPort = nullptr;
TFT_SetUSBParameters FT_SetUSBParameters = nullptr;
TFT_CyclePort FT_CyclePort = nullptr;
TFT_SetLatencyTimer FT_SetLatencyTimer = nullptr;
TFT_Purge FT_Purge = nullptr;
TFT_GetDeviceInfo FT_GetDeviceInfo = nullptr;
TFT_GetDeviceInfoDetail FT_GetDeviceInfoDetail = nullptr;
TFT_CreateDeviceInfoList FT_CreateDeviceInfoList = nullptr;

namespace {

template <typename F>
void Bind(F& entry, const char* name) {
    // Without a library the entry becomes null, so the same list in BindAll serves for binding and
    // for clearing.
    entry = DllHandle ? reinterpret_cast<F>(::dlsym(DllHandle, name)) : nullptr;
}

void BindAll() {
    Bind(FT_ListDevices, "FT_ListDevices");
    Bind(FT_OpenEx, "FT_OpenEx");
    Bind(FT_Open, "FT_Open");
    Bind(FT_Close, "FT_Close");
    Bind(FT_Read, "FT_Read");
    Bind(FT_Write, "FT_Write");
    Bind(FT_SetBaudRate, "FT_SetBaudRate");
    Bind(FT_SetDataCharacteristics, "FT_SetDataCharacteristics");
    Bind(FT_SetFlowControl, "FT_SetFlowControl");
    Bind(FT_SetTimeouts, "FT_SetTimeouts");
    Bind(FT_EE_Program, "FT_EE_Program");
    Bind(FT_SetResetPipeRetryCount, "FT_SetResetPipeRetryCount");
    Bind(FT_ResetPort, "FT_ResetPort");
    Bind(FT_SetUSBParameters, "FT_SetUSBParameters");
    Bind(FT_CyclePort, "FT_CyclePort");
    Bind(FT_SetLatencyTimer, "FT_SetLatencyTimer");
    Bind(FT_Purge, "FT_Purge");
    Bind(FT_GetDeviceInfo, "FT_GetDeviceInfo");
    Bind(FT_GetDeviceInfoDetail, "FT_GetDeviceInfoDetail");
    Bind(FT_CreateDeviceInfoList, "FT_CreateDeviceInfoList");
}

// The package binds the driver when it is loaded, as the host programs expect the entry
// points to be ready before they create any line.
struct LoadTimeBinding {
    LoadTimeBinding() {
        try {
            BindFtd2xxFromSettings(platform::SettingsStore(platform::SettingsScope::System));
        } catch (...) {
            // A missing driver, or unreadable settings, must not stop the package from loading.
        }
    }
    ~LoadTimeBinding() { UnbindFtd2xx(); }
};
// The pointers above are constant-initialised to null, so they are valid before this constructor
// fills them.
const LoadTimeBinding gLoadTimeBinding;

}  // namespace

std::filesystem::path ConfiguredFtd2xxLibrary(const platform::SettingsStore& settings) {
    const auto value = settings.readString(kFtdiSettingsKey, kFtdiLibraryValue);
    if (!value || value->empty()) return {};
    std::filesystem::path path(*value);
    return path.is_absolute() ? path : std::filesystem::path{};
}

bool BindFtd2xx(const std::filesystem::path& library) {
    UnbindFtd2xx();
    // The previous library is already released here, so a refused relative path leaves every entry
    // point null.
    if (!library.empty() && !library.is_absolute()) return false;
    // A bare file name makes dlopen use the linker's search path, which has no current folder.
    const std::string name = library.empty() ? kFtdiDefaultLibrary : library.string();
    // RTLD_NOW resolves the library's own dependencies here, so an incomplete driver fails now and
    // not at its first call. RTLD_LOCAL keeps its symbols out of later lookups.
    DllHandle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!DllHandle) return false;
    BindAll();
    return true;
}

bool BindFtd2xxFromSettings(const platform::SettingsStore& settings) {
    // ConfiguredFtd2xxLibrary returns an empty path both for no value and for a relative one, and
    // BindFtd2xx takes empty as the default search. Reading the value here keeps a misconfigured
    // path from falling back to that search.
    const auto value = settings.readString(kFtdiSettingsKey, kFtdiLibraryValue);
    if (value && !value->empty()) {
        const auto path = ConfiguredFtd2xxLibrary(settings);
        if (path.empty()) {
            UnbindFtd2xx();
            return false;
        }
        return BindFtd2xx(path);
    }
    return BindFtd2xx({});
}

void UnbindFtd2xx() {
    void* handle = DllHandle;
    // With the handle null, BindAll clears the pointers before dlclose can unmap the code they
    // point to.
    DllHandle = nullptr;
    BindAll();
    if (handle) ::dlclose(handle);
}

}  // namespace korvan
