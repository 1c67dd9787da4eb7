#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "korvan/video/camera.h"
#include "korvan/video/ewclid/server_interfaces.h"

namespace korvan {

class TkvsEwclidOverlay;
class TkvsEwclidSubsystem;
class TkvsVideoNotify;

// One video parameter of a data source as it reports it.
struct TkvsEwclidVideoParam {
    std::int32_t Value = 0;
    ewclid::VideoParamRange Range;
};

// One video data source of an Ewclid server, shown live in the shared overlay.
class TkvsEwclidCamera : public TkvsCamera {
  public:
    TkvsEwclidCamera(std::string Name, std::string Path, TkvsEwclidOverlay* Overlay);
    // Hidden, its record stopped, its sink detached and unregistered.
    ~TkvsEwclidCamera() override;

    std::string Path;
    TkvsEwclidOverlay* Overlay;
    std::shared_ptr<ewclid::IEwclidUnknown> DataSource;
    std::shared_ptr<ewclid::IEVideoWindow> VideoWindowCtrl;
    std::shared_ptr<ewclid::IEwclidUnknown> VideoWindow;
    std::shared_ptr<ewclid::IEVideoArchiveCtrl> ArchiveCtrl;
    std::shared_ptr<ewclid::IEwclidUnknown> RecordHandle;
    std::shared_ptr<ewclid::IEVideoRecordHandle> RecordInfo;
    std::shared_ptr<ewclid::IEVideoArchiveCtrlEx> ArchiveCtrlEx;
    std::shared_ptr<ewclid::IEPhotoArchiveCtrlEx> PhotoCtrlEx;
    std::shared_ptr<ewclid::IENetTransmitEx> Transmit;
    TkvsFrame* Frame = nullptr;

    // Archive and transfer settings as the server reports them.
    std::uint8_t FragmentUnit = 0;
    double TransferQuality = 0;
    double ArchiveQuality = 0;
    std::int32_t ArchiveFramePeriod = 0;
    std::int32_t TransferFramePeriod = 0;
    std::int32_t ArchiveDiskQuota = 0;
    std::int32_t FragmentSize = 0;
    std::vector<std::string> TransferCodecs;
    std::vector<std::string> ArchiveEncoders;
    std::string PhotoArchivePath;
    std::string VideoArchivePath;
    std::string ArchiveEncoder;
    std::string TransferCodec;

    // Brightness, contrast, hue, saturation, sharpness and gain.
    std::map<ewclid::VideoParam, TkvsEwclidVideoParam> VideoParams;
    bool GainAuto = false;

    // The record-state sink and the registration that feeds it.
    std::shared_ptr<TkvsVideoNotify> Notify;
    std::uint32_t NotifyCookie = 0;
    std::shared_ptr<ewclid::IEVideoArchiveNotify> NotifySource;

    // TkvsCamera
    void StartRecord() override;
    void StopRecord() override;
    void MakeSnapshot() override;
    void ShowVideo(TkvsFrame& Frame) override;
    void ResizeVideo(TkvsFrame& Frame) override;
    void HideVideo(bool HideOverlay) override;

    // Registers Notify with the data source's notifications (failures are ignored).
    void RegisterNotify(const std::shared_ptr<ewclid::IEwclidUnknown>& SourceItem);
    // Opens the data source by Path; true when it is open.
    bool OpenDataSource();
    // The server's report, on the user-interface thread.
    void RecordStateChanged(bool IsRecording);

    bool Rename(const std::string& NewName);

    void GetVideoParams();
    void GetArchiveParams();
    void GetTransferParams();

    bool SetBrightness(std::int32_t Value);
    bool SetContrast(std::int32_t Value);
    bool SetHue(std::int32_t Value);
    bool SetSaturation(std::int32_t Value);
    bool SetSharpness(std::int32_t Value);
    bool SetGain(std::int32_t Value);
    void SetFlagGainAuto(bool Value) { GainAuto = Value; }
    void SetFragmentUnit(std::uint8_t Value) { FragmentUnit = Value; }
    bool SetArcQuality(double Value);
    bool SetArcFramePeriod(std::int32_t Value);
    bool SetArcEncoder(const std::string& Value);
    bool SetFragmentSize(std::int32_t Value);
    bool SetVideoArcPath(const std::string& Value);
    // Stores first; logs 292 when the server refuses.
    void SetArcDiscQuota(std::int32_t Value);
    bool SetPhotoArcPath(const std::string& Value);
    bool SetQuality(double Value);
    bool SetFramePeriod(std::int32_t Value);
    bool SetEncoder(const std::string& Value);

    // ' "<Path>" Name "<Name>"', the end of the camera's log texts.
    std::string LogSuffix() const;
    TkvsEwclidSubsystem* Subsystem() const;

  private:
    // ShowVideo and StartRecord without their guard against the server's exceptions.
    void ShowIn(TkvsFrame& Frame, std::shared_ptr<ewclid::IEVideoWindow> WindowCtrl);
    void BeginRecord();
    // Leaves the frame it was shown in when another camera takes that frame.
    void LeaveFrame();
    void PlaceVideoWindow(const TkvsFrame& Frame);
    void EndRecord();
    // Logs Code with Text and the camera's suffix when the call failed.
    void LogIfFailed(ewclid::HResult Result, int Code, const char* Text) const;
    bool SetControl(ewclid::VideoParam Param, std::int32_t Value, std::int32_t Flags);
    // ArchiveCtrlEx and Transmit, taken from the data source when not held; nullptr without it.
    ewclid::IEVideoArchiveCtrlEx* ArchiveEx();
    ewclid::IENetTransmitEx* TransmitEx();
};

}  // namespace korvan
