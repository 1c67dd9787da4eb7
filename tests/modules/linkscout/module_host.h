/*
 * Lays out a temporary folder for the plug-in, loads the copied library from it and reads files
 * back as text. Constructing LinkScoutHost does all the set-up; after that Export finds entry
 * points by name, and the path methods say where to put settings and look for output. The
 * environment variables and the data folder belong to the whole process, so two hosts alive at
 * once would overwrite each other's.
 */
#pragma once

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/paths.h"
#include "support/temp_folder.h"

namespace test {

// A host folder with a copy of the built plug-in and its dictionary in Modules/, loaded with
// dlopen as ksh loads it, and settings and log folders of its own. The copy is never unloaded.
class LinkScoutHost {
  public:
    LinkScoutHost() {
        std::filesystem::create_directories(modules());
        std::filesystem::create_directories(userSettings());
        std::filesystem::create_directories(systemSettings());
        const std::filesystem::path built(LINKSCOUT_MODULE);
        std::filesystem::copy_file(built, modules() / "LinkScout.so");
        std::filesystem::copy_file(built.parent_path() / "LinkScout.mld",
                                   modules() / "LinkScout.mld");
        ::setenv("KORVAN_USER_SETTINGS_DIR", userSettings().c_str(), 1);
        ::setenv("KORVAN_SYSTEM_SETTINGS_DIR", systemSettings().c_str(), 1);
        platform::SetDataFolder(root());
        // Loading comes last, so any initialiser in the library already runs with the folders set.
        // RTLD_NOW makes an unresolved symbol fail here and not in a later call.
        handle_ = ::dlopen((modules() / "LinkScout.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) throw std::runtime_error(::dlerror());
    }
    ~LinkScoutHost() {
        platform::SetDataFolder({});
        ::unsetenv("KORVAN_USER_SETTINGS_DIR");
        ::unsetenv("KORVAN_SYSTEM_SETTINGS_DIR");
    }
    LinkScoutHost(const LinkScoutHost&) = delete;
    LinkScoutHost& operator=(const LinkScoutHost&) = delete;

    template <typename F>
    F Export(const char* name) const {
        // An unknown name gives null. F must match the export's real signature, as the cast checks
        // nothing.
        return reinterpret_cast<F>(::dlsym(handle_, name));
    }

    std::filesystem::path root() const { return temp_.path(); }
    std::filesystem::path modules() const { return temp_.path() / "Modules"; }
    std::filesystem::path userSettings() const { return temp_.path() / "user"; }
    std::filesystem::path systemSettings() const { return temp_.path() / "system"; }

  private:
    TempFolder temp_;
    void* handle_ = nullptr;
};

inline std::string ReadText(const std::filesystem::path& file) {
    // Binary mode keeps \r\n as written; a file that cannot be opened gives an empty string.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace test
