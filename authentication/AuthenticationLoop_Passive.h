#pragma once
// The outermost authentication method: a limited number of attempts. The
// failed attempts are counted in the partner's block information (they
// outlive the login); after a denial a fresh attempt (a new challenge) starts
// while attempts remain, and its challenge goes to the driver in place of
// the denial.

#include <cstdint>
#include <functional>
#include <memory>

#include "authentication/IAuthenticationInfoStatisticsServer.h"
#include "authentication/IAuthenticationMethodLoop.h"
#include "authentication/IAuthenticationMethodNew.h"
#include "authentication/IBlockConnectionInformation.h"

namespace oxauthentication {

class AuthenticationLoop_Passive : public IAuthenticationMethodNew,
                                   public std::enable_shared_from_this<AuthenticationLoop_Passive> {
 public:
  // A new attempt from the retry information and the remaining attempts.
  using AttemptFactory =
      std::function<std::shared_ptr<IAuthenticationMethodLoop>(AddRetryInfoType retryInfoType, std::uint32_t remaining)>;

  static std::function<std::shared_ptr<IAuthenticationMethodNew>()> CreateFactory(
      AttemptFactory attemptFactory, std::shared_ptr<IBlockConnectionInformation> blockInformation,
      std::shared_ptr<IAuthenticationInfoStatisticsServer> statistics);

  // Reports the maximum attempts to the statistics.
  AuthenticationLoop_Passive(AttemptFactory attemptFactory, std::shared_ptr<IBlockConnectionInformation> blockInformation,
                             std::shared_ptr<IAuthenticationInfoStatisticsServer> statistics);

  void NextStep(Command command, Callback callback) override;

 private:
  // Makes the next attempt and announces its try; false when none was made.
  bool NewAttempt(AddRetryInfoType retryInfoType, std::uint32_t remaining);
  void Continue(Command command, Callback callback);

  std::shared_ptr<IAuthenticationMethodLoop> m_attempt;
  AttemptFactory m_attemptFactory;
  std::shared_ptr<IBlockConnectionInformation> m_blockInformation;
  std::shared_ptr<IAuthenticationInfoStatisticsServer> m_statistics;
};

}  // namespace oxauthentication
