/*
 * Writes snapshots as new files in a private folder. Write gets the folder from Folder, which
 * makes it on first use and keeps it in folder_, then offers names built on SnapshotName to
 * WriteNewFile until one is free. A taken name leads to the next one, while another failure ends
 * the attempt with an empty result.
 */
#include "korvan/video/media/snapshot_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace korvan::media {
namespace {

// Further names tried when a snapshot's name is taken.
constexpr int kNameTries = 100;

enum class Created { Written, NameTaken, Failed };

// The bytes as a file that did not exist before; a file that cannot be written whole is removed.
Created WriteNewFile(const std::filesystem::path& File, std::string_view Bytes) {
    // With O_CREAT, O_EXCL makes the open fail if the name exists, even as a dangling link.
    const int fd = ::open(File.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST ? Created::NameTaken : Created::Failed;
    std::size_t done = 0;
    while (done < Bytes.size()) {
        const auto n = ::write(fd, Bytes.data() + done, Bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // close is evaluated first so that the descriptor is released even after a short write; its
    // own failure counts too, as it can report a late write error.
    if (::close(fd) == 0 && done == Bytes.size()) return Created::Written;
    std::error_code ec;
    std::filesystem::remove(File, ec);
    return Created::Failed;
}

}  // namespace

std::string SnapshotName(platform::TDateTime Time, std::string_view Extension) {
    const auto d = platform::DecodeDateTime(Time);
    char stem[48];
    std::snprintf(stem, sizeof stem, "%04d%02d%02d%02d%02d%02d%03d", d.year, d.month, d.day, d.hour,
                  d.minute, d.second, d.millisecond);
    return std::string(stem) + std::string(Extension);
}

SnapshotFolder::SnapshotFolder(std::filesystem::path Base) : base_(std::move(Base)) {}

const std::filesystem::path& SnapshotFolder::Folder() {
    if (!folder_.empty()) return folder_;
    std::error_code ec;
    const auto base = base_.empty() ? std::filesystem::temp_directory_path(ec) : base_;
    std::string pattern = (base / "korvan-snapshots-XXXXXX").string();
    // mkdtemp fills in the X's in place; on failure folder_ stays empty and the next Write tries
    // again.
    if (::mkdtemp(pattern.data())) folder_ = pattern;
    return folder_;
}

std::string SnapshotFolder::Write(platform::TDateTime Time, std::string_view Extension,
                                  std::string_view Bytes) {
    const auto& folder = Folder();
    if (folder.empty()) return {};
    const auto stem = SnapshotName(Time, "");
    for (int n = 0; n < kNameTries; ++n) {
        // n runs from 0 to 99: the plain name first, then "-1" up to "-99".
        const auto file =
            folder / (stem + (n == 0 ? "" : "-" + std::to_string(n)) + std::string(Extension));
        switch (WriteNewFile(file, Bytes)) {
            case Created::Written:
                return file.string();
            case Created::NameTaken:
                continue;
            case Created::Failed:
                return {};
        }
    }
    return {};
}

}  // namespace korvan::media
