#pragma once

// Snapshot files of the archive players: named after the picture's time and kept in a folder of
// this user's own, each one a new file.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/datetime.h"

namespace korvan::media {

// "<yyyy><mm><dd><hh><nn><ss><zzz>" and the extension, every part zero-padded so that two
// moments never share a name.
std::string SnapshotName(platform::TDateTime Time, std::string_view Extension);

// A folder readable by this user only (0700), made on first use under a base folder (the
// system's temporary folder when none is given). Every snapshot is created there as a new file,
// never over an existing one or through a link; a name already taken gets "-1", "-2", ... before
// its extension. One thread at a time.
class SnapshotFolder {
  public:
    explicit SnapshotFolder(std::filesystem::path Base = {});

    // Writes the bytes as a new snapshot named after Time; its full name, or empty when the
    // folder or the file cannot be made (nothing is left behind then).
    std::string Write(platform::TDateTime Time, std::string_view Extension, std::string_view Bytes);

  private:
    // Made on first use; empty when it cannot be made.
    const std::filesystem::path& Folder();

    std::filesystem::path base_;
    std::filesystem::path folder_;
};

}  // namespace korvan::media
