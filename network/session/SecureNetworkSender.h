#pragma once
// A network-side secure network that sends under a fixed device ID of this
// device (one of the IDs it serves) instead of the platform's own ID.

#include "network/session/SecureNetwork.h"

#include <cstdint>

namespace oxnetwork {

class SecureNetworkSender : public SecureNetwork {
 public:
  explicit SecureNetworkSender(std::uint32_t ownID) : m_ownID(ownID) {}

  std::uint32_t GetOwnID() const override { return m_ownID; }

 private:
  const std::uint32_t m_ownID;
};

}  // namespace oxnetwork
