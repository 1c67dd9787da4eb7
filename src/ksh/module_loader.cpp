/*
 * Finds the shared objects of a folder, decides by owner and mode whether each may be loaded,
 * opens them with dlopen and turns them into list entries. ReadModules drives a scan: it gets a
 * lasting record for each file, lets load fill in the handle or the error, then asks the exports
 * for texts and pictures. Exports are reached through dlsym on the record's handle, so a null
 * handle reads as a module without exports. Exceptions from a called export are caught here and
 * noted on stderr.
 */
#include "ksh/module_loader.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "ksh/lang.h"
#include "ksh/plugin_api.h"
#include "platform/paths.h"

namespace ksh {
namespace {

// Compared with path::extension(), dot included: x.so matches, x.so.1 and x.SO do not.
constexpr std::string_view kModuleExtension = ".so";

// With followLinks false a symbolic link is examined itself; it is then no regular file, and
// RefusalReason turns it down.
std::optional<FileFacts> Facts(const std::filesystem::path& path, bool followLinks) {
    struct stat st {};
    const int rc = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) return std::nullopt;
    return FileFacts{S_ISREG(st.st_mode), st.st_mode, st.st_uid};
}

std::string LowerAscii(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

template <typename Fn>
Fn Lookup(const TModule& module, const char* name) {
    if (module.Handle == nullptr) return nullptr;
    return reinterpret_cast<Fn>(::dlsym(module.Handle, name));
}

// The text a GetModuleName-like export writes; nullopt when the module lacks the export.
std::optional<std::string> CallNameExport(const TModule& module, const char* name) {
    const auto fn = Lookup<TGetModuleName>(module, name);
    if (fn == nullptr) return std::nullopt;
    // Zeroed so that an export that throws before writing leaves a length byte of 0. The buffer is
    // read even after a throw, which therefore does not count as a missing export.
    std::array<unsigned char, KSH_NAME_BUFFER_SIZE> buffer{};
    try {
        fn(buffer.data(), KSH_NAME_MAX_LENGTH);
    } catch (...) {
        std::fprintf(stderr, "ksh: %s of %s threw\n", name, module.FileName.c_str());
    }
    return ReadModuleString(buffer.data(), KSH_NAME_MAX_LENGTH);
}

// Copies the bytes, so the entry's picture does not point into the module. Null data, size 0 or
// more than 1048576 bytes count as no picture.
ModuleImage ReadImage(const TModule& module, const char* name) {
    if (module.Handle == nullptr) return std::nullopt;
    const auto* image = static_cast<const KshImage*>(::dlsym(module.Handle, name));
    if (image == nullptr || image->data == nullptr || image->size == 0 ||
        image->size > kMaxImageBytes)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(image->data), image->size);
}

template <typename Fn>
bool CallWindowExport(const TModule& module, const char* name, void* appHandle) {
    const auto fn = Lookup<Fn>(module, name);
    if (fn == nullptr) return false;
    try {
        fn(appHandle);
        return true;
    } catch (...) {
        std::fprintf(stderr, "ksh: %s of %s threw\n", name, module.FileName.c_str());
        return false;
    }
}

}  // namespace

HostPaths StartUpActions(const std::filesystem::path& exeFolder) {
    return HostPaths{exeFolder, exeFolder / "Modules"};
}

HostPaths StartUpActions() { return StartUpActions(platform::ExecutableFolder()); }

// The first test that hits gives the reason. Root (0) is accepted as owner beside the user; of the
// mode only the write bit for others counts, so 0775 passes and 0777 is refused.
std::string RefusalReason(const FileFacts& folder, const FileFacts& file, uid_t user) {
    const auto badOwner = [user](const FileFacts& f) { return f.owner != user && f.owner != 0; };
    if (badOwner(folder)) return "the folder belongs to another user";
    if ((folder.mode & S_IWOTH) != 0) return "the folder is writable by others";
    if (!file.regularFile) return "not a regular file";
    if (badOwner(file)) return "the file belongs to another user";
    if ((file.mode & S_IWOTH) != 0) return "the file is writable by others";
    return {};
}

// Entries keep the address of the record, so a known path must give back its old record, with the
// handle it already has.
TModule& ModuleLoader::record(const std::filesystem::path& file) {
    auto& slot = records_[file];
    if (!slot) {
        slot = std::make_unique<TModule>();
        slot->FileName = file.filename().string();
        slot->Path = file;
    }
    return *slot;
}

void ModuleLoader::load(TModule& module, const std::filesystem::path& folder) {
    // A module that loaded stays loaded; one that did not is tried again at the next scan.
    if (module.Handle != nullptr) return;
    const auto folderFacts = Facts(folder, true);
    const auto fileFacts = Facts(module.Path, false);
    if (!folderFacts || !fileFacts) {
        module.LoadError = "cannot be examined";
        return;
    }
    module.LoadError = RefusalReason(*folderFacts, *fileFacts, ::geteuid());
    if (!module.LoadError.empty()) return;
    // RTLD_NOW resolves functions at once, so an unresolved one becomes a LoadError here and does
    // not surface in the middle of a later call. RTLD_LOCAL keeps the module's symbols out of the
    // lookup for others, since modules share export names such as Execute.
    module.Handle = ::dlopen(module.Path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module.Handle == nullptr) {
        const char* error = ::dlerror();
        module.LoadError = error != nullptr ? error : "cannot be loaded";
    }
}

std::vector<ModuleEntry> ModuleLoader::ReadModules(const std::filesystem::path& modulesPath) {
    std::error_code ec;
    const auto folder = std::filesystem::absolute(modulesPath, ec);
    if (ec || !std::filesystem::is_directory(folder, ec)) return {};

    std::vector<std::filesystem::path> files;
    try {
        for (const auto& item : std::filesystem::directory_iterator(folder)) {
            const auto& path = item.path();
            if (path.extension() == kModuleExtension) files.push_back(path);
        }
    } catch (const std::filesystem::filesystem_error& e) {
        std::fprintf(stderr, "ksh: cannot list %s: %s\n", folder.c_str(), e.what());
    }
    // Directory order is unspecified, so the rows need sorting. After a listing error the files
    // found so far are still used.
    std::sort(files.begin(), files.end());

    std::vector<ModuleEntry> entries;
    entries.reserve(files.size());
    for (const auto& file : files) {
        auto& module = record(file);
        load(module, folder);
        if (module.Handle == nullptr)
            std::fprintf(stderr, "ksh: module %s not loaded: %s\n", module.Path.c_str(),
                         module.LoadError.c_str());

        // Without a handle the calls below find nothing: a refused DataCheck.so still gets a row,
        // captioned datacheck.so.
        ModuleEntry entry;
        entry.module = &module;
        entry.caption =
            CallNameExport(module, "GetModuleName").value_or(LowerAscii(module.FileName));
        entry.description = CallNameExport(module, "GetModuleDesc").value_or(std::string{});
        entry.largeImage = ReadImage(module, "LargeImage");
        entry.smallImage = ReadImage(module, "SmallImage");
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool ModuleLoader::Exports(const TModule& module, const char* name) {
    return module.Handle != nullptr && ::dlsym(module.Handle, name) != nullptr;
}

bool ModuleLoader::CallExecute(const TModule& module, void* appHandle) {
    return CallWindowExport<TExecute>(module, "Execute", appHandle);
}

bool ModuleLoader::CallConfigure(const TModule& module, void* appHandle) {
    return CallWindowExport<TConfigure>(module, "Configure", appHandle);
}

}  // namespace ksh
