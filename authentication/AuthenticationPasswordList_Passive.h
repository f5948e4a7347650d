#pragma once
// The fixed passwords tried one after the other, each by a single-password
// method: the first that accepts decides (its index goes to the statistics);
// when every one has failed, the list denies.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "authentication/IAuthenticationInfoStatisticsServer.h"
#include "authentication/IAuthenticationMethodNew.h"

namespace oxauthentication {

class AuthenticationPasswordList_Passive : public IAuthenticationMethodNew,
                                           public std::enable_shared_from_this<AuthenticationPasswordList_Passive> {
 public:
  static VerifierListMethodFactory CreateFactory(VerifierMethodFactory singlePasswordFactory,
                                                 std::shared_ptr<IAuthenticationInfoStatisticsServer> statistics);

  // Reports the number of verifiers to the statistics.
  AuthenticationPasswordList_Passive(VerifierMethodFactory singlePasswordFactory, std::vector<SRPPasswordVerifier> verifiers,
                                     std::shared_ptr<IAuthenticationInfoStatisticsServer> statistics);

  void NextStep(Command command, Callback callback) override;

 private:
  enum State : std::int32_t { kTakeNext = 0, kRunning = 1, kFinished = 2 };

  void ProgressStep(Command command, Callback callback);
  void InnerAnswered(AuthenticateRetStructPtr result, Callback callback);

  VerifierMethodFactory m_singlePasswordFactory;
  std::vector<SRPPasswordVerifier> m_verifiers;
  std::shared_ptr<IAuthenticationMethodNew> m_inner;
  std::size_t m_next = 0;
  State m_state = kTakeNext;
  std::shared_ptr<IAuthenticationInfoStatisticsServer> m_statistics;
};

}  // namespace oxauthentication
