#pragma once

// The archive player of the GOAL adapter. The GOAL archive is only located (its moniker on the
// archive server); playing, single pictures and clips are not available and report failure.

#include <string>

#include "korvan/video/archive.h"
#include "korvan/video/media/snapshot_file.h"
#include "platform/datetime.h"
#include "platform/export.h"

namespace korvan {

class TkvsGOALSubsystem;

class KV_EXPORT TkvsGOALArchive : public TkvsCustomArchive {
  public:
    // Reads the archive server's document at the address of the last GOAL server.
    explicit TkvsGOALArchive(TkvsGOALSubsystem& Subsystem);

    TkvsGOALSubsystem* Subsystem;
    platform::TDateTime ClipStart = 0;
    platform::TDateTime ClipEnd = 0;
    platform::TDateTime Position = 0;
    int Delay = 0;  // ms
    int SpeedFactor = 1;
    std::string ArchiveMoniker;

    bool GetVideo() override { return true; }
    // Sets the clip start; no picture is fetched.
    bool GetPhoto() override;
    int OpenFile() override;
    bool Play() override { return false; }
    bool Pause() override { return true; }
    bool Stop() override;
    bool ViewPicture() override { return false; }
    void CloseVideo() override {}
    platform::TDateTime GetCurrentTime() override { return ClipStart; }
    bool ResizeVideo() override { return true; }
    bool SaveVideo(const std::string& FileName) override;
    // The image's picture as a new JPEG file in the private snapshot folder, named after
    // Position; empty when the image shows nothing or the file cannot be written.
    std::string MakeSnapshot() override;
    bool SetPosition(platform::TDateTime Time) override;
    void SetFasterPlay() override;
    void SetSlowerPlay() override;
    void SetCurrentSpeed() override;
    void GetVideoParams(platform::TDateTime& Duration, platform::TDateTime& EndTime) override;

  private:
    platform::TDateTime EventDateTime() const;

    media::SnapshotFolder snapshots_;
};

}  // namespace korvan
