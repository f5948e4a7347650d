#pragma once
// Smart access: the user alone decides, for the kinds that ask the user (2
// and 4); every other kind is refused as invalid. A refusal carries reason 5
// for the kinds 1 and 2, else 4. The partner's commands are not read.

#include <memory>

#include "authentication/IAuthenticationMethodNew.h"
#include "authentication/IUserConfirmationHandler.h"
#include "network/routing/RouteRecords.h"

namespace oxauthentication {

class AuthenticationSmartAccess_Passive : public IAuthenticationMethodNew {
 public:
  static MethodFactory CreateFactory(oxhelper::IBuddy::SmartAccess kind,
                                     std::shared_ptr<IUserConfirmationHandler> confirmationHandler);

  AuthenticationSmartAccess_Passive(oxhelper::IBuddy::SmartAccess kind,
                                    std::shared_ptr<IUserConfirmationHandler> confirmationHandler);

  void NextStep(Command command, Callback callback) override;

 private:
  oxhelper::IBuddy::SmartAccess m_kind;
  std::shared_ptr<IUserConfirmationHandler> m_confirmationHandler;
};

}  // namespace oxauthentication
