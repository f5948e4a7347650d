#pragma once
// The authentication type to assume when the partner's command names none,
// from the connection and what the command carries: a meeting 3; parameter 6
// gives 6; on a remote-control connection a held reconnect token with 16
// gives 4, else a held login token with 18 gives 5; parameter 13 gives 2;
// parameter 1 gives 1; otherwise 0 (none).

#include <memory>

#include "authentication/IAuthenticationMethodNew.h"
#include "network/session/CConnectParam.h"

namespace oxshared {

class AuthenticationFallbackTypeSelector {
 public:
  explicit AuthenticationFallbackTypeSelector(std::shared_ptr<CConnectParam> connectParam);

  oxauthentication::AuthenticationType operator()(const oxauthentication::IAuthenticationMethodNew::Command& command) const;

 private:
  std::shared_ptr<CConnectParam> m_connectParam;
};

}  // namespace oxshared
