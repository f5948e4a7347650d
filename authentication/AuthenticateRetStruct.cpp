/*
 * Gives each caller a fresh command with the authentication type and class already set.
 */
#include "authentication/AuthenticateRetStruct.h"

namespace oxauthentication {

std::shared_ptr<oxhelper::BCommand> MakeAuthenticationCommand() {
  return std::make_shared<oxhelper::BCommand>(kAuthenticationCommandType, kAuthenticationCommandClass, nullptr);
}

}  // namespace oxauthentication
