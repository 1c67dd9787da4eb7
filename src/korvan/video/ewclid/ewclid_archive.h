#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "korvan/video/archive.h"
#include "korvan/video/ewclid/server_interfaces.h"
#include "korvan/video/media/snapshot_file.h"

namespace korvan {

namespace media {
class ClipPlayer;
}

class TkvsEwclidCamera;

// The Ewclid adapter's archive player: copies a camera's clip or photo around an event from
// the server's archive into FileName, and plays that clip file in VideoWindow.
class TkvsEwclidArchive : public TkvsCustomArchive {
  public:
    TkvsEwclidArchive();
    ~TkvsEwclidArchive() override;

    // The archive record found by GetVideo or GetPhoto.
    std::shared_ptr<ewclid::IEwclidArchiveRecord> Record;
    // The clip file's player while one is open.
    std::unique_ptr<media::ClipPlayer> Player;

    // Rate steps: the rate is always a whole number of them, so steps never drift.
    static constexpr double kRateStep = 0.2;

    // The clip of [EventTime, EventTime + 5 s] into FileName; true when the file was there or
    // has been written whole.
    bool GetVideo() override;
    // The photo of the same interval, saved as the BMP file FileName.
    bool GetPhoto() override;
    // Prepares FileName for playing in VideoWindow: 0, or 2 when it cannot be played.
    int OpenFile() override;
    bool Play() override;
    bool Pause() override;
    bool Stop() override;
    bool ViewPicture() override { return false; }
    void CloseVideo() override;
    platform::TDateTime GetCurrentTime() override;
    bool ResizeVideo() override;
    // Copies the clip file to Target and posts 0x605 (0 done, 1 failed). Target is replaced
    // only by a whole copy.
    bool SaveVideo(const std::string& Target) override;
    // The frame at the position as a new 672 x 576 BMP file in the private snapshot folder,
    // named after the position's time; its name, or empty when no picture could be written.
    std::string MakeSnapshot() override;
    // Seeks to the whole second nearest to Time after EventTime.
    bool SetPosition(platform::TDateTime Time) override;
    void SetFasterPlay() override;
    void SetSlowerPlay() override;
    void SetCurrentSpeed() override;
    // Duration in days, and EventTime plus that length, both within what a file time holds. The
    // length is what the clip's frames cover: a header that claims far more is not believed.
    void GetVideoParams(platform::TDateTime& Duration, platform::TDateTime& EndTime) override;

    // Published for the host like the other archive players' operations; the Ewclid archive
    // has nothing to do for them.
    void GetVideoStartTime() {}
    void SaveToFile() {}

  private:
    enum class RecordKind { Video, Photo };
    // The open clip's length in seconds.
    double length_ = 0;
    bool FetchRecord(RecordKind Kind);
    // The camera's records of [EventTime, EventTime + 5 s]; nullptr after a logged failure.
    std::shared_ptr<ewclid::RecordEnum> EnumRecords(TkvsEwclidCamera& Camera, RecordKind Kind);

    // Runs a player call that shows frames; false when there is no player or the call failed.
    template <class Control>
    bool Show(Control control);
    // The rate as a whole number of steps, changed by delta unless that would stop the clip.
    void StepRate(int Delta);

    media::SnapshotFolder snapshots_;
    // Frames reach VideoWindow only while the video is shown; read on the playback thread.
    std::shared_ptr<std::atomic<bool>> shown_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace korvan
