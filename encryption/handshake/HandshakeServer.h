#pragma once
// The accepting side of the secure channel's handshake:
//
//   ClientHello      -> own certificate, then the time requested  (state 2)
//   time             -> ServerHello sent (Continue)               (state 3)
//   ClientHandshake  -> established, ServerHandshake sent (Finished with
//                       the bytes: the server counts as established
//                       before its last message leaves)           (state 4)
//
// Failures, strand and ownership as on the client (HandshakeClient.h). The
// server checks the ClientHello's sender against the client's certificate
// alone; which peer that is, is the caller's to judge (the settings' remote
// ID and allowed peer IDs).

#include "encryption/handshake/HandshakeSide.h"
#include "encryption/handshake/IHandshakeHandler.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <memory>

namespace oxencrypt {

class HandshakeServer : public IHandshakeHandler,
                        private HandshakeSide,
                        public std::enable_shared_from_this<HandshakeServer> {
 public:
  // Named by both bases; one meaning.
  using HandlerFunction = IHandshakeHandler::HandlerFunction;

  enum State {
    kNew = 0,
    kFailed = 1,
    kClientHelloReceived = 2,
    kServerHelloSent = 3,
    kEstablished = 4,
  };

  HandshakeServer(const HandshakeIdentifiers& identifiers, std::shared_ptr<IStrand> strand,
                  std::shared_ptr<ISecureNetworkPlattform> plattform, std::shared_ptr<const ISupportedHashes> hashes,
                  std::shared_ptr<const ISupportedCiphers> ciphers, std::shared_ptr<IRandomSource> random);

  // Type 1 goes to the ClientHello step, type 4 to the ClientHandshake step;
  // any other type fails the handshake without a line of its own.
  void HandleCommand(const oxhelper::BCommand& command, HandlerFunction handler, const Context& context) override;
  std::shared_ptr<const IEncryptionSettings> GetEncryptionSettings() const override;

 private:
  void ReceivedClientHello(const oxhelper::BCommand& command, const HandlerFunction& handler, const Context& context);
  void CertificateAnswer(const oxhelper::BCommand& command, const CertificateData& data,
                         const oxhelper::CByteArrayWrapper& validityProof, const HandlerFunction& handler,
                         const Context& context);
  void ClientHelloWithTime(const oxhelper::BCommand& command, const CertificateData& data,
                           const oxhelper::CByteArrayWrapper& validityProof, const boost::posix_time::ptime& time,
                           const HandlerFunction& handler, const Context& context);
  void ReceivedClientHandshake(const oxhelper::BCommand& command, const HandlerFunction& handler,
                               const Context& context);
};

}  // namespace oxencrypt
