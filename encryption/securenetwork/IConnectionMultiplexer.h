#pragma once
// The single entry of all received secure-channel traffic of the process, as
// the secure network uses it: the connection to send on, every connection,
// closing them, and what all connections receive.

#include "encryption/securenetwork/ISecureNetworkConnection.h"
#include "encryption/securenetwork/ISecureNetworkReceiver.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace oxencrypt {

class ISecureNetwork;

class IConnectionMultiplexer : public ISecureNetworkReceiver {
 public:
  virtual SecureNetworkConnectionPtr GetConnection(std::uint32_t remoteID,
                                                   const std::shared_ptr<ISecureNetwork>& secureNetwork) = 0;
  virtual std::vector<SecureNetworkConnectionPtr> GetAllConnections() = 0;
  virtual void CloseAllConnections() = 0;
  virtual void CloseConnectionsTo(std::uint32_t remoteID) = 0;
};

}  // namespace oxencrypt
