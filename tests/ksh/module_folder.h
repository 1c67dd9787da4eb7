#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "support/temp_folder.h"

namespace test {

// A host folder for one test: Modules/ with copies of the test plug-ins under chosen names,
// and a settings folder that the host and the modules both use.
class HostFolder {
  public:
    HostFolder() {
        std::filesystem::create_directories(modules());
        std::filesystem::create_directories(settings());
        ::setenv("KORVAN_USER_SETTINGS_DIR", settings().c_str(), 1);
    }
    ~HostFolder() { ::unsetenv("KORVAN_USER_SETTINGS_DIR"); }

    std::filesystem::path root() const { return temp_.path(); }
    std::filesystem::path modules() const { return temp_.path() / "Modules"; }
    std::filesystem::path settings() const { return temp_.path() / "settings"; }

    // Copies the built test plug-in <target>.so to Modules/<name>.
    std::filesystem::path addModule(std::string_view target, std::string_view name) const {
        const auto from =
            std::filesystem::path(KSH_TEST_MODULE_DIR) / (std::string(target) + ".so");
        const auto to = modules() / std::string(name);
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
        return to;
    }

    std::filesystem::path addFile(const std::filesystem::path& relative,
                                  std::string_view text) const {
        const auto to = root() / relative;
        std::filesystem::create_directories(to.parent_path());
        std::ofstream(to, std::ios::binary) << text;
        return to;
    }

  private:
    TempFolder temp_;
};

// The dictionary of the test plug-in ksh_test_full: English and German.
inline constexpr std::string_view kTestModuleDictionary =
    "KVDICT\t1\n"
    "language\t0\tEnglish\tEnglish\tUTF-8\n"
    "language\t1\tGerman\tDeutsch\tUTF-8\n"
    "entry\tTest module\tTestmodul\n"
    "entry\tWrites a marker\tSchreibt eine Marke\n";

inline std::string ReadText(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A pointer as the test plug-ins write it into their marker file.
inline std::string Pointer(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

}  // namespace test
