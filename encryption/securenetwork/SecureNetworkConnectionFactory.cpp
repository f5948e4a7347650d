/*
 * Hands stored options on: the connection factory gives them to each connection with the default
 * timeout, and the map factory wraps such a factory in a new map. StartCleanup follows make_shared
 * because it needs a shared owner to exist.
 */
#include "encryption/securenetwork/SecureNetworkConnectionFactory.h"

#include "encryption/securenetwork/SecureNetworkConnectionMap.h"

namespace oxencrypt {

SecureNetworkConnectionPtr SecureNetworkConnectionFactory::Create(std::uint32_t remoteID, std::uint32_t connectionID,
                                                                  ISecureNetworkConnection::Role role) {
  return SecureNetworkConnection::Create(
      remoteID, connectionID, role,
      boost::posix_time::seconds(SecureNetworkConnection::kDefaultConnectionTimeoutSeconds), m_options);
}

std::shared_ptr<ISecureNetworkConnectionMap> SecureNetworkConnectionMapFactory::Create() {
  auto map = std::make_shared<SecureNetworkConnectionMap>(std::make_shared<SecureNetworkConnectionFactory>(m_options));
  map->StartCleanup();
  return map;
}

}  // namespace oxencrypt
