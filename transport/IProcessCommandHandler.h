#pragma once
// The protocol command handler of a remote session: it receives the commands
// that arrive on the session's carriers. The carriers also tell it what
// happens to the session's connections through the hooks below, each of which
// does nothing (or answers the default) unless a handler replaces it. The
// remote sessions' handlers derive from it and grow it.

#include "core/runtime/PlatformDescriptors.h"

#include <boost/asio/ip/address.hpp>

namespace oxasiolib {

class IProcessCommandHandler {
 public:
  virtual ~IProcessCommandHandler();

  // The carrier's peer address changed; true lets the carrier store it.
  virtual bool OnPeerAddressChanged(const boost::asio::ip::address& address, oxhelper::CarrierType role);
  // A carrier of an outgoing session started to reconnect.
  virtual void OnReconnectStarted();
  // The wait for a lost connection ran out; the carrier ends.
  virtual void OnSessionTerminatedForcibly();
  // The peer's CMD_ENDSESSION arrived before this side sent its own.
  virtual void OnEndSessionReceived(oxhelper::CarrierType role, int reason);
  // A server-side TCP carrier lost its connection and waits for the peer to come back.
  virtual void OnReconnectAwaited();
  virtual void OnReconnectedAsServer(int value);
  virtual void OnReconnectedAsClient();
  // Whether the session may wait for a reconnect; false here.
  virtual bool AcceptsReconnect();
};

}  // namespace oxasiolib
