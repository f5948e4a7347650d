/*
 * Puts a thin layer between the holders of ILanAcceptServer handles and the transport's
 * CAcceptServer. Creating a server wraps it in a private handle type and gives it the callbacks
 * fixed at construction; stopping one unwraps the handle again through ServerOf. The registry
 * keeps no list of its own, so stop-all and clear are passed on as static calls that are not
 * limited to the servers made by one registry instance.
 */
#include "network/routing/LanAcceptServerRegistry.h"

#include "network/routing/CommandHandlerRoutingLan.h"
#include "transport/connection/CAcceptServer.h"

#include <utility>

namespace oxnetwork {
namespace {

class LanAcceptServerHandle : public ILanAcceptServer {
 public:
  explicit LanAcceptServerHandle(std::shared_ptr<oxasiolib::CAcceptServer> server) : server(std::move(server)) {}
  const std::shared_ptr<oxasiolib::CAcceptServer> server;
};

}  // namespace

LanAcceptServerRegistry::LanAcceptServerRegistry(oxasiolib::ConnectCallbacks callbacks)
    : m_callbacks(std::move(callbacks)) {}

LanAcceptServerRegistry::~LanAcceptServerRegistry() = default;

std::shared_ptr<LanAcceptServerRegistry> LanAcceptServerRegistry::ForManager(
    std::weak_ptr<OXSessionInformationManager> manager) {
  return std::make_shared<LanAcceptServerRegistry>(CommandHandlerRoutingLan::MakeIncomingCallbacks(std::move(manager)));
}

std::shared_ptr<ILanAcceptServer> LanAcceptServerRegistry::CreateAcceptServer(const boost::asio::ip::address& address,
                                                                              std::uint16_t port) {
  return std::make_shared<LanAcceptServerHandle>(oxasiolib::CAcceptServer::CreateAcceptServer(address, port, m_callbacks));
}

std::shared_ptr<oxasiolib::CAcceptServer> LanAcceptServerRegistry::ServerOf(
    const std::shared_ptr<ILanAcceptServer>& server) {
  // A null handle and a handle of another ILanAcceptServer type both end as null here; a static
  // cast would read the foreign object as this type.
  const auto handle = std::dynamic_pointer_cast<LanAcceptServerHandle>(server);
  return handle ? handle->server : nullptr;
}

void LanAcceptServerRegistry::StopAcceptServer(const std::shared_ptr<ILanAcceptServer>& server) {
  oxasiolib::CAcceptServer::StopAcceptServer(ServerOf(server));
}

void LanAcceptServerRegistry::StopAllAcceptServers() { oxasiolib::CAcceptServer::StopAllAcceptServers(); }

void LanAcceptServerRegistry::ClearAcceptServers() { oxasiolib::CAcceptServer::ClearAcceptServers(); }

}  // namespace oxnetwork
