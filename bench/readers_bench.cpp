// CPU that a desktop reader costs while it waits for cards, per reader kind and state, over
// 2 s of wall time: the threads the reader started (worker and event thread), not the
// stand-ins of the line or the USB device, beside the whole process idling for 2 s. Each figure
// must stay under 2 % of one core.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "ftdi/fake_ftdi.h"
#include "ftdi/usb_reader_model.h"
#include "korvan/lines/ftd2xx.h"
#include "korvan/lines/serial_port.h"
#include "korvan/readers/mx21_com.h"
#include "korvan/readers/mxv21_usb.h"
#include "lines/pty_pair.h"
#include "platform/settings_store.h"
#include "support/temp_folder.h"
#include "thread_cpu.h"

namespace {

using namespace std::chrono_literals;
constexpr auto kWindow = 2s;

double CpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    const auto s = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

// Waits the window out without using the CPU, and reports the share of a core that the
// measured threads used: the reader's (those not among `others`), or without `others` the
// whole process's.
void Measure(benchmark::State& state, const std::set<int>* others = nullptr) {
    const auto cpu = [&] { return others ? bench::CpuOfThreadsBesides(*others) : CpuSeconds(); };
    for (auto _ : state) {
        const double cpu0 = cpu();
        const auto t0 = std::chrono::steady_clock::now();
        std::mutex m;
        std::condition_variable cv;
        std::unique_lock lock(m);
        cv.wait_for(lock, kWindow, [] { return false; });
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.counters["cpu_pct"] = 100.0 * (cpu() - cpu0) / wall;
    }
}

void BM_Baseline_IdleProcess(benchmark::State& state) { Measure(state); }
BENCHMARK(BM_Baseline_IdleProcess)->Iterations(1)->Unit(benchmark::kMillisecond);

// The serial reader on a quiet line, and with its adapter gone (every read fails at once).
void BM_SerialReader(benchmark::State& state) {
    test::TempFolder folder;
    test::PtyPair pty;
    auto settings =
        std::make_shared<platform::SettingsStore>(platform::SettingsScope::System, folder.path());
    settings->writeString(korvan::kSerialPortsKey, "COM1", pty.slavePath());
    const auto others = bench::Threads();
    korvan::TKorvanMX21Com reader;
    reader.SetSettings(settings);
    reader.SetFiberPort(1);
    reader.SetEnabled(true);
    if (state.range(0) == 1) pty.closeMaster();
    Measure(state, &others);
    reader.SetEnabled(false);
    state.SetLabel(state.range(0) ? "adapter gone" : "quiet line");
}
BENCHMARK(BM_SerialReader)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// The USB reader by type: 0 V21 with a card on it, 1 K21 with a card on it, 2 V41 (reads
// nothing), 3 K21 pulled out (opened again with a back-off).
void BM_UsbReader(benchmark::State& state) {
    test::FakeFtdi driver;
    if (!korvan::BindFtd2xx(test::FakeFtdi::LibraryPath())) {
        state.SkipWithError("stand-in FTDI driver not found");
        return;
    }
    const std::string serial =
        "\xE3\x7E"
        "BENCH1";
    const int kind = static_cast<int>(state.range(0));
    const bool v21 = kind == 0;
    test::UsbReaderModel model(
        driver.AddDevice(serial),
        v21 ? test::UsbReaderModel::Kind::V21 : test::UsbReaderModel::Kind::CardReader);
    model.SetCard(std::string("\x01\x02\x03\x04", 4));
    model.SetCardAnswer(std::string("\0\0\x01\x02\x03\x04\0\0", 8));
    {
        const auto others = bench::Threads();
        korvan::TKorvanMXV21USB reader;
        reader.SetSerial(serial);
        reader.SetBaudRate(9600);
        reader.SetReaderType(kind == 0   ? korvan::MxType::V21
                             : kind == 2 ? korvan::MxType::V41
                                         : korvan::MxType::K21);
        reader.SetEnabled(true);
        if (kind == 3) driver.Unplug(serial);
        Measure(state, &others);
        reader.SetEnabled(false);
    }
    model.Stop();
    korvan::UnbindFtd2xx();
    const char* labels[] = {"V21 card present", "K21 card present", "V41 reads nothing",
                            "K21 unplugged"};
    state.SetLabel(labels[kind]);
}
BENCHMARK(BM_UsbReader)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
