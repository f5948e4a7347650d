#pragma once
// Public-key authentication (type 7): the partner names a management ID, its
// source data and which of the device's IDs it addresses; the device looks up
// the manager's rights and RSA public key, sends a 16-byte nonce l and a
// 16-byte secret o encrypted with that key, and accepts when the partner
// answers with the right MAC:
//   key      = SHA-512(SHA-512(d | l | o) | "RsrulqnwvAgungtHveFvzwwyvrhxddnh")
//   response = HMAC-SHA-512(key, d | l | target LE | source LE | management ID)
// Every refusal before the challenge sends 28 = 1 (without payload), which
// ends the exchange for the partner.
//
// States: 0 initial, 1 waiting for the request, 2 challenge sent (entered
// before the lookup, which may answer at once or later on another thread).

#include <boost/uuid/uuid.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "authentication/IAuthenticationMethod.h"
#include "authentication/IAuthenticationMethodNew.h"

namespace oxencrypt {
class CryptoKey;
class CryptoMAC;
}  // namespace oxencrypt

namespace oxauthentication {

class AuthenticationPublicKey_Passive : public IAuthenticationMethod, public IAuthenticationMethodNew {
 public:
  using Command = IAuthenticationMethodNew::Command;

  struct PublicKeyLookupResult {
    // Non-zero: the manager lacks the right or was not found.
    std::int32_t noRight = 1;
    std::shared_ptr<oxencrypt::CryptoKey> publicKey;
  };
  using LookupContinuation = std::function<void(PublicKeyLookupResult result)>;
  // Answers the continuation exactly once.
  using KeyLookup = std::function<void(const boost::uuids::uuid& managementID, LookupContinuation continuation)>;

  // The nonce the factory takes is not used.
  static NonceMethodFactory CreateFactory(std::uint32_t sessionID, std::uint32_t serverID, std::uint32_t tsUserID,
                                          std::uint32_t sourceID, KeyLookup keyLookup);

  AuthenticationPublicKey_Passive(std::uint32_t sessionID, std::uint32_t serverID, std::uint32_t tsUserID,
                                  std::uint32_t sourceID, KeyLookup keyLookup);
  ~AuthenticationPublicKey_Passive() override;

  // The older contract: the result and one command to send, or none.
  void NextStep(Command command, IAuthenticationMethod::Callback callback) override;
  void NextStep(Command command, IAuthenticationMethodNew::Callback callback) override;

 private:
  enum State : std::int32_t { kInitial = 0, kWaitingForRequest = 1, kChallengeSent = 2 };

  void SendChallenge(const oxhelper::BCommand& payload, const IAuthenticationMethod::Callback& callback);
  void Verify(const oxhelper::BCommand& payload, const IAuthenticationMethod::Callback& callback);

  State m_state = kInitial;
  std::shared_ptr<oxencrypt::CryptoMAC> m_mac;
  std::uint32_t m_sourceID;
  std::array<std::uint32_t, 3> m_targetIDs;  // session, server, terminal-server user
  KeyLookup m_keyLookup;
};

}  // namespace oxauthentication
