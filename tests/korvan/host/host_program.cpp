// A host program as the README tells one to be built: the package's headers and libKorvan.so,
// nothing else. Built with every inline function of those headers kept, so that each one must
// find what it calls among the library's exports.
#include <cstdio>
#include <string>

#include "korvan/comm/controller_records.h"
#include "korvan/comm/host_identity.h"
#include "korvan/engine/engine.h"
#include "korvan/lines/hardware_types.h"
#include "korvan/log/package_log.h"
#include "korvan/net/net_client.h"
#include "korvan/net/net_server.h"

int main() {
    korvan::NetOptions options;
    options.BindAddress = "127.0.0.1";
    options.ReceivePort = 0;
    options.SendPort = 0;
    korvan::TkorNetClient net(options);
    net.SetEnabled(true);

    korvan::TEngine engine;
    engine.Fiber1.SetConfig(1, korvan::hw::kGwK01Dtr);
    engine.SetNetComponent(&net);
    engine.WireNetEvents(net);
    engine.SetServerAddress("127.0.0.1");
    engine.SetKnownWorkstations({"127.0.0.20"});
    engine.OnTransaction = [](const korvan::TNetController&, const korvan::ByteString&) {};
    const bool known = engine.KnownPeer("127.0.0.20");
    const unsigned port = net.BoundReceivePort();
    engine.Shutdown();
    korvan::TEngine::UnwireNetEvents(net);
    std::printf("bound %u, peer %s, version %s\n", port, known ? "known" : "unknown",
                engine.Version().c_str());
    return port != 0 && known ? 0 : 1;
}
