#pragma once
// The collector of one login's authentication statistics: the login and its
// methods report what happened, and the login sends the record once at the
// end. Nothing here fails or answers.

#include <cstdint>
#include <vector>

#include "authentication/AuthenticateRetStruct.h"

namespace oxauthentication {

class IAuthenticationInfoStatisticsServer {
 public:
  virtual ~IAuthenticationInfoStatisticsServer() = default;

  // Sets the result, closes the current try, sets the request value and the
  // partner ID, sends the record and starts a new one.
  virtual void SendStatistics(std::uint32_t connectionID, std::uint32_t partnerID, std::uint32_t result) = 0;
  // The refusal code last sent to the partner.
  virtual void SetRejectReason(std::int32_t reason) = 0;
  // Stored as count minus 1.
  virtual void SetMaxAttempts(std::uint32_t count) = 0;
  virtual void SetAuthenticationType(AuthenticationType type) = 0;
  virtual void SetRemainingAttempts(std::uint32_t count) = 0;
  virtual void SetRetryInfoType(AddRetryInfoType type) = 0;
  // 0 token, 1 control password, 2 predefined, 3 dynamic, 4 fixed.
  virtual void SetPasswordKind(std::int32_t kind) = 0;
  virtual void SetBlockDuration(std::uint32_t seconds) = 0;
  virtual void SetBlockCount(std::uint32_t count) = 0;
  virtual void SetOfferedTypes(const std::vector<AuthenticationType>& types) = 0;
  virtual void SetAcceptedPasswordIndex(std::uint32_t index) = 0;
  virtual void SetPasswordCount(std::uint32_t count) = 0;
  // Appends the current try when any of its fields is set, and clears it.
  virtual void NewTry() = 0;
};

}  // namespace oxauthentication
