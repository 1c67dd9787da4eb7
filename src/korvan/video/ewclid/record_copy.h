#pragma once

#include <filesystem>
#include <string>

#include "korvan/video/ewclid/server_interfaces.h"

namespace korvan::ewclid {

// Copies a record's stream, as many bytes as it declares, into Target through a temporary file
// beside it that is flushed to the disk and renamed only when everything arrived. A read error
// or a stream that ends early is a failure and leaves no file. A target that existed keeps its
// permissions; a new one gets those of any new file under the umask.
bool CopyRecordToFile(IEwclidStream& Stream, const std::filesystem::path& Target);

// Reads a photo record and saves it as a BMP file, the same way: a whole JPEG picture, else a
// bitmap. Anything else is a failure that leaves no file, and so is a record that declares more
// than kMaxPhotoRecord bytes, and a JPEG cut short or damaged, or larger than a bitmap record may
// be. Reason, when given, says why a record read whole was not saved.
bool SaveRecordPhotoAsBmp(IEwclidStream& Stream, const std::filesystem::path& Target,
                          std::string* Reason = nullptr);

// Copies a file the same way: Target is replaced only by a whole copy.
bool CopyFileTo(const std::filesystem::path& Source, const std::filesystem::path& Target);

}  // namespace korvan::ewclid
