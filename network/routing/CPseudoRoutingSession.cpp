/*
 * Sets up the meeting control for a session run on this device and answers its questions about
 * connections. The constructors supply the base with stream readers and writers that keep nothing,
 * and with one command factory shared by all users. The loopback and relay senders serve as
 * identities as well as links: comparing a connection with the loopback sender tells whether it
 * belongs to this device, and organizer changes are announced through the relay sender.
 */
#include "network/routing/CPseudoRoutingSession.h"

#include "core/commands/BCommand.h"
#include "meetings/CParticipantRouter.h"
#include "meetings/CParticipantRouterFactory.h"
#include "meetings/MessageSendingStrategyFactory.h"
#include "network/routing/CDirectStreamReader.h"
#include "network/routing/CDirectStreamWriter.h"
#include "network/routing/CLoopbackSender.h"
#include "network/routing/CRelaySender.h"
#include "network/routing/NonprioritizedCommandSender.h"
#include "network/routing/PrioritizedCommandUDPDataFactory.h"
#include "transport/streams/MeetingStreamCommands.h"
#include "transport/streams/StreamFactory.h"

#include <utility>

namespace oxnetwork {

// Makes the command factory here so that the other constructor can hand the same object to the
// base, the stream factory and m_commandFactory.
CPseudoRoutingSession::CPseudoRoutingSession(std::int32_t meetingType, std::int32_t sessionNumber,
                                             std::int32_t statisticsKind, std::shared_ptr<CLoopbackSender> loopback,
                                             std::shared_ptr<CRelaySender> relay, boost::asio::io_context& io,
                                             oxhelper::DeadlineTimerFactory timers)
    : CPseudoRoutingSession(meetingType, sessionNumber, statisticsKind, std::move(loopback), std::move(relay),
                            std::make_shared<PrioritizedCommandUDPDataFactory>(), io, std::move(timers)) {}

// The base is built before the members, so commandFactory is copied into the base's arguments and
// moved only in the last initializer. Moving it earlier could leave a later user with an empty
// pointer. The session number is cast to unsigned for the stream factory: -1 would become
// 4294967295.
CPseudoRoutingSession::CPseudoRoutingSession(std::int32_t meetingType, std::int32_t sessionNumber,
                                             std::int32_t statisticsKind, std::shared_ptr<CLoopbackSender> loopback,
                                             std::shared_ptr<CRelaySender> relay,
                                             std::shared_ptr<PrioritizedCommandUDPDataFactory> commandFactory,
                                             boost::asio::io_context& io, oxhelper::DeadlineTimerFactory timers)
    : CMeetingControl(meetingType, 0, sessionNumber, std::make_shared<CDirectStreamWriterFactory>(),
                      std::make_shared<CDirectStreamReaderFactory>(),
                      std::make_shared<oxasiolib::CParticipantRouterFactory>(), commandFactory, statisticsKind,
                      std::make_unique<oxasiolib::MessageSendingStrategyFactory>(),
                      std::make_unique<oxasiolib::StreamFactory>(
                          static_cast<std::uint32_t>(sessionNumber), commandFactory,
                          std::make_shared<CDirectStreamWriterFactory>(), std::make_shared<CDirectStreamReaderFactory>(),
                          io.get_executor()),
                      std::make_unique<NonprioritizedCommandSenderFactory>(), RemovalListener(), io, std::move(timers)),
      m_loopback(std::move(loopback)),
      m_relay(std::move(relay)),
      m_commandFactory(std::move(commandFactory)) {}

CPseudoRoutingSession::~CPseudoRoutingSession() = default;

std::wstring CPseudoRoutingSession::GetConnectionText(const std::shared_ptr<oxasiolib::IRemoteSender>& connection) {
  // The cast gives null for a null connection as well as for another kind of sender, and both
  // yield an empty text.
  const auto* pseudo = dynamic_cast<const CPseudoRemoteSender*>(connection.get());
  return pseudo ? pseudo->GetConnectionDescription() : std::wstring();
}

// Does nothing without a participant or a relay sender. The announcement goes out without
// handlers, so its outcome is not reported here.
void CPseudoRoutingSession::OnParticipantBecameOrganizer(
    const std::shared_ptr<oxasiolib::CParticipantRouter>& participant) {
  if (!participant || !m_relay) return;
  oxhelper::BCommand announcement(kOrganizerType, kOrganizerClass, std::shared_ptr<const oxhelper::BCommand>());
  announcement.AddParamBool(100, participant->IsOrganizer());
  const std::shared_ptr<oxasiolib::IRemoteSender> connection = participant->GetConnection();
  // Parameter 101 is true only if the participant's connection is this device's loopback sender.
  // The static_cast makes both sides IRemoteSender addresses, so the comparison is one of object
  // identity; a participant without a connection gives false.
  announcement.AddParamBool(101, connection && connection.get() == static_cast<oxasiolib::IRemoteSender*>(m_loopback.get()));
  m_relay->SendCommand(oxasiolib::MakeMeetingAuthenticationCommand(announcement), {}, {},
                       oxhelper::CarrierType::Router);
}

// A null connection is refused first; otherwise it would equal a null m_loopback.
bool CPseudoRoutingSession::SpeaksForTheMeeting(const std::shared_ptr<oxasiolib::IRemoteSender>& connection) const {
  return connection && connection.get() == static_cast<oxasiolib::IRemoteSender*>(m_loopback.get());
}

// Reads the factory shared with the base and the stream factory, so the count covers the use both
// make of it.
std::uint32_t CPseudoRoutingSession::GetCommandCount() const { return m_commandFactory->GetCount(); }

}  // namespace oxnetwork
