/*
 * Wraps and unwraps the inner command that the public-key exchange carries in an authentication
 * command. GetPayload and CreateCommandWithPayload are counterparts, and IsPayload tells whether
 * an unwrapped command belongs to the exchange.
 */
#include "authentication/AuthenticationPublicKey.h"

#include <exception>

#include "authentication/AuthenticateRetStruct.h"
#include "core/runtime/Logging.h"

namespace oxauthentication {

std::shared_ptr<oxhelper::BCommand> AuthenticationPublicKey::GetPayload(
    const std::shared_ptr<const oxhelper::BCommand>& command) {
  auto payload = std::make_shared<oxhelper::BCommand>();
  // The result is never null, so callers may dereference it at once; they tell a usable payload by
  // IsPayload.
  if (!command || !command->HasParam(kPayloadParam)) return payload;
  const oxhelper::CByteArrayWrapper bytes = command->GetParamByteArrayWrapper(kPayloadParam);
  try {
    payload->Deserialize(bytes);
  } catch (const std::exception& e) {
    oxhelper::LogException(L"AuthenticationPublicKey::GetPayload: Could not parse AuthPayload to BC", e);
    // A fresh command, so that nothing read before the failure reaches the caller.
    return std::make_shared<oxhelper::BCommand>();
  }
  return payload;
}

std::shared_ptr<oxhelper::BCommand> AuthenticationPublicKey::CreateCommandWithPayload(const oxhelper::BCommand& payload) {
  std::shared_ptr<oxhelper::BCommand> command = MakeAuthenticationCommand();
  command->AddParamByteArray(kPayloadParam, payload.Serialize());
  return command;
}

bool AuthenticationPublicKey::IsPayload(const oxhelper::BCommand& payload) {
  return payload.GetCommandType() == kPayloadType && payload.GetCommandClass() == kPayloadClass;
}

}  // namespace oxauthentication
