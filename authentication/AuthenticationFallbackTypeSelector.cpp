/*
 * Tests the connection and the command's parameters in a fixed order and returns at the first
 * match, so the order matters when a command carries several parameters.
 */
#include "authentication/AuthenticationFallbackTypeSelector.h"

#include "core/runtime/Logging.h"

namespace oxshared {

AuthenticationFallbackTypeSelector::AuthenticationFallbackTypeSelector(std::shared_ptr<CConnectParam> connectParam)
    : m_connectParam(std::move(connectParam)) {}

oxauthentication::AuthenticationType AuthenticationFallbackTypeSelector::operator()(
    const oxauthentication::IAuthenticationMethodNew::Command& command) const {
  const std::int32_t connectionType = m_connectParam ? m_connectParam->GetConnectionType() : 0;
  const auto has = [&command](std::uint8_t id) { return command && command->HasParam(id); };
  if (connectionType == CConnectParam::kTypeMeeting) return 3;
  if (has(6)) return 6;
  if (connectionType == CConnectParam::kTypeRemoteControl) {
    // Without a held token the parameter is passed over: a command with 16 and 13 gives 2 when the
    // reconnect token is 0.
    if (m_connectParam->GetReconnectToken() != 0 && has(16)) return 4;
    if (!m_connectParam->GetLoginToken().empty() && has(18)) return 5;
  }
  if (has(13)) return 2;
  if (has(1)) return 1;
  oxhelper::LogText(L"AuthenticationFallbackTypeSelector::operator(): failed to determine authentication type", 200);
  return 0;
}

}  // namespace oxshared
