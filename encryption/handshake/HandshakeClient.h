#pragma once
// The connecting side of the secure channel's handshake:
//
//   Connect         -> own certificate requested          (state 2)
//   certificate     -> ClientHello sent (Continue)         (state 3)
//   ServerHello     -> waiting for the current time        (state 4)
//   time            -> ClientHandshake sent (Continue)     (state 5)
//   ServerHandshake -> established (Finished)              (state 6)
//
// Any failure ends in state 1 with one level-300 line and Failed; a step that
// finds another state than it expects fails the handshake, so a repeated
// Connect or a duplicated message ends it. No timers and no resends: a message
// without an answer leaves the client waiting.
//
// The ServerHello's sender must be the ID this side asked for (a server
// echoes the ClientHello's target there), not merely an ID the server's
// certificate allows: otherwise any certified machine on the path could
// answer for another ID.
//
// Steps run on the strand and each holds the client, which must be owned by a
// shared pointer; the answers of the secure network's certificate and time
// requests are posted to the strand too.

#include "encryption/handshake/ClientHello.h"
#include "encryption/handshake/HandshakeSide.h"
#include "encryption/handshake/IHandshakeHandler.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <memory>
#include <optional>

namespace oxencrypt {

class HandshakeClient : public IHandshakeConnectHandler,
                        private HandshakeSide,
                        public std::enable_shared_from_this<HandshakeClient> {
 public:
  // Named by both bases; one meaning.
  using HandlerFunction = IHandshakeHandler::HandlerFunction;

  enum State {
    kNew = 0,
    kFailed = 1,
    kCertificateRequested = 2,
    kClientHelloSent = 3,
    kWaitingForTime = 4,
    kClientHandshakeSent = 5,
    kEstablished = 6,
  };

  HandshakeClient(const HandshakeIdentifiers& identifiers, std::shared_ptr<IStrand> strand,
                  std::shared_ptr<ISecureNetworkPlattform> plattform, std::shared_ptr<const ISupportedHashes> hashes,
                  std::shared_ptr<const ISupportedCiphers> ciphers, std::shared_ptr<IRandomSource> random);

  void Connect(HandlerFunction handler, const Context& context) override;
  // Type 2 goes to the ServerHello step, type 7 to the ServerHandshake step;
  // any other type fails the handshake without a line of its own.
  void HandleCommand(const oxhelper::BCommand& command, HandlerFunction handler, const Context& context) override;
  std::shared_ptr<const IEncryptionSettings> GetEncryptionSettings() const override;

 private:
  void ConnectStep(const HandlerFunction& handler, const Context& context);
  void CertificateAnswer(const CertificateData& data, const oxhelper::CByteArrayWrapper& validityProof,
                         const HandlerFunction& handler, const Context& context);
  void ReceivedServerHello(const oxhelper::BCommand& command, const HandlerFunction& handler, const Context& context);
  void ServerHelloWithTime(const oxhelper::BCommand& command, const boost::posix_time::ptime& time,
                           const HandlerFunction& handler, const Context& context);
  void ReceivedServerHandshake(const oxhelper::BCommand& command, const HandlerFunction& handler,
                               const Context& context);

  // Sent, kept until the ServerHello has been fed into the transcripts.
  std::optional<ClientHello> m_clientHello;
};

}  // namespace oxencrypt
