#pragma once
// One attempt of the loop: sends the challenge (a fresh nonce, the offered
// authentication types, and after a failure the retry information) together
// with the first answer of the type selection, and hands the partner's
// answers to the type selection.
//
// Challenge parameters (command type 5, class 4): 0 the nonce, 25 the offered
// types as 32-bit little-endian words (left out when there are none), 12 the
// authentication level, 10 the second value, 11 = 1 with the flag, and only
// after a failure 14 the retry information and 3 the remaining attempts.

#include <cstdint>
#include <functional>
#include <memory>

#include "authentication/IAuthenticationChallengeSettings.h"
#include "authentication/IAuthenticationInfoStatisticsServer.h"
#include "authentication/IAuthenticationMethodLoop.h"
#include "core/runtime/CByteArrayWrapper.h"

namespace oxauthentication {

// The nonce of a challenge: 17 bytes from the random source. Empty when the
// source has no seed (the challenge then ends the attempt).
class ChallengeNonceGenerator {
 public:
  static constexpr std::size_t kNonceLength = 17;
  oxhelper::CByteArrayWrapper operator()() const;
};

class AuthenticationCreateChallenge_Passive : public IAuthenticationMethodLoop,
                                              public std::enable_shared_from_this<AuthenticationCreateChallenge_Passive> {
 public:
  using SelectTypeFactory = std::function<std::shared_ptr<IAuthenticationMethodLoop>(const oxhelper::CByteArrayWrapper& nonce)>;
  using NonceGenerator = std::function<oxhelper::CByteArrayWrapper()>;
  using Factory = std::function<std::shared_ptr<IAuthenticationMethodLoop>(AddRetryInfoType retryInfoType,
                                                                            std::uint32_t remaining)>;

  static Factory CreateFactory(SelectTypeFactory selectTypeFactory, NonceGenerator nonceGenerator,
                               std::shared_ptr<IAuthenticationChallengeSettings> challengeSettings,
                               std::shared_ptr<IAuthenticationInfoStatisticsServer> statistics);

  AuthenticationCreateChallenge_Passive(SelectTypeFactory selectTypeFactory, NonceGenerator nonceGenerator,
                                        std::shared_ptr<IAuthenticationChallengeSettings> challengeSettings,
                                        std::shared_ptr<IAuthenticationInfoStatisticsServer> statistics,
                                        AddRetryInfoType retryInfoType, std::uint32_t remaining);

  void NextStep(Command command, Callback callback) override;

 private:
  oxhelper::CByteArrayWrapper CreateNonce() const;
  std::shared_ptr<oxhelper::BCommand> BuildChallenge(const oxhelper::CByteArrayWrapper& nonce) const;

  SelectTypeFactory m_selectTypeFactory;
  NonceGenerator m_nonceGenerator;
  std::shared_ptr<IAuthenticationChallengeSettings> m_challengeSettings;
  std::shared_ptr<IAuthenticationInfoStatisticsServer> m_statistics;
  AddRetryInfoType m_retryInfoType;
  std::uint32_t m_remaining;
  std::shared_ptr<IAuthenticationMethodLoop> m_selectType;
};

}  // namespace oxauthentication
