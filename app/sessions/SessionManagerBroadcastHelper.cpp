/*
 * Visits the manager's incoming sessions and hands one command to each endpoint that can take it.
 * BroadcastIncomingSessions filters the command and finds session and endpoint;
 * BroadcastSendWhenSupported then decides per session whether to send. The sends share one command
 * object and may run after the broadcast has returned, so the command must not be changed once it
 * is passed in.
 */
#include "app/sessions/SessionManagerBroadcastHelper.h"

#include <boost/asio/post.hpp>

#include "app/sessions/BaseSessionEndpoint.h"
#include "app/sessions/BaseSessionInformation.h"
#include "app/sessions/ISessionEndpoint.h"
#include "app/sessions/ISessionEndpointServer.h"
#include "app/sessions/ISessionInformationServer.h"
#include "app/sessions/ISessionManager.h"

namespace oxsessionmanagement {

namespace {

using BroadcastCommandPtr = std::shared_ptr<oxhelper::BCommand>;

// On the endpoint's strand: both flags set, then the send.
void BroadcastSendWhenSupported(const std::shared_ptr<oxbasesession::ISessionEndpointServer>& session,
                       const std::shared_ptr<oxbasesession::ISessionEndpoint>& endpoint, const BroadcastCommandPtr& command) {
  const oxbasesession::BaseSessionInformation* base = endpoint->GetBaseSessionInformation();
  // Until the partner's information has arrived the session is skipped; the command is not kept
  // for a later try.
  if (!base || !base->GetPartnerInfoReceivedProperty().Get()) return;
  const std::shared_ptr<oxbasesession::ISessionInformationServer> information = session->GetSessionInformationObject();
  if (!information || !information->GetPartnerFlag29().Get()) return;
  endpoint->Send(command, SessionManagerBroadcastHelper::kRelayPriority,
                 SessionManagerBroadcastHelper::kRelayProcessTypes);
}

}  // namespace

void SessionManagerBroadcastHelper::BroadcastIncomingSessions(const BroadcastCommandPtr& command) {
  // The locked pointer keeps the manager alive for the whole walk; if it is already gone, nothing
  // is sent.
  const std::shared_ptr<ISessionManager> manager = m_manager.lock();
  if (!manager || !command) return;
  if (command->GetCommandClass() != kRelayedClass || command->GetCommandType() != kRelayedType) return;
  manager->ForEachIncomingSession([command](const ISessionManager::IncomingEntryPtr& entry) {
    const std::shared_ptr<oxbasesession::ISessionEndpointServer> session = entry->GetSession();
    if (!session) return true;
    const std::shared_ptr<oxbasesession::ISessionEndpoint> endpoint = session->GetSessionEndpoint();
    if (!endpoint) return true;
    if (const auto base = std::dynamic_pointer_cast<oxbasesession::BaseSessionEndpoint>(endpoint)) {
      // The captured shared pointers keep session, endpoint and command alive until the strand
      // runs the handler. Support is checked there too, so it reflects the state at sending time.
      boost::asio::post(base->GetStrand(),
                        [session, endpoint, command] { BroadcastSendWhenSupported(session, endpoint, command); });
    } else {
      // Other endpoint types offer no strand here, so check and send run directly inside the
      // visitor.
      BroadcastSendWhenSupported(session, endpoint, command);
    }
    return true;
  });
}

}  // namespace oxsessionmanagement
