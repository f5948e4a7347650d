#pragma once
// The command mux inside one secure connection, over the connection's own
// transport adapter. Received packets go by command type: the handshake
// messages (1, 2, 4, 7) to the handshake transport's receivers, secure packets
// (11) to the encryption transport's, everything else (errors, no payload, no
// parameter command, another class, other types) to the unhandled-packets
// signal, as does a packet whose transport nobody holds any more. Every
// delivery passes its six arguments unchanged.
//
// Both transports send through the lower transport under one mutex, so that
// the sends of the handshake and of the encryption never interleave; the
// receive path takes no lock.

#include "encryption/securenetwork/ISecureNetworkCommandMux.h"
#include "encryption/securenetwork/TransportAdapter.h"

#include <memory>

namespace oxencrypt {

class SecureNetworkCommandMux : public ISecureNetworkCommandMux {
 public:
  class SecureNetworkCommandMuxImpl;

  // The lower transport is required (std::invalid_argument).
  static std::shared_ptr<SecureNetworkCommandMux> Create(std::shared_ptr<ISecureNetworkTransport> lowerTransport);

  SecureNetworkCommandMux(std::shared_ptr<SecureNetworkCommandMuxImpl> impl,
                          std::shared_ptr<TransportAdapter> handshakeTransport,
                          std::shared_ptr<TransportAdapter> encryptionTransport);
  ~SecureNetworkCommandMux() override;

  std::shared_ptr<ISecureNetworkTransport> GetHandshakeTransport() override { return m_handshakeTransport; }
  std::shared_ptr<ISecureNetworkTransport> GetEncryptionTransport() override { return m_encryptionTransport; }
  boost::signals2::connection RegisterForUnhandledPackets(ISecureNetworkTransport::PacketCallback callback) override;

 private:
  const std::shared_ptr<SecureNetworkCommandMuxImpl> m_impl;
  const std::shared_ptr<TransportAdapter> m_handshakeTransport;
  const std::shared_ptr<TransportAdapter> m_encryptionTransport;
};

}  // namespace oxencrypt
