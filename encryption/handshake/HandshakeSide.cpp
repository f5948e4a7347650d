/*
 * Common ground of both handshake state machines, built around one working record, m_data.
 * DispatchByType picks a step and RunStep guards it; failures met on the way end in FailSilently,
 * which sets the state and tells the handler. CreateRunningHashes and DeriveSessionKey read the
 * negotiated IDs from the record, so these must be set first. PublishEncryptionSettings belongs at
 * the end, since it turns the record into what other threads see.
 */
#include "encryption/handshake/HandshakeSide.h"

#include "encryption/commands/CommandCryptoHelpers.h"
#include "encryption/securenetwork/ISecureNetwork.h"
#include "encryption/handshake/KeepAliveEncryptionSettings.h"
#include "encryption/crypto/CryptoHash.h"
#include "encryption/crypto/HandshakeSupportedCiphers.h"
#include "encryption/crypto/HandshakeSupportedHashes.h"
#include "encryption/crypto/RandomSource.h"
#include "encryption/crypto/SignatureRSA.h"
#include "platform/LittleEndian.h"

#include <boost/format.hpp>

#include <cassert>
#include <stdexcept>
#include <vector>

namespace oxencrypt {

HandshakeSide::HandshakeSide(const HandshakeIdentifiers& identifiers, std::shared_ptr<IStrand> strand,
                             std::shared_ptr<ISecureNetworkPlattform> plattform,
                             std::shared_ptr<const ISupportedHashes> hashes,
                             std::shared_ptr<const ISupportedCiphers> ciphers, std::shared_ptr<IRandomSource> random)
    : m_data(identifiers),
      m_identifiers(identifiers),
      m_strand(std::move(strand)),
      m_plattform(std::move(plattform)),
      m_hashes(std::move(hashes)),
      m_ciphers(std::move(ciphers)),
      m_random(std::move(random)),
      m_settings(std::make_shared<const InvalidEncryptionSettings>()) {
  // Tests the members, because the parameters of the same meaning have been moved from by now.
  assert(m_strand && m_plattform && m_hashes && m_ciphers && m_random);
}

HandshakeSide::~HandshakeSide() = default;

std::shared_ptr<const IEncryptionSettings> HandshakeSide::LoadEncryptionSettings() const { return m_settings.load(); }

// The settings object is complete before the atomic store, so a reader on another thread gets
// either the invalid settings or the finished ones, never a mixture. The record must hold a cipher
// ID and session key by then.
void HandshakeSide::PublishEncryptionSettings() {
  m_settings.store(std::shared_ptr<const IEncryptionSettings>(m_data.MakeEncryptionSettings()));
}

// The line is a boost format fed one argument, so it has to contain %1%; boost throws by default
// when the number of arguments does not match.
void HandshakeSide::Fail(const wchar_t* line, const HandlerFunction& handler, const Context& context) {
  FailFormatted(boost::wformat(line) % m_data.Describe(), handler, context);
}

void HandshakeSide::FailFormatted(const boost::wformat& line, const HandlerFunction& handler, const Context& context) {
  commandcrypto::LogFailure(line);
  FailSilently(handler, context);
}

// The state changes before the handler runs, so a handler that calls back in already meets the
// failed state.
void HandshakeSide::FailSilently(const HandlerFunction& handler, const Context& context) {
  m_state = kStateFailed;
  Report(IHandshakeHandler::Failed, handler, context, std::nullopt);
}

// On a mismatch the handshake is over and the handler has been told, so the caller just returns.
// Expecting 2 in state 3 logs 3, leaves state 1 and yields false.
bool HandshakeSide::ExpectState(int expected, const wchar_t* invalidStateLine, const HandlerFunction& handler,
                                const Context& context) {
  if (m_state == expected) return true;
  Fail(invalidStateLine, m_state, handler, context);
  return false;
}

void HandshakeSide::Report(IHandshakeHandler::Result result, const HandlerFunction& handler, const Context& context,
                           const std::optional<oxhelper::CByteArrayWrapper>& bytes) {
  // An empty handler is skipped; the state change made before the report still stands.
  if (handler) handler(result, context, m_data.remoteID, bytes);
}

// Catches what derives from std::exception, including what the handler throws while the body runs;
// anything else passes through to the strand.
void HandshakeSide::RunStep(const wchar_t* step, const HandlerFunction& handler, const Context& context,
                            const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    commandcrypto::LogFailure(std::wstring(step) + L": " + m_data.Describe(), e);
    FailSilently(handler, context);
  }
}

void HandshakeSide::DispatchByType(const oxhelper::BCommand& command, const HandlerFunction& handler,
                                   const Context& context, std::initializer_list<TypedStep> steps) {
  for (const TypedStep& step : steps) {
    // The first entry with a matching type wins, and its step has finished running when this
    // returns.
    if (command.GetCommandType() == step.type) return RunStep(step.name, handler, context, step.run);
  }
  FailSilently(handler, context);
}

// Runs on the caller's thread, not on the strand, so it reads the constant m_identifiers instead
// of m_data and leaves m_state alone.
void HandshakeSide::RefuseUnowned(const wchar_t* step, const HandlerFunction& handler, const Context& context) const {
  commandcrypto::LogFailure(boost::wformat(L"%1%: %2% not owned by a shared pointer") % step %
                            m_identifiers.Describe());
  if (handler) handler(IHandshakeHandler::Failed, context, m_identifiers.remoteID, std::nullopt);
}

std::shared_ptr<ISecureNetwork> HandshakeSide::SecureNetworkOf(const Context& context, const wchar_t* step,
                                                               const HandlerFunction& handler) {
  std::shared_ptr<ISecureNetwork> secureNetwork;
  // Asks Has before Get; an entry that holds a null pointer is then treated like a missing one.
  // The step name becomes part of a format string and must not contain a percent sign.
  if (context.Has(SecureNetworkKey())) secureNetwork = context.Get(SecureNetworkKey());
  if (!secureNetwork) Fail((std::wstring(step) + L": %1% no secure network").c_str(), handler, context);
  return secureNetwork;
}

// The try block spans both the signer's construction and the build call, so an exception from
// either becomes an empty result and does not reach RunStep. Nothing is logged or reported here;
// that is left to the caller.
std::optional<oxhelper::BCommand> HandshakeSide::BuildSigned(
    const std::function<std::optional<oxhelper::BCommand>(SignatureRSA&)>& build) {
  try {
    SignatureRSA_SHA2_512 signer(m_data.ownCertificateData.privateKey);
    return build(signer);
  } catch (const std::exception&) {
    return std::nullopt;  // a key the signer refuses
  }
}

oxhelper::CByteArrayWrapper HandshakeSide::RandomBytes(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  m_random->CreateGenerator()->GenerateBlock(bytes.data(), bytes.size());
  return oxhelper::CByteArrayWrapper(bytes.data(), bytes.size());
}

std::uint32_t HandshakeSide::RandomUInt32() {
  std::uint8_t bytes[4];
  m_random->CreateGenerator()->GenerateBlock(bytes, sizeof bytes);
  return oxplatform::GetUInt32LE(bytes);
}

// Never returns null, which lets callers use the factory unchecked. Inside a step the exception
// ends up in RunStep, which logs it and fails the handshake.
std::shared_ptr<CipherFactory> HandshakeSide::NegotiatedCipherFactory() const {
  auto factory = m_ciphers->CreateFactory(m_data.cipherID);
  if (!factory) throw std::logic_error("no factory for the negotiated cipher");
  return factory;
}

// Must run before OpenPeerFinish, which dereferences m_peerTranscript. The two hashes are separate
// objects because each side's digest may cover a different stretch of messages; calling this again
// discards what they have taken in.
void HandshakeSide::CreateRunningHashes() {
  const auto factory = m_hashes->CreateFactory(m_data.hashID);
  if (!factory) throw std::logic_error("no factory for the negotiated hash");
  m_ownTranscript = factory->CreateHash();
  m_peerTranscript = factory->CreateHash();
}

// Both sides must pass the randoms and the secret in the same order, otherwise their keys differ
// and the peer's switch cannot be decrypted. Expects the hash ID to be one that
// CreateRunningHashes has accepted.
void HandshakeSide::DeriveSessionKey(const oxhelper::CByteArrayWrapper& firstRandom,
                                     const oxhelper::CByteArrayWrapper& secondRandom,
                                     const oxhelper::CByteArrayWrapper& secret) {
  const auto hash = m_hashes->CreateFactory(m_data.hashID)->CreateHash();
  hash->Update(firstRandom);
  hash->Update(secondRandom);
  hash->Update(secret);
  m_data.keyMaterial = hash->GetHash();
  m_data.sessionKey = NegotiatedCipherFactory()->CreateKeyFromRandomData(m_data.keyMaterial);
}

}  // namespace oxencrypt
