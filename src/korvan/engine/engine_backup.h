#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "korvan/net/send_list.h"
#include "platform/export.h"

namespace korvan {

// The file of unsent network messages that a workstation replays when the server accepts it
// again: "backup.dat" in the data folder. An XML document whose root's child elements carry the
// attributes IP (destination), Msg (the message) and Code (one character: the message kind);
// element names are not examined. Characters U+0000..U+00FF stand for the bytes 0..255.
// Nothing in the system writes it, so every part of it is checked before it is sent.
inline constexpr const char* kBackupFileName = "backup.dat";
// Where a file that cannot be read as a whole is moved, so that it is not tried again.
inline constexpr const char* kRejectedBackupFileName = "backup.dat.bad";
// Far above what a workstation could have queued (one frame per item, at most 254 bytes each).
inline constexpr std::uintmax_t kMaxBackupFileSize = 1024 * 1024;

struct BackupFile {
    enum class State : std::uint8_t {
        Missing,   // no file
        Read,      // read; Items holds the items that passed the checks
        Rejected,  // not a regular file, too large, not readable or not well-formed XML
    };
    State state = State::Missing;
    std::vector<TzemBackupData> Items;
    int Skipped = 0;     // items that failed their checks (each logged)
    std::string Reason;  // why the file was rejected
};

// Reads and checks the file. The document may not declare a DTD (no entities); an item must
// name a host's IPv4 address, a kind that a workstation sends with a message, and a message of
// a length that kind allows (a broadcast request is checked for its inner kind too). Each item
// that fails is logged and skipped. Never throws.
KV_EXPORT BackupFile ReadBackupFile(const std::filesystem::path& file);

// Why an item may not be sent (empty when it may).
KV_EXPORT std::string CheckBackupItem(const TzemBackupData& item);

// The backup file of the configured data folder.
KV_EXPORT std::filesystem::path BackupFilePath();

}  // namespace korvan
