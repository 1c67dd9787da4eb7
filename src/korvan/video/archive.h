#pragma once

#include <string>

#include "korvan/video/camera.h"
#include "korvan/video/picture.h"
#include "platform/datetime.h"
#include "platform/export.h"
#include "platform/window_message.h"

namespace korvan {

// The archive player of one adapter. The host fills the fields before it calls an operation.
class KV_EXPORT TkvsCustomArchive {
  public:
    TkvsCustomArchive() = default;
    virtual ~TkvsCustomArchive() = default;
    TkvsCustomArchive(const TkvsCustomArchive&) = delete;
    TkvsCustomArchive& operator=(const TkvsCustomArchive&) = delete;

    TkvsFileTime EventTime = 0;                       // the event to play
    TkvsPictureView* Image = nullptr;                 // where Vrx and GOAL pictures are shown
    TkvsPictureView* VideoWindow = nullptr;           // where Ewclid video is rendered
    TkvsCamera* Camera = nullptr;                     // whose archive is wanted
    std::string FileName;                             // photo or clip file
    TkvsFileTime EndTime = 0;                         // end of the clip to save
    platform::MessageTarget* NotifyWindow = nullptr;  // receives 0x605

    virtual bool GetVideo() = 0;
    virtual bool GetPhoto() = 0;
    // 0 when playback is prepared, otherwise the adapter's code.
    virtual int OpenFile() = 0;
    virtual bool Play() = 0;
    virtual bool Pause() = 0;
    virtual bool Stop() = 0;
    virtual bool ViewPicture() = 0;
    virtual void CloseVideo() = 0;
    virtual platform::TDateTime GetCurrentTime() = 0;
    virtual bool ResizeVideo() = 0;
    virtual bool SaveVideo(const std::string& FileName) = 0;
    // The name of the picture file written.
    virtual std::string MakeSnapshot() = 0;
    // Whether the seek succeeded (only Ewclid tells).
    virtual bool SetPosition(platform::TDateTime Time) = 0;
    virtual void SetFasterPlay() = 0;
    virtual void SetSlowerPlay() = 0;
    virtual void SetCurrentSpeed() = 0;
    virtual void GetVideoParams(platform::TDateTime& Duration, platform::TDateTime& EndTime) = 0;

    // Message 0x605 to NotifyWindow (nothing without one).
    void PostClipSaved(bool Failed) const;
};

}  // namespace korvan
