#pragma once

#include <sys/stat.h>

#include <filesystem>

namespace platform {

// What a file made beside another takes of that file's permissions.
enum class Grant {
    AsTheFile,    // the same users read and write it as the file
    WritersOnly,  // those who may write the file may read and write it, nobody else anything
};

// The mode bits of Grant::WritersOnly for a file of the given mode.
mode_t WritersOnlyMode(mode_t mode);

// Gives the file open at fd the permissions of file (stat st): its mode and access ACL, so that
// every user that file names, and its owner and group where fd has another, has the same access
// (a named entry for them where needed), as grant says. A file without an ACL whose owner and
// group fd shares gives its mode alone, and fd loses any ACL it took from its folder's default.
// False when the ACL could not be given (the caller may not, or the file system keeps none): the
// mode bits are given all the same.
bool GiveAccessOf(const std::filesystem::path& file, const struct stat& st, int fd, Grant grant);

}  // namespace platform
