/*
 * Runs one meeting: it admits and removes participants, keeps the table of streams, relays
 * commands and data, and decides when the meeting ends. A control command enters through
 * CmdMeetingControl, is deserialized, and is then parked in m_pending while the control is being
 * taken over, or handed under m_mutex to Dispatch and its Received_ handlers. Work that must not
 * run under the mutex, such as disconnects and listener calls, is queued in m_afterUnlock and run
 * by Release. Stream data goes through RelayData, which holds the mutex just long enough to find
 * the stream. Rights, settings and participant-change commands need CreateMessageProcessors to
 * have been called first.
 */
#include "meetings/CMeetingControl.h"

#include "core/commands/CCmdDataStream.h"
#include "core/commands/DataStream.h"
#include "core/commands/MeetingBCommand.h"
#include "core/commands/StreamType.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "core/runtime/PlatformDescriptors.h"
#include "core/runtime/TimeUtils.h"
#include "meetings/CParticipantRouter.h"
#include "meetings/IParticipantRouterFactory.h"
#include "meetings/IPrioritizedSenderFactory.h"
#include "meetings/IStreamCommitHandler.h"
#include "meetings/MeetingChangeParticipantMessage.h"
#include "meetings/MeetingChangeRoleMessage.h"
#include "meetings/MeetingCommandBroadcaster.h"
#include "meetings/MeetingMessageType.h"
#include "meetings/MeetingSetCustomRightsMessage.h"
#include "meetings/MeetingSetDefaultRightsMessage.h"
#include "meetings/MeetingSetSettingsMessage.h"
#include "participants/ParticipantRole.h"
#include "transport/session/IRemoteSender.h"
#include "transport/streams/IPrioritizedSender.h"
#include "transport/streams/IStream.h"
#include "transport/streams/IStreamFactory.h"
#include "transport/streams/MeetingStreamCommands.h"

#include <boost/asio/post.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <system_error>
#include <utility>

namespace oxasiolib {

namespace {

using oxhelper::BCommand;
using oxhelper::ParticipantIdentifier;
namespace Param = oxhelper::MeetingParam;

// Parameters of the commands the control reads or builds beside the header.
constexpr std::uint8_t kParamValue = 100;         // role flags, meeting type, end code, subscribe flag, end meeting
constexpr std::uint8_t kParamTarget = 101;        // role change target, remove request target
constexpr std::uint8_t kParamReason = 102;        // remove-participant reason
// The answer to a register request returns the requester's command number under this key, moved
// there from key 255.
constexpr std::uint8_t kParamReplyTo = 250;
constexpr std::uint8_t kParamCommandNumber = 255;

// Counts the controls created in this process, so that the log lines of several meetings can be
// told apart. The first one gets number 1.
std::atomic<std::uint64_t> g_instances{0};

std::uint64_t NextInstance() { return g_instances.fetch_add(1) + 1; }

// The level works as a threshold: a line of level 70 is written when the configured level is 70 or
// lower, and dropped when it is 200. The format is already filled in by the caller, so a dropped
// line still costs its arguments.
void Log(int level, const boost::wformat& format) {
  if (oxhelper::GetLogLevel() <= level) oxhelper::LogFormatted(format, level);
}

// Types 2 to 4 are the ones whose role changes are broadcast and whose type can be changed later.
bool IsNewerMeetingType(std::int32_t type) { return type >= 2 && type <= 4; }

// The error handed to the send and acknowledge handlers when a command is dropped because the
// pending queue is full, the data command is malformed or the stream is unknown.
boost::system::error_code BadAddress() {
  return boost::system::error_code(static_cast<int>(std::errc::bad_address), boost::system::system_category());
}

// Puts the end code under key 100 and a success error beside it, so that the command is complete
// when EndMeeting broadcasts it without going through SendAnswer.
BCommand EndSessionCommand(std::int32_t code) {
  BCommand command = oxhelper::CreateMeetingBCommand(oxhelper::MeetingMessage_EndSession);
  command.AddParamInt(kParamValue, code);
  command.AddParamInt(Param::Error, oxhelper::MeetingError_Success);
  return command;
}

// Collects the stream's properties from a register command. The id is a parameter because the
// caller has settled it by then: it is either newly assigned or the one kept from a takeover.
oxhelper::DataStream DescriptorOf(const BCommand& command, std::uint32_t streamId) {
  oxhelper::DataStream descriptor;
  descriptor.m_sourceParticipant = oxhelper::GetParamParticipantIdentifier(command, Param::Source);
  descriptor.m_streamId = streamId;
  descriptor.m_streamType = static_cast<std::uint32_t>(command.GetParamInt(StreamDescriptorParam::StreamType).second);
  descriptor.m_priority = command.GetParamByte(StreamDescriptorParam::Priority).second;
  descriptor.m_autoSubscribe = command.GetParamBool(StreamDescriptorParam::AutoSubscribe).second;
  descriptor.m_prioritizedCommand = command.GetParamBool(StreamDescriptorParam::PrioritizedCommand).second;
  descriptor.m_private = command.GetParamBool(StreamDescriptorParam::Private).second;
  descriptor.m_opaqueValue = command.GetParamUInt(StreamDescriptorParam::Opaque).second;
  descriptor.m_cached = command.GetParamBool(StreamDescriptorParam::Cached).second;
  descriptor.m_features = command.GetParamUInt64(StreamDescriptorParam::Features).second;
  descriptor.m_bucket = command.GetParamBool(StreamDescriptorParam::Bucket).second;
  descriptor.m_doubleLayered = command.GetParamBool(StreamDescriptorParam::DoubleLayered).second;
  return descriptor;
}

}  // namespace

// The end-of-meeting timer is created but not started, and the message processors stay unset until
// CreateMessageProcessors runs. The creation time is kept in whole seconds as the zero point for
// the join, leave and peak times.
CMeetingControl::CMeetingControl(std::int32_t meetingType, std::int32_t controlState, std::int32_t sessionNumber,
                                 std::shared_ptr<IStreamWriterFactory> writerFactory,
                                 std::shared_ptr<IStreamReaderFactory> readerFactory,
                                 std::shared_ptr<IParticipantRouterFactory> participantFactory,
                                 std::shared_ptr<PrioritizedCommandFactory> commandFactory,
                                 std::int32_t statisticsKind,
                                 std::unique_ptr<IMessageSendingStrategyFactory> processorFactory,
                                 std::unique_ptr<IStreamFactory> streamFactory,
                                 std::unique_ptr<IPrioritizedSenderFactory> senderFactory,
                                 RemovalListener removalListener, boost::asio::io_context& io,
                                 oxhelper::DeadlineTimerFactory timers)
    : m_instance(NextInstance()),
      m_sessionNumber(sessionNumber),
      m_statisticsKind(statisticsKind),
      m_io(io),
      m_meetingType(meetingType),
      m_controlState(controlState),
      m_broadcaster(std::make_shared<MeetingCommandBroadcaster>()),
      m_writerFactory(std::move(writerFactory)),
      m_readerFactory(std::move(readerFactory)),
      m_participantFactory(std::move(participantFactory)),
      m_commandFactory(std::move(commandFactory)),
      m_endMeetingTimer(oxhelper::MakeDeadlineTimer(io, timers)),
      m_creationSeconds(static_cast<std::int64_t>(oxhelper::GetTickCountMs() / 1000)),
      m_processorFactory(std::move(processorFactory)),
      m_streamFactory(std::move(streamFactory)),
      m_senderFactory(std::move(senderFactory)),
      m_removalListener(std::move(removalListener)) {}

// A wait that still completes afterwards does no harm, because its callback holds the control
// weakly and finds it gone.
CMeetingControl::~CMeetingControl() { m_endMeetingTimer->Cancel(); }

// ---------------------------------------------------------------------------
// Interfaces of the message processors (mutex held by the caller)

void CMeetingControl::SendToAll(const BCommand& command) { m_broadcaster->BroadcastCommand(command, nullptr); }

// Works on a copy because SendAnswer writes the Error parameter into the command it is given,
// while the processors pass theirs as const. Nothing goes out while the control is being taken
// over.
void CMeetingControl::SendToParticipant(const std::shared_ptr<IRemoteSender>& connection, const BCommand& command) {
  if (!connection) return;
  BCommand copy(command);
  SendMeetingCommand(copy, connection, oxhelper::MeetingError_Success);
}

// Returns null for an unknown identifier. The caller must hold the mutex, since the table is read
// without locking.
std::shared_ptr<CParticipantRouter> CMeetingControl::GetParticipant(const ParticipantIdentifier& identifier) {
  const auto found = m_participants.find(identifier);
  return found == m_participants.end() ? nullptr : found->second;
}

// Reads an atomic, so it can be called with or without the mutex.
std::int32_t CMeetingControl::GetControlState() const { return m_controlState.load(); }

// ---------------------------------------------------------------------------
// Command entry

void CMeetingControl::CmdMeetingControl(const oxhelper::CCommand& carrier,
                                        const std::shared_ptr<IRemoteSender>& connection,
                                        const std::shared_ptr<IRemoteSender>& peerControl, bool replay,
                                        SendHandler sendHandler, SendHandler ackHandler) {
  if (!IsConnectionAllowed(connection)) {
    Log(300, boost::wformat(L"CMeetingControl[%1%]::CmdMeetingControl(): denied, RemoteSessionID %2%") % m_instance %
                 (connection ? connection->GetId() : 0));
    return;
  }
  BCommand command;
  // The whole carrier has to be used up by the command. With a length of 40 and 36 bytes consumed,
  // the command is discarded, as is one that is cut short.
  const std::size_t consumed = command.TryDeserialize(carrier.GetData(), carrier.GetLength());
  if (consumed != carrier.GetLength()) {
    Log(300, boost::wformat(L"CMeetingControl::CmdMeetingControl() deserialize CCommand: len=%1% deserialized=%2%") %
                 carrier.GetLength() % consumed);
    return;
  }
  const std::uint8_t type = command.GetCommandType();
  // From here the mutex is held, and the state is read once, so the decisions below rest on the
  // same value even though the member is atomic.
  Lock lock(m_mutex);
  const std::int32_t state = m_controlState.load();
  // During a takeover ordinary commands wait in m_pending until the meeting's state has arrived.
  // Commands that carry that state, or that come from another control, go on at once. A replayed
  // command must pass too, or it would be queued again.
  if (!replay && state == kControlStateTakingOver && !command.HasParam(Param::Synchronisation) &&
      !command.HasParam(Param::FromMeetingControl)) {
    if (m_pending.size() >= kMaxPendingEntries) {
      // The address of this static is the key by which the rate limiter recognises this message.
      static const int key = 0;
      oxhelper::LogRateLimited(300, &key,
                               boost::wformat(L"CMeetingControl[%1%]: pending queue full, CommandType %2% dropped") %
                                   m_instance % static_cast<int>(type));
      // The refusal needs nothing guarded by the mutex, so it is given up before the handlers are
      // posted.
      lock.unlock();
      Post(std::move(sendHandler), BadAddress());
      Post(std::move(ackHandler), BadAddress());
      return;
    }
    m_pending.push_back({carrier, connection, {}, {}});
    return;
  }
  // A command marked as coming from another control is passed on unchanged to the peer control and
  // not dispatched here. Hand-over and lost-partner commands are the exceptions, since they
  // concern this control itself. The mutex is released before sending.
  if (!replay && command.GetParamBool(Param::FromMeetingControl).second &&
      type != oxhelper::MeetingMessage_MeetingControlHandOver && type != oxhelper::MeetingMessage_RemovePartner) {
    lock.unlock();
    if (peerControl) {
      peerControl->SendCommand(carrier, {}, {}, oxhelper::CarrierType::BestCarrier);
    } else {
      Log(200, boost::wformat(L"CMeetingControl[%1%]::CmdMeetingControl(): Received CCommand from other MeetingControl "
                              L"for unknown partner: %2%") %
                   m_instance % command.ToString());
    }
    return;
  }
  if (IsSpokenForByAnother(command, connection)) {
    // Dropped; the caller's handlers still complete.
  } else if (type == oxhelper::MeetingMessage_MeetingControlHandOver ||
             (type == oxhelper::MeetingMessage_AddParticipant && state == kControlStateTakingOver)) {
    // The owner's handler runs outside the mutex: it may set the control state.
    std::shared_ptr<IStreamCommitHandler> handler = m_commitHandler;
    // The handler was copied into a local pointer under the mutex, so SetCommitHandler may replace
    // the member meanwhile. Release also runs the queued work and leaves the lock unowned, which
    // is why the release further down asks for ownership first.
    Release(lock);
    if (handler) {
      if (type == oxhelper::MeetingMessage_MeetingControlHandOver) {
        handler->OnCommitCommand(command, connection);
      } else {
        // A participant added during a takeover is not admitted to the table by this call; the
        // decision is left to the commit handler.
        handler->OnParticipantCommand(command);
      }
    }
  } else {
    Dispatch(command, connection);
  }
  // Runs the disconnects and notifications the handler queued. Leaving out this call would keep
  // them waiting until some later command releases the lock.
  if (lock.owns_lock()) Release(lock);
  // Success means that the command was processed, not that it was accepted. A refusal reaches the
  // sender as an answer with an Error parameter, or goes to the log.
  Post(std::move(sendHandler), {});
  Post(std::move(ackHandler), {});
}

// Tells whether the command names as its source a participant that belongs to a different
// connection. With A on connection 1 and B on connection 2, a command from B arriving over
// connection 1 is reported as foreign, while one from A passes. A source not in the table passes
// as well and is left to the handlers.
bool CMeetingControl::IsSpokenForByAnother(const BCommand& command,
                                           const std::shared_ptr<IRemoteSender>& connection) {
  const std::uint8_t type = command.GetCommandType();
  // The register answers a foreign source itself (Error 4); an add names the
  // newcomer; hand-over and lost-connection commands act for the connection.
  if (m_controlState.load() == kControlStateTakingOver || type == oxhelper::MeetingMessage_RegisterStream ||
      type == oxhelper::MeetingMessage_AddParticipant || type == oxhelper::MeetingMessage_MeetingControlHandOver ||
      type == oxhelper::MeetingMessage_RemovePartner || !command.HasParam(Param::Source)) {
    return false;
  }
  const ParticipantIdentifier source = oxhelper::GetParamParticipantIdentifier(command, Param::Source);
  const auto found = m_participants.find(source);
  if (found == m_participants.end() || found->second->GetConnection() == connection) return false;
  Log(300, boost::wformat(L"CMeetingControl[%1%]: source %2% not on the sending connection, CommandType %3%") %
               m_instance % source % static_cast<int>(type));
  return true;
}

// Parses the command into its message type and hands it to the processor. Both happen inside the
// try block, so a CException from parsing or from processing ends in the log and the caller goes
// on to release the lock and post its handlers. An unset processor drops the command.
template <class Message, class Processor>
void CMeetingControl::Process(const BCommand& command, Processor& processor) {
  if (!processor) {
    Log(300, boost::wformat(L"CMeetingControl[%1%]: no message processors, CommandType %2%") % m_instance %
                 static_cast<int>(command.GetCommandType()));
    return;
  }
  try {
    processor->Process(Message(command));
  } catch (const oxhelper::CException& e) {
    oxhelper::LogExceptionFormatted(boost::wformat(L"CMeetingControl[%1%]::CmdMeetingControl(): CommandType %2%") %
                                        m_instance % static_cast<int>(command.GetCommandType()),
                                    e);
  }
}

// Called with the mutex held. It works on a copy because some handlers rewrite the command, as the
// stream registration does with its command number and stream id, while the caller's command is
// const.
void CMeetingControl::Dispatch(const BCommand& received, const std::shared_ptr<IRemoteSender>& connection) {
  // The handler runs while a shared reference to the connection is held (the caller's).
  BCommand command(received);
  switch (command.GetCommandType()) {
    case oxhelper::MeetingMessage_RegisterStream:
      Received_MeetingRegisterStream(command, connection);
      break;
    case oxhelper::MeetingMessage_CloseStream:
      Received_MeetingCloseStream(command, connection);
      break;
    case oxhelper::MeetingMessage_SubscribeStream:
      Received_MeetingSubscribeStream(command, connection);
      break;
    case oxhelper::MeetingMessage_AddParticipant:
      Received_MeetingAddParticipant(command, connection);
      break;
    case oxhelper::MeetingMessage_RemoveParticipant:
      Received_MeetingRemoveParticipant(command, connection);
      break;
    case oxhelper::MeetingMessage_ChangeRole:
      Received_MeetingChangeRole(oxhelper::MeetingChangeRoleMessage(command), connection);
      break;
    case oxhelper::MeetingMessage_EndSession:
      Received_MeetingEndSession(connection);
      break;
    case oxhelper::MeetingMessage_RemovePartner:
      Received_MeetingPRRemovePartner(connection);
      break;
    case oxhelper::MeetingMessage_SetDefaultRights:
      Process<oxhelper::MeetingSetDefaultRightsMessage>(command, m_defaultRights);
      break;
    case oxhelper::MeetingMessage_SetCustomRights:
      Process<oxhelper::MeetingSetCustomRightsMessage>(command, m_customRights);
      break;
    case oxhelper::MeetingMessage_SetSettings:
      Process<oxhelper::MeetingSetSettingsMessage>(command, m_settings);
      break;
    case oxhelper::MeetingMessage_ChangeParticipant:
      Process<oxhelper::MeetingChangeParticipantMessage>(command, m_participantChanges);
      break;
    case oxhelper::MeetingMessage_ChangeMeetingType:
      Received_MeetingChangeMeetingType(command, connection);
      break;
    default:
      Received_UnknownMeetingCommand(command, connection);
      break;
  }
}

// ---------------------------------------------------------------------------
// Sending rules

bool CMeetingControl::Notify() const { return m_controlState.load() != kControlStateTakingOver; }

// The variant for messages that must stay silent during a takeover, when it returns false and
// sends nothing. True means that the sending was attempted: a null connection or an exception in
// SendAnswer still gives true.
bool CMeetingControl::SendMeetingCommand(BCommand& command, const std::shared_ptr<IRemoteSender>& connection,
                                         std::int32_t error) {
  if (!Notify()) return false;
  SendAnswer(command, connection, error);
  return true;
}

// Sends in any control state and writes the error into the caller's command, which is why that is
// not const. An exception is logged here, so a loop over several connections goes on after one of
// them fails.
void CMeetingControl::SendAnswer(BCommand& command, const std::shared_ptr<IRemoteSender>& connection,
                                 std::int32_t error) {
  if (!connection) return;
  command.AddParamInt(Param::Error, error);
  try {
    connection->SendCommand(MakeMeetingControlCommand(command), {}, {}, oxhelper::CarrierType::BestCarrier);
  } catch (const oxhelper::CException& e) {
    oxhelper::LogExceptionFormatted(boost::wformat(L"CMeetingControl[%1%]: command not sent") % m_instance, e);
  }
}

// Takes the mutex itself. Code that already holds it, such as ReportParticipantLimit, calls the
// locked variant.
std::size_t CMeetingControl::SendToOrganizers(const oxhelper::CCommand& command) {
  Lock lock(m_mutex);
  return SendToOrganizersLocked(command);
}

// Sends once per connection, not once per organizer. Two organizers on one connection and a third
// on another give two sends and a result of 2. A result of 0 tells the caller that no organizer
// could be reached.
std::size_t CMeetingControl::SendToOrganizersLocked(const oxhelper::CCommand& command) {
  std::vector<std::shared_ptr<IRemoteSender>> connections;
  for (const auto& [id, participant] : m_participants) {
    if (!participant->HasRole(oxhelper::Role_Organizer)) continue;
    std::shared_ptr<IRemoteSender> connection = participant->GetConnection();
    if (connection && std::find(connections.begin(), connections.end(), connection) == connections.end()) {
      connections.push_back(std::move(connection));
    }
  }
  for (const auto& connection : connections) {
    connection->SendCommand(command, {}, {}, oxhelper::CarrierType::BestCarrier);
  }
  return connections.size();
}

// ---------------------------------------------------------------------------
// Relay, role and meeting-type changes

void CMeetingControl::Received_UnknownMeetingCommand(BCommand& command,
                                                     const std::shared_ptr<IRemoteSender>& connection) {
  // A command type the control does not know is relayed by its destination: the null identifier
  // drops it, both words all ones broadcast it, and any other value sends it to that participant's
  // connection.
  const ParticipantIdentifier source = oxhelper::GetParamParticipantIdentifier(command, Param::Source);
  const ParticipantIdentifier target = oxhelper::GetParamParticipantIdentifier(command, Param::Destination);
  const int type = command.GetCommandType();
  if (m_controlState.load() == kControlStateTakingOver) {
    Log(300, boost::wformat(L"CMeetingControl[%1%]::Received_UnknownMeetingCommand(): Received MeetingCommand %2% "
                            L"while achieving meeting control, Source %3%, Target %4%") %
                 m_instance % type % source % target);
    return;
  }
  if (target == ParticipantIdentifier()) {
    Log(300, boost::wformat(L"CMeetingControl%1%::Received_UnknownMeetingCommand(): target invalid, source%2%, "
                            L"CommandType %3%") %
                 m_instance % source % type);
    return;
  }
  if (target == ParticipantIdentifier(-1, -1)) {
    // The sending connection is passed to the broadcaster here, whereas commands meant for
    // everybody pass null.
    m_broadcaster->BroadcastCommand(command, connection);
    return;
  }
  if (std::shared_ptr<IRemoteSender> destination = ConnectionOf(target)) {
    // The Error value already in the command is passed along, because SendAnswer sets that
    // parameter again. With a plain success here, an error that one participant reports to another
    // would be lost.
    SendMeetingCommand(command, destination, command.GetParamInt(Param::Error).second);
    return;
  }
  Log(70, boost::wformat(L"CMeetingControl[%1%]::Received_UnknownMeetingCommand(): target %2% does not exists, "
                         L"source %3%, CommandType %4%") %
              m_instance % target % source % type);
}

void CMeetingControl::Received_MeetingChangeRole(const oxhelper::MeetingChangeRoleMessage& message,
                                                 const std::shared_ptr<IRemoteSender>& connection) {
  const ParticipantIdentifier target = message.GetParticipantToBeChanged();
  // The right to change roles is checked in normal operation only. During a takeover the role
  // changes describe a state that already exists and are applied as they come.
  if (Notify() && !SpeaksForTheMeeting(connection)) {
    Log(300, boost::wformat(L"CMeetingControl[%1%]::Received_MeetingChangeRole(): refused, the connection of %2% "
                            L"changes no roles, Participant %3%") %
                 m_instance % FindParticipantIdByConnection(connection) % target);
    return;
  }
  std::shared_ptr<CParticipantRouter> participant = GetParticipant(target);
  if (!participant) {
    Log(300, boost::wformat(L"CMeetingControl[%1%]::Received_MeetingChangeRole(): Participant not found: %2%") %
                 m_instance % target);
    return;
  }
  const bool wasOrganizer = participant->HasRole(oxhelper::Role_Organizer);
  // A message without a role value clears the participant's roles.
  const std::int32_t roles = message.GetNewRoleValue().value_or(0);
  participant->SetRole(roles);
  // Keeps the history in step with the router, so that a record read while the participant is
  // still present shows the current roles.
  HistoryRecord(target).roles = roles;
  // Acts only on the step from not being an organizer to being one. The meeting then has an
  // organizer again, so a running end timer is stopped, and the hook is queued to run without the
  // mutex. The captured pointer keeps the participant alive until then.
  if (!wasOrganizer && participant->HasRole(oxhelper::Role_Organizer)) {
    CancelEndMeetingTimer();
    m_afterUnlock.push_back([this, participant]() { OnParticipantBecameOrganizer(participant); });
  }
  if (IsNewerMeetingType(m_meetingType)) m_broadcaster->BroadcastCommand(message.GetCommand(), nullptr);
}

void CMeetingControl::Received_MeetingChangeMeetingType(const BCommand& command,
                                                        const std::shared_ptr<IRemoteSender>& connection) {
  // The sender is identified by its connection and not by the Source parameter, so the role that
  // counts is that of a participant who really uses this connection.
  const std::shared_ptr<CParticipantRouter> sender = FindParticipantByConnection(connection);
  if (!sender || !sender->HasRole(oxhelper::Role_Organizer)) {
    Log(200, boost::wformat(L"CMeetingControl::Received_MeetingChangeMeetingType: Participant %1% is not an organizer "
                            L"and can't change the meetingType") %
                 (sender ? sender->GetIdentifier() : ParticipantIdentifier()));
    return;
  }
  if (!IsNewerMeetingType(m_meetingType)) {
    Log(300, boost::wformat(L"CMeetingControl::Received_MeetingChangeMeetingType: Cannot change meetingType for "
                            L"non-quorrel meetings"));
    return;
  }
  // The type is replaced before the broadcast, while the mutex is still held, so a later command
  // is already judged by the new type.
  m_meetingType = command.GetParamInt(kParamValue).second;
  m_broadcaster->BroadcastCommand(command, nullptr);
}

// The request is logged and has no other effect. A meeting ends through a removal that asks for
// it, through the explicit removal of the last organizer, or through the timer.
void CMeetingControl::Received_MeetingEndSession(const std::shared_ptr<IRemoteSender>& connection) {
  Log(300, boost::wformat(L"CMeetingControl[%1%]::Received_MeetingEndSession(): RemoteSessionID %2%") % m_instance %
               (connection ? connection->GetId() : 0));
}

// ---------------------------------------------------------------------------
// Streams

std::shared_ptr<IStream> CMeetingControl::GetStream(std::uint32_t streamId) const {
  const auto found = m_streams.find(streamId);
  return found == m_streams.end() ? nullptr : found->second;
}

void CMeetingControl::Received_MeetingRegisterStream(BCommand& command,
                                                     const std::shared_ptr<IRemoteSender>& connection) {
  // In normal operation the control assigns the stream id, answers the requester and informs the
  // others. During a takeover this is false: the id in the command is kept and the stream is
  // entered without announcing it.
  const bool notify = Notify();
  if (notify) {
    // The number moves from key 255 to key 250, so a request numbered 7 is answered with a
    // reply-to of 7. This is done before the checks below so that refusals carry it too.
    const std::int32_t number = command.GetParamInt(kParamCommandNumber).second;
    command.RemoveParam(kParamCommandNumber);
    command.AddParamInt(kParamReplyTo, number);
  }
  const ParticipantIdentifier source = oxhelper::GetParamParticipantIdentifier(command, Param::Source);
  const std::shared_ptr<IRemoteSender> sourceConnection = ConnectionOf(source);
  // A stream needs a source that is in the table and has a connection. This answer goes through
  // SendAnswer and is therefore sent even during a takeover.
  if (!sourceConnection) {
    Log(200, boost::wformat(L"CMeetingControl::Received_MeetingRegisterStream(): participant doesn't exists: %1%") %
                 source);
    SendAnswer(command, connection, oxhelper::MeetingError_ParticipantUnreachable);
    return;
  }
  // The check that IsSpokenForByAnother leaves to this method: the source must be on the
  // connection that sent the request, and the requester gets an answer instead of silence.
  if (sourceConnection != connection && notify) {
    Log(200, boost::wformat(L"CMeetingControl::Received_MeetingRegisterStream(): stream source and source parameter "
                            L"not equal: %1% != %2%") %
                 source % FindParticipantIdByConnection(connection));
    SendAnswer(command, connection, oxhelper::MeetingError_ParticipantUnreachable);
    return;
  }
  // Checked before an id is assigned, so a refused request uses up none.
  if (m_streams.size() >= kMaxStreams) {
    Log(300, boost::wformat(L"CMeetingControl[%1%]: stream table full, register of %2% refused") % m_instance %
                 source);
    SendMeetingCommand(command, connection, oxhelper::MeetingError_ParticipantUnreachable);
    return;
  }
  // The limit is per connection, shared by the participants on it. It applies neither to a
  // connection that speaks for the meeting nor during a takeover, where the streams already exist.
  if (notify && !SpeaksForTheMeeting(connection) && CountStreamsOf(connection) >= kMaxStreamsPerPeer) {
    Log(300, boost::wformat(L"CMeetingControl[%1%]: %2% streams over one connection, register of %3% refused") %
                 m_instance % kMaxStreamsPerPeer % source);
    SendMeetingCommand(command, connection, oxhelper::MeetingError_ParticipantUnreachable);
    return;
  }
  std::uint32_t id = 0;
  if (!notify) {
    id = command.GetParamUInt(Param::StreamID).second;
    // Keeps the counter at the highest id taken over. After ids 5, 9 and 7 it stands at 9, and the
    // first stream registered later gets 10 and cannot collide with them.
    m_lastStreamId = std::max(m_lastStreamId, id);
  } else {
    id = ++m_lastStreamId;
    // The assigned id is written into the command because the same command serves as the answer,
    // as the announcement to the others and as input to the stream factory.
    command.AddParamUInt(Param::StreamID, id);
  }
  // The descriptor carries the id the stream is kept under.
  const oxhelper::DataStream descriptor = DescriptorOf(command, id);
  const ParticipantIdentifier destination = oxhelper::GetParamParticipantIdentifier(command, Param::Destination);
  std::shared_ptr<IPrioritizedSender> destinationSender;
  // A null destination means that the stream is not addressed to one participant. The sender then
  // stays null, as it does when the named participant is unknown.
  if (destination != ParticipantIdentifier()) destinationSender = GetParticipantCommandSender(destination);
  std::shared_ptr<IStream> stream =
      m_streamFactory->CreateStream(sourceConnection, destination, destinationSender, descriptor, command, notify);
  if (!stream) return;
  // If the id is already taken, emplace leaves the existing stream in place and the new one is
  // released on return. This concerns ids taken from a command during a takeover, since assigned
  // ids count upwards from the highest one seen.
  if (!m_streams.emplace(id, stream).second) {
    Log(300, boost::wformat(L"CMeetingControl[%1%]::Received_MeetingRegisterStream(): Trying to add stream on an "
                            L"existent ID: %2%") %
                 m_instance % id);
    SendMeetingCommand(command, connection, oxhelper::MeetingError_StreamIdInUse);
    return;
  }
  Log(70, boost::wformat(L"CMeetingControl[%1%]::Received_MeetingRegisterStream(): StreamID %2% (%3%), Source%4%") %
              m_instance % id % oxhelper::StreamTypeToString(descriptor.m_streamType, true) % source);
  // A stream that was taken over is complete here: its participants know it already, so there is
  // no answer, announcement or automatic subscription.
  if (!notify) return;
  // The requester is answered while the command still holds the reply-to number. It is removed
  // right after, because the same command goes to others, for whom that number means nothing.
  SendMeetingCommand(command, connection, oxhelper::MeetingError_Success);
  command.RemoveParam(kParamReplyTo);
  // A private stream is announced to its destination alone. If that participant shares the
  // requester's connection, the answer has already told it, and a second copy is avoided.
  if (stream->GetStreamKind() == StreamKind::Private) {
    const std::shared_ptr<IRemoteSender> destinationConnection = ConnectionOf(destination);
    if (destinationConnection && destinationConnection != connection) {
      SendMeetingCommand(command, destinationConnection, oxhelper::MeetingError_Success);
    }
    // This is the way a private stream gets its subscriber in normal operation, since a later
    // subscribe request for it is refused.
    if (descriptor.m_autoSubscribe) AddSubscriber(stream, destinationConnection, destination, source);
    return;
  }
  m_broadcaster->BroadcastCommand(command, connection);
  if (!descriptor.m_autoSubscribe) return;
  // The connections are locked into strong pointers first, so none can vanish between the check
  // and the subscription. Expired entries and the requester's own connection are left out.
  std::vector<std::shared_ptr<IRemoteSender>> others;
  for (const auto& weak : m_connections) {
    std::shared_ptr<IRemoteSender> other = weak.lock();
    if (other && other != connection) others.push_back(std::move(other));
  }
  // The identifier is null for a connection shared by several participants; the subscription
  // itself goes by the connection's sender.
  for (const auto& other : others) AddSubscriber(stream, other, FindParticipantIdByConnection(other), {});
}

void CMeetingControl::Received_MeetingCloseStream(const BCommand& command,
                                                  const std::shared_ptr<IRemoteSender>& connection) {
  const ParticipantIdentifier source = oxhelper::GetParamParticipantIdentifier(command, Param::Source);
  if (m_participants.count(source) == 0) {
    Log(300, boost::wformat(L"CMeetingControl[%1%]::Received_MeetingCloseStream(): participant doesn't exist: %2%") %
                 m_instance % source);
    return;
  }
  const std::uint32_t streamId = command.GetParamUInt(Param::StreamID).second;
  const std::shared_ptr<IStream> stream = GetStream(streamId);
  // The source of a stream may close it. Anyone else needs the right to act for that source. An
  // unknown stream id passes this test and is logged by CloseStream.
  if (stream && stream->GetSource() != source && ActsForAnother(connection, stream->GetSource(), L"close")) return;
  CloseStream(streamId, source);
}

// Returns true when the request must be refused, and logs it. Acting for another is allowed during
// a takeover, for a connection that speaks for the meeting, and when the other participant is on
// the same connection. With A and B on one connection, A may close a stream of B but not one of C
// on another connection.
bool CMeetingControl::ActsForAnother(const std::shared_ptr<IRemoteSender>& connection,
                                     const ParticipantIdentifier& other, const wchar_t* what) {
  if (!Notify() || SpeaksForTheMeeting(connection)) return false;
  if (const std::shared_ptr<IRemoteSender> its = ConnectionOf(other); its && its == connection) return false;
  Log(300, boost::wformat(L"CMeetingControl[%1%]: %2% for %3% refused, the connection of %4% acts for its own "
                          L"participants only") %
               m_instance % what % other % FindParticipantIdByConnection(connection));
  return true;
}

// Counted afresh from the stream table, so there is no counter to keep in step when streams close.
// The cost is one participant lookup per stream.
std::size_t CMeetingControl::CountStreamsOf(const std::shared_ptr<IRemoteSender>& connection) const {
  std::size_t count = 0;
  for (const auto& [id, stream] : m_streams) {
    const std::shared_ptr<IRemoteSender> source = ConnectionOf(stream->GetSource());
    if (source && source == connection) ++count;
  }
  return count;
}

// The local pointer keeps the stream alive past its removal from the table. RelayData holds a
// pointer of its own too, so data already being handled on another thread can finish.
void CMeetingControl::CloseStream(std::uint32_t streamId, const ParticipantIdentifier& participant) {
  const std::shared_ptr<IStream> stream = GetStream(streamId);
  Log(70, boost::wformat(L"CMeetingControl[%1%]::CloseStream(): StreamID %2%, Participant%3%") % m_instance %
              streamId % participant);
  if (!stream) {
    Log(200, boost::wformat(L"CMeetingControl[%1%]::CloseStream(): StreamID %2% not available.") % m_instance %
                 streamId);
    return;
  }
  // The stream gets the broadcaster to tell the others, and the flag that says whether it should,
  // which is false during a takeover.
  stream->Close(*m_broadcaster, Notify());
  if (m_streams.erase(streamId) == 0) {
    Log(200, boost::wformat(L"CMeetingControl[%1%]::CloseStream(): Tried to delete non-existing stream %2%") %
                 m_instance % streamId);
  }
}

void CMeetingControl::Received_MeetingSubscribeStream(BCommand& command,
                                                      const std::shared_ptr<IRemoteSender>& connection) {
  const ParticipantIdentifier source = oxhelper::GetParamParticipantIdentifier(command, Param::Source);
  // The Destination parameter counts only if it has the full size of an identifier. With it the
  // source subscribes somebody else, and without it the source is the subscriber.
  const bool hasDestination = command.GetParam(Param::Destination).first == ParticipantIdentifier::kWireSize;
  const ParticipantIdentifier subscriber =
      hasDestination ? oxhelper::GetParamParticipantIdentifier(command, Param::Destination) : source;
  const std::shared_ptr<CParticipantRouter> participant = GetParticipant(subscriber);
  if (!participant) {
    Log(200, boost::wformat(L"CMeetingControl[%1%]::Received_MeetingSubscribeStream(): subscriber participant "
                            L"doesn't exists: %2%") %
                 m_instance % subscriber);
    return;
  }
  // Subscribing another participant needs the same right as closing a stream of another. The
  // refusal is answered, so the requester does not wait for data that never comes.
  if (subscriber != source && ActsForAnother(connection, subscriber, L"subscription")) {
    SendAnswer(command, connection, oxhelper::MeetingError_ParticipantUnreachable);
    return;
  }
  const std::uint32_t id = command.GetParamUInt(Param::StreamID).second;
  const std::shared_ptr<IStream> stream = GetStream(id);
  if (!stream) {
    Log(200, boost::wformat(L"CMeetingControl[%1%]::Received_MeetingSubscribeStream(): invalid streamID=%2%") %
                 m_instance % id);
    return;
  }
  // A participant does not receive its own stream. The test stands before the flag is read, so it
  // also stops an attempt to unsubscribe from it.
  if (stream->GetSource() == subscriber) {
    Log(200, boost::wformat(L"CMeetingControl[%1%]::Received_MeetingSubscribeStream(): tried to subscribed his own "
                            L"stream with id =%2%") %
                 m_instance % id);
    return;
  }
  std::int32_t error = oxhelper::MeetingError_Success;
  // One command type serves both directions: true under key 100 subscribes and false unsubscribes.
  if (command.GetParamBool(kParamValue).second) {
    // A private stream was tied to its receiver at registration and cannot be joined by request.
    // During a takeover the request repeats an existing subscription and is let through.
    if (stream->GetStreamKind() == StreamKind::Private && Notify()) {
      Log(300, boost::wformat(L"CMeetingControl[%1%]::Received_MeetingSubscribeStream() source %2%tried to register "
                              L"private stream %3%") %
                   m_instance % source % id);
      error = oxhelper::MeetingError_NotPrivateTarget;
    } else {
      error = AddSubscriber(stream, participant->GetConnection(), subscriber, source);
    }
  } else {
    error = RemoveSubscriber(stream, participant->GetConnection(), subscriber, source);
  }
  // Only failures are answered here. For a success the stream itself was given the notify flag
  // along with the subscription.
  if (error == oxhelper::MeetingError_Success || !Notify()) return;
  SendAnswer(command, connection, error);
}

// Streams deliver through the prioritized sender of a connection, of which there is one per
// registered connection, shared by the participants on it. Without a sender the participant counts
// as unreachable.
std::int32_t CMeetingControl::AddSubscriber(const std::shared_ptr<IStream>& stream,
                                            const std::shared_ptr<IRemoteSender>& connection,
                                            const ParticipantIdentifier& subscriber,
                                            const ParticipantIdentifier& source) {
  Log(70, boost::wformat(L"CMeetingControl[%1%]::AddSubscriber(): StreamID %2%, Participant%3%, Source%4%") %
              m_instance % stream->GetStreamID() % subscriber % source);
  const std::shared_ptr<IPrioritizedSender> sender = FindPrioritizedSender(connection);
  if (!sender) {
    Log(200, boost::wformat(L"CMeetingControl[%1%]::AddSubscriber(): Could not find prioritized sender for remote "
                            L"sender") %
                 m_instance);
    return oxhelper::MeetingError_ParticipantUnreachable;
  }
  const std::int32_t error = stream->AddSubscriber(sender, subscriber, source, Notify());
  if (error != oxhelper::MeetingError_Success) {
    Log(300, boost::wformat(L"CMeetingControl[%1%]::AddSubscriber(): Could not add subscriber %2% to stream %3%. "
                            L"Error = %4%") %
                 m_instance % subscriber % stream->GetStreamID() % error);
  }
  return error;
}

// The subscriber serves the log only; the stream is told the connection's sender and the source of
// the request.
std::int32_t CMeetingControl::RemoveSubscriber(const std::shared_ptr<IStream>& stream,
                                               const std::shared_ptr<IRemoteSender>& connection,
                                               const ParticipantIdentifier& subscriber,
                                               const ParticipantIdentifier& source) {
  Log(70, boost::wformat(L"CMeetingControl[%1%]::RemoveSubscriber(): StreamID %2%, Participant %3%") % m_instance %
              stream->GetStreamID() % subscriber);
  const std::int32_t error = stream->RemoveSubscriber(FindPrioritizedSender(connection), source, Notify());
  if (error != oxhelper::MeetingError_Success) {
    Log(300, boost::wformat(L"CMeetingControl[%1%]::RemoveSubscriber(): Could not remove subscriber %2% from stream "
                            L"%3%. Error = %4%") %
                 m_instance % subscriber % stream->GetStreamID() % error);
  }
  return error;
}

// Plain and bucket data take the same path, since both are routed by nothing but the stream id.
void CMeetingControl::CmdDataStream(const oxhelper::CCommand& command,
                                    const std::shared_ptr<IRemoteSender>& connection, bool replay,
                                    SendHandler sendHandler, SendHandler ackHandler) {
  RelayData(command, connection, replay, std::move(sendHandler), std::move(ackHandler));
}

void CMeetingControl::CmdBucketDataStream(const oxhelper::CCommand& command,
                                          const std::shared_ptr<IRemoteSender>& connection, bool replay,
                                          SendHandler sendHandler, SendHandler ackHandler) {
  RelayData(command, connection, replay, std::move(sendHandler), std::move(ackHandler));
}

// The mutex is held for the takeover check and again for the lookup, but not while parsing or
// while the stream handles the data, so a slow stream does not block control commands. Each path
// disposes of the handlers: they are queued with the command, passed to the stream, or posted with
// an error.
void CMeetingControl::RelayData(const oxhelper::CCommand& command, const std::shared_ptr<IRemoteSender>& connection,
                                bool replay, SendHandler sendHandler, SendHandler ackHandler) {
  {
    Lock lock(m_mutex);
    if (m_controlState.load() == kControlStateTakingOver && !replay) {
      if (m_pending.size() < kMaxPendingEntries) {
        // The handlers are stored with the command, so they complete when the command is dealt
        // with and not when it is queued.
        m_pending.push_back({command, connection, std::move(sendHandler), std::move(ackHandler)});
        return;
      }
      static const int fullKey = 0;
      oxhelper::LogRateLimited(300, &fullKey,
                               boost::wformat(L"CMeetingControl[%1%]: pending queue full, CommandType %2% dropped") %
                                   m_instance % command.GetCommandType());
      lock.unlock();
      Post(std::move(sendHandler), BadAddress());
      Post(std::move(ackHandler), BadAddress());
      return;
    }
  }
  std::uint32_t streamId = 0;
  // The constructor checks the format and throws on a malformed command, so no stream sees it.
  try {
    streamId = oxhelper::CCmdDataStream(command).GetStreamId();
  } catch (const oxhelper::CCmdDataStreamException& e) {
    oxhelper::LogExceptionFormatted(
        boost::wformat(L"CMeetingControl[%1%]::CmdDataStream(): invalid command discarded") % m_instance, e);
    Post(std::move(sendHandler), BadAddress());
    Post(std::move(ackHandler), BadAddress());
    return;
  }
  std::shared_ptr<IStream> stream;
  {
    Lock lock(m_mutex);
    // The shared pointer taken here keeps the stream usable after the unlock, even if another
    // thread closes it in the meantime.
    stream = GetStream(streamId);
  }
  if (stream) {
    stream->HandleIncomingCommand(command, std::move(sendHandler), std::move(ackHandler));
    return;
  }
  // One flood guard for both entries.
  static const int unknownKey = 0;
  oxhelper::LogRateLimited(200, &unknownKey,
                           boost::wformat(L"CMeetingControl[%1%]::CmdDataStream(): invalid StreamID=%2%, discarding "
                                          L"%3% bytes") %
                               m_instance % streamId % command.GetLength());
  Post(std::move(sendHandler), BadAddress());
  Post(std::move(ackHandler), BadAddress());
}

// ---------------------------------------------------------------------------
// Admission

std::shared_ptr<CParticipantRouter> CMeetingControl::CreateParticipantRecord(
    const BCommand& command, const std::shared_ptr<IRemoteSender>& connection) {
  std::shared_ptr<IPrioritizedSender> sender;
  // The first participant on a connection enters it in three places: the weak connection list, the
  // sender list and the broadcaster. Later ones on the same connection reuse its sender.
  // ForgetConnectionIfUnused takes the entries out again, so a change here needs its counterpart
  // there.
  if (!KnownConnection(connection)) {
    sender = m_senderFactory->Create(connection);
    m_connections.push_back(connection);
    m_senders.push_back(sender);
    m_broadcaster->AddReceiver(connection);
  } else {
    sender = FindPrioritizedSender(connection);
  }
  return m_participantFactory->Create(command, connection, sender);
}

void CMeetingControl::Received_MeetingAddParticipant(const BCommand& command,
                                                     const std::shared_ptr<IRemoteSender>& connection) {
  // State 3 went to the commit handler before the mutex was taken.
  AddParticipant(command, connection);
}

// Tells the peer at once, in any control state, and leaves the disconnect to Release so that it
// runs without the mutex. The connection must not be null, which AddParticipant checks first. The
// queued step holds its own reference to it.
void CMeetingControl::RefuseParticipant(const std::shared_ptr<IRemoteSender>& connection) {
  BCommand end = EndSessionCommand(kEndLimit);
  SendAnswer(end, connection, oxhelper::MeetingError_Success);
  m_afterUnlock.push_back([connection]() { connection->DisconnectAndEndSession(kReasonLimit); });
}

// The order matters: identifier, duplicate and table size are checked before anything is
// registered. Then the record is made and counted, the participant limit is applied, and only then
// does the newcomer enter the table. After that it is sent the participants, rights, settings and
// streams already present.
void CMeetingControl::AddParticipant(const BCommand& received, const std::shared_ptr<IRemoteSender>& connection) {
  if (!connection) return;
  BCommand command(received);
  const ParticipantIdentifier id = oxhelper::GetParamParticipantIdentifier(command, Param::Source);
  // The null identifier means "nobody" (no remembered organizer, no single
  // participant on a connection) and both words all ones means everybody.
  if (id == ParticipantIdentifier() || id == ParticipantIdentifier(-1, -1)) {
    Log(300, boost::wformat(L"CMeetingControl[%1%]::Received_MeetingAddParticipant(): invalid participant %2%") %
                 m_instance % id);
    return;
  }
  if (m_participants.count(id) != 0) {
    // Refused before anything is counted or registered.
    Log(200, boost::wformat(L"CMeetingControl[%1%]::Received_MeetingAddParticipant(): participant already exists: "
                            L"%2%") %
                 m_instance % id);
    SendMeetingCommand(command, connection, oxhelper::MeetingError_ParticipantAlreadyPresent);
    return;
  }
  // A fixed bound on the table, independent of the configurable participant limit below. It
  // applies to organizers as well.
  if (m_participants.size() >= kMaxParticipants) {
    Log(300, boost::wformat(L"CMeetingControl[%1%]: participant table full, %2% refused") % m_instance % id);
    RefuseParticipant(connection);
    return;
  }
  if (!SpeaksForTheMeeting(connection)) {
    // Entries of connections that are gone are dropped first, so the map does not grow with every
    // connection that ever joined.
    std::erase_if(m_peerAdmissions, [](const auto& entry) { return entry.first.expired(); });
    // Creates the entry with zero for a connection seen for the first time. Joins are counted and
    // leaving gives nothing back, so joining, leaving and joining again uses two.
    std::size_t& admissions = m_peerAdmissions[connection];
    if (admissions >= kMaxAdmissionsPerPeer) {
      Log(300, boost::wformat(L"CMeetingControl[%1%]: %2% participants joined over one connection, %3% refused") %
                   m_instance % kMaxAdmissionsPerPeer % id);
      RefuseParticipant(connection);
      return;
    }
    ++admissions;
    // The organizer is the meeting's own (whose connection speaks for it),
    // or whom it makes one by a role change: a participant that joins over
    // another connection does not name itself organizer.
    const std::int32_t roles = command.GetParamInt(kParamValue).second;
    if ((roles & oxhelper::Role_Organizer) != 0) {
      Log(300, boost::wformat(L"CMeetingControl[%1%]::AddParticipant(): participant %2% joins without the organizer "
                              L"role it names, the connection of %3% makes no organizer") %
                   m_instance % id % FindParticipantIdByConnection(connection));
      // The role value is replaced without the organizer flag and its other flags are kept. This
      // must happen before the record is made and the command is broadcast, as both use this
      // command.
      command.RemoveParam(kParamValue);
      command.AddParamInt(kParamValue, roles & ~oxhelper::Role_Organizer);
    }
  }
  const std::shared_ptr<CParticipantRouter> participant = CreateParticipantRecord(command, connection);
  // Counts the newcomer before the limit is checked, so the count below already includes it,
  // although it is not yet in the table.
  RecordParticipantJoined(*participant);
  const bool organizer = participant->HasRole(oxhelper::Role_Organizer);
  // A maximum of 0 means no limit. With a maximum of 10, the tenth counted participant brings the
  // count to 10 and stays, while the eleventh brings it to 11 and exceeds the limit.
  if (m_maximumParticipants != 0 && m_countedParticipants > m_maximumParticipants) {
    if (!organizer) {
      Log(200, boost::wformat(L"CMeetingControl[%1%]::AddParticipant(): participant %2% refused, participant limit "
                              L"%3% reached") %
                   m_instance % id % m_maximumParticipants);
      ++m_unreportedRefusals;
      ++m_limitActions;
      // Takes back the count made by RecordParticipantJoined. The history record of the attempt
      // remains.
      --m_countedParticipants;
      RefuseParticipant(connection);
      ReportParticipantLimit();
      // Undoes the registration made for the refused newcomer, unless another participant still
      // uses the connection.
      ForgetConnectionIfUnused(connection, FindPrioritizedSender(connection));
      return;
    }
    // An organizer is not refused; others make room for it. With a maximum of 8 lowered from 10
    // and 10 participants counted, the excess is 2 and two are removed.
    const std::uint32_t excess = m_countedParticipants - m_maximumParticipants;
    m_unreportedRemovals += excess;
    m_limitActions += excess;
    // The organizer is not in the table yet: its connection stays registered
    // when a participant removed for it arrived over the same one.
    m_admitting = connection;
    RemoveSomeParticipants(excess);
    m_admitting.reset();
  }
  // Entered after the removals above, so the newcomer cannot be chosen as one of those who make
  // room.
  m_participants.emplace(id, participant);
  // Sent after the newcomer is in the table, so an organizer who has just joined also receives the
  // refusals that piled up before.
  ReportParticipantLimit();
  // An organizer is back, so a meeting that was waiting for its end goes on.
  if (organizer) CancelEndMeetingTimer();
  if (m_peak < m_participants.size()) {
    m_secondsToPeak = SecondsSinceCreation();
    m_peak = static_cast<std::uint32_t>(m_participants.size());
  }
  // The newcomer gets the join command of each participant already present. Its own is skipped,
  // because the broadcast below announces it.
  for (const auto& [otherId, other] : m_participants) {
    if (otherId == id) continue;
    BCommand record = other->GetCommand();
    SendMeetingCommand(record, connection, oxhelper::MeetingError_Success);
  }
  Log(70, boost::wformat(L"CMeetingControl[%1%]::AddParticipant(): Participant%2% %3%") % m_instance % id %
              oxhelper::RoleToString(command.GetParamInt(kParamValue).second, false));
  m_broadcaster->BroadcastCommand(command, nullptr);
  const std::shared_ptr<IRemoteSender> own = participant->GetConnection();
  if (m_defaultRights) m_defaultRights->SynchroniseTo(own);
  if (m_customRights) m_customRights->SynchroniseTo(own);
  if (m_settings) m_settings->SynchroniseTo(own);
  for (const auto& [streamId, stream] : m_streams) {
    // A private stream concerns its source and its destination alone, so a newcomer hears nothing
    // of it.
    if (stream->GetStreamKind() == StreamKind::Private) continue;
    // The registration goes out before the automatic subscription, so that the newcomer knows the
    // stream before it is subscribed to it.
    stream->SendRegistration(connection, false);
    if (stream->IsAutoSubscribe()) AddSubscriber(stream, connection, id, {});
  }
  // Runs when the table reaches exactly two, which is when a second participant is there to
  // receive what was cached. A third one does not trigger it.
  if (m_localRouter && m_participants.size() == 2) StopStreamCaching();
}

void CMeetingControl::StopStreamCaching() {
  for (const auto& [streamId, stream] : m_streams) {
    if (stream->GetStreamKind() == StreamKind::Cached) stream->Restart();
  }
}

// The counters are cleared only if the report reached an organizer's connection. Three refusals
// with no organizer present stay at 3 and are reported together once one can be reached.
void CMeetingControl::ReportParticipantLimit() {
  if (m_maximumParticipants == 0 || (m_unreportedRemovals == 0 && m_unreportedRefusals == 0)) return;
  BCommand report = oxhelper::CreateMeetingBCommand(oxhelper::MeetingMessage_ParticipantLimitReport);
  report.AddParamInt(1, static_cast<std::int32_t>(m_unreportedRemovals));
  report.AddParamInt(2, static_cast<std::int32_t>(m_unreportedRefusals));
  report.AddParamInt(3, static_cast<std::int32_t>(m_maximumParticipants));
  report.AddParamInt(4, 0);
  if (SendToOrganizersLocked(MakeMeetingControlCommand(report)) > 0) {
    m_unreportedRemovals = 0;
    m_unreportedRefusals = 0;
  }
}

// Removes the given number of participants in two passes. The first spares those matched by the
// presenter and organizer flags, the second takes anyone. With a count of 3 and two participants
// not spared, the first pass removes two and the second removes one more.
void CMeetingControl::RemoveSomeParticipants(std::uint32_t count) {
  // The number asked for cannot exceed the counted participants. If it does, nobody is removed.
  if (m_countedParticipants < count) {
    Log(400, boost::wformat(L"CMeetingControl[%1%]::RemoveSomeParticipants(): ") % m_instance);
    return;
  }
  BCommand end = EndSessionCommand(kEndLimit);
  for (int pass = 0; pass < 2 && count > 0; ++pass) {
    // RemoveParticipant changes the table, so the loop runs over a copy. The shared pointers keep
    // the participants valid after they are erased.
    std::vector<std::shared_ptr<CParticipantRouter>> snapshot;
    for (const auto& [id, participant] : m_participants) snapshot.push_back(participant);
    for (const auto& participant : snapshot) {
      if (count == 0) break;
      if (pass == 0 && participant->HasRole(oxhelper::Role_Presenter | oxhelper::Role_Organizer)) continue;
      // A removal before this one may have ended the meeting.
      if (m_participants.count(participant->GetIdentifier()) == 0) continue;
      // The reason is sent before the removal, as the removal queues the disconnect.
      if (std::shared_ptr<IRemoteSender> connection = participant->GetConnection()) {
        SendMeetingCommand(end, connection, oxhelper::MeetingError_Success);
      }
      RemoveParticipant(participant, true, kReasonLimit, false);
      --count;
    }
  }
}

// ---------------------------------------------------------------------------
// Removal and the end of the meeting

void CMeetingControl::ForgetConnectionIfUnused(const std::shared_ptr<IRemoteSender>& connection,
                                               const std::shared_ptr<IPrioritizedSender>& sender) {
  if (connection && connection == m_admitting) return;
  // A connection stays registered as long as one remaining participant uses it, recognised by its
  // sender or by the connection itself. The caller must therefore have taken the leaving
  // participant out of the table first.
  for (const auto& [id, participant] : m_participants) {
    if (sender && participant->GetCommandSender() == sender) return;
    if (connection && participant->GetConnection() == connection) return;
  }
  if (connection) {
    std::erase_if(m_connections, [&](const std::weak_ptr<IRemoteSender>& weak) { return weak.lock() == connection; });
    m_broadcaster->RemoveReceiver(connection);
  }
  if (sender) std::erase(m_senders, sender);
  // Entries of connections that went away without a removal.
  std::erase_if(m_connections, [](const std::weak_ptr<IRemoteSender>& weak) { return weak.expired(); });
}

// The one way out of the table. It closes or unsubscribes streams, announces the removal, erases
// the entry, corrects history and count, and then decides whether the meeting ends. An explicit
// removal also disconnects and, for the last organizer, ends the meeting at once. Otherwise a lost
// last organizer only starts the timer.
void CMeetingControl::RemoveParticipant(const std::shared_ptr<CParticipantRouter>& participant, bool explicitly,
                                        std::int32_t reason, bool endMeeting) {
  const ParticipantIdentifier id = participant->GetIdentifier();
  // Only a participant of the table is removed (and counted down) once.
  if (m_participants.count(id) == 0) return;
  // Connection and sender are read first because both are needed after the entry is erased.
  const std::shared_ptr<IRemoteSender> connection = participant->GetConnection();
  const std::shared_ptr<IPrioritizedSender> sender = participant->GetCommandSender();
  const bool notify = Notify();
  // Streams the participant sent are closed. In the others its sender is taken off the
  // subscribers. The iterator comes from erase, since the erased position is no longer valid.
  for (auto it = m_streams.begin(); it != m_streams.end();) {
    if (it->second->GetSource() == id) {
      it->second->Close(*m_broadcaster, notify);
      it = m_streams.erase(it);
    } else {
      it->second->RemoveSubscriber(sender, ParticipantIdentifier(), notify);
      ++it;
    }
  }
  BCommand removed = oxhelper::CreateMeetingBCommand(oxhelper::MeetingMessage_RemoveParticipant);
  oxhelper::SetParamParticipantIdentifier(removed, Param::Source, id);
  removed.AddParamInt(kParamReason, reason);
  // Sent before ForgetConnectionIfUnused takes the leaving connection from the broadcaster.
  m_broadcaster->BroadcastCommand(removed, nullptr);
  const std::size_t erased = m_participants.erase(id);
  ForgetConnectionIfUnused(connection, sender);
  RecordParticipantLeft(*participant, explicitly);
  // The remembered organizer was not counted when it joined and must not be subtracted. With that
  // organizer and three others the count is 3; it stays 3 when the organizer leaves and falls to 2
  // when one of the others does.
  if (id != m_rememberedOrganizer && m_countedParticipants > 0) --m_countedParticipants;
  Log(70, boost::wformat(L"CMeetingControl[%1%]::RemoveParticipant(): Participant %2%, %3%, %4% erased, size %5%, "
                         L"EndMeeting %6%") %
              m_instance % id % oxhelper::RoleToString(participant->GetRole(), false) % erased %
              m_participants.size() % (endMeeting ? 1 : 0));
  // The listener is copied into the queued step and called without the mutex, so it may call the
  // control's locking methods.
  if (m_removalListener) m_afterUnlock.push_back([listener = m_removalListener, id]() { listener(id); });
  // EndMeeting calls back into this method for the remaining participants, with the flag false.
  // The entry erased above is already gone, so the nested calls work on an ever smaller table and
  // come to an end.
  if (endMeeting) {
    EndMeeting(true);
  } else if (IsLastOrganizer(*participant)) {
    if (explicitly) {
      EndMeeting(true);
    } else {
      // A lost connection may come back. The meeting waits, and the arrival or appointment of an
      // organizer cancels the wait.
      StartEndMeetingTimer();
    }
  }
  // With nobody left there is no meeting for the timer to end.
  if (m_participants.empty()) CancelEndMeetingTimer();
  if (explicitly && connection) {
    m_afterUnlock.push_back([connection, reason]() { connection->DisconnectAndEndSession(reason); });
  }
}

// Asked after the participant has left the table, and the pointer comparison gives the same result
// if it is still in it. False for somebody who is not an organizer, whose leaving has no bearing
// on the end of the meeting.
bool CMeetingControl::IsLastOrganizer(const CParticipantRouter& participant) const {
  if (!participant.HasRole(oxhelper::Role_Organizer)) return false;
  for (const auto& [id, other] : m_participants) {
    if (other.get() != &participant && other->HasRole(oxhelper::Role_Organizer)) return false;
  }
  return true;
}

void CMeetingControl::StartEndMeetingTimer() {
  // The wait holds the control weakly: a control its owner dropped ends no meeting.
  std::weak_ptr<CMeetingControl> weak = weak_from_this();
  // Numbers this wait. Another start or a cancel raises the number and so makes this one stale.
  const std::uint64_t wait = ++m_timerWait;
  m_endMeetingTimer->AsyncWait(boost::posix_time::seconds(kEndMeetingSeconds),
                               [weak, wait](const boost::system::error_code& result) {
                                 if (std::shared_ptr<CMeetingControl> self = weak.lock()) {
                                   self->EndMeetingTimer(result, wait);
                                 }
                               });
}

void CMeetingControl::CancelEndMeetingTimer() {
  // An expiry already on its way is told apart by its number.
  ++m_timerWait;
  m_endMeetingTimer->Cancel();
}

// A wait that was cancelled arrives with an error and is ignored. An expiry that was already
// queued when the cancel came arrives without one and is caught by its number: wait 4 does nothing
// once the counter stands at 5.
void CMeetingControl::EndMeetingTimer(const boost::system::error_code& result, std::uint64_t wait) {
  if (result) return;
  Lock lock(m_mutex);
  if (wait != m_timerWait) return;
  Log(200, boost::wformat(L"CMeetingControl[%1%]::EndMeetingTimer(): Timeout") % m_instance);
  EndMeeting(false);
  // Runs the disconnects and listener calls queued by the removals.
  Release(lock);
}

// The end is broadcast first, while the connections are still registered, and then everyone is
// removed from a copy of the table. Removing the last organizer explicitly can enter this method
// again from RemoveParticipant, which is why the loop checks each entry anew.
void CMeetingControl::EndMeeting(bool byRequest) {
  m_broadcaster->BroadcastCommand(EndSessionCommand(byRequest ? kEndByRequest : kEndByTimer), nullptr);
  std::vector<std::shared_ptr<CParticipantRouter>> snapshot;
  for (const auto& [id, participant] : m_participants) snapshot.push_back(participant);
  for (const auto& participant : snapshot) {
    // Skips those an inner end of the meeting removed already.
    if (m_participants.count(participant->GetIdentifier()) == 0) continue;
    RemoveParticipant(participant, true, byRequest ? kReasonMeetingEnded : kReasonMeetingTimedOut, false);
  }
}

void CMeetingControl::Received_MeetingRemoveParticipant(const BCommand& command,
                                                        const std::shared_ptr<IRemoteSender>& connection) {
  ParticipantIdentifier target;
  std::int32_t reason = kReasonLeft;
  // Without a target the source itself leaves. With one, the source asks for the removal of
  // another participant, and the reason given to everybody differs accordingly.
  if (command.HasParam(kParamTarget)) {
    target = oxhelper::GetParamParticipantIdentifier(command, kParamTarget);
    reason = kReasonRemovedByOther;
  } else {
    target = oxhelper::GetParamParticipantIdentifier(command, Param::Source);
  }
  const std::shared_ptr<CParticipantRouter> participant = GetParticipant(target);
  // A request for an unknown participant, or over a connection on which nobody has joined, has no
  // effect.
  if (!participant || !KnownConnection(connection)) return;
  if (ActsForAnother(connection, target, L"removal")) return;
  // A true value under key 100 asks for the whole meeting to end along with this removal.
  RemoveParticipant(participant, true, reason, command.GetParamBool(kParamValue).second);
}

// Handles a lost connection. The removal is not explicit, so no disconnect is queued, and losing
// the last organizer starts the timer instead of ending the meeting.
void CMeetingControl::Received_MeetingPRRemovePartner(const std::shared_ptr<IRemoteSender>& connection) {
  const std::shared_ptr<CParticipantRouter> participant = FindParticipantByConnection(connection);
  if (!participant) return;
  Log(70, boost::wformat(L"CMeetingControl[%1%]::Received_MeetingPRRemovePartner(): removing %2%") % m_instance %
              participant->GetIdentifier());
  RemoveParticipant(participant, false, kReasonConnectionLost, false);
}

// ---------------------------------------------------------------------------
// History

std::int32_t CMeetingControl::SecondsSinceCreation() const {
  // Both times are cut to whole seconds before the subtraction, so the result can be off by almost
  // a second. Creation at 1900 ms and now at 4100 ms give 4 - 1 = 3, though 2.2 seconds have
  // passed.
  return static_cast<std::int32_t>(static_cast<std::int64_t>(oxhelper::GetTickCountMs() / 1000) - m_creationSeconds);
}

// Finds the record or creates it. When the history is full, the record with the earliest join time
// among those no longer present makes way. Records of present participants are kept, so the
// history grows past its bound if everyone in it is still there.
MeetingHistoryRecord& CMeetingControl::HistoryRecord(const ParticipantIdentifier& id) {
  auto found = m_history.find(id);
  if (found != m_history.end()) return found->second;
  if (m_history.size() >= kMaxHistoryRecords) {
    auto oldest = m_history.end();
    for (auto it = m_history.begin(); it != m_history.end(); ++it) {
      if (m_participants.count(it->first) != 0) continue;
      if (oldest == m_history.end() || it->second.joined < oldest->second.joined) oldest = it;
    }
    if (oldest != m_history.end()) {
      Log(300, boost::wformat(L"CMeetingControl[%1%]: history full, record of %2% dropped") % m_instance %
                   oldest->first);
      m_history.erase(oldest);
    }
  }
  MeetingHistoryRecord& record = m_history[id];
  record.identifier = id;
  return record;
}

// A participant that comes back reuses its record, and the new join time replaces the old one.
void CMeetingControl::RecordParticipantJoined(const CParticipantRouter& participant) {
  const ParticipantIdentifier id = participant.GetIdentifier();
  MeetingHistoryRecord& record = HistoryRecord(id);
  record.joined = SecondsSinceCreation();
  record.roles = participant.GetRole();
  record.connectionText = GetConnectionText(participant.GetConnection());
  // One organizer is left out of the count that is held against the limit. It is remembered here
  // as long as it is in the table; a further organizer meanwhile counts like anyone else. Once the
  // remembered one has left, the next organizer to join takes its place.
  if (participant.HasRole(oxhelper::Role_Organizer) && m_participants.count(m_rememberedOrganizer) == 0) {
    m_rememberedOrganizer = id;
  } else {
    ++m_countedParticipants;
  }
}

// Also used by UpdateAllParticipantStatistics for participants who are still present, in which
// case the leave time is the time of the update.
void CMeetingControl::RecordParticipantLeft(const CParticipantRouter& participant, bool explicitly) {
  MeetingHistoryRecord& record = HistoryRecord(participant.GetIdentifier());
  record.left = SecondsSinceCreation();
  record.removedByControl = explicitly;
  record.roles = participant.GetRole();
  record.connectionText = GetConnectionText(participant.GetConnection());
}

// ---------------------------------------------------------------------------
// Lookups (mutex held)

std::shared_ptr<IRemoteSender> CMeetingControl::ConnectionOf(const ParticipantIdentifier& id) const {
  const auto found = m_participants.find(id);
  return found == m_participants.end() ? nullptr : found->second->GetConnection();
}

std::shared_ptr<IPrioritizedSender> CMeetingControl::GetParticipantCommandSender(const ParticipantIdentifier& id) const {
  const auto found = m_participants.find(id);
  return found == m_participants.end() ? nullptr : found->second->GetCommandSender();
}

// Returns the first participant in table order that uses the connection, or null if there is none.
std::shared_ptr<CParticipantRouter> CMeetingControl::FindParticipantByConnection(
    const std::shared_ptr<IRemoteSender>& connection) const {
  if (!connection) return nullptr;
  for (const auto& [id, participant] : m_participants) {
    if (participant->GetConnection() == connection) return participant;
  }
  return nullptr;
}

// Gives an identifier only if exactly one participant uses the connection. None and several both
// give the null identifier, so it must not be read as proof that the connection is unknown.
ParticipantIdentifier CMeetingControl::FindParticipantIdByConnection(
    const std::shared_ptr<IRemoteSender>& connection) const {
  ParticipantIdentifier found;
  int count = 0;
  for (const auto& [id, participant] : m_participants) {
    if (connection && participant->GetConnection() == connection) {
      found = id;
      ++count;
    }
  }
  return count == 1 ? found : ParticipantIdentifier();
}

std::shared_ptr<IPrioritizedSender> CMeetingControl::FindPrioritizedSender(
    const std::shared_ptr<IRemoteSender>& connection) const {
  if (!connection) return nullptr;
  for (const auto& sender : m_senders) {
    if (sender->GetRemoteSender() == connection) return sender;
  }
  return nullptr;
}

// The null check has to come first: an expired entry locks to null and would otherwise match a
// null connection.
bool CMeetingControl::KnownConnection(const std::shared_ptr<IRemoteSender>& connection) const {
  if (!connection) return false;
  return std::any_of(m_connections.begin(), m_connections.end(),
                     [&](const std::weak_ptr<IRemoteSender>& weak) { return weak.lock() == connection; });
}

// ---------------------------------------------------------------------------
// Owner's operations

bool CMeetingControl::IsConnectionAllowed(const std::shared_ptr<IRemoteSender>&) { return true; }

// Takes the mutex although the state is atomic, so it cannot change while a command is being
// dispatched. Commands waiting in m_pending are left there.
void CMeetingControl::SetControlState(std::int32_t state) {
  Lock lock(m_mutex);
  m_controlState.store(state);
}

// An empty hook, called from Release without the mutex after a role change has made somebody an
// organizer.
void CMeetingControl::OnParticipantBecameOrganizer(const std::shared_ptr<CParticipantRouter>&) {}

// The limits per connection, the removal of a self-assigned organizer role and the refusals in
// ActsForAnother take effect only for connections answered with false.
bool CMeetingControl::SpeaksForTheMeeting(const std::shared_ptr<IRemoteSender>&) const { return true; }

// The processors are made for the meeting type at the time of the call and get this control as the
// interface through which they send and look up participants. Until then Process drops the
// commands meant for them.
void CMeetingControl::CreateMessageProcessors() {
  Lock lock(m_mutex);
  const auto type = static_cast<std::uint32_t>(m_meetingType);
  m_defaultRights = m_processorFactory->CreateDefaultRightsProcessor(type, *this, *this);
  m_customRights = m_processorFactory->CreateCustomRightsProcessor(type, *this, *this);
  m_settings = m_processorFactory->CreateSettingsProcessor(type, *this, *this);
  m_participantChanges = m_processorFactory->CreateParticipantChangeProcessor(type, *this, *this);
}

void CMeetingControl::SynchroniseStreams(const std::shared_ptr<IRemoteSender>& connection) {
  Lock lock(m_mutex);
  for (const auto& [id, stream] : m_streams) stream->Synchronize(connection);
}

void CMeetingControl::SynchroniseProcessors(const std::shared_ptr<IRemoteSender>& connection) {
  Lock lock(m_mutex);
  if (m_settings) m_settings->SynchroniseTo(connection);
  if (m_defaultRights) m_defaultRights->SynchroniseTo(connection);
  if (m_customRights) m_customRights->SynchroniseTo(connection);
  // Uses Release instead of the destructor's plain unlock, so that work queued under the mutex is
  // run.
  Release(lock);
}

// Brings the records of those present up to date, with the flag stored as the mark for removal by
// the control. Nobody is removed.
void CMeetingControl::UpdateAllParticipantStatistics(bool flag) {
  Lock lock(m_mutex);
  for (const auto& [id, participant] : m_participants) RecordParticipantLeft(*participant, flag);
}

// A command already being handled keeps its own copy of the former handler and finishes with it.
void CMeetingControl::SetCommitHandler(std::shared_ptr<IStreamCommitHandler> handler) {
  Lock lock(m_mutex);
  m_commitHandler = std::move(handler);
}

void CMeetingControl::SetLocalRouter(bool localRouter) {
  Lock lock(m_mutex);
  m_localRouter = localRouter;
}

// A lower limit removes nobody by itself. It is applied when the next participant joins, and 0
// switches it off.
void CMeetingControl::SetMaximumParticipants(std::uint32_t maximum) {
  Lock lock(m_mutex);
  m_maximumParticipants = maximum;
}

// The largest size the table has had, with organizers included, unlike the count that is held
// against the limit.
std::uint32_t CMeetingControl::GetPeakParticipantCount() const {
  Lock lock(m_mutex);
  return m_peak;
}

std::int32_t CMeetingControl::GetSecondsToPeak() const {
  Lock lock(m_mutex);
  return m_secondsToPeak;
}

// Returns copies, so the caller can read them without the mutex and sees the state at the time of
// the call.
std::vector<MeetingHistoryRecord> CMeetingControl::GetParticipantHistory() const {
  Lock lock(m_mutex);
  std::vector<MeetingHistoryRecord> records;
  for (const auto& [id, record] : m_history) records.push_back(record);
  return records;
}

// Adds up the refusals and removals due to the limit and is not cleared when they are reported to
// the organizers.
std::uint32_t CMeetingControl::GetLimitActions() const {
  Lock lock(m_mutex);
  return m_limitActions;
}

// Leaves out the remembered organizer, so it can be one less than the number of participants
// present.
std::uint32_t CMeetingControl::GetCountedParticipants() const {
  Lock lock(m_mutex);
  return m_countedParticipants;
}

std::int32_t CMeetingControl::GetMeetingType() const {
  Lock lock(m_mutex);
  return m_meetingType;
}

std::size_t CMeetingControl::GetPendingCount() const {
  Lock lock(m_mutex);
  return m_pending.size();
}

bool CMeetingControl::HasParticipant(const ParticipantIdentifier& identifier) const {
  Lock lock(m_mutex);
  return m_participants.count(identifier) != 0;
}

// The shared pointers stay valid after the unlock, but a participant in the list may have been
// removed from the meeting by the time it is used.
std::vector<std::shared_ptr<CParticipantRouter>> CMeetingControl::GetAllParticipants() const {
  Lock lock(m_mutex);
  std::vector<std::shared_ptr<CParticipantRouter>> participants;
  for (const auto& [id, participant] : m_participants) participants.push_back(participant);
  return participants;
}

std::shared_ptr<IRemoteSender> CMeetingControl::GetParticipantConnection(const ParticipantIdentifier& identifier) const {
  Lock lock(m_mutex);
  return ConnectionOf(identifier);
}

bool CMeetingControl::IsKnownConnection(const std::shared_ptr<IRemoteSender>& connection) const {
  Lock lock(m_mutex);
  return KnownConnection(connection);
}

std::vector<std::uint32_t> CMeetingControl::GetStreamIds() const {
  Lock lock(m_mutex);
  std::vector<std::uint32_t> ids;
  for (const auto& [id, stream] : m_streams) ids.push_back(id);
  return ids;
}

// ---------------------------------------------------------------------------

void CMeetingControl::Release(Lock& lock) {
  // The queue is swapped out while the mutex is still held, so each step runs once and other
  // threads can queue new ones. The steps run in the order they were queued and without the mutex,
  // so they may call methods that lock it. On return the lock is not owned.
  std::vector<std::function<void()>> work;
  work.swap(m_afterUnlock);
  lock.unlock();
  for (auto& step : work) step();
}

// The handler runs later on the io context and not inside the call that posts it, so it cannot
// re-enter the caller. An empty handler is skipped.
void CMeetingControl::Post(SendHandler handler, const boost::system::error_code& error) {
  if (!handler) return;
  boost::asio::post(m_io, [handler = std::move(handler), error]() { handler(error); });
}

}  // namespace oxasiolib
