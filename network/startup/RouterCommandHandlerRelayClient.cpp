/*
 * Decides which router commands this device handles itself, and provides the factory through which
 * the transport layer creates such relays. Install registers Create, Create builds a relay for a
 * handler, and the relay answers IsForMe by the target alone, without regard to the sender.
 */
#include "network/startup/RouterCommandHandlerRelayClient.h"

namespace oxnetwork {

RouterCommandHandlerRelayClient::RouterCommandHandlerRelayClient(oxasiolib::IProcessCommandHandler& owner)
    : CRouterCommandHandlerRelay(owner) {}

RouterCommandHandlerRelayClient::~RouterCommandHandlerRelayClient() = default;

bool RouterCommandHandlerRelayClient::IsForMe(std::uint32_t target, std::uint32_t /*sender*/) {
  return IsLocalDestination(target);
}

bool RouterCommandHandlerRelayClient::IsLocalDestination(std::uint32_t clientId) {
  if (clientId == kRouterID) return true;
  const std::uint32_t own = GetOwnClientID();
  // An own ID of 0 matches nothing: without this test, a command to target 0 would count as local
  // while the own ID is 0.
  return own != 0 && clientId == own;
}

std::unique_ptr<oxasiolib::IRouterCommandHandlerRelay> RouterCommandHandlerRelayFactoryClient::Create(
    oxasiolib::IProcessCommandHandler& handler) {
  return std::make_unique<RouterCommandHandlerRelayClient>(handler);
}

void RouterCommandHandlerRelayFactoryClient::Install() {
  oxasiolib::CRouterCommandHandlerRelayFactory::SetFactory(&RouterCommandHandlerRelayFactoryClient::Create);
}

}  // namespace oxnetwork
