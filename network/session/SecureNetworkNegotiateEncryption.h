#pragma once
// The secure network of one session's encryption negotiation: the network
// side's secure network whose transport is the session's own negotiation
// transport (the handshake travels inside the session) and which sends
// nothing directly.

#include <memory>

#include "network/session/NegotiateEncryptionV2Transport.h"
#include "network/session/SecureNetwork.h"
#include "transport/session/IRemoteSession.h"

namespace oxnetwork {

class OXSessionInformation;

class SecureNetworkNegotiateEncryption : public SecureNetwork {
 public:
  // Made under a shared pointer; the transport sends to other IDs over the
  // process-wide transport.
  SecureNetworkNegotiateEncryption(const std::shared_ptr<OXSessionInformation>& session,
                                   oxasiolib::IRemoteSession::Strand strand);
  ~SecureNetworkNegotiateEncryption() override;

  std::shared_ptr<oxencrypt::ISecureNetworkTransport> GetTransport() const override { return m_transport; }
  void SendDirect(std::uint32_t, const oxhelper::BCommand&, CommandCompletion) override {}

  const std::shared_ptr<NegotiateEncryptionV2Transport>& GetNegotiationTransport() const { return m_transport; }

 private:
  const std::shared_ptr<NegotiateEncryptionV2Transport> m_transport;
};

}  // namespace oxnetwork
