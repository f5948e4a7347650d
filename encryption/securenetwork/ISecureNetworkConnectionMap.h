#pragma once
// The connections of one secure network, by peer device ID and by own
// connection ID, with the factories that make maps and connections. The map
// relays, as a receiver, what all its connections deliver.

#include "encryption/securenetwork/ISecureNetworkConnection.h"
#include "encryption/securenetwork/ISecureNetworkReceiver.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace oxencrypt {

class ISecureNetwork;

class ISecureNetworkConnectionMap : public ISecureNetworkReceiver {
 public:
  // The connection to send to the device ID on: an open one of the connecting
  // side, else a new one whose handshake starts at once.
  virtual SecureNetworkConnectionPtr GetConnection(std::uint32_t remoteID,
                                                   const std::shared_ptr<ISecureNetwork>& secureNetwork) = 0;
  // A new connection of the accepting side, for a peer that opened one; empty
  // when the peer has too many in their handshake already.
  virtual SecureNetworkConnectionPtr CreateIncomingConnection(std::uint32_t remoteID) = 0;
  // The connection entered under the device ID with that own connection ID; empty when none.
  virtual SecureNetworkConnectionPtr FindConnection(std::uint32_t remoteID, std::uint32_t connectionID) = 0;
  virtual void CloseAllConnections() = 0;
  virtual void CloseConnectionsTo(std::uint32_t remoteID) = 0;
  // Ordered by last use, oldest first.
  virtual std::vector<SecureNetworkConnectionPtr> GetAllConnections() = 0;
  // Final: connections made afterwards are reset at once, and nothing is found.
  virtual void Stop() = 0;
};

class ISecureNetworkConnectionFactory {
 public:
  virtual ~ISecureNetworkConnectionFactory() = default;
  // A new, initialised connection.
  virtual SecureNetworkConnectionPtr Create(std::uint32_t remoteID, std::uint32_t connectionID,
                                            ISecureNetworkConnection::Role role) = 0;
};

class ISecureNetworkConnectionMapFactory {
 public:
  virtual ~ISecureNetworkConnectionMapFactory() = default;
  // A new map with its idle cleanup running.
  virtual std::shared_ptr<ISecureNetworkConnectionMap> Create() = 0;
};

}  // namespace oxencrypt
