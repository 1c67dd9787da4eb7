// The camera's video parameters and its archive and transfer settings, read from and written to
// the Ewclid server.
#include <string>
#include <type_traits>
#include <utility>

#include "korvan/log/package_log.h"
#include "korvan/video/ewclid/ewclid_camera.h"
#include "korvan/video/ewclid/ewclid_codes.h"

namespace korvan {

using namespace ewclid;

namespace {

// GetVideoParams walks this table, so a parameter left out of it would not be read from the
// server.
constexpr VideoParam kVideoParams[] = {VideoParam::Brightness, VideoParam::Contrast,
                                       VideoParam::Hue,        VideoParam::Saturation,
                                       VideoParam::Sharpness,  VideoParam::Gain};

// Passes the value to the server and keeps it when the server took it.
template <class I, class V>
bool Apply(I* target, HResult (I::*call)(V), std::remove_cvref_t<V> value,
           std::remove_cvref_t<V>& stored) {
    // A null target counts as a refusal, so callers can pass the result of ArchiveEx() or
    // TransmitEx() unchecked. On either failure stored keeps its former value, and the caller's
    // field still holds the last value that was read or accepted.
    if (!target || !Succeeded((target->*call)(value))) return false;
    stored = std::move(value);
    return true;
}

}  // namespace

// Opens the data source on demand and returns without logging here when that fails, leaving
// VideoParams and GainAuto as they were.
void TkvsEwclidCamera::GetVideoParams() {
    if (!DataSource && !OpenDataSource()) return;
    const auto property = Take<IEwclidDataSourceProperty>(DataSource, "IEwclidDataSourceProperty");
    for (const auto param : kVideoParams) {
        // The map entry is created on the first read; the reference lets both calls below fill it
        // in place.
        auto& p = VideoParams[param];
        property->GetRange(param, p.Range);
        std::int32_t flags = 0;
        property->GetValue(param, p.Value, flags);
        // Gain is the one parameter whose flags are kept, because SetGain sends the mode back with
        // the value. The test is for equality, so flags that hold any further bit count as not
        // automatic.
        if (param == VideoParam::Gain) GainAuto = flags == kParamFlagAuto;
    }
}

// Logs and returns, so one refused setting does not keep the callers from reading the next. Text
// has to end in "Camera:" because the suffix starts with a space, which gives: Camera: "<Path>"
// Name "<Name>".
void TkvsEwclidCamera::LogIfFailed(HResult Result, int Code, const char* Text) const {
    if (!Succeeded(Result)) LogError(Code, Text + LogSuffix());
}

// Reads each setting on its own into its field. A missing video archive interface is logged as 285
// and the photo path is still tried, while a missing data source ends the method with 359. Unlike
// GetVideoParams, it does not open the data source itself.
void TkvsEwclidCamera::GetArchiveParams() {
    if (auto* ex = ArchiveEx()) {
        LogIfFailed(ex->GetEncoders(ArchiveEncoders), kLogGetEncoders,
                    "Error get encoders list for archive. Camera:");
        LogIfFailed(ex->GetEncoder(ArchiveEncoder), kLogGetEncoder,
                    "Error get encoder for archive. Camera:");
        LogIfFailed(ex->GetQuality(ArchiveQuality), kLogGetArcQuality,
                    "Error get quality for archive. Camera:");
        LogIfFailed(ex->GetFramePeriod(ArchiveFramePeriod), kLogGetArcFramePeriod,
                    "Error get frame period for archive. Camera:");
        LogIfFailed(ex->GetDiskQuota(ArchiveDiskQuota), kLogGetDiskQuota,
                    "Error get disk quota for archive. Camera:");
        // Size and unit arrive in one call, as the size means nothing without its unit;
        // SetFragmentSize sends the stored unit back.
        LogIfFailed(ex->GetFileCutBoundary(FragmentSize, FragmentUnit), kLogGetFileCut,
                    "Error get file cut boundary for archive. Camera:");
        LogIfFailed(ex->GetArchivePath(VideoArchivePath), kLogGetVideoArcPath,
                    "Error get video archive path. Camera:");
    } else {
        LogError(kLogNoVideoArchiveCtrl,
                 "Could not assigned VideoArchiveCtrl. Camera:" + LogSuffix());
    }
    // The photo interface is queried from the data source, so nothing more can be read without
    // one.
    if (!DataSource) {
        LogError(kLogParamsException, "Error while get Ewclid archive params");
        return;
    }
    // Queried once and then held; SetPhotoArcPath shares the same pointer.
    if (!PhotoCtrlEx) PhotoCtrlEx = Query<IEPhotoArchiveCtrlEx>(DataSource);
    if (PhotoCtrlEx)
        LogIfFailed(PhotoCtrlEx->GetArchivePath(PhotoArchivePath), kLogGetPhotoArcPath,
                    "Error get photo archive path. Camera:");
    else
        LogError(kLogNoPhotoArchiveCtrl,
                 "Could not assigned PhotoArchiveCtrl. Camera:" + LogSuffix());
}

void TkvsEwclidCamera::GetTransferParams() {
    // The call also fills Transmit, which is why the member can be used directly below.
    if (!TransmitEx()) {
        LogError(kLogParamsException, "Error while get Ewclid transfer params");
        return;
    }
    LogIfFailed(Transmit->GetCodecs(TransferCodecs), kLogGetTransferCodecs,
                "Error get transfer codecs list. Camera:");
    LogIfFailed(Transmit->GetCodec(TransferCodec), kLogGetTransferCodec,
                "Error get transfer codec. Camera:");
    LogIfFailed(Transmit->GetFramePeriod(TransferFramePeriod), kLogGetTransferFramePeriod,
                "Error get transfer frame period. Camera:");
    LogIfFailed(Transmit->GetQuality(TransferQuality), kLogGetTransferQuality,
                "Error get transfer codec quality. Camera:");
}

// --- setters --------------------------------------------------------------------------------

IEVideoArchiveCtrlEx* TkvsEwclidCamera::ArchiveEx() {
    // The query is repeated on each call until it yields an interface, which is then held. The
    // camera keeps ownership, so callers use the raw pointer only briefly.
    if (!ArchiveCtrlEx) ArchiveCtrlEx = Query<IEVideoArchiveCtrlEx>(DataSource);
    return ArchiveCtrlEx.get();
}

IENetTransmitEx* TkvsEwclidCamera::TransmitEx() {
    if (!Transmit) Transmit = Query<IENetTransmitEx>(DataSource);
    return Transmit.get();
}

// The control interface is queried for each call and not held. Value is not compared with the
// stored Range here: the server's result decides, and VideoParams changes only after it accepts.
bool TkvsEwclidCamera::SetControl(VideoParam Param, std::int32_t Value, std::int32_t Flags) {
    const auto control = Query<IEwclidDataSourceControl>(DataSource);
    if (!control || !Succeeded(control->SetValue(Param, Value, Flags))) return false;
    // Only Value is updated; Range stays as GetVideoParams last read it, or at its defaults if
    // that has not run.
    VideoParams[Param].Value = Value;
    return true;
}

bool TkvsEwclidCamera::SetBrightness(std::int32_t Value) {
    return SetControl(VideoParam::Brightness, Value, kParamFlagManual);
}
bool TkvsEwclidCamera::SetContrast(std::int32_t Value) {
    return SetControl(VideoParam::Contrast, Value, kParamFlagManual);
}
bool TkvsEwclidCamera::SetHue(std::int32_t Value) {
    return SetControl(VideoParam::Hue, Value, kParamFlagManual);
}
bool TkvsEwclidCamera::SetSaturation(std::int32_t Value) {
    return SetControl(VideoParam::Saturation, Value, kParamFlagManual);
}
bool TkvsEwclidCamera::SetSharpness(std::int32_t Value) {
    return SetControl(VideoParam::Sharpness, Value, kParamFlagManual);
}
bool TkvsEwclidCamera::SetGain(std::int32_t Value) {
    // GainAuto comes from SetFlagGainAuto or the last GetVideoParams. SetFlagGainAuto only stores
    // the mode, so it has to be called before SetGain for the server to learn of it.
    return SetControl(VideoParam::Gain, Value, GainAuto ? kParamFlagAuto : 0);
}

bool TkvsEwclidCamera::SetArcQuality(double Value) {
    return Apply(ArchiveEx(), &IEVideoArchiveCtrlEx::SetQuality, Value, ArchiveQuality);
}
bool TkvsEwclidCamera::SetArcFramePeriod(std::int32_t Value) {
    return Apply(ArchiveEx(), &IEVideoArchiveCtrlEx::SetFramePeriod, Value, ArchiveFramePeriod);
}
bool TkvsEwclidCamera::SetArcEncoder(const std::string& Value) {
    return Apply(ArchiveEx(), &IEVideoArchiveCtrlEx::SetEncoder, Value, ArchiveEncoder);
}
bool TkvsEwclidCamera::SetVideoArcPath(const std::string& Value) {
    return Apply(ArchiveEx(), &IEVideoArchiveCtrlEx::SetArchivePath, Value, VideoArchivePath);
}
// Written out because Apply handles setters with one argument and this one takes two. A unit
// stored by SetFragmentUnit reaches the server only with the next call here, so the unit is set
// first and the size second.
bool TkvsEwclidCamera::SetFragmentSize(std::int32_t Value) {
    auto* ex = ArchiveEx();
    if (!ex || !Succeeded(ex->SetFileCutBoundary(Value, FragmentUnit))) return false;
    FragmentSize = Value;
    return true;
}

void TkvsEwclidCamera::SetArcDiscQuota(std::int32_t Value) {
    // Unlike the other setters, this one keeps the new value after a refusal: with 500 refused,
    // ArchiveDiskQuota is 500 and the log text ends in "Quota:500". GetArchiveParams reads the
    // server's own figure again.
    ArchiveDiskQuota = Value;
    auto* ex = ArchiveEx();
    if (!ex || !Succeeded(ex->SetDiskQuota(Value)))
        LogError(kLogSetDiscQuota,
                 "Error set disc quota. Camera:" + LogSuffix() + " Quota:" + std::to_string(Value));
}

bool TkvsEwclidCamera::SetPhotoArcPath(const std::string& Value) {
    if (!PhotoCtrlEx) PhotoCtrlEx = Query<IEPhotoArchiveCtrlEx>(DataSource);
    return Apply(PhotoCtrlEx.get(), &IEPhotoArchiveCtrlEx::SetArchivePath, Value, PhotoArchivePath);
}

// This setter and the two after it change the network transfer through Transmit; their
// counterparts with Arc in the name change the archive.
bool TkvsEwclidCamera::SetQuality(double Value) {
    return Apply(TransmitEx(), &IENetTransmitEx::SetQuality, Value, TransferQuality);
}
bool TkvsEwclidCamera::SetFramePeriod(std::int32_t Value) {
    return Apply(TransmitEx(), &IENetTransmitEx::SetFramePeriod, Value, TransferFramePeriod);
}
bool TkvsEwclidCamera::SetEncoder(const std::string& Value) {
    return Apply(TransmitEx(), &IENetTransmitEx::SetCodec, Value, TransferCodec);
}

}  // namespace korvan
