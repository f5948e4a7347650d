#pragma once
// The device's file-transfer module (type 2): the base's forwarding, and the
// information exchange the classical file transfer expects. Each start makes
// a new information handler (this device's) and sends the device's
// information command (class 4, type 7) on the session's socket; the
// partner's information command goes to that handler, never to the
// receiver. One that comes before the first start finds no handler and is
// dropped (still taken: true).
//
// Threads: start and the commands run on the session's strand; the handler
// pointer is guarded by a mutex all the same (the module is reachable from
// the manager's table), never held for a call out.

#include <cstdint>
#include <memory>
#include <mutex>

#include "remotesupport/screen/CFiletransferModuleBase.h"

namespace oxdesktop {
class InfoCommandHandlerDesktopImplIOS;
}

namespace oxremotesupport {

class CFiletransferModule_Server : public CFiletransferModuleBase {
 public:
  // The socket's routing values of the information command.
  static constexpr std::int32_t kInfoPriority = 136;
  static constexpr std::uint32_t kInfoProcessTypes = 1;
  // The information handler's send flag.
  static constexpr std::int32_t kInfoSendFlag = 1;

  CFiletransferModule_Server(std::uint32_t flagsA, std::uint32_t flagsB, std::weak_ptr<RSModuleManager_Base> manager);
  ~CFiletransferModule_Server() override;

  bool ProcessStreamCommand(const CommandPtr& command, const SessionPtr& session) override;
  // The information exchange; true.
  bool start(const SessionPtr& session) override;

  // The handler of the last start; empty before.
  std::shared_ptr<oxdesktop::InfoCommandHandlerDesktopImplIOS> GetInfoHandler() const;

 private:
  mutable std::mutex m_mutex;
  std::shared_ptr<oxdesktop::InfoCommandHandlerDesktopImplIOS> m_infoHandler;  // under m_mutex
};

}  // namespace oxremotesupport
