/*
 * Adapts a concrete network component to the interface through which the engine works.
 * MakeEngineNet finds out by dynamic_cast whether it was given a client or a server and wraps it
 * in the matching view, whose methods pass their calls on to the component. A view holds just a
 * reference, with no state or locking of its own, so thread safety rests on the component and its
 * lists.
 */
#include "korvan/engine/engine_net.h"

#include <stdexcept>

namespace korvan {
namespace {

class ClientView final : public TEngineNetClient {
  public:
    explicit ClientView(TkorNetClient& c) : c_(c) {}
    bool Connected() const override { return c_.Connected(); }
    int Send(const std::string& IP, std::string_view Msg, std::uint8_t Kind) override {
        return c_.Send(IP, Msg, Kind);
    }
    TKorNETComponent* Component() override { return &c_; }
    NetLoop* Loop() override { return &c_.Loop(); }
    std::string ServerAddress() const override { return c_.ServerAddress(); }
    void SetServerAddress(const std::string& value) override { c_.SetServerAddress(value); }
    std::string ServerHost() const override { return c_.ServerHost(); }
    void SetServerHost(const std::string& value) override { c_.SetServerHost(value); }
    // Asks only whether the list reaches one frame; the number of queued frames is not needed
    // here.
    bool HasQueuedFrames() override { return c_.SendList().AtLeast(1); }
    void BackupData() override { c_.BackupData(); }
    std::unique_ptr<TzemBackupDataList> TakeBackupList() override { return c_.TakeBackupList(); }

  private:
    TkorNetClient& c_;
};

class ServerView final : public TEngineNetServer {
  public:
    explicit ServerView(TkorNetServer& s) : s_(s) {}
    bool Connected() const override { return s_.Connected(); }
    int Send(const std::string& IP, std::string_view Msg, std::uint8_t Kind) override {
        return s_.Send(IP, Msg, Kind);
    }
    TKorNETComponent* Component() override { return &s_; }
    NetLoop* Loop() override { return &s_.Loop(); }
    // The result is a separate vector, so the caller can walk it while workstations connect and
    // disconnect.
    std::vector<TkorWorkstation> Workstations() const override {
        return s_.Workstations().Snapshot();
    }
    std::optional<TkorWorkstation> Workstation(const std::string& IP) const override {
        return s_.Workstations().GetByIP(IP);
    }
    void ConnectWorkstation(const std::string& IP, std::uint8_t wsType) override {
        s_.Workstations().Connect(IP, wsType);
    }
    bool SetWorkstationConnected(const std::string& IP, bool value) override {
        return s_.Workstations().SetConnected(IP, value);
    }
    int GetConnectionsCount() const override { return s_.GetConnectionsCount(); }
    int GetWSConnectionsCount() const override { return s_.GetWSConnectionsCount(); }
    int MaxConnections() const override { return s_.MaxConnections(); }

  private:
    TkorNetServer& s_;
};

}  // namespace

std::shared_ptr<TEngineNet> MakeEngineNet(TKorNETComponent* component) {
    // No component is a valid case and gives a null view, which callers have to test for. A
    // component of neither flavour is a programming error and throws.
    if (!component) return nullptr;
    if (auto* client = dynamic_cast<TkorNetClient*>(component))
        return std::make_shared<ClientView>(*client);
    if (auto* server = dynamic_cast<TkorNetServer*>(component))
        return std::make_shared<ServerView>(*server);
    throw std::invalid_argument("MakeEngineNet: neither a client nor a server component");
}

}  // namespace korvan
