#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/controller_list_double.h"
#include "engine/engine_events.h"
#include "engine/recording_net.h"
#include "korvan/engine/engine.h"
#include "korvan/lines/hardware_types.h"
#include "korvan/lines/serial_port.h"
#include "lines/pty_pair.h"
#include "platform/datetime.h"
#include "platform/paths.h"
#include "platform/settings_store.h"
#include "support/temp_folder.h"
#include "udp/loopback.h"

namespace korvan::test_engine {

using Bytes = std::string;

// Keeps a line's cycle going without touching its port: commands stay in the pending list.
class IdleWorker final : public TLineWorker {
  public:
    using TLineWorker::TLineWorker;
    std::string_view Name() const override { return "IdleWorker"; }
    void Cycle() override {}
};

inline TKorvanCOM::WorkerFactory IdleWorkers() {
    return [](TKorvanCOM& line, bool) { return std::make_unique<IdleWorker>(line); };
}

using test::udp::WaitUntil;

inline constexpr const char* kOwnIP = "10.0.0.7";
inline constexpr const char* kOwnHex = "0A000007";

inline TNetController Ctrl(std::string ip, int com, int line, int addr, int model = 1,
                           bool enabled = true) {
    TNetController c;
    c.IP = std::move(ip);
    c.Com = static_cast<std::uint8_t>(com);
    c.Line = static_cast<std::uint8_t>(line);
    c.Addr = static_cast<std::uint8_t>(addr);
    c.Model = model;
    c.Enabled = enabled;
    return c;
}

// The local time every card of these tests carries: 14 March 2026, 09:26:53.
inline platform::LocalDateTime CardTime() {
    platform::LocalDateTime t;
    t.year = 2026;
    t.month = 3;
    t.day = 14;
    t.hour = 9;
    t.minute = 26;
    t.second = 53;
    return t;
}

// An engine on a private data folder, with COM1 and COM2 on pseudo-terminals, a fixed own
// address and card time, and its events recorded.
class EngineFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::SetDataFolder(folder_.path());
        settings_ = std::make_shared<platform::SettingsStore>(platform::SettingsScope::System,
                                                              folder_.path());
        MapCom(1, pty1_.slavePath());
        MapCom(2, pty2_.slavePath());
    }
    void TearDown() override {
        // The engine's threads call into the recorder until the engine is gone.
        engine_.reset();
        events_.reset();
        platform::SetDataFolder({});
    }

    void MapCom(unsigned n, const std::string& device) {
        ASSERT_TRUE(settings_->writeString(kSerialPortsKey, "COM" + std::to_string(n), device));
    }

    TEngine& MakeEngine(TKorvanCOM::WorkerFactory workers = IdleWorkers(),
                        std::string ownIP = kOwnIP) {
        TEngineParts parts;
        parts.LineWorkers = std::move(workers);
        parts.PortSettings = settings_;
        parts.LocalAddress = [ip = std::move(ownIP)] { return ip; };
        parts.Clock = &clock_;
        engine_ = std::make_unique<TEngine>(std::move(parts));
        events_ = std::make_unique<test::EngineEvents>(*engine_);
        return *engine_;
    }

    // 0x81, 0xA4, month, day, hour, minute, the code, second: the card's transaction.
    static Bytes CardText(const std::string& code) {
        return Bytes("\x81\xA4\x83\x94\x89\xA6") + code + "\xD3";
    }

    std::string ErrorLog() {
        std::ifstream in(folder_.path() / "error.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    test::TempFolder folder_;
    std::shared_ptr<platform::SettingsStore> settings_;
    test::PtyPair pty1_;
    test::PtyPair pty2_;
    platform::ManualClock clock_{platform::FromLocal(CardTime())};
    std::unique_ptr<TEngine> engine_;
    std::unique_ptr<test::EngineEvents> events_;
};

}  // namespace korvan::test_engine
