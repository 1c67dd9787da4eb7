#pragma once

/*
 * The contract between the installer helper ksh and its plug-in modules.
 *
 * A module is a shared object (<name>.so) in the folder Modules beside the ksh executable.
 * ksh loads it once with dlopen(RTLD_NOW | RTLD_LOCAL), never unloads it, and looks its
 * exports up by name at every use. Only plain C types cross this boundary: no C++ exception,
 * STL type or Qt object may leave an export, so every export catches everything itself.
 *
 * Exports (all optional for the host; a module without "Execute" cannot be run):
 *   GetModuleName(buffer, maxLen)  display name in the current language (see LastLanguage)
 *   GetModuleDesc(buffer, maxLen)  one-line description, likewise
 *   Execute(appHandle)             shows the module's main window modally, returns when closed
 *   Configure(appHandle)           shows the module's settings dialog modally
 *   ExecutePackage()               unattended run without a window (only some modules)
 *   LargeImage, SmallImage         data symbols of type KshImage: 32 x 32 and 16 x 16 pictures
 *                                  (BMP bytes; PNG is read as well); the colour of pixel (0, 0)
 *                                  is the transparent colour
 *
 * Name buffer: the host owns KSH_NAME_BUFFER_SIZE bytes and passes KSH_NAME_MAX_LENGTH.
 * Byte 0 holds the length n, bytes 1..n the text in UTF-8, never cut inside a character.
 *
 * appHandle: the host's main window, a QWidget*, passed as void*. A module that shows Qt
 * windows makes them children of it so that they are modal over the host; it may ignore it.
 *
 * The host's language: the name stored as "LastLanguage" under "Software\Korvan\KSH" in the
 * user settings store; each module reads it at every call (see ksh/lang.h) and chooses the
 * language of its own dictionary Modules/<name>.mld.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KSH_EXPORT __attribute__((visibility("default")))

enum { KSH_NAME_BUFFER_SIZE = 256, KSH_NAME_MAX_LENGTH = 255 };

/* A picture carried inside the module: encoded image bytes and their count. */
typedef struct KshImage {
    const unsigned char* data;
    uint32_t size;
} KshImage;

typedef void (*TGetModuleName)(unsigned char* buffer, int32_t maxLen);
typedef void (*TGetModuleDesc)(unsigned char* buffer, int32_t maxLen);
typedef void (*TExecute)(void* appHandle);
typedef void (*TConfigure)(void* appHandle);
typedef void (*TExecutePackage)(void);

/* Declared here so that a module's definitions are checked against the contract and exported. */
KSH_EXPORT void GetModuleName(unsigned char* buffer, int32_t maxLen);
KSH_EXPORT void GetModuleDesc(unsigned char* buffer, int32_t maxLen);
KSH_EXPORT void Execute(void* appHandle);
KSH_EXPORT void Configure(void* appHandle);
KSH_EXPORT void ExecutePackage(void);

#ifdef __cplusplus
}
#endif

/* Defines one of the two picture exports at file scope: KSH_IMAGE(LargeImage, bytes, count). */
#ifdef __cplusplus
#define KSH_IMAGE(symbol, bytes, count) \
    extern "C" KSH_EXPORT const KshImage symbol = {(bytes), static_cast<uint32_t>(count)}
#else
#define KSH_IMAGE(symbol, bytes, count) \
    KSH_EXPORT const KshImage symbol = {(bytes), (uint32_t)(count)}
#endif
