#pragma once
// The authentication statistics of one login: the connection's record and
// the current try, sent as the statistics event "SH"/"LOGIN"/"SRV" when the
// login finishes. A value outside the enumeration of its field is not
// recorded (the field stays unset) and is logged at level 200.
//
// Used by the login's authentication path only; no lock.

#include "authentication/IAuthenticationInfoStatisticsServer.h"
#include "statistics/AuthenticationInfosServer.pb.h"
#include "statistics/AuthenticationTryServer.pb.h"

namespace oxshared {

class AuthenticationInfoStatisticsServer : public oxauthentication::IAuthenticationInfoStatisticsServer {
 public:
  void SendStatistics(std::uint32_t connectionID, std::uint32_t partnerID, std::uint32_t result) override;
  void SetRejectReason(std::int32_t reason) override;
  void SetMaxAttempts(std::uint32_t count) override;
  void SetAuthenticationType(oxauthentication::AuthenticationType type) override;
  void SetRemainingAttempts(std::uint32_t count) override;
  void SetRetryInfoType(oxauthentication::AddRetryInfoType type) override;
  void SetPasswordKind(std::int32_t kind) override;
  void SetBlockDuration(std::uint32_t seconds) override;
  void SetBlockCount(std::uint32_t count) override;
  void SetOfferedTypes(const std::vector<oxauthentication::AuthenticationType>& types) override;
  void SetAcceptedPasswordIndex(std::uint32_t index) override;
  void SetPasswordCount(std::uint32_t count) override;
  void NewTry() override;

  // Whether a record was sent.
  bool WasSent() const { return m_sent; }
  const oxstatisticsevents::AuthenticationInfosServer& GetRecord() const { return m_record; }
  const oxstatisticsevents::AuthenticationTryServer& GetCurrentTry() const { return m_try; }

 private:
  oxstatisticsevents::AuthenticationInfosServer m_record;
  oxstatisticsevents::AuthenticationTryServer m_try;
  bool m_sent = false;
};

}  // namespace oxshared
