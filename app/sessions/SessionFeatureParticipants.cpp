/*
 * Builds the meeting command that removes a participant or ends the meeting and sends it through
 * the endpoint's socket. The endpoint is held weakly and locked for each send, so this feature
 * does not keep the session alive.
 */
#include "app/sessions/SessionFeatureParticipants.h"

#include "app/sessions/ISessionEndpoint.h"
#include "core/runtime/Logging.h"
#include "ipc/CGeneralSocket.h"

#include <boost/format.hpp>

#include <utility>

namespace oxbasesession {
namespace {

constexpr std::uint8_t kParamError = 4;
constexpr std::uint8_t kParamForceEndMeeting = 100;
constexpr std::uint8_t kRemoveParticipantParamVictim = 101;
constexpr std::uint32_t kNetworkSide = 1;

}  // namespace

SessionFeatureParticipants::SessionFeatureParticipants(std::weak_ptr<ISessionEndpoint> endpoint)
    : m_endpoint(std::move(endpoint)) {}

SessionFeatureParticipants::~SessionFeatureParticipants() = default;

void SessionFeatureParticipants::SendRemoveParticipant(std::int32_t forceEndMeeting,
                                                       const oxhelper::ParticipantIdentifier& victim) {
  // The locked pointer keeps the endpoint alive until the send is done.
  const std::shared_ptr<ISessionEndpoint> endpoint = m_endpoint.lock();
  if (!endpoint) return;
  oxhelper::BCommand command(kRemoveParticipantType);
  command.SetCommandClass(kMeetingCommandClass);
  command.AddParamInt(kParamError, 0);
  // Any value other than 1 leaves the parameter out instead of sending false.
  if (forceEndMeeting == 1) command.AddParamBool(kParamForceEndMeeting, true);
  const std::shared_ptr<oxshared::CGeneralSocket> socket = endpoint->GetGeneralSocket();
  if (!socket) return;
  // An invalid victim does not stop the send: with forceEndMeeting 1 and no valid victim, the
  // command carries parameters 4 and 100 only.
  if (victim.IsValid()) victim.WriteParam(command, kRemoveParticipantParamVictim);
  if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(
        boost::wformat(L"SessionFeatureParticipants::SendRemoveParticipant: victim=%1%, forceEndMeeting=%2%") % victim %
            forceEndMeeting,
        70);
  }
  socket->Send(command, oxshared::CGeneralSocket::kDefaultPriorityClass, kNetworkSide);
}

boost::signals2::connection SessionFeatureParticipants::ConnectChanged(const ChangedSignal::slot_type& slot) {
  return m_changedSignal.connect(slot);
}

}  // namespace oxbasesession
