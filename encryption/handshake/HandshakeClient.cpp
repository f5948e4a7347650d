/*
 * Drives the connecting side through two round trips with the server. Connect and HandleCommand
 * only post to the strand, where each step first checks m_state. A step that needs the certificate
 * or the time moves the state on, asks the secure network and resumes in a callback that checks
 * the state again. Results gather in m_data, which later steps rely on: the private key and own
 * random from the first answer, then the peer's choices, the session key and the serial numbers.
 * Two transcript hashes run alongside and must be fed in message order.
 */
#include "encryption/handshake/HandshakeClient.h"

#include "encryption/handshake/ClientHandshake.h"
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

constexpr std::size_t kHandshakeClientRandomLength = 16;
constexpr std::size_t kHandshakeClientSecretLength = 32;
constexpr std::uint32_t kHandshakeClientVersion = 1;

constexpr const wchar_t* kClientConnectStep = L"HandshakeClient::Connect";
constexpr const wchar_t* kClientServerHelloStep = L"HandshakeClient::ReceivedServerHello";
constexpr const wchar_t* kClientServerHandshakeStep = L"HandshakeClient::ReceivedServerHandshake";

}  // namespace

HandshakeClient::HandshakeClient(const HandshakeIdentifiers& identifiers, std::shared_ptr<IStrand> strand,
                                 std::shared_ptr<ISecureNetworkPlattform> plattform,
                                 std::shared_ptr<const ISupportedHashes> hashes,
                                 std::shared_ptr<const ISupportedCiphers> ciphers,
                                 std::shared_ptr<IRandomSource> random)
    : HandshakeSide(identifiers, std::move(strand), std::move(plattform), std::move(hashes), std::move(ciphers),
                    std::move(random)) {}

// Called directly and not posted to the strand, unlike Connect and HandleCommand. The settings are
// published at the end of ReceivedServerHandshake.
std::shared_ptr<const IEncryptionSettings> HandshakeClient::GetEncryptionSettings() const {
  return LoadEncryptionSettings();
}

void HandshakeClient::Connect(HandlerFunction handler, const Context& context) {
  // Handler and context are copied into the posted lambda, because Connect's own parameters may be
  // gone by the time the strand runs it.
  PostHolding(weak_from_this(), kClientConnectStep, handler, context, [handler, context](HandshakeClient& self) {
    self.RunStep(kClientConnectStep, handler, context, [&] { self.ConnectStep(handler, context); });
  });
}

void HandshakeClient::HandleCommand(const oxhelper::BCommand& command, HandlerFunction handler,
                                    const Context& context) {
  PostHolding(weak_from_this(), L"HandshakeClient::HandleCommand", handler, context,
              [command, handler, context](HandshakeClient& self) {
                // The table picks a step by message type alone. Whether that message is due now is
                // decided by the ExpectState check at the head of the step.
                self.DispatchByType(command, handler, context,
                                    {{HandshakeMessageType::ServerHello, kClientServerHelloStep,
                                      [&] { self.ReceivedServerHello(command, handler, context); }},
                                     {HandshakeMessageType::ServerHandshake, kClientServerHandshakeStep,
                                      [&] { self.ReceivedServerHandshake(command, handler, context); }}});
              });
}

void HandshakeClient::ConnectStep(const HandlerFunction& handler, const Context& context) {
  if (!ExpectState(kNew, L"HandshakeClient::Connect: %1% invalid state (%2%)", handler, context)) return;
  const auto secureNetwork = SecureNetworkOf(context, kClientConnectStep, handler);
  if (!secureNetwork) return;
  // Set before the request goes out, so that the answer finds the state it expects and a second
  // Connect no longer finds kNew.
  m_state = kCertificateRequested;
  auto self = shared_from_this();
  secureNetwork->RequestCertificateData(m_strand->PostWrapper(
      [self, handler, context](const CertificateData& data, const oxhelper::CByteArrayWrapper& validityProof) {
        self->RunStep(kClientConnectStep, handler, context,
                      [&] { self->CertificateAnswer(data, validityProof, handler, context); });
      }));
}

void HandshakeClient::CertificateAnswer(const CertificateData& data, const oxhelper::CByteArrayWrapper& validityProof,
                                        const HandlerFunction& handler, const Context& context) {
  if (!ExpectState(kCertificateRequested, L"HandshakeClient::Connect: %1% invalid state (%2%)", handler, context))
    return;
  // Stored for longer than this step: ServerHelloWithTime needs the private key again to open the
  // server's payload.
  m_data.ownCertificateData = data;
  if (!data.privateKey) return Fail(L"HandshakeClient::Connect: %1% invalid private key", handler, context);
  // Kept in m_data because the same bytes that go out in the ClientHello enter the session key
  // derivation later.
  m_data.ownRandom = RandomBytes(kHandshakeClientRandomLength);

  const auto hello = BuildSigned([&](SignatureRSA& signer) {
    return ClientHello::Builder()
        .SetTargetID(m_data.remoteID)
        .SetSenderID(m_plattform->GetOwnID())
        .SetCertificate(data.certificate, validityProof)
        .SetSupportedCiphers(m_ciphers->GetSupported())
        .SetSupportedHashes(m_hashes->GetSupported())
        .SetRandom(m_data.ownRandom)
        .SetProtocolVersion(kHandshakeClientVersion)
        .SetProviderIDs(m_plattform->GetOwnProviderIDs())
        .SetConnectionID(m_data.ownConnectionID)
        .Build(signer, *m_random);
  });
  // An invalid certificate also ends up here, since the builder remembers it and then yields no
  // message.
  if (!hello) return Fail(L"HandshakeClient::Connect: %1% response creation failed", handler, context);

  // The hello cannot be hashed yet, because the hash is only chosen by the server's answer. It is
  // therefore kept exactly as built.
  m_clientHello.emplace(*hello);
  m_state = kClientHelloSent;
  Report(IHandshakeHandler::Continue, handler, context, m_clientHello->Serialize());
}

void HandshakeClient::ReceivedServerHello(const oxhelper::BCommand& command, const HandlerFunction& handler,
                                          const Context& context) {
  if (!ExpectState(kClientHelloSent, L"HandshakeClient::ReceivedServerHello: %1% invalid state (%2%)", handler,
                   context))
    return;
  // The message is not parsed until the time has arrived, because the certificate check inside
  // DecryptPayload depends on it.
  const auto secureNetwork = SecureNetworkOf(context, kClientServerHelloStep, handler);
  if (!secureNetwork) return;
  m_state = kWaitingForTime;
  auto self = shared_from_this();
  secureNetwork->GetCurrentTime(
      m_strand->PostWrapper([self, command, handler, context](const boost::posix_time::ptime& time) {
        self->RunStep(kClientServerHelloStep, handler, context,
                      [&] { self->ServerHelloWithTime(command, time, handler, context); });
      }));
}

void HandshakeClient::ServerHelloWithTime(const oxhelper::BCommand& command, const boost::posix_time::ptime& time,
                                          const HandlerFunction& handler, const Context& context) {
  if (!ExpectState(kWaitingForTime, L"HandshakeClient::ReceivedServerHello: %1% invalid state (%2%)", handler, context))
    return;
  const auto hello = ServerHello::FromBCommand(command);
  if (!hello)
    return Fail(L"HandshakeClient::ReceivedServerHello: %1% invalid BCommand (%2%)", command.ToString(), handler,
                context);

  const CommandAsymDecryptor::Factory decryptors(m_data.ownCertificateData.privateKey, m_ciphers);
  CommandCertificateVerifier certificateVerifier(m_plattform->GetCACertificate());
  // A factory and not a finished verifier, because the certificate to verify the signature under
  // is itself inside the encrypted payload.
  CommandSignatureVerifier::Factory signatureVerifiers;
  const auto inner = hello->DecryptPayload(decryptors, certificateVerifier, signatureVerifiers, *m_random, time);
  if (!inner) return Fail(L"HandshakeClient::ReceivedServerHello: %1% invalid payload", handler, context);

  // This overwrites m_data.remoteID with the ID from the certificate. The ID originally asked for
  // survives only in m_identifiers, which is why the sender check below compares with that one.
  m_data.SetPeerCertificate(inner->GetCertificate());
  // Without an announced list, all IDs from the certificate stay allowed. An announced but empty
  // list removes them all, and the sender check then fails.
  if (const auto announced = inner->GetProviderIDs()) m_data.ReduceAllowedPeerIDs(*announced);

  // The sender must be the ID asked for, not merely one the certificate
  // allows: a server answers under the target the ClientHello named.
  const std::uint32_t sender = hello->GetSenderID();
  // Both tests are needed. Say the client asked for 20 and the certificate allows 7, 20 and 21:
  // sender 20 passes, while 21 is allowed but was not asked for and fails. If the server announced
  // only 21, sender 20 fails the first test.
  if (m_data.allowedPeerIDs.count(sender) == 0 || sender != m_identifiers.remoteID)
    return Fail(L"HandshakeClient::ReceivedServerHello: %1% invalid sender (%2%)", sender, handler, context);
  const std::uint32_t target = hello->GetTargetID();
  // The server may address this side by its ID on this connection or by the platform's own ID,
  // which is what the ClientHello gave as sender.
  if (target != m_data.ownID && target != m_plattform->GetOwnID())
    return Fail(L"HandshakeClient::ReceivedServerHello: %1% invalid destination (%2%)", target, handler, context);

  m_data.hashID = inner->GetHashID();
  m_data.cipherID = inner->GetCipherID();
  // The hash and cipher choices are held against the same objects that supplied the offered lists,
  // before anything is hashed or encrypted with them.
  if (!m_hashes->IsSupported(m_data.hashID))
    return Fail(L"HandshakeClient::ReceivedServerHello: %1% invalid hash choice (%2%)", m_data.hashID, handler,
                context);
  if (!m_ciphers->IsSupported(m_data.cipherID))
    return Fail(L"HandshakeClient::ReceivedServerHello: %1% invalid cipher choice (%2%)", m_data.cipherID, handler,
                context);

  CreateRunningHashes();
  // Both transcripts take the ClientHello and then the decrypted server part, so they are equal up
  // to here. They part further down, when only the peer transcript takes the ClientHandshake.
  for (CryptoHash* transcript : {m_ownTranscript.get(), m_peerTranscript.get()}) {
    if (!m_clientHello->FeedTranscript(*transcript) || !inner->FeedTranscript(*transcript))
      return Fail(L"HandshakeClient::ReceivedServerHello: %1% invalid payload", handler, context);
  }
  m_clientHello.reset();

  m_data.protocolVersion = inner->GetProtocolVersion();
  // Versions 0 and 1 pass; 2 and above fail.
  if (m_data.protocolVersion >= 2)
    return Fail(L"HandshakeClient::ReceivedServerHello: %1% invalid version (%2%)", m_data.protocolVersion, handler,
                context);
  m_data.peerRandom = inner->GetRandom();
  m_data.remoteConnectionID = hello->GetServerConnectionID();

  const auto secret = RandomBytes(kHandshakeClientSecretLength);
  // Needs both randoms, so peerRandom must be set by now, and must precede EncryptForPeer, which
  // encrypts the switch under the session key. The secret itself is not stored in m_data; it
  // leaves this step only inside the finish.
  DeriveSessionKey(m_data.ownRandom, m_data.peerRandom, secret);
  m_data.ownStartSerial = RandomUInt32();

  // The own digest is taken at this point and covers just the two hellos. The ClientHandshake
  // cannot be part of it, because the finish travels inside that message.
  const auto finish = BuildSigned([&](SignatureRSA& signer) {
    return ClientHandshakeFinish::Builder()
        .SetPreMasterSecret(secret)
        .SetTranscriptDigest(m_ownTranscript->GetHash())
        .Build(signer, *m_random);
  });
  if (!finish)
    return Fail(L"HandshakeClient::ReceivedServerHello: %1% response payload creation failed", handler, context);

  const auto handshake = EncryptForPeer(ClientHandshake::Builder()
                                            .SetServerConnectionID(m_data.remoteConnectionID)
                                            .SetStartSerialNumber(m_data.ownStartSerial)
                                            .SetFinish(*finish));
  if (!handshake) return Fail(L"HandshakeClient::ReceivedServerHello: %1% response creation failed", handler, context);

  const ClientHandshake message(*handshake);
  // Feeds the encrypted parameters as they are sent, and only into the peer transcript. This has
  // to happen before the ServerHandshake is handled, or the server's digest would be compared with
  // a transcript lacking them.
  message.FeedTranscript(*m_peerTranscript);
  m_state = kClientHandshakeSent;
  Report(IHandshakeHandler::Continue, handler, context, message.Serialize());
}

void HandshakeClient::ReceivedServerHandshake(const oxhelper::BCommand& command, const HandlerFunction& handler,
                                              const Context& context) {
  if (!ExpectState(kClientHandshakeSent, L"HandshakeClient::ReceivedServerHandshake: %1% invalid state (%2%)", handler,
                   context))
    return;
  const auto handshake = ServerHandshake::FromBCommand(command);
  if (!handshake)
    return Fail(L"HandshakeClient::ReceivedServerHandshake: %1% invalid BCommand (%2%)", command.ToString(), handler,
                context);

  // Both helpers receive the step name, handler and context, so this step returns on failure
  // without a report of its own. The start serial is read only after the finish has been opened.
  if (!OpenPeerFinish(*handshake, kClientServerHandshakeStep, handler, context)) return;
  const auto peerStartSerial = DecryptPeerStartSerial(*handshake, kClientServerHandshakeStep, handler, context);
  if (!peerStartSerial) return;
  m_data.peerStartSerial = *peerStartSerial;
  // The settings include the peer's start serial, so it is stored first. Publishing comes before
  // the Finished report, so that a handler can fetch the settings at once.
  PublishEncryptionSettings();

  m_state = kEstablished;
  // No message is left to send, hence the empty last argument.
  Report(IHandshakeHandler::Finished, handler, context, std::nullopt);
}

}  // namespace oxencrypt
