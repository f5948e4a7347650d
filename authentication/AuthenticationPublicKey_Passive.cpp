/*
 * Lets the partner prove that it holds the private key belonging to a management ID. The first
 * step only answers Continue; the second checks the request in SendChallenge, prepares m_mac and
 * sends a nonce together with a secret encrypted for the looked-up public key; the third compares
 * the partner's response with m_mac in Verify. The MAC key depends on that secret, so the partner
 * must decrypt it to compute the response. m_state orders the steps, and m_mac carries the
 * expected result from the second step to the third.
 */
#include "authentication/AuthenticationPublicKey_Passive.h"

#include <boost/format.hpp>

#include <algorithm>
#include <exception>
#include <string>

#include "authentication/AuthenticationPublicKey.h"
#include "core/runtime/Logging.h"
#include "encryption/crypto/CipherRSA.h"
#include "encryption/crypto/CryptoHash.h"
#include "encryption/crypto/CryptoKey.h"
#include "encryption/crypto/CryptoMAC.h"
#include "encryption/crypto/RandomSource.h"

namespace oxauthentication {

namespace {

constexpr std::uint8_t kManagementIDParam = 1;
// The same number as the nonce below, but in the other direction: source data arrives in the
// request, the nonce leaves in the challenge.
constexpr std::uint8_t kSourceDataParam = 2;
constexpr std::uint8_t kNonceParam = 2;
constexpr std::uint8_t kEncryptedSecretParam = 3;
constexpr std::uint8_t kResponseParam = 4;
constexpr std::uint8_t kTargetIDParam = 5;
constexpr std::uint8_t kEndedParam = 28;
constexpr std::size_t kMinSourceData = 16;
constexpr std::size_t kChallengeBytes = 16;
constexpr char kKeyLabel[] = "RsrulqnwvAgungtHveFvzwwyvrhxddnh";

std::shared_ptr<oxhelper::BCommand> RefusalCommand() {
  std::shared_ptr<oxhelper::BCommand> command = MakeAuthenticationCommand();
  command->AddParamByte(kEndedParam, 1);
  return command;
}

// Fixes the byte order of the IDs fed to the MAC, whatever the host's own: 0x01020304 gives 04 03
// 02 01.
std::string LittleEndian(std::uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

// Finishes the second step once the key lookup has answered. It is a free function that gets
// everything by argument, so a late answer does not need the method to exist. The missing right is
// tested before the key, so it is the reason logged when both apply.
void EncryptAndAnswer(const AuthenticationPublicKey_Passive::PublicKeyLookupResult& result,
                      const oxhelper::CByteArrayWrapper& nonce, const oxhelper::CByteArrayWrapper& secret,
                      const IAuthenticationMethod::Callback& callback) {
  if (result.noRight != 0) {
    oxhelper::LogText(L"AuthenticationPublicKey_Passive::SendChallenge: no right", 300);
    callback(AuthenticateRetVal::Denied, RefusalCommand());
    return;
  }
  if (!result.publicKey) {
    oxhelper::LogText(L"AuthenticationPublicKey_Passive::SendChallenge: no public key", 300);
    callback(AuthenticateRetVal::Denied, RefusalCommand());
    return;
  }
  oxhelper::CByteArrayWrapper encrypted;
  try {
    oxencrypt::CipherRSA cipher(result.publicKey);
    oxencrypt::RandomSource random;
    // Only the encrypted form of the secret is sent; the nonce goes beside it as it is, because
    // the partner needs both to derive the MAC key.
    encrypted = cipher.Encrypt(secret, random);
  } catch (const std::exception& e) {
    oxhelper::LogException(L"AuthenticationPublicKey_Passive::SendChallenge: could not encrypt challenge", e);
    // A failed encryption is an Error, unlike the denials above, but the partner gets the same
    // refusal command.
    callback(AuthenticateRetVal::Error, RefusalCommand());
    return;
  }
  oxhelper::BCommand challenge(AuthenticationPublicKey::kPayloadType, AuthenticationPublicKey::kPayloadClass, nullptr);
  challenge.AddParam(kNonceParam, nonce);
  challenge.AddParam(kEncryptedSecretParam, encrypted);
  callback(AuthenticateRetVal::Continue, AuthenticationPublicKey::CreateCommandWithPayload(challenge));
}

}  // namespace

NonceMethodFactory AuthenticationPublicKey_Passive::CreateFactory(std::uint32_t sessionID, std::uint32_t serverID,
                                                                  std::uint32_t tsUserID, std::uint32_t sourceID,
                                                                  KeyLookup keyLookup) {
  // The nonce offered by the factory type is ignored, as the method creates its own for the
  // challenge.
  return [=](const oxhelper::CByteArrayWrapper&) -> std::shared_ptr<IAuthenticationMethodNew> {
    return std::make_shared<AuthenticationPublicKey_Passive>(sessionID, serverID, tsUserID, sourceID, keyLookup);
  };
}

// The order session, server, user in m_targetIDs matters to the log line in SendChallenge, which
// names them by index.
AuthenticationPublicKey_Passive::AuthenticationPublicKey_Passive(std::uint32_t sessionID, std::uint32_t serverID,
                                                                 std::uint32_t tsUserID, std::uint32_t sourceID,
                                                                 KeyLookup keyLookup)
    : m_sourceID(sourceID), m_targetIDs{sessionID, serverID, tsUserID}, m_keyLookup(std::move(keyLookup)) {}

AuthenticationPublicKey_Passive::~AuthenticationPublicKey_Passive() = default;

// Adapts the single-result callback to the two-argument one. Naming the callback type selects the
// other overload, which does the work; an answer without a command becomes a plain result.
void AuthenticationPublicKey_Passive::NextStep(Command command, IAuthenticationMethodNew::Callback callback) {
  NextStep(std::move(command),
           IAuthenticationMethod::Callback([callback](AuthenticateRetVal value, std::shared_ptr<oxhelper::BCommand> out) {
             callback(out ? std::make_unique<AuthenticateRetStruct>(value, std::move(out)) : MakeResult(value));
           }));
}

void AuthenticationPublicKey_Passive::NextStep(Command command, IAuthenticationMethod::Callback callback) {
  switch (m_state) {
    case kInitial:
      // The command of this step is not read. The state moves on before the callback, which may
      // deliver the request at once.
      m_state = kWaitingForRequest;
      callback(AuthenticateRetVal::Continue, nullptr);
      return;
    case kWaitingForRequest:
      SendChallenge(*AuthenticationPublicKey::GetPayload(command), callback);
      return;
    case kChallengeSent:
      Verify(*AuthenticationPublicKey::GetPayload(command), callback);
      return;
  }
  callback(AuthenticateRetVal::Error, nullptr);
}

void AuthenticationPublicKey_Passive::SendChallenge(const oxhelper::BCommand& payload,
                                                    const IAuthenticationMethod::Callback& callback) {
  if (!AuthenticationPublicKey::IsPayload(payload)) {
    callback(AuthenticateRetVal::Error, RefusalCommand());
    return;
  }
  const oxhelper::CByteArrayWrapper sourceData = payload.GetParamByteArrayWrapper(kSourceDataParam);
  // Source data of 15 bytes is denied, 16 is enough. It is the partner's own contribution to both
  // the MAC key and the MAC.
  if (static_cast<std::size_t>(sourceData.GetSize()) < kMinSourceData) {
    callback(AuthenticateRetVal::Denied, RefusalCommand());
    return;
  }
  const auto [targetSize, targetID] = payload.GetParamUInt(kTargetIDParam);
  // Zero is refused before the search: if one of the three IDs is itself 0, a target of 0 would be
  // found there.
  if (targetSize == 0 || targetID == 0) {
    oxhelper::LogText(L"AuthenticationPublicKey_Passive::SendChallenge: Invalid or No TargetID", 300);
    callback(AuthenticateRetVal::Denied, RefusalCommand());
    return;
  }
  // The target must be one of this side's IDs: with session 5, server 9 and user 0, a target of 9
  // passes and 7 is denied.
  if (std::find(m_targetIDs.begin(), m_targetIDs.end(), targetID) == m_targetIDs.end()) {
    oxhelper::LogFormatted(boost::wformat(L"AuthenticationPublicKey_Passive::SendChallenge: Invalid TARGET: %1%, "
                                          L"Possible IDs SESSION: %2% SERVER: %3% TSUSER: %4%") %
                               targetID % m_targetIDs[0] % m_targetIDs[1] % m_targetIDs[2],
                           300);
    callback(AuthenticateRetVal::Denied, RefusalCommand());
    return;
  }
  const auto [uuidSize, managementID] = payload.GetParamUuid(kManagementIDParam);
  if (uuidSize == 0 || managementID.is_nil()) {
    oxhelper::LogText(L"AuthenticationPublicKey_Passive::SendChallenge: Invalid or No ManagementID", 300);
    callback(AuthenticateRetVal::Denied, RefusalCommand());
    return;
  }
  // This is the method's own ID, not a field of the request; with 0 no request can succeed.
  if (m_sourceID == 0) {
    oxhelper::LogText(L"AuthenticationPublicKey_Passive::SendChallenge: Invalid or No SourceID", 300);
    callback(AuthenticateRetVal::Denied, RefusalCommand());
    return;
  }
  oxhelper::CByteArrayWrapper nonce;
  oxhelper::CByteArrayWrapper secret;
  std::shared_ptr<const oxencrypt::CryptoKey> macKey;
  try {
    nonce = oxencrypt::CreateRandomByteArray(kChallengeBytes);
    secret = oxencrypt::CreateRandomByteArray(kChallengeBytes);
    // The key is SHA-512 over the first hash and the label, where the first hash covers source
    // data, nonce and secret in that order. The partner must repeat exactly this to get the same
    // key.
    oxencrypt::CryptoHashSHA2_512 first;
    first.Update(sourceData);
    first.Update(nonce);
    first.Update(secret);
    oxencrypt::CryptoHashSHA2_512 second;
    second.Update(first.GetHash());
    // The conversion to a string stops at the terminating zero, so that byte is not hashed.
    second.Update(std::string(kKeyLabel));
    macKey = std::make_shared<oxencrypt::CryptoKeyMAC>(second.GetHash());
  } catch (const std::exception& e) {  // also a random source without seed
    oxhelper::LogException(L"AuthenticationPublicKey_Passive::SendChallenge: creating the key failed with", e);
    callback(AuthenticateRetVal::Error, RefusalCommand());
    return;
  }
  try {
    m_mac = std::make_shared<oxencrypt::CryptoMAC_HMAC_SHA2_512>(macKey);
    // The order and widths are part of the protocol. With 16 bytes of source data the MAC covers
    // 16 + 16 + 4 + 4 + 16 = 56 bytes. Including both IDs and the management ID ties the response
    // to this pair of devices and this key.
    m_mac->Update(sourceData);
    m_mac->Update(nonce);
    m_mac->Update(LittleEndian(targetID));
    m_mac->Update(LittleEndian(m_sourceID));
    m_mac->Update(managementID.data, sizeof managementID.data);
  } catch (const std::exception& e) {
    // Drops a MAC that may have taken only part of its input.
    m_mac.reset();
    oxhelper::LogException(L"AuthenticationPublicKey_Passive::SendChallenge: preparing the MAC failed with", e);
    callback(AuthenticateRetVal::Error, RefusalCommand());
    return;
  }
  // The lookup may answer before it returns: nothing after it touches the method.
  m_state = kChallengeSent;
  if (!m_keyLookup) {
    // With no lookup, the empty result has no key and ends in a denial.
    EncryptAndAnswer(PublicKeyLookupResult{}, nonce, secret, callback);
    return;
  }
  // A local copy keeps the function alive while it runs, even if its answer leads to the method
  // being destroyed.
  const KeyLookup lookup = m_keyLookup;
  // Captures values and not the object, so the answer may come at any later time.
  lookup(managementID, [nonce, secret, callback](PublicKeyLookupResult result) {
    EncryptAndAnswer(result, nonce, secret, callback);
  });
}

void AuthenticationPublicKey_Passive::Verify(const oxhelper::BCommand& payload,
                                             const IAuthenticationMethod::Callback& callback) {
  if (!AuthenticationPublicKey::IsPayload(payload)) {
    // From here on the refusals carry no command, unlike those of SendChallenge.
    callback(AuthenticateRetVal::Error, nullptr);
    return;
  }
  const oxhelper::CByteArrayWrapper response = payload.GetParamByteArrayWrapper(kResponseParam);
  if (response.IsEmpty()) {
    oxhelper::LogText(L"AuthenticationPublicKey_Passive::Verify: ChallengeResponse Missing", 300);
    callback(AuthenticateRetVal::Denied, nullptr);
    return;
  }
  // Stays false when there is no MAC or the check throws, so both end in the denial below.
  bool matches = false;
  try {
    // The comparison takes the same time wherever the bytes differ.
    matches = m_mac && m_mac->Verify(response);
  } catch (const std::exception& e) {
    oxhelper::LogException(L"AuthenticationPublicKey_Passive::Verify: Verification failed with", e);
  }
  if (matches) {
    oxhelper::LogText(L"AuthenticationPublicKey_Passive::Verify: Success", 100);
    callback(AuthenticateRetVal::Accepted, nullptr);
    return;
  }
  oxhelper::LogText(L"AuthenticationPublicKey_Passive::Verify: Permission Denied", 300);
  callback(AuthenticateRetVal::Denied, nullptr);
}

}  // namespace oxauthentication
