#pragma once
// The process's accept servers as the session-information manager asks for
// them: each server listens on exactly the given address and port, and every
// connection it accepts gets the callbacks this registry was made with (on
// the device: the local-network routing handler with a new session record).
// The servers live in the accept server's process-wide list.

#include <memory>

#include "network/session/OXSessionInformationManager.h"
#include "transport/connection/ConnectCallbacks.h"

namespace oxasiolib {
class CAcceptServer;
}

namespace oxnetwork {

class LanAcceptServerRegistry : public IAcceptServerRegistry {
 public:
  explicit LanAcceptServerRegistry(oxasiolib::ConnectCallbacks callbacks);
  ~LanAcceptServerRegistry() override;

  // The registry of the device's LAN road: the manager's records and the
  // local-network routing handler.
  static std::shared_ptr<LanAcceptServerRegistry> ForManager(std::weak_ptr<OXSessionInformationManager> manager);

  std::shared_ptr<ILanAcceptServer> CreateAcceptServer(const boost::asio::ip::address& address,
                                                       std::uint16_t port) override;
  void StopAcceptServer(const std::shared_ptr<ILanAcceptServer>& server) override;
  void StopAllAcceptServers() override;
  void ClearAcceptServers() override;

  // The accept server behind a server this registry made (none for another).
  static std::shared_ptr<oxasiolib::CAcceptServer> ServerOf(const std::shared_ptr<ILanAcceptServer>& server);

 private:
  const oxasiolib::ConnectCallbacks m_callbacks;
};

}  // namespace oxnetwork
