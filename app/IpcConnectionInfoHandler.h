#pragma once
// Keeps the sessions' connection information up to date from the network
// side's connection-information command (class 2, type 12): the running
// outgoing and incoming session of the command's ID take it into their
// session information (and its text 9 into their connection parameters);
// the connection parameters of a pending entry of that ID take it too. Every
// command of that type counts as handled, also when no session has the ID
// or the manager is gone.
//
// Threads: where the endpoint dispatches; the manager is reached only
// through its weak pointer and its own locking.

#include <cstdint>
#include <memory>

#include "ipc/IpcCommandHandlerBase.h"

namespace oxhelper {
class ISettings;
}

namespace oxshared {
class CEventHub;
}

namespace oxsessionmanagement {
class ISessionManager;
}

namespace oxapplication {

class IpcConnectionInfoHandler : public oxinterprocessbase::IpcCommandHandlerBase {
 public:
  static constexpr std::uint8_t kCommandClass = 2;
  static constexpr std::uint8_t kConnectionInfoType = 12;
  static constexpr std::uint8_t kTextParam = 9;

  // Makes the handler and registers it with the endpoint. Settings and hub
  // empty: the process's at each command.
  static std::shared_ptr<IpcConnectionInfoHandler> Create(
      std::weak_ptr<oxsessionmanagement::ISessionManager> manager,
      const std::shared_ptr<oxinterprocessbase::IIpcCommandEndpoint>& endpoint,
      std::shared_ptr<oxhelper::ISettings> settings = nullptr, std::shared_ptr<oxshared::CEventHub> hub = nullptr);

  IpcConnectionInfoHandler(std::weak_ptr<oxsessionmanagement::ISessionManager> manager,
                           std::shared_ptr<oxhelper::ISettings> settings, std::shared_ptr<oxshared::CEventHub> hub);

  bool HandleIpcCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
  void GetCommandRegistrations(oxinterprocessbase::IpcCommandRegistrations& registrations) const override;

 private:
  const std::weak_ptr<oxsessionmanagement::ISessionManager> m_manager;
  const std::shared_ptr<oxhelper::ISettings> m_settings;
  const std::shared_ptr<oxshared::CEventHub> m_hub;
};

}  // namespace oxapplication
