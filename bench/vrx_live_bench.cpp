// Sixteen live Vrx cameras of 704 x 576 pictures from two simulated servers, 25 pictures a
// second each (a fetch every 40 ms), handed on to their frames:
// - a real 4 x 4 template on screen (Qt offscreen unless QT_QPA_PLATFORM says otherwise, frames
//   of 320 x 256): CPU of the live workers' threads per picture painted, in turns with
//   libturbojpeg's raw BGR decode of the same picture (goal: ratio at most 1.3), the
//   user-interface thread's CPU per picture painted beside it, and the age of a picture when its
//   frame paints it, server time to paint, p50 and p99 (goal: p99 under 80 ms);
// - pictures per second of the eight views of one server while the other server stalls every
//   reply by 1 s, beside the same views with both servers answering (goal: ratio about 1);
// - hiding the 4 x 4 template while both servers hold every reply, in turns with hiding one
//   camera of a stalled server, which waits once for its worker (goal: at most 0.6 s);
// - one camera's panel whose user-interface thread is held for 2 s while the camera sends 25
//   pictures a second, in turns with the same panel painting: buffers the frame holds and the
//   growth of resident memory (goal: at most 2 buffers, flat within a few MB).

#include <benchmark/benchmark.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "korvan/video/frame.h"
#include "korvan/video/offline_provider.h"
#include "korvan/video/qt/frame_panel_widget.h"
#include "korvan/video/qt/template_view.h"
#include "korvan/video/server.h"
#include "korvan/video/template.h"
#include "korvan/video/video_system.h"
#include "korvan/video/vrx/live_view.h"
#include "korvan/video/vrx/vrx_adapter.h"
#include "paired_runs.h"
#include "platform/datetime.h"
#include "platform/paths.h"
#include "thread_cpu.h"
#include "vidlink/vrx_pictures.h"
#include "vidlink/vrx_server_sim.h"
#include "vrx_open.h"

namespace {

using namespace vidlink::test;
using korvan::TViewVRXVideo;

constexpr int kViews = 16;
constexpr auto kLivePause = std::chrono::milliseconds(40);
constexpr auto kRun = std::chrono::milliseconds(2000);
constexpr int kStallMs = 1000;

double NowDateTime() { return platform::ToTDateTime(std::chrono::system_clock::now()); }

const std::string& Key() {
    static const std::string key = EncodeJpeg(YccPicture::Patches(704, 576, true, 0), 85);
    return key;
}

// Counts what reaches it and how old each picture was, by its worker's picture time.
class AgeSink : public korvan::TkvsPictureSink {
  public:
    void PostPicture(korvan::TkvsPicture Picture) override {
        const double age = (NowDateTime() - worker->LastTime()) * 86400000.0;
        benchmark::DoNotOptimize(Picture.Bgr.data());
        std::lock_guard lock(mutex);
        ages.push_back(age);
    }
    const TViewVRXVideo* worker = nullptr;
    std::mutex mutex;
    std::vector<double> ages;
};

// Cameras 0..7 on a, 8..15 on b; every reply carries the time it was sent.
struct Servers {
    VrxServerSim a, b;
    std::atomic<bool> stallB{false};
    bool ready = false;

    Servers() {
        a.setCameraRange(0, 7);
        b.setCameraRange(8, 15);
        a.setHandler(0x0F2, [this](const SimRequest& q) {
            WhileHeld();
            return LiveReply(q, Key(), "", "", NowDateTime());
        });
        b.setHandler(0x0F2, [this](const SimRequest& q) {
            WhileHeld();
            if (stallB) std::this_thread::sleep_for(std::chrono::milliseconds(kStallMs));
            return LiveReply(q, Key(), "", "", NowDateTime());
        });
        ready = bench::OpenActiveServer(a) && bench::OpenActiveServer(b);
    }
    ~Servers() {
        Hold(false);
        VrxClient_CloseAll();
    }

    // While held, both servers keep every live reply back.
    void Hold(bool Held) {
        {
            std::lock_guard lock(gate);
            held = Held;
            waiting = 0;
        }
        changed.notify_all();
    }
    // Waits until that many replies are being kept back.
    void WaitHeld(int Replies) {
        std::unique_lock lock(gate);
        changed.wait(lock, [&] { return waiting >= Replies; });
    }

  private:
    void WhileHeld() {
        std::unique_lock lock(gate);
        if (!held) return;
        ++waiting;
        changed.notify_all();
        changed.wait(lock, [&] { return !held; });
    }

    std::mutex gate;
    std::condition_variable changed;
    bool held = false;
    int waiting = 0;
};

Servers& Shared() {
    static Servers servers;
    return servers;
}

struct Run {
    double cpuSeconds = 0;
    std::vector<double> ages;
    long picturesOfA = 0;
};

// The views run for kRun; CPU of their threads, and what reached each sink.
Run RunViews() {
    const auto source =
        std::make_shared<korvan::TkvsVrxPictureSource>(korvan::vrx::VidLinkLibrary());
    const auto before = bench::Threads();
    std::vector<std::shared_ptr<AgeSink>> sinks;
    std::vector<std::shared_ptr<TViewVRXVideo>> views;
    for (int camera = 0; camera < kViews; ++camera) {
        auto sink = std::make_shared<AgeSink>();
        auto view = std::make_shared<TViewVRXVideo>(camera + 1, camera, source, sink, NowDateTime(),
                                                    kLivePause);
        sink->worker = view.get();
        sinks.push_back(sink);
        views.push_back(view);
    }
    for (auto& v : views) v->Start();
    std::this_thread::sleep_for(kRun);
    Run run;
    run.cpuSeconds = bench::CpuOfThreadsBesides(before);
    for (auto& v : views) korvan::TkvsVrxWorker::Stop(v, std::chrono::seconds(5));
    for (int camera = 0; camera < kViews; ++camera) {
        std::lock_guard lock(sinks[camera]->mutex);
        auto& ages = sinks[camera]->ages;
        run.ages.insert(run.ages.end(), ages.begin(), ages.end());
        if (camera < 8) run.picturesOfA += static_cast<long>(ages.size());
    }
    return run;
}

// A 4 x 4 template of the sixteen cameras on a 1280 x 1024 view, with the default Vrx adapter
// (no timers) of a video system that reads no database; servers are the ones Servers opened.
class TemplateStage : public QObject {
  public:
    TemplateStage() {
        folder_ = std::filesystem::temp_directory_path() /
                  ("bench_vrx_live_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        platform::SetDataFolder(folder_);
        std::string xml = R"(<templates><template name="Quad">)";
        for (int row = 0; row < 4; ++row)
            for (int col = 0; col < 4; ++col)
                xml += "<frame l=\"" + std::to_string(col * 25) + "\" t=\"" +
                       std::to_string(row * 25) + "\" w=\"25\" h=\"25\"/>";
        std::ofstream(folder_ / "templates.xml") << xml << "</template></templates>";

        vs_ = std::make_unique<VideoSystem>(provider_);
        auto& adapter = *vs_->VrxSubsystem();
        korvan::TkvsServer* servers[2] = {&vs_->AddServer(adapter), &vs_->AddServer(adapter)};
        for (int camera = 0; camera < kViews; ++camera) {
            auto& c = servers[camera < 8 ? 0 : 1]->AddCamera();
            c.Number = camera;
            c.Name = "Camera " + std::to_string(camera + 1);
            cameras_.push_back(&c);
        }
        view_ = std::make_unique<korvan::TkvsTemplateView>(vs_.get());
        view_->resize(1280, 1024);
        view_->show();
        quad_ = vs_->Templates()->GetTemplateBy("Quad");
        quad_->SetHostControl(view_.get());
        vs_->SetCurrentTemplate(quad_);
        qApp->installEventFilter(this);
    }
    ~TemplateStage() override {
        qApp->removeEventFilter(this);
        vs_->SetCurrentTemplate(nullptr);
        view_.reset();
        vs_.reset();
        std::filesystem::remove_all(folder_);
    }

    struct Run {
        double workerCpu = 0;
        double interfaceCpu = 0;
        std::vector<double> ages;
    };

    // The cameras shown for kRun, then hidden: CPU of the threads they started, of this one,
    // and the age of every picture painted.
    Run ShowFor() {
        {
            std::lock_guard lock(mutex_);
            pending_.clear();
            ages_.clear();
        }
        const auto before = bench::Threads();
        const double interface = bench::ThreadCpuSeconds();
        for (int i = 0; i < kViews; ++i) cameras_[i]->ShowVideo(*quad_->Frames.GetItem(i));
        QEventLoop loop;
        QTimer::singleShot(kRun, &loop, &QEventLoop::quit);
        loop.exec();
        Run run;
        // Qt's pooled threads that convert and scale pictures for painting work for this one.
        const auto started = bench::CpuOfThreadsBesides(before, "Thread (pooled)");
        run.workerCpu = started.all - started.named;
        run.interfaceCpu = bench::ThreadCpuSeconds() - interface + started.named;
        for (int i = 0; i < kViews; ++i) cameras_[i]->HideVideo(true);
        std::lock_guard lock(mutex_);
        run.ages = ages_;
        return run;
    }

    // Seconds to hide the template while the first Count cameras are shown and each waits in
    // a fetch that their servers keep back; the template is shown again afterwards.
    double HideStalled(Servers& Stalled, int Count) {
        Stalled.Hold(true);
        for (int i = 0; i < Count; ++i) cameras_[i]->ShowVideo(*quad_->Frames.GetItem(i));
        // One reply held per server with a camera shown; the others queue behind it.
        Stalled.WaitHeld(Count > 8 ? 2 : 1);
        const double start = bench::WallSeconds();
        vs_->SetCurrentTemplate(nullptr);
        const double took = bench::WallSeconds() - start;
        Stalled.Hold(false);
        while (korvan::TkvsVrxWorker::Alive() != 0) std::this_thread::yield();
        vs_->SetCurrentTemplate(quad_);
        return took;
    }

  protected:
    // A picture's time as it reaches its panel; its age when the panel's picture paints next.
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Event->type() == korvan::TkvsPictureEvent::EventType()) {
            std::lock_guard lock(mutex_);
            pending_[Watched] = static_cast<korvan::TkvsPictureEvent*>(Event)->Time();
        } else if (Event->type() == QEvent::Paint && Watched->objectName() == "Picture") {
            std::lock_guard lock(mutex_);
            const auto at = pending_.find(Watched->parent());
            if (at != pending_.end()) {
                ages_.push_back((NowDateTime() - at->second) * 86400000.0);
                pending_.erase(at);
            }
        }
        return false;
    }

  private:
    class VideoSystem : public korvan::TkvsVideoSystem {
      public:
        explicit VideoSystem(datagate::TDataGateBase& Provider)
            : TkvsVideoSystem({false, true, false, false}, Provider) {
            LoadTemplates();
        }
        void Refresh() override {}
    };

    std::filesystem::path folder_;
    test::OfflineProvider provider_;
    std::unique_ptr<VideoSystem> vs_;
    std::unique_ptr<korvan::TkvsTemplateView> view_;
    korvan::TkvsTemplate* quad_ = nullptr;
    std::vector<korvan::TkvsCamera*> cameras_;
    std::mutex mutex_;
    std::map<QObject*, double> pending_;
    std::vector<double> ages_;
};

TemplateStage* gStage = nullptr;

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void LiveViewsBesideRawDecode(benchmark::State& state) {
    auto& servers = Shared();
    if (!servers.ready || !gStage) {
        state.SkipWithError("no servers");
        return;
    }
    const std::string& key = Key();
    tjhandle raw = tjInitDecompress();
    std::vector<unsigned char> out(704 * 576 * 3);
    std::vector<double> ages, interface;
    bench::PairedRuns runs;
    bool failed = false;
    for (auto _ : state) {
        runs.Turn(
            [&] {
                const auto run = gStage->ShowFor();
                ages.insert(ages.end(), run.ages.begin(), run.ages.end());
                failed |= run.ages.empty();
                const auto shown = static_cast<double>(std::max<std::size_t>(run.ages.size(), 1));
                interface.push_back(run.interfaceCpu / shown);
                return run.workerCpu / shown;
            },
            [&] {
                constexpr int kDecodes = 100;
                const double start = bench::ThreadCpuSeconds();
                for (int i = 0; i < kDecodes; ++i) {
                    failed |=
                        tjDecompress2(raw, reinterpret_cast<const unsigned char*>(key.data()),
                                      key.size(), out.data(), 704, 704 * 3, 576, TJPF_BGR, 0) != 0;
                    benchmark::DoNotOptimize(out.data());
                }
                return (bench::ThreadCpuSeconds() - start) / kDecodes;
            });
    }
    tjDestroy(raw);
    if (failed) state.SkipWithError("no pictures");
    runs.Report(state, "cpu_per_picture");
    state.counters["interface_cpu_per_picture_us"] = bench::Median(interface) * 1e6;
    state.counters["age_p50_ms"] = Percentile(ages, 0.5);
    state.counters["age_p99_ms"] = Percentile(ages, 0.99);
    state.counters["pictures_per_s"] =
        static_cast<double>(ages.size()) /
        (static_cast<double>(state.iterations()) * std::chrono::duration<double>(kRun).count());
}

void OneServerStalled(benchmark::State& state) {
    auto& servers = Shared();
    if (!servers.ready) {
        state.SkipWithError("no servers");
        return;
    }
    bench::PairedRuns runs;
    for (auto _ : state) {
        runs.Turn(
            [&] {
                servers.stallB = true;
                const auto run = RunViews();
                servers.stallB = false;
                return static_cast<double>(run.picturesOfA);
            },
            [&] { return static_cast<double>(RunViews().picturesOfA); });
    }
    state.counters["pictures_of_a_stalled"] = runs.SubjectMedian();
    state.counters["pictures_of_a_baseline"] = runs.BaselineMedian();
    state.counters["stalled_ratio"] = runs.Ratio();
}

void HideStalledTemplate(benchmark::State& state) {
    auto& servers = Shared();
    if (!servers.ready || !gStage) {
        state.SkipWithError("no servers");
        return;
    }
    bench::PairedRuns runs;
    for (auto _ : state) {
        runs.Turn([&] { return gStage->HideStalled(servers, kViews); },
                  [&] { return gStage->HideStalled(servers, 1); });
    }
    state.counters["hide_16_stalled_s"] = runs.SubjectMedian();
    state.counters["hide_1_stalled_s"] = runs.BaselineMedian();
    state.counters["hide_stalled_ratio"] = runs.Ratio();
}

// Resident memory in MB.
double ResidentMB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1048576.0;
}

struct PanelRun {
    double residentGrowthMB = 0;
    std::size_t mostHeld = 0;
    std::uint64_t pictures = 0;
};

// One camera of a on a panel of its own for kRun; Busy holds this (the user-interface) thread
// meanwhile, otherwise it paints. What the frame held at most, and how resident memory grew.
PanelRun OnePanel(bool Busy) {
    korvan::TkvsFrame frame(0, 0, 100, 100);
    korvan::TFramePanelWidget panel(nullptr, frame);
    panel.resize(352, 288);
    panel.show();
    const auto source =
        std::make_shared<korvan::TkvsVrxPictureSource>(korvan::vrx::VidLinkLibrary());
    const double before = ResidentMB();
    auto view =
        std::make_shared<TViewVRXVideo>(1, 0, source, panel.Sink(), NowDateTime(), kLivePause);
    view->Start();
    PanelRun run;
    const auto until = std::chrono::steady_clock::now() + kRun;
    while (std::chrono::steady_clock::now() < until) {
        run.mostHeld = std::max(run.mostHeld, view->Buffers().Held());
        if (Busy)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // inside a long call
        else
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    run.mostHeld = std::max(run.mostHeld, view->Buffers().Held());
    run.residentGrowthMB = ResidentMB() - before;
    run.pictures = view->Pictures();
    korvan::TkvsVrxWorker::Stop(view, std::chrono::seconds(5));
    QCoreApplication::processEvents();
    return run;
}

void HeldPanelMemory(benchmark::State& state) {
    auto& servers = Shared();
    if (!servers.ready) {
        state.SkipWithError("no servers");
        return;
    }
    bench::PairedRuns growth;
    std::size_t mostHeld = 0, mostHeldPainting = 0;
    double pictures = 0;
    for (auto _ : state) {
        growth.Turn(
            [&] {
                const auto run = OnePanel(true);
                mostHeld = std::max(mostHeld, run.mostHeld);
                pictures += static_cast<double>(run.pictures);
                return run.residentGrowthMB;
            },
            [&] {
                const auto run = OnePanel(false);
                mostHeldPainting = std::max(mostHeldPainting, run.mostHeld);
                return run.residentGrowthMB;
            });
    }
    state.counters["held_buffers_max"] = static_cast<double>(mostHeld);
    state.counters["painting_buffers_max"] = static_cast<double>(mostHeldPainting);
    state.counters["held_rss_growth_MB"] = growth.SubjectMedian();
    state.counters["painting_rss_growth_MB"] = growth.BaselineMedian();
    state.counters["held_pictures_per_run"] = pictures / static_cast<double>(state.iterations());
}

BENCHMARK(LiveViewsBesideRawDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(OneServerStalled)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(HideStalledTemplate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(HeldPanelMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    {
        TemplateStage stage;
        gStage = &stage;
        benchmark::RunSpecifiedBenchmarks();
        gStage = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
