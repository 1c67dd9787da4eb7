/*
 * Gives each test a temporary data folder and stub adapters, and builds video systems over them.
 * SetUp points the platform at the folder before the test body runs, and TearDown resets that
 * setting while the folder member still exists. The file helpers work in the same folder, so a
 * test can plant a file, build a system and read back what was logged.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "korvan/video/video_system.h"
#include "offline_provider.h"
#include "platform/paths.h"
#include "stub_adapters.h"
#include "support/temp_folder.h"

namespace test {

// A data folder of its own (templates.xml, templates.ini, error.log) and stub adapters.
class VideoFixture : public ::testing::Test {
  protected:
    void SetUp() override { platform::SetDataFolder(folder.path()); }
    void TearDown() override { platform::SetDataFolder({}); }

    std::unique_ptr<korvan::TkvsVideoSystemW> NewVideoSystem(korvan::TVideoSwitches switches) {
        return std::make_unique<korvan::TkvsVideoSystemW>(switches, provider, adapters.Factory);
    }

    void WriteFile(const std::string& name, const std::string& text) const {
        std::ofstream(folder.path() / name) << text;
    }
    std::string ReadFile(const std::string& name) const {
        // A missing file reads as an empty string, so LogEntries gives nothing when no log was
        // written.
        std::ifstream in(folder.path() / name);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // The "Error #<code>: <text>" parts of error.log, one a line.
    std::string LogEntries() const {
        std::istringstream in(ReadFile("error.log"));
        std::string out;
        for (std::string line; std::getline(in, line);) {
            // Whatever stands before the marker is cut off, and lines without it are dropped.
            const auto at = line.find("Error #");
            if (at != std::string::npos) out += line.substr(at) + "\n";
        }
        return out;
    }
    void ClearLog() const { std::filesystem::remove(folder.path() / "error.log"); }

    TempFolder folder;
    OfflineProvider provider;
    StubAdapters adapters;
};

}  // namespace test
