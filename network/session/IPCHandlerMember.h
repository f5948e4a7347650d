#pragma once
// The session member that owns the session's IPC handler towards the GUI
// side. Its shutdown runs the handler's close hook. The handler is handed out
// under a shared pointer that keeps the session record alive while held.

#include <memory>

#include "ipc/IPCHandler.h"
#include "network/session/OXSessionInformationMember.h"

namespace oxnetwork {

class IPCHandlerMember : public OXSessionInformationMember {
 public:
  // The hub is the process-wide one when no provider is given.
  explicit IPCHandlerMember(OXSessionInformation& session, IPCHandler::HubProvider hub = {});

  void Shutdown() override;
  IPCHandler& GetHandler() { return *m_handler; }
  // Shares the ownership of the session record.
  std::shared_ptr<IPCHandler> GetSharedHandler();

 private:
  std::unique_ptr<IPCHandler> m_handler;
};

}  // namespace oxnetwork
