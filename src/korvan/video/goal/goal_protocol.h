#pragma once

// What a GOAL video server speaks: its HTTP paths, the class identifiers of its sources, the
// element names of its enumeration document, and the site database's mark for its cameras.

#include <chrono>
#include <cstddef>

namespace korvan::goal {

// Class identifiers of the enumerated sources.
inline constexpr const char* kCameraSourceClass = "{0B3EF77D-295D-11D8-823E-0008C7B3416D}";
inline constexpr const char* kArchiveSourceClass = "{0B3EF755-295D-11D8-823E-0008C7B3416D}";

// The enumeration of every source, on the server's port and on the archive port.
inline constexpr const char* kEnumerationPath = "/enum/all";
inline constexpr int kArchivePort = 3107;
// One live picture of a source: /<moniker>/video?jpeg.
inline constexpr const char* kLivePictureTail = "/video";
inline constexpr const char* kLivePictureQuery = "jpeg";

// Answers are taken only with these in their content type.
inline constexpr const char* kEnumerationContentType = "text/xml";
inline constexpr const char* kPictureContentType = "jpeg";

// Cameras of GOAL servers in dbo.Cameras (Type) and their servers in dbo.Servers (SystemType).
inline constexpr int kCameraType = 2;
inline constexpr int kServerSystemType = 2;

// The enumeration's elements. A live source: a "videosignal" of text "true" under a
// "grandchild" that holds its "moniker" and "description"; its device, five levels above the
// signal, holds its class in "clsid".
inline constexpr const char* kVideoSignalElement = "videosignal";
inline constexpr const char* kVideoSignalOn = "true";
inline constexpr const char* kSourceElement = "grandchild";
inline constexpr const char* kMonikerElement = "moniker";
inline constexpr const char* kDescriptionElement = "description";
inline constexpr const char* kClassElement = "clsid";
inline constexpr int kSignalClassLevels = 5;
// The archive: an element under "children" holding its "moniker", its class two levels up.
inline constexpr const char* kArchiveListElement = "children";
inline constexpr int kArchiveClassLevels = 2;

// Time-outs of the requests: the enumeration may take the server a while, a live picture that
// is late is worth nothing.
inline constexpr std::chrono::milliseconds kEnumerationTimeout{10000};
inline constexpr std::chrono::milliseconds kLivePictureTimeout{500};
// Pause after an answer that is not a picture, and between two pictures.
inline constexpr std::chrono::milliseconds kNoPicturePause{250};
inline constexpr std::chrono::milliseconds kPicturePause{30};

// Caps on what a server may send: an enumeration of some thousand sources, one camera picture.
inline constexpr std::size_t kMaxEnumerationBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxPictureBytes = 8 * 1024 * 1024;

}  // namespace korvan::goal
