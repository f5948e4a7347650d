#pragma once
// What the two state machines of the handshake share: the state, the working
// record, the two running hashes, the published settings, the strand and the
// services, and the failing convention (state 1, one level-300 line, Failed
// to the handler with the current remote ID and no bytes).
//
// Every step runs on the strand; only the settings are read from other threads.

#include "core/commands/BCommand.h"
#include "core/runtime/CByteArrayWrapper.h"
#include "encryption/commands/CommandAsymDecryptor.h"
#include "encryption/commands/CommandAsymEncryptor.h"
#include "encryption/commands/CommandSignatureVerifier.h"
#include "encryption/commands/CommandSymCryptor.h"
#include "encryption/handshake/HandshakeData.h"
#include "encryption/handshake/IHandshakeHandler.h"
#include "encryption/securenetwork/IStrand.h"
#include "encryption/crypto/CryptoHash.h"

#include <boost/format.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

namespace oxencrypt {

class CipherFactory;
class IRandomSource;
class ISecureNetwork;
class ISecureNetworkPlattform;
class ISupportedCiphers;
class ISupportedHashes;
class SignatureRSA;

class HandshakeSide {
 public:
  HandshakeSide(const HandshakeSide&) = delete;
  HandshakeSide& operator=(const HandshakeSide&) = delete;

 protected:
  using HandlerFunction = IHandshakeHandler::HandlerFunction;
  // The failure state, final.
  static constexpr int kStateFailed = 1;

  HandshakeSide(const HandshakeIdentifiers& identifiers, std::shared_ptr<IStrand> strand,
                std::shared_ptr<ISecureNetworkPlattform> plattform, std::shared_ptr<const ISupportedHashes> hashes,
                std::shared_ptr<const ISupportedCiphers> ciphers, std::shared_ptr<IRandomSource> random);
  ~HandshakeSide();

  std::shared_ptr<const IEncryptionSettings> LoadEncryptionSettings() const;
  // Publishes the settings made from the record.
  void PublishEncryptionSettings();

  // The line, with the record's description for %1% (and the value for %2%
  // when given), then the failure.
  void Fail(const wchar_t* line, const HandlerFunction& handler, const Context& context);
  template <class Value>
  void Fail(const wchar_t* line, const Value& value, const HandlerFunction& handler, const Context& context) {
    FailFormatted(boost::wformat(line) % m_data.Describe() % value, handler, context);
  }
  // Without a line of its own.
  void FailSilently(const HandlerFunction& handler, const Context& context);
  // True in the expected state; otherwise "<line>" with the state for %2% and the failure.
  bool ExpectState(int expected, const wchar_t* invalidStateLine, const HandlerFunction& handler,
                   const Context& context);
  void Report(IHandshakeHandler::Result result, const HandlerFunction& handler, const Context& context,
              const std::optional<oxhelper::CByteArrayWrapper>& bytes);

  // Runs a step; an exception it lets through (a service that throws) ends
  // the handshake after "<step>: <description> exception: <what>".
  void RunStep(const wchar_t* step, const HandlerFunction& handler, const Context& context,
               const std::function<void()>& body);
  // Posts the step to the strand holding the object; refuses (RefuseUnowned)
  // an object that no shared pointer owns.
  template <class Side, class Step>
  void PostHolding(const std::weak_ptr<Side>& weak, const wchar_t* entry, const HandlerFunction& handler,
                   const Context& context, Step step) {
    const auto self = weak.lock();
    if (!self) return RefuseUnowned(entry, handler, context);
    m_strand->Post([self, step] { step(*self); });
  }
  struct TypedStep {
    std::uint8_t type;
    const wchar_t* name;
    std::function<void()> run;
  };
  // Runs (RunStep) the step for the command's type; any other type fails the
  // handshake without a line of its own.
  void DispatchByType(const oxhelper::BCommand& command, const HandlerFunction& handler, const Context& context,
                      std::initializer_list<TypedStep> steps);
  // Refuses a call on an object that no shared pointer owns (its steps could
  // not keep it alive): "<step>: <identifiers> not owned by a shared pointer",
  // Failed to the handler at once.
  void RefuseUnowned(const wchar_t* step, const HandlerFunction& handler, const Context& context) const;
  // The secure network of the Context; empty (after "<step>: %1% no secure
  // network" and the failure) when it has none.
  std::shared_ptr<ISecureNetwork> SecureNetworkOf(const Context& context, const wchar_t* step,
                                                  const HandlerFunction& handler);

  // The message that `build` makes with a signer over the own private key;
  // nothing when the key is no key to sign with.
  std::optional<oxhelper::BCommand> BuildSigned(
      const std::function<std::optional<oxhelper::BCommand>(SignatureRSA&)>& build);
  oxhelper::CByteArrayWrapper RandomBytes(std::size_t length);
  std::uint32_t RandomUInt32();
  std::shared_ptr<CipherFactory> NegotiatedCipherFactory() const;
  // Both running hashes of the negotiated hash.
  void CreateRunningHashes();
  // The handshake message of the builder (its finish and start serial set),
  // the finish encrypted for the peer's certificate, the switch under the
  // session key.
  template <class Builder>
  std::optional<oxhelper::BCommand> EncryptForPeer(const Builder& builder) {
    const auto cipherFactory = NegotiatedCipherFactory();
    CommandAsymEncryptor asymmetric(m_data.peerCertificate.GetPublicKey().first, cipherFactory);
    CommandSymCryptor symmetric(m_data.sessionKey, cipherFactory);
    return builder.Build(asymmetric, symmetric, *m_random);
  }
  // The finish of the peer's handshake message: decrypted with the own key,
  // signed under the peer's certificate, its digest that of the peer
  // transcript. Nothing after "<step>: %1% invalid payload" or "<step>: %1%
  // hash check failed" and the failure.
  template <class Message>
  auto OpenPeerFinish(const Message& message, const std::wstring& step, const HandlerFunction& handler,
                      const Context& context) {
    CommandAsymDecryptor decryptor(m_data.ownCertificateData.privateKey, NegotiatedCipherFactory());
    const auto verifier = CommandSignatureVerifier::Factory().Create(m_data.peerCertificate);
    auto finish = verifier ? message.DecryptPayload(decryptor, *verifier, *m_random) : std::nullopt;
    if (!finish) {
      Fail((step + L": %1% invalid payload").c_str(), handler, context);
    } else if (!m_peerTranscript->Verify(finish->GetTranscriptDigest())) {
      Fail((step + L": %1% hash check failed").c_str(), handler, context);
      finish.reset();
    }
    return finish;
  }
  // The peer's start serial from the message's switch, under the session key;
  // nothing after "<step>: %1% switch command decryption failed" and the failure.
  template <class Message>
  std::optional<std::uint32_t> DecryptPeerStartSerial(const Message& message, const std::wstring& step,
                                                      const HandlerFunction& handler, const Context& context) {
    CommandSymCryptor symmetric(m_data.sessionKey, NegotiatedCipherFactory());
    const auto serial = message.DecryptStartSerialNumber(symmetric, *m_random);
    if (!serial) Fail((step + L": %1% switch command decryption failed").c_str(), handler, context);
    return serial;
  }

  // Key material := hash(first, second, secret); session key from it.
  void DeriveSessionKey(const oxhelper::CByteArrayWrapper& firstRandom, const oxhelper::CByteArrayWrapper& secondRandom,
                        const oxhelper::CByteArrayWrapper& secret);

  int m_state = 0;
  HandshakeData m_data;
  // The own transcript digest.
  std::shared_ptr<CryptoHash> m_ownTranscript;
  // The check of the peer's digest.
  std::shared_ptr<CryptoHash> m_peerTranscript;
  const HandshakeIdentifiers m_identifiers;
  const std::shared_ptr<IStrand> m_strand;
  const std::shared_ptr<ISecureNetworkPlattform> m_plattform;
  const std::shared_ptr<const ISupportedHashes> m_hashes;
  const std::shared_ptr<const ISupportedCiphers> m_ciphers;
  const std::shared_ptr<IRandomSource> m_random;

 private:
  void FailFormatted(const boost::wformat& line, const HandlerFunction& handler, const Context& context);

  std::atomic<std::shared_ptr<const IEncryptionSettings>> m_settings;
};

}  // namespace oxencrypt
