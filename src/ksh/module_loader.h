#pragma once

// Finding, loading and calling the plug-in modules of the Modules folder. No Qt here: the
// window turns the entries into list rows and pictures.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ksh {

// The host's folders, set once at start.
struct HostPaths {
    std::filesystem::path exePath;      // folder of the ksh executable
    std::filesystem::path modulesPath;  // exePath / "Modules"
};

// ExePath := the executable's folder, ModulesPath := ExePath/Modules.
HostPaths StartUpActions(const std::filesystem::path& exeFolder);
HostPaths StartUpActions();

// One module file. A record lives as long as its loader (the host keeps one for the whole run)
// and is shared by the entries of every scan, so rescans never duplicate it.
struct TModule {
    std::string FileName;        // name in the folder, with its extension
    std::filesystem::path Path;  // absolute path it was loaded from
    void* Handle = nullptr;      // dlopen handle; null when refused or not loadable
    std::string LoadError;       // why Handle is null
};
using PModule = TModule*;

// A picture export of a module: its bytes, or nothing when the module has none.
using ModuleImage = std::optional<std::string>;

// One row of the module list.
struct ModuleEntry {
    PModule module = nullptr;
    std::string caption;      // GetModuleName, else the lower-case file name
    std::string description;  // GetModuleDesc, else empty
    ModuleImage largeImage;
    ModuleImage smallImage;
};

// What a file must be before it is loaded: loading runs its code.
struct FileFacts {
    bool regularFile = false;
    mode_t mode = 0;
    uid_t owner = 0;
};
// Empty when acceptable; else the reason for refusing. A file or folder must be owned by the
// running user or by root and must not be writable by others.
std::string RefusalReason(const FileFacts& folder, const FileFacts& file, uid_t user);

class ModuleLoader {
  public:
    ModuleLoader() = default;
    ModuleLoader(const ModuleLoader&) = delete;
    ModuleLoader& operator=(const ModuleLoader&) = delete;

    // Every *.so of the folder, sorted by file name. Each file gets an entry, also one that is
    // refused or fails to load (then with the lower-case file name, no description and no
    // pictures). A missing folder gives no entries. Modules are never unloaded.
    std::vector<ModuleEntry> ReadModules(const std::filesystem::path& modulesPath);

    // Whether the module exports a symbol of that name (looked up anew at every call).
    static bool Exports(const TModule& module, const char* name);

    // Calls Execute / Configure when exported; false when the module lacks it or the call
    // threw (nothing crosses the boundary, but the host does not rely on that).
    static bool CallExecute(const TModule& module, void* appHandle);
    static bool CallConfigure(const TModule& module, void* appHandle);

    std::size_t recordCount() const { return records_.size(); }

  private:
    TModule& record(const std::filesystem::path& file);
    void load(TModule& module, const std::filesystem::path& folder);

    std::map<std::filesystem::path, std::unique_ptr<TModule>> records_;
};

// Pictures are 32 x 32 at most; more bytes than this mean a broken export.
inline constexpr std::size_t kMaxImageBytes = 1 << 20;

}  // namespace ksh
