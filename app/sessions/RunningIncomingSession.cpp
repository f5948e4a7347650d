/*
 * Forwards the calls on a running incoming session to the endpoint behind its server object. The
 * endpoint is looked up anew on each call, and without one the getters give 0 or null, commands
 * are not taken and End does nothing. TakeOver moves a command held by the pending predecessor
 * into the running session.
 */
#include "app/sessions/RunningIncomingSession.h"

#include <string>
#include <utility>

#include "app/sessions/ISessionEndpoint.h"
#include "app/sessions/ISessionEndpointServer.h"
#include "app/sessions/SessionAnnouncements.h"
#include "core/runtime/Edition.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "core/runtime/SessionTypeName.h"
#include "network/session/CConnectParam.h"

namespace oxsessionmanagement {

RunningIncomingSession::RunningIncomingSession(std::shared_ptr<oxbasesession::ISessionEndpointServer> session)
    : m_session(std::move(session)) {}

std::shared_ptr<oxbasesession::ISessionEndpoint> RunningIncomingSession::Endpoint() const {
  return m_session ? m_session->GetSessionEndpoint() : nullptr;
}

oxbasesession::SessionType RunningIncomingSession::GetSessionType() const {
  const auto endpoint = Endpoint();
  return endpoint ? endpoint->GetSessionType() : 0;
}

std::int32_t RunningIncomingSession::GetSessionID() const {
  const auto endpoint = Endpoint();
  return endpoint ? endpoint->GetSessionID() : 0;
}

std::shared_ptr<oxshared::CConnectParam> RunningIncomingSession::GetConnectParam() const {
  const auto endpoint = Endpoint();
  return endpoint ? endpoint->GetConnectParam() : nullptr;
}

bool RunningIncomingSession::HandleCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  const auto endpoint = Endpoint();
  return endpoint && endpoint->HandleIpcCommand(command);
}

void RunningIncomingSession::End(std::int32_t reason) {
  const auto endpoint = Endpoint();
  if (!endpoint) return;
  // The session is ended before the announcement is put together; the local endpoint pointer keeps
  // the object alive for the reads that follow.
  endpoint->EndSession(reason);
  const std::shared_ptr<oxshared::CConnectParam> param = endpoint->GetConnectParam();
  const std::int32_t connectionType = param ? param->GetConnectionType() : 0;
  const std::wstring partner = endpoint->GetPartnerDisplayName(oxhelper::ParticipantIdentifier{});
  std::wstring typeName;
  // The type name stays an empty string in the edition tested here or when the endpoint has no
  // general socket; the event is fired either way.
  if (!oxhelper::IsEditionIn2_3() && endpoint->GetGeneralSocket()) {
    typeName = oxhelper::SessionTypeName(connectionType, false);
  }
  // The caller's reason went to the endpoint only; the event carries the fixed end reason 1.
  FireSessionEndEvent(endpoint->GetSessionID(), connectionType, 1, 1, partner, typeName);
}

void RunningIncomingSession::TakeOver(const std::shared_ptr<IIncomingSessionEntry>& previous) {
  if (!previous || previous->GetState() != SessionState::Pending) return;
  // Holding a command is an optional ability of a pending entry, so it is asked for by a cast; an
  // entry without it has nothing to hand over.
  const auto holder = std::dynamic_pointer_cast<IHeldCommandSource>(previous);
  if (!holder) return;
  // Taking empties the holder, so the same command cannot be delivered again by a later takeover.
  const std::shared_ptr<oxhelper::BCommand> command = holder->TakeHeldCommand();
  if (!command) return;
  if (const auto endpoint = Endpoint()) endpoint->HandleIpcCommand(command);
}

}  // namespace oxsessionmanagement
