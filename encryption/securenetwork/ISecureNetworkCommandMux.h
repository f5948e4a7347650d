#pragma once
// Splits one connection's received class-15 commands between its handshake
// and its packet encryption, each of which sees a transport of its own.

#include "encryption/securenetwork/ISecureNetworkTransport.h"

#include <memory>

namespace oxencrypt {

class ISecureNetworkCommandMux {
 public:
  virtual ~ISecureNetworkCommandMux() = default;
  // Delivers the handshake messages (types 1, 2, 4, 7).
  virtual std::shared_ptr<ISecureNetworkTransport> GetHandshakeTransport() = 0;
  // Delivers the secure packets (type 11).
  virtual std::shared_ptr<ISecureNetworkTransport> GetEncryptionTransport() = 0;
  // Everything else, with errors and what a gone transport would have got.
  virtual boost::signals2::connection RegisterForUnhandledPackets(
      ISecureNetworkTransport::PacketCallback callback) = 0;
};

}  // namespace oxencrypt
