/*
 * Runs the server's half of the handshake: it answers a ClientHello with a ServerHello and a
 * ClientHandshake with a ServerHandshake. The state moves from kNew through kClientHelloReceived
 * and kServerHelloSent to kEstablished, and each step checks it before working. The hello is
 * handled in three parts, since the certificate data and the current time arrive through callbacks
 * that are posted back to the strand. What is negotiated collects in m_data, while two running
 * hashes take in the messages for the later finish. Each step ends by reporting an answer or a
 * failure to the handler.
 */
#include "encryption/handshake/HandshakeServer.h"

#include "encryption/handshake/ClientHandshake.h"
#include "encryption/handshake/ClientHello.h"
#include "encryption/commands/CommandAsymDecryptor.h"
#include "encryption/commands/CommandAsymEncryptor.h"
#include "encryption/commands/CommandCertificateVerifier.h"
#include "encryption/commands/CommandSignatureVerifier.h"
#include "encryption/commands/CommandSymCryptor.h"
#include "encryption/securenetwork/ISecureNetwork.h"
#include "encryption/securenetwork/ISecureNetworkPlattform.h"
#include "encryption/securenetwork/IStrand.h"
#include "encryption/handshake/ServerHandshake.h"
#include "encryption/handshake/ServerHello.h"
#include "encryption/crypto/CryptoHash.h"
#include "encryption/crypto/HandshakeSupportedCiphers.h"
#include "encryption/crypto/HandshakeSupportedHashes.h"
#include "encryption/crypto/SignatureRSA.h"

namespace oxencrypt {

namespace {

// Length of the server's random value, which is sent to the client in the ServerHelloInner and
// later enters the session key derivation.
constexpr std::size_t kHandshakeServerRandomLength = 16;
// The highest version the server speaks; a client's higher one is answered with it.
constexpr std::uint32_t kHandshakeServerVersion = 1;

// The hello's name is also handed to the certificate and time callbacks, so all three parts of
// that step run under one name.
constexpr const wchar_t* kServerClientHelloStep = L"HandshakeServer::ReceivedClientHello";
constexpr const wchar_t* kServerClientHandshakeStep = L"HandshakeServer::ReceivedClientHandshake";

}  // namespace

HandshakeServer::HandshakeServer(const HandshakeIdentifiers& identifiers, std::shared_ptr<IStrand> strand,
                                 std::shared_ptr<ISecureNetworkPlattform> plattform,
                                 std::shared_ptr<const ISupportedHashes> hashes,
                                 std::shared_ptr<const ISupportedCiphers> ciphers,
                                 std::shared_ptr<IRandomSource> random)
    : HandshakeSide(identifiers, std::move(strand), std::move(plattform), std::move(hashes), std::move(ciphers),
                    std::move(random)) {}

// This side publishes its settings at the end of ReceivedClientHandshake, just before the state
// becomes kEstablished.
std::shared_ptr<const IEncryptionSettings> HandshakeServer::GetEncryptionSettings() const {
  return LoadEncryptionSettings();
}

void HandshakeServer::HandleCommand(const oxhelper::BCommand& command, HandlerFunction handler,
                                    const Context& context) {
  PostHolding(weak_from_this(), L"HandshakeServer::HandleCommand", handler, context,
              [command, handler, context](HandshakeServer& self) {
                self.DispatchByType(command, handler, context,
                                    {{HandshakeMessageType::ClientHello, kServerClientHelloStep,
                                      [&] { self.ReceivedClientHello(command, handler, context); }},
                                     {HandshakeMessageType::ClientHandshake, kServerClientHandshakeStep,
                                      [&] { self.ReceivedClientHandshake(command, handler, context); }}});
              });
}

void HandshakeServer::ReceivedClientHello(const oxhelper::BCommand& command, const HandlerFunction& handler,
                                          const Context& context) {
  if (!ExpectState(kNew, L"HandshakeServer::ReceivedClientHello: %1% invalid state (%2%)", handler, context)) return;
  const auto secureNetwork = SecureNetworkOf(context, kServerClientHelloStep, handler);
  if (!secureNetwork) return;
  // The state moves on before the request goes out, so a second ClientHello arriving while the
  // answer is pending fails the kNew check.
  m_state = kClientHelloReceived;
  auto self = shared_from_this();
  // The callback holds a shared pointer to this object, which keeps it alive until the answer
  // comes. PostWrapper brings the answer back onto the strand, where the state and m_data are
  // used.
  secureNetwork->RequestCertificateData(m_strand->PostWrapper(
      [self, command, handler, context](const CertificateData& data, const oxhelper::CByteArrayWrapper& proof) {
        self->RunStep(kServerClientHelloStep, handler, context,
                      [&] { self->CertificateAnswer(command, data, proof, handler, context); });
      }));
}

void HandshakeServer::CertificateAnswer(const oxhelper::BCommand& command, const CertificateData& data,
                                        const oxhelper::CByteArrayWrapper& validityProof,
                                        const HandlerFunction& handler, const Context& context) {
  // The network is fetched from the context again instead of being kept from the previous part,
  // since time has passed and it may no longer be available.
  const auto secureNetwork = SecureNetworkOf(context, kServerClientHelloStep, handler);
  if (!secureNetwork) return;
  auto self = shared_from_this();
  // The certificate data and proof are copied into the callback, as the references received here
  // last only for this call.
  secureNetwork->GetCurrentTime(m_strand->PostWrapper(
      [self, command, data, validityProof, handler, context](const boost::posix_time::ptime& time) {
        self->RunStep(kServerClientHelloStep, handler, context,
                      [&] { self->ClientHelloWithTime(command, data, validityProof, time, handler, context); });
      }));
}

// Does the actual work on the hello: verify it, choose the algorithms, start the transcripts and
// build the answer. The state is checked again because other work may have run on the strand
// during the two waits. It advances only at the very end, so a failure on the way never reaches
// kServerHelloSent.
void HandshakeServer::ClientHelloWithTime(const oxhelper::BCommand& command, const CertificateData& data,
                                          const oxhelper::CByteArrayWrapper& validityProof,
                                          const boost::posix_time::ptime& time, const HandlerFunction& handler,
                                          const Context& context) {
  if (!ExpectState(kClientHelloReceived, L"HandshakeServer::ReceivedClientHello: %1% invalid state (%2%)", handler,
                   context))
    return;
  m_data.ownCertificateData = data;
  // Checked before the hello is parsed, because without the private key the answer could not be
  // signed anyway.
  if (!data.privateKey) return Fail(L"HandshakeServer::ReceivedClientHello: %1% invalid private key", handler, context);

  CommandCertificateVerifier certificateVerifier(m_plattform->GetCACertificate());
  CommandSignatureVerifier::Factory signatureVerifiers;
  // Parsing includes verification: the certificate is checked against the platform's CA for the
  // given time, and the signature through the factory. Values read from hello below therefore come
  // from a verified message.
  const auto hello = ClientHello::FromBCommand(command, certificateVerifier, signatureVerifiers, time);
  if (!hello)
    return Fail(L"HandshakeServer::ReceivedClientHello: %1% invalid BCommand (%2%)", command.ToString(), handler,
                context);

  m_data.SetPeerCertificate(hello->GetCertificate());
  // A hello without announced provider ids leaves the allowed set alone. The reduction must come
  // before the sender check, or the sender would be compared with a set that ignores the
  // announcement.
  if (const auto announced = hello->GetProviderIDs()) m_data.ReduceAllowedPeerIDs(*announced);
  const std::uint32_t sender = hello->GetSenderID();
  if (m_data.allowedPeerIDs.count(sender) == 0)
    return Fail(L"HandshakeServer::ReceivedClientHello: %1% invalid sender (%2%)", sender, handler, context);

  // An id of 0 stands for no common choice. Both selections are stored first, and when both fail
  // the missing hash is the one reported.
  m_data.hashID = m_hashes->Select(hello->GetSupportedHashes());
  m_data.cipherID = m_ciphers->Select(hello->GetSupportedCiphers());
  if (m_data.hashID == 0)
    return Fail(L"HandshakeServer::ReceivedClientHello: %1% no common hash choice", handler, context);
  if (m_data.cipherID == 0)
    return Fail(L"HandshakeServer::ReceivedClientHello: %1% no common cipher choice", handler, context);

  // The hashes are created only once a hash has been agreed. Both transcripts take in the hello
  // first and the inner message later; the order counts, since a hash over the same messages in
  // another order differs.
  CreateRunningHashes();
  for (CryptoHash* transcript : {m_ownTranscript.get(), m_peerTranscript.get()}) {
    if (!hello->FeedTranscript(*transcript))
      return Fail(L"HandshakeServer::ReceivedClientHello: %1% invalid BCommand (%2%)", command.ToString(), handler,
                  context);
  }

  const std::uint32_t clientVersion = hello->GetProtocolVersion();
  // Takes the lower of the two versions: a client at 0 gets 0, one at 1 gets 1, and one at 3 gets
  // 1.
  m_data.protocolVersion = clientVersion <= kHandshakeServerVersion ? clientVersion : kHandshakeServerVersion;
  m_data.peerRandom = hello->GetRandom();
  m_data.remoteConnectionID = hello->GetConnectionID();
  m_data.ownRandom = RandomBytes(kHandshakeServerRandomLength);

  // The signed inner message carries the negotiated choices, the server's certificate and its
  // random value. It is built first because the outer ServerHello carries it encrypted.
  const auto inner = BuildSigned([&](SignatureRSA& signer) {
    return ServerHelloInner::Builder()
        .SetServerID(m_data.ownID)
        .SetClientID(m_data.remoteID)
        .SetCertificate(data.certificate, validityProof)
        .SetCipherID(m_data.cipherID)
        .SetHashID(m_data.hashID)
        .SetRandom(m_data.ownRandom)
        .SetProtocolVersion(m_data.protocolVersion)
        .SetProviderIDs(m_plattform->GetOwnProviderIDs())
        .Build(signer, *m_random);
  });
  if (!inner)
    return Fail(L"HandshakeServer::ReceivedClientHello: %1% response payload creation failed", handler, context);

  // Encrypting with the public key from the client's verified certificate means that reading the
  // inner message takes the matching private key.
  const CommandAsymEncryptor::Factory encryptors(m_data.peerCertificate.GetPublicKey().first, m_ciphers);
  const auto serverHello = ServerHello::Builder()
                               .SetSenderID(hello->GetTargetID())
                               .SetTargetID(m_data.remoteID)
                               .SetInner(*inner)
                               .SetClientConnectionID(m_data.remoteConnectionID)
                               .SetServerConnectionID(m_data.ownConnectionID)
                               .Build(encryptors, *m_random);
  if (!serverHello)
    return Fail(L"HandshakeServer::ReceivedClientHello: %1% response creation failed", handler, context);

  // The transcripts take in the plain inner message, not the outer ServerHello with its encrypted
  // form.
  const ServerHelloInner innerMessage(*inner);
  for (CryptoHash* transcript : {m_ownTranscript.get(), m_peerTranscript.get()}) {
    if (!innerMessage.FeedTranscript(*transcript))
      return Fail(L"HandshakeServer::ReceivedClientHello: %1% response payload creation failed", handler, context);
  }
  m_state = kServerHelloSent;
  Report(IHandshakeHandler::Continue, handler, context, ServerHello(*serverHello).Serialize());
}

// Completes the handshake: opens the client's finish, derives the session key, reads the client's
// start serial number and answers with the server's own finish and switch. The order is fixed, as
// each part needs the result of the one before.
void HandshakeServer::ReceivedClientHandshake(const oxhelper::BCommand& command, const HandlerFunction& handler,
                                              const Context& context) {
  if (!ExpectState(kServerHelloSent, L"HandshakeServer::ReceivedClientHandshake: %1% invalid state (%2%)", handler,
                   context))
    return;
  const auto handshake = ClientHandshake::FromBCommand(command);
  if (!handshake)
    return Fail(L"HandshakeServer::ReceivedClientHandshake: %1% invalid BCommand (%2%)", command.ToString(), handler,
                context);

  // Comes first because the finish holds the pre-master secret, without which no session key can
  // be derived.
  const auto finish = OpenPeerFinish(*handshake, kServerClientHandshakeStep, handler, context);
  if (!finish) return;
  // Has to precede GetHash below, so that the digest in the server's finish takes account of this
  // handshake as well.
  handshake->FeedTranscript(*m_ownTranscript);

  // The client's random goes first and the server's second; both ends must use the same order to
  // reach the same key. The switch is encrypted under this key, so its serial number can be read
  // only afterwards.
  DeriveSessionKey(m_data.peerRandom, m_data.ownRandom, finish->GetPreMasterSecret());
  const auto peerStartSerial = DecryptPeerStartSerial(*handshake, kServerClientHandshakeStep, handler, context);
  if (!peerStartSerial) return;
  m_data.peerStartSerial = *peerStartSerial;
  // Each direction counts from its own start value: the client's came from its switch, and the
  // server's is drawn here and sent in the switch of the answer.
  m_data.ownStartSerial = RandomUInt32();

  const auto serverFinish = BuildSigned([&](SignatureRSA& signer) {
    return ServerHandshakeFinish::Builder().SetTranscriptDigest(m_ownTranscript->GetHash()).Build(signer, *m_random);
  });
  if (!serverFinish)
    return Fail(L"HandshakeServer::ReceivedClientHandshake: %1% response payload creation failed", handler, context);

  // The builder is handed over unbuilt; its Build step needs the encryptors for the client's
  // public key and for the session key derived above.
  const auto answer = EncryptForPeer(ServerHandshake::Builder()
                                         .SetClientConnectionID(m_data.remoteConnectionID)
                                         .SetStartSerialNumber(m_data.ownStartSerial)
                                         .SetFinish(*serverFinish));
  if (!answer) return Fail(L"HandshakeServer::ReceivedClientHandshake: %1% response creation failed", handler, context);

  // Published before the handler hears Finished, so that a handler asking for the settings in
  // response can find them.
  PublishEncryptionSettings();
  m_state = kEstablished;
  Report(IHandshakeHandler::Finished, handler, context, ServerHandshake(*answer).Serialize());
}

}  // namespace oxencrypt
