/*
 * Gives each hook a default, so that a handler replaces only those it needs: a new peer address is
 * accepted, notifications do nothing, and waiting for a reconnect is refused unless a handler opts
 * in.
 */
#include "transport/IProcessCommandHandler.h"

namespace oxasiolib {

IProcessCommandHandler::~IProcessCommandHandler() = default;

bool IProcessCommandHandler::OnPeerAddressChanged(const boost::asio::ip::address&, oxhelper::CarrierType) {
  return true;
}

void IProcessCommandHandler::OnReconnectStarted() {}

void IProcessCommandHandler::OnSessionTerminatedForcibly() {}

void IProcessCommandHandler::OnEndSessionReceived(oxhelper::CarrierType, int) {}

void IProcessCommandHandler::OnReconnectAwaited() {}

void IProcessCommandHandler::OnReconnectedAsServer(int) {}

void IProcessCommandHandler::OnReconnectedAsClient() {}

bool IProcessCommandHandler::AcceptsReconnect() { return false; }

}  // namespace oxasiolib
