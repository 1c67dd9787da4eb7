// Handlers of engine messages that other workstations send. The server's broadcast requests
// reach the three below; until remote messages are decoded here they are logged and dropped.
#include "korvan/engine/engine.h"
#include "korvan/log/package_log.h"

namespace korvan {
namespace {

void NotHandled(const char* handler, const std::string& from) {
    LogError(0, std::string(handler) + ": message of " + from + " not handled");
}

}  // namespace

void TEngine::KorvanNetTransaction(TKorNETComponent*, const std::string& IPaddress,
                                   const ByteString&) {
    NotHandled("KorvanNetTransaction", IPaddress);
}

void TEngine::KorvanNetStatusChanged(TKorNETComponent*, const std::string& IPaddress,
                                     const ByteString&) {
    NotHandled("KorvanNetStatusChanged", IPaddress);
}

void TEngine::KorvanNetCommunicate(TKorNETComponent*, const std::string& IPaddress,
                                   const ByteString&) {
    NotHandled("KorvanNetCommunicate", IPaddress);
}

}  // namespace korvan
