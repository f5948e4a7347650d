/*
 * Answers questions about OS sessions from the registered terminal server, or from fixed rules
 * while there is none.
 */
#include "network/keepalive/IKeepAliveTerminalServer.h"

#include "network/keepalive/CProcessCommandHandlerKeepAliveClient.h"
#include "transport/keepalive/ProcessWideSlot.h"

#include <utility>

namespace oxnetwork {

void SetKeepAliveTerminalServer(std::shared_ptr<IKeepAliveTerminalServer> terminalServer) {
  oxasiolib::ProcessWideSlot<IKeepAliveTerminalServer>::Set(std::move(terminalServer));
}

std::shared_ptr<IKeepAliveTerminalServer> GetKeepAliveTerminalServer() {
  return oxasiolib::ProcessWideSlot<IKeepAliveTerminalServer>::Get();
}

std::int32_t KeepAliveSessionForDevice(oxhelper::WendrakeID deviceId) {
  // Fetched once and held for the call, so a removal in between cannot free the server. Its
  // answer, -1 included, is passed on unchanged, and the rule below is not tried.
  if (std::shared_ptr<IKeepAliveTerminalServer> server = GetKeepAliveTerminalServer())
    return server->GetSessionIDForTSUser(deviceId);
  return deviceId == 0 ? -1 : CProcessCommandHandlerKeepAliveClient::kConsoleSession;
}

bool KeepAliveOnTerminalServer() {
  if (std::shared_ptr<IKeepAliveTerminalServer> server = GetKeepAliveTerminalServer()) return server->IsTerminalServer();
  return oxhelper::IsTerminalServer();
}

}  // namespace oxnetwork
