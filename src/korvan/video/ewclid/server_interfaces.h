#pragma once

// The Ewclid video server as the adapter sees it. The server is an outside component server;
// these are the calls the adapter makes on it, each returning the server's result code.
// Objects are shared and released by dropping the last reference; QueryInterface answers
// null for an interface the object does not offer.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvan::ewclid {

// The server's result codes: negative is a failure.
using HResult = std::int32_t;
inline constexpr HResult kOk = 0;
inline constexpr HResult kFalse = 1;  // success without a result: an enumeration has ended
inline constexpr HResult kFail = static_cast<HResult>(0x80004005u);
inline bool Succeeded(HResult result) { return result >= 0; }

// 100 ns intervals since 1601-01-01 UTC.
using FileTime = std::uint64_t;

// A rectangle in screen coordinates.
struct ScreenRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    bool operator==(const ScreenRect&) const = default;
};

enum class InterfaceId : std::uint8_t {
    ServerBrowser,
    DataSourceManager,
    DataSourceConfig,
    DataSourceProperty,
    DataSourceControl,
    VideoWindow,
    VideoArchiveCtrl,
    VideoArchiveCtrlEx,
    VideoArchiveNotify,
    VideoRecordHandle,
    PhotoArchiveCtrl2,
    PhotoArchiveCtrlEx,
    NetTransmitEx,
    VideoOverlay,
    VideoArchiveView,
    PhotoArchiveView,
};

class IEwclidUnknown {
  public:
    virtual ~IEwclidUnknown() = default;
    virtual std::shared_ptr<IEwclidUnknown> QueryInterface(InterfaceId id) = 0;
};

// The object's interface I, or null.
template <class I>
std::shared_ptr<I> Query(const std::shared_ptr<IEwclidUnknown>& object) {
    if (!object) return nullptr;
    return std::dynamic_pointer_cast<I>(object->QueryInterface(I::kId));
}

// An interface the server's object does not offer, where the adapter cannot do without it.
class EEwclidInterface : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The object's interface I; EEwclidInterface when there is none.
template <class I>
std::shared_ptr<I> Take(const std::shared_ptr<IEwclidUnknown>& object, const char* name) {
    auto i = Query<I>(object);
    if (!i) throw EEwclidInterface(std::string("Interface not supported: ") + name);
    return i;
}

// Creates the server's router object (the component class every interface is taken from).
// Throws when the server is not there.
using EwclidRouterFactory = std::function<std::shared_ptr<IEwclidUnknown>()>;

// --- enumerations ----------------------------------------------------------------------------

// Next gives one item and kOk, or kFalse at the end.
template <class Item>
class IEwclidEnum {
  public:
    virtual ~IEwclidEnum() = default;
    virtual HResult Next(Item& item) = 0;
};

class IEwclidDataSourceItem;
class IEwclidHardwareItem;
class IEwclidArchiveRecord;

using ServerNameEnum = IEwclidEnum<std::string>;
using DataSourceEnum = IEwclidEnum<std::shared_ptr<IEwclidDataSourceItem>>;
using HardwareEnum = IEwclidEnum<std::shared_ptr<IEwclidHardwareItem>>;
using RecordEnum = IEwclidEnum<std::shared_ptr<IEwclidArchiveRecord>>;

// --- browsing and data sources ---------------------------------------------------------------

class IEwclidServerBrowser : public virtual IEwclidUnknown {
  public:
    static constexpr InterfaceId kId = InterfaceId::ServerBrowser;
    virtual HResult EnumServers(std::shared_ptr<ServerNameEnum>& servers) = 0;
};

class IEwclidDataSourceManager : public virtual IEwclidUnknown {
  public:
    static constexpr InterfaceId kId = InterfaceId::DataSourceManager;
    // mask: "\\<server>\Video\*".
    virtual HResult EnumDataSources(const std::string& mask,
                                    std::shared_ptr<DataSourceEnum>& sources) = 0;
    // The opened data source, from which the per-source interfaces are taken.
    virtual HResult OpenDataSource(const std::string& path,
                                   std::shared_ptr<IEwclidUnknown>& source) = 0;
};

// One enumerated data source.
class IEwclidDataSourceItem : public virtual IEwclidUnknown {
  public:
    virtual HResult GetName(std::string& name) = 0;
    virtual HResult GetPath(std::string& path) = 0;
};

class IEwclidDataSourceConfig : public virtual IEwclidUnknown {
  public:
    static constexpr InterfaceId kId = InterfaceId::DataSourceConfig;
    virtual HResult EnumHardware(std::shared_ptr<HardwareEnum>& hardware) = 0;
    // Creates a data source under mask and gives back its path.
    virtual HResult CreateDataSource(const std::string& mask, std::string& path) = 0;
    virtual HResult DeleteDataSource(const std::string& path) = 0;
    virtual HResult SetDataSourceName(const std::string& path, const std::string& name) = 0;
    virtual HResult SetDataSourceDevice(const std::string& path, const std::string& device) = 0;
};

// One capture device of a server.
struct HardwareId {
    std::uint8_t bytes[16] = {};
    bool operator==(const HardwareId&) const = default;
};

class IEwclidHardwareItem : public virtual IEwclidUnknown {
  public:
    virtual HResult GetName(std::string& text) = 0;
    virtual HResult GetDescription(std::string& text) = 0;
    virtual HResult GetId(HardwareId& id) = 0;
    virtual HResult GetDriver(std::string& text) = 0;
    virtual HResult GetLocation(std::string& text) = 0;
    virtual HResult GetChannelCount(std::int32_t& count) = 0;
    virtual HResult GetInputCount(std::int32_t& count) = 0;
    // kOk when the channel is busy.
    virtual HResult IsChannelBusy(std::int32_t channel) = 0;
};

// --- per-source video properties and control -------------------------------------------------

// Video parameters of a data source.
enum class VideoParam : std::int32_t {
    Brightness = 0,
    Contrast = 1,
    Hue = 2,
    Saturation = 3,
    Sharpness = 4,
    Gain = 9,
};

// Flags of a video parameter's value.
inline constexpr std::int32_t kParamFlagAuto = 1;
inline constexpr std::int32_t kParamFlagManual = 2;

struct VideoParamRange {
    std::int32_t min = 0;
    std::int32_t max = 0;
    std::int32_t step = 0;
    std::int32_t defaultValue = 0;
    std::int32_t flags = 0;

    bool operator==(const VideoParamRange&) const = default;
};

class IEwclidDataSourceProperty : public virtual IEwclidUnknown {
  public:
    static constexpr InterfaceId kId = InterfaceId::DataSourceProperty;
    virtual HResult GetValue(VideoParam param, std::int32_t& value, std::int32_t& flags) = 0;
    virtual HResult GetRange(VideoParam param, VideoParamRange& range) = 0;
};

class IEwclidDataSourceControl : public virtual IEwclidUnknown {
  public:
    static constexpr InterfaceId kId = InterfaceId::DataSourceControl;
    virtual HResult SetValue(VideoParam param, std::int32_t value, std::int32_t flags) = 0;
};

// --- live video in the overlay ---------------------------------------------------------------

class IEVideoWindow : public virtual IEwclidUnknown {
  public:
    static constexpr InterfaceId kId = InterfaceId::VideoWindow;
    // The video window inside the overlay; released by dropping it.
    virtual HResult CreateVideoWindow(std::shared_ptr<IEwclidUnknown>& window) = 0;
    virtual HResult SetPosition(std::int32_t left, std::int32_t top) = 0;
    virtual HResult SetSize(std::int32_t width, std::int32_t height) = 0;
};

class IEwclidVideoOverlay : public virtual IEwclidUnknown {
  public:
    static constexpr InterfaceId kId = InterfaceId::VideoOverlay;
    virtual HResult CreateOverlay(std::int32_t width, std::int32_t height, std::uint32_t fourcc,
                                  std::shared_ptr<IEwclidUnknown>& overlay) = 0;
    virtual HResult SetOverlayRect(const std::shared_ptr<IEwclidUnknown>& overlay,
                                   const ScreenRect& rect, std::uint32_t flags) = 0;
};

// --- recording and the archive settings ------------------------------------------------------

class IEVideoArchiveCtrl : public virtual IEwclidUnknown {
  public:
    static constexpr InterfaceId kId = InterfaceId::VideoArchiveCtrl;
    // Starts a record; it runs until the handle is released.
    virtual HResult StartRecord(std::shared_ptr<IEwclidUnknown>& record) = 0;
};

class IEVideoRecordHandle : public virtual IEwclidUnknown {
  public:
    static constexpr InterfaceId kId = InterfaceId::VideoRecordHandle;
    virtual HResult GetStartTime(FileTime& time) = 0;
};

class IEVideoArchiveCtrlEx : public virtual IEwclidUnknown {
  public:
    static constexpr InterfaceId kId = InterfaceId::VideoArchiveCtrlEx;
    virtual HResult SetQuality(double quality) = 0;
    virtual HResult GetQuality(double& quality) = 0;
    virtual HResult SetFileCutBoundary(std::int32_t size, std::uint8_t unit) = 0;
    virtual HResult GetFileCutBoundary(std::int32_t& size, std::uint8_t& unit) = 0;
    virtual HResult SetEncoder(const std::string& encoder) = 0;
    virtual HResult GetEncoder(std::string& encoder) = 0;
    virtual HResult SetFramePeriod(std::int32_t period) = 0;
    virtual HResult GetFramePeriod(std::int32_t& period) = 0;
    virtual HResult SetArchivePath(const std::string& path) = 0;
    virtual HResult GetArchivePath(std::string& path) = 0;
    virtual HResult GetEncoders(std::vector<std::string>& encoders) = 0;
    virtual HResult SetDiskQuota(std::int32_t quota) = 0;
    virtual HResult GetDiskQuota(std::int32_t& quota) = 0;
};

class IEPhotoArchiveCtrl2 : public virtual IEwclidUnknown {
  public:
    static constexpr InterfaceId kId = InterfaceId::PhotoArchiveCtrl2;
    // Stores a photo in the server's archive and gives its time.
    virtual HResult TakePhoto(FileTime& time) = 0;
};

class IEPhotoArchiveCtrlEx : public virtual IEwclidUnknown {
  public:
    static constexpr InterfaceId kId = InterfaceId::PhotoArchiveCtrlEx;
    virtual HResult SetArchivePath(const std::string& path) = 0;
    virtual HResult GetArchivePath(std::string& path) = 0;
};

class IENetTransmitEx : public virtual IEwclidUnknown {
  public:
    static constexpr InterfaceId kId = InterfaceId::NetTransmitEx;
    virtual HResult SetQuality(double quality) = 0;
    virtual HResult GetQuality(double& quality) = 0;
    virtual HResult GetCodec(std::string& codec) = 0;
    virtual HResult SetCodec(const std::string& codec) = 0;
    virtual HResult SetFramePeriod(std::int32_t period) = 0;
    virtual HResult GetFramePeriod(std::int32_t& period) = 0;
    virtual HResult GetCodecs(std::vector<std::string>& codecs) = 0;
};

// --- record-state notifications --------------------------------------------------------------

// Implemented by the adapter; the server may call it from any thread.
class IEVideoArchiveNotifySink {
  public:
    virtual ~IEVideoArchiveNotifySink() = default;
    virtual HResult OnRecordStateChange(bool recording) = 0;
};

class IEVideoArchiveNotify : public virtual IEwclidUnknown {
  public:
    static constexpr InterfaceId kId = InterfaceId::VideoArchiveNotify;
    virtual HResult Advise(const std::shared_ptr<IEVideoArchiveNotifySink>& sink,
                           std::uint32_t& cookie) = 0;
    virtual HResult Unadvise(std::uint32_t cookie) = 0;
};

// --- the archive ------------------------------------------------------------------------------

// A record's data.
class IEwclidStream {
  public:
    virtual ~IEwclidStream() = default;
    virtual HResult GetSize(std::uint64_t& size) = 0;
    // Reads up to count bytes; read is what arrived (0 at the end).
    virtual HResult Read(std::byte* buffer, std::size_t count, std::size_t& read) = 0;
};

class IEwclidArchiveRecord : public virtual IEwclidUnknown {
  public:
    virtual HResult GetStream(std::shared_ptr<IEwclidStream>& stream) = 0;
};

// The records of [from, to].
class IEVideoArchiveView : public virtual IEwclidUnknown {
  public:
    static constexpr InterfaceId kId = InterfaceId::VideoArchiveView;
    virtual HResult EnumRecords(FileTime from, FileTime to,
                                std::shared_ptr<RecordEnum>& records) = 0;
};

class IEPhotoArchiveView : public virtual IEwclidUnknown {
  public:
    static constexpr InterfaceId kId = InterfaceId::PhotoArchiveView;
    virtual HResult EnumRecords(FileTime from, FileTime to,
                                std::shared_ptr<RecordEnum>& records) = 0;
};

}  // namespace korvan::ewclid
