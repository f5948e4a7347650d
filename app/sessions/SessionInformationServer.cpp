/*
 * Picks the session-event command out of the command channel and passes its presence and value on;
 * a missing parameter still counts as handled.
 */
#include "app/sessions/SessionInformationServer.h"

namespace oxbasesession {

SessionInformationServer::~SessionInformationServer() = default;

bool SessionInformationServer::HandleCommand(const oxhelper::BCommand& command) {
  if (command.GetCommandType() != kSessionEventCommandType) return false;
  const auto [found, code] = command.GetParamInt(1);
  ApplySessionEvent(found != 0, code);
  return true;
}

}  // namespace oxbasesession
