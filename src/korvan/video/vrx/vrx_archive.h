#pragma once

// The archive player of the Vrx adapter: plays a camera's recorded pictures from archive session
// 0 into the host's image, finds a clip's end after an event, stores the event's photo as BMP,
// makes JPEG snapshots and writes a clip as AVI.
//
// A worker stopped in the middle of a read is left to end by itself. Every later use of the
// session waits for it: workers, Pause's seek and CloseVideo's close on threads of their own,
// each after the one queued before it. The session is the client's, so its line is shared by
// every player of the client: what a destroyed player left to it still comes before the next
// player's work.
// The operations whose result is read from the session (OpenFile, GetPhoto, GetVideoParams)
// and ViewPicture stop the playback and wait on the caller's thread for the work queued before
// them: a seek or a close as long as the server takes to answer it, a read left running at most
// StopWait in all. They fail when a read outlasts that; then they use the session themselves.
// Queued seeks and closes that they override and that have not begun are dropped (every one
// before the three that open the session afresh, seeks before ViewPicture), so they wait for
// the one item running. Behind a close queued or running, Pause and CloseVideo send nothing and
// ViewPicture reads nothing and waits for nothing: the close stays in line.
// SaveVideo waits for its clip. So no operation but SaveVideo waits longer than StopWait for a
// read, and Play, Pause, Stop, SetPosition and CloseVideo, which need no answer, wait for
// nothing else; nor does the destructor.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "korvan/video/archive.h"
#include "korvan/video/media/snapshot_file.h"
#include "korvan/video/vrx/save_to_file.h"
#include "korvan/video/vrx/view_archive.h"
#include "korvan/video/vrx/vrx_lib.h"
#include "platform/datetime.h"
#include "platform/export.h"

namespace korvan {

namespace vrx {
class SessionLine;
}

class KV_EXPORT TkvsVRXArchive : public TkvsCustomArchive {
  public:
    struct Settings {
        // How long a stopped playback worker is waited for before it is left to end by itself.
        std::chrono::milliseconds StopWait{500};
        // Reads a photo, a clip-end scan or a single picture may take on the caller's thread.
        int MaxScanReads = 100000;
        // Where the private snapshot folder is made; empty: the system's temporary folder.
        std::filesystem::path TempFolder;
    };
    // What Pause and CloseVideo leave to the session, and what the calls that open it afresh
    // (OpenFile, GetPhoto, GetVideoParams) do themselves.
    enum class SessionWork { Seek, Close, Reopen };
    TkvsVRXArchive(std::shared_ptr<vrx::TkvsVrxLibrary> Library, Settings Settings);
    // Lets the playback worker go; a close still in line is sent after the item running unless
    // the next player reopens the session first.
    ~TkvsVRXArchive() override;

    std::shared_ptr<TVRXViewArchive> Playback;
    std::shared_ptr<TSaveToFile> Saver;
    platform::TDateTime ClipStart = 0;
    platform::TDateTime ClipEnd = 0;
    platform::TDateTime Position = 0;
    int Delay = 40;  // ms
    int SpeedFactor = 1;

    bool GetVideo() override { return true; }
    bool GetPhoto() override;
    int OpenFile() override;
    bool Play() override;
    bool Pause() override;
    bool Stop() override;
    bool ViewPicture() override;
    void CloseVideo() override;
    platform::TDateTime GetCurrentTime() override;
    bool ResizeVideo() override { return true; }
    // Returns when the clip is written; 0x605 tells the notify receiver how it went.
    bool SaveVideo(const std::string& FileName) override;
    // Empty when the image shows nothing or the file cannot be written.
    std::string MakeSnapshot() override;
    bool SetPosition(platform::TDateTime Time) override;
    void SetFasterPlay() override;
    void SetSlowerPlay() override;
    void SetCurrentSpeed() override;
    void GetVideoParams(platform::TDateTime& Duration, platform::TDateTime& EndTime) override;

  private:
    void StopPlayback();
    // Asks the playback to stop without waiting for it: whoever uses the session next does.
    void LetPlaybackGo();
    // Lets the playback go, drops the queued work that what the call Does overrides and waits
    // for the session, reads StopWait in all; what is left of that, or nothing (and a log line
    // naming Call) when a read outlasted it.
    std::optional<std::chrono::steady_clock::duration> TakeSession(const char* Call,
                                                                   SessionWork Does);
    // Session 0 closed and opened again; false (and a log line) when no server accepted.
    bool ReopenSession();
    void PassSpeed();
    platform::TDateTime EventDateTime() const;
    std::shared_ptr<vrx::TkvsVrxLibrary> library_;
    std::shared_ptr<vrx::SessionLine> session_;
    Settings settings_;
    media::SnapshotFolder snapshots_;
};

namespace vrx {
// A FILETIME as a TDateTime of the same calendar time (no time-zone conversion).
KV_EXPORT platform::TDateTime FileTimeToDateTime(TkvsFileTime Time);
}  // namespace vrx

}  // namespace korvan
