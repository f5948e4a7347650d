#pragma once
// Makes the connections of a connection map: initialised, with the map's
// connection timeout of 12 seconds; and the maps themselves, over such a
// factory and with their idle cleanup running.

#include "encryption/securenetwork/ISecureNetworkConnectionMap.h"
#include "encryption/securenetwork/SecureNetworkConnection.h"

namespace oxencrypt {

class SecureNetworkConnectionFactory : public ISecureNetworkConnectionFactory {
 public:
  // The options go to every connection made.
  explicit SecureNetworkConnectionFactory(SecureNetworkConnection::Options options = {})
      : m_options(std::move(options)) {}

  SecureNetworkConnectionPtr Create(std::uint32_t remoteID, std::uint32_t connectionID,
                                    ISecureNetworkConnection::Role role) override;

 private:
  const SecureNetworkConnection::Options m_options;
};

class SecureNetworkConnectionMapFactory : public ISecureNetworkConnectionMapFactory {
 public:
  explicit SecureNetworkConnectionMapFactory(SecureNetworkConnection::Options options = {})
      : m_options(std::move(options)) {}

  std::shared_ptr<ISecureNetworkConnectionMap> Create() override;

 private:
  const SecureNetworkConnection::Options m_options;
};

}  // namespace oxencrypt
