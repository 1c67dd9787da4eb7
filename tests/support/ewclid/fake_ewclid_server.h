#pragma once

// An in-process Ewclid server for tests: servers with their data sources and capture hardware,
// per-source video parameters and archive settings, live-video windows in one overlay, records
// with notifications to the advised sinks, and an archive of byte streams. Any call can be made
// to fail with a chosen result, any interface can be withheld, and every call is recorded.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "korvan/video/ewclid/server_interfaces.h"

namespace test::ewclid {

using namespace korvan::ewclid;

struct FakeParam {
    std::int32_t value = 0;
    std::int32_t flags = 0;
    VideoParamRange range;
};

// A record of the archive: [from, to] and its data. A declared size above the data makes a
// short stream; failReadAt makes the read that reaches that offset fail.
struct FakeRecord {
    FileTime from = 0;
    FileTime to = 0;
    std::string data;
    std::optional<std::uint64_t> declaredSize;
    std::optional<std::uint64_t> failReadAt;
};

struct FakeSource {
    std::string name;
    std::string path;
    std::string device;
    std::map<VideoParam, FakeParam> params;
    // Archive settings.
    double archiveQuality = 0;
    std::int32_t archiveFramePeriod = 0;
    std::int32_t diskQuota = 0;
    std::int32_t fragmentSize = 0;
    std::uint8_t fragmentUnit = 0;
    std::string archiveEncoder;
    std::vector<std::string> archiveEncoders;
    std::string videoArchivePath;
    std::string photoArchivePath;
    // Transfer settings.
    double transferQuality = 0;
    std::int32_t transferFramePeriod = 0;
    std::string transferCodec;
    std::vector<std::string> transferCodecs;
    // Live video: the window's place inside the overlay, while one exists.
    int liveWindows = 0;
    std::int32_t windowLeft = 0, windowTop = 0, windowWidth = 0, windowHeight = 0;
    // Recording.
    bool recording = false;
    FileTime recordStart = 0;
    FileTime photoTime = 0;
    std::vector<FakeRecord> videoRecords;
    std::vector<FakeRecord> photoRecords;
};

struct FakeHardware {
    std::string name, description, driver, location;
    HardwareId id;
    std::int32_t channels = 0;
    std::int32_t inputs = 0;
    std::set<std::int32_t> busyChannels;
};

struct FakeState;

class FakeEwclidServer {
  public:
    FakeEwclidServer();
    ~FakeEwclidServer();
    FakeEwclidServer(const FakeEwclidServer&) = delete;
    FakeEwclidServer& operator=(const FakeEwclidServer&) = delete;

    // --- scripting ---
    void AddServer(const std::string& name);
    // A data source of that server; its path is "\\<server>\Video\<name>" unless given.
    FakeSource& AddSource(const std::string& server, const std::string& name,
                          const std::string& path = {});
    void AddHardware(const std::string& server, FakeHardware hardware);
    // Every later call of that method ("Interface.Method", as Calls() shows) answers result.
    void Fail(const std::string& call, HResult result = kFail);
    // Every later call of that method throws, as a server's proxy may.
    void Throw(const std::string& call);
    // Ends Fail and Throw.
    void Heal(const std::string& call);
    // QueryInterface answers null for it.
    void Withhold(InterfaceId id);
    // Creating the router throws.
    void SetRouterMissing(bool missing);
    // The path CreateDataSource gives to the next data source.
    void SetNextCreatedPath(const std::string& path);

    // The router factory the adapter is given.
    EwclidRouterFactory RouterFactory();

    // Tells every sink advised for that source, on the calling thread.
    void NotifyRecordState(const std::string& path, bool recording);

    // --- observing ---
    // The calls made so far, as "Interface.Method(arguments)".
    std::vector<std::string> Calls() const;
    void ClearCalls();
    // A copy of the data source, or nullopt when it is gone.
    std::optional<FakeSource> Source(const std::string& path) const;
    std::vector<std::string> SourcePaths(const std::string& server) const;
    int AdvisedSinks(const std::string& path) const;
    bool OverlayExists() const;
    ScreenRect OverlayRect() const;

    // Changes a data source in place (nothing when it is gone).
    void Edit(const std::string& path, const std::function<void(FakeSource&)>& change);

  private:
    std::shared_ptr<FakeState> state_;
};

}  // namespace test::ewclid
