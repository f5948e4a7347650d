/*
 * Links a session's meeting commands to its data streams. Received commands about streams and
 * participants update the incoming side, the outgoing side and the participant manager, while
 * commands about to be sent are held back, stamped or let through. Initialize connects the
 * callbacks that drive this; JoinMeeting sets the own participant and the stream key and sends the
 * join. Stream IDs go through one memory, m_ids, which decides whether an ID may start a stream
 * and to which direction it belongs. State that closures need without this object sits in
 * m_shared.
 */
#include "network/streams/CStreamManager.h"

#include <boost/format.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "core/commands/StreamType.h"
#include "core/runtime/BasicIOService.h"
#include "core/runtime/Logging.h"
#include "ipc/IPCHandler.h"
#include "meetings/quorrel/CQuorrelManager.h"
#include "network/participants/IPersistentParticipantManager.h"
#include "network/session/BCommandClassHandler.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/SessionByteBudget.h"
#include "network/streams/DataStreamOut.h"
#include "participants/CParticipant.h"
#include "participants/records/CInteractionDefaults.h"
#include "participants/records/MeetingAccessControl.h"

namespace oxnetwork {

namespace {

void StreamManagerLog(int level, const boost::wformat& format) {
  if (oxhelper::GetLogLevel() <= level) oxhelper::LogFormatted(format, level);
}

oxhelper::ParticipantIdentifier StreamManagerParticipantParam(const oxhelper::BCommand& command, std::uint8_t id) {
  const oxhelper::ByteArrayTuple bytes = command.GetParam(id);
  return oxhelper::ParticipantIdentifier::FromParamValue(bytes.first, bytes.second.get());
}

// The first bytes of the key as lower-case hexadecimal text.
std::wstring StreamManagerKeyText(const std::vector<std::uint8_t>& key, std::size_t count) {
  static constexpr wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring text;
  // Two digits for each byte: 0x0A 0xFF gives 0aff. A count beyond the key's size is cut to it.
  for (std::size_t i = 0; i < std::min(count, key.size()); ++i) {
    text.push_back(kDigits[key[i] >> 4]);
    text.push_back(kDigits[key[i] & 0x0F]);
  }
  return text;
}

}  // namespace

// Builds the two stream sides only; no meeting command reaches this object through the session's
// handlers until Initialize has run. The environment may bring its own io context, otherwise the
// common one is used.
CStreamManager::CStreamManager(OXSessionInformation& session, StreamManagerEnvironment environment)
    : IStreamManager(session), m_shared(std::make_shared<StreamManagerShared>()) {
  boost::asio::io_context& io = environment.io ? *environment.io : oxhelper::GetIOService();
  const std::shared_ptr<OXSessionInformation> self = session.GetSelf();
  const std::weak_ptr<OXSessionInformation> weak = session.GetWeakSelf();
  // Completed commands go to this member's dispatch while the record lives.
  StreamManagerIncoming::Environment incoming;
  incoming.timers = environment.timers;
  // Captures the shared state instead of this and loads the key at each call, so a key that
  // JoinMeeting stores later is seen. Both a missing and an empty key mean not keyed.
  incoming.sessionKeyed = [shared = m_shared] {
    const std::shared_ptr<const std::vector<std::uint8_t>> key = shared->streamKey.load();
    return key && !key->empty();
  };
  m_incoming = StreamManagerIncoming::Create(
      self, io,
      [weak](oxhelper::BCommand& command) {
        // Locked for each command: the record stays alive for the whole dispatch, and once it is
        // gone or has no stream manager the command is discarded.
        const std::shared_ptr<OXSessionInformation> record = weak.lock();
        if (record && record->streamManager) record->streamManager->Dispatch(command);
      },
      std::move(incoming));
  m_outgoing = StreamManagerOutgoing::Create(self, m_shared, io, environment.timers);
  StreamManagerLog(70, boost::wformat(L"CStreamManager[%1%]::CStreamManager():") % SessionIdForLog());
}

CStreamManager::~CStreamManager() {
  StreamManagerLog(70, boost::wformat(L"CStreamManager[%1%]::~CStreamManager():") % SessionIdForLog());
}

std::uint32_t CStreamManager::SessionIdForLog() const { return GetSession().GetSessionID(); }

IPersistentParticipantManager* CStreamManager::Manager() const { return GetSession().participantManager.get(); }

// Runs an operation on the participant manager and passes its result on. The callers here take 2
// as the only success, so the 1 returned for a missing manager reads as a refusal to them and
// needs no branch of its own.
template <class Operation>
std::int32_t CStreamManager::AskManager(const oxhelper::BCommand& command, Operation operation) const {
  IPersistentParticipantManager* manager = Manager();
  if (!manager) {
    GetSession().LogNoMember(command);
    return 1;
  }
  return operation(*manager);
}

void CStreamManager::Initialize() {
  OXSessionInformation& session = GetSession();
  const std::weak_ptr<OXSessionInformation> tracked = session.GetWeakSelf();
  // The record must already be owned by a shared pointer. The check stands before the first
  // connection, so a failed call leaves nothing connected.
  if (tracked.expired()) throw std::bad_weak_ptr();
  if (session.meetingCommandReceiver) {
    // The callbacks in this method capture a bare this, so they must not run once this object is
    // gone; the record passed for tracking and the stored connections are what tie them to its
    // life.
    m_receivedConnection = session.meetingCommandReceiver->ConnectFilter(
        0, [this](oxhelper::BCommand& command) { return Received_MeetingCommand(command); }, tracked);
  }
  if (session.meetingCommandSender) {
    m_filterConnection = session.meetingCommandSender->ConnectFilter(
        0, [this](oxhelper::BCommand& command) { return FilterOutgoingMeetingCommand(command); }, tracked);
    m_stampConnection = session.meetingCommandSender->ConnectObserver(
        0, [this](oxhelper::BCommand& command) { StampOutgoingMeetingCommand(command); }, tracked);
  }
}

// ---- received meeting commands ---------------------------------------------------

bool CStreamManager::Received_MeetingCommand(oxhelper::BCommand& command) {
  // As this is a filter, the answer true consumes the command: it is logged and goes no further.
  if (!command.HasParam(4)) {
    StreamManagerLog(400, boost::wformat(L"CStreamManager[%1%]::Received_MeetingCommand(): received MeetingCommand "
                                         L"without error parameter (command type %2%, source%3%) %4%") %
                              SessionIdForLog() % static_cast<int>(command.GetCommandType()) %
                              StreamManagerParticipantParam(command, 1).ToString() % command.ToString());
    return true;
  }
  // The flag must be read before the parameter is removed. It reaches the participant manager only
  // as an argument of ParticipantAdded, and whoever sees the command after this point no longer
  // finds parameter 6 in it.
  const bool flag = command.GetParamBool(6).second;
  command.RemoveParam(6);
  // A bounced request (an error of any value but an int32 0) is no news:
  // neither the streams nor the participant manager take it.
  if (oxclientbase::quorrel::CQuorrelManager::IsIgnoredErrorReply(command)) {
    // A width of 0 means that no integer could be read, so the log shows a question mark instead
    // of a misleading 0.
    const auto [width, error] = command.GetParamInt(4);
    StreamManagerLog(300, boost::wformat(L"CStreamManager[%1%]::Received_MeetingCommand(): received MeetingCommand "
                                         L"with error %2%, ignoring command %3%: %4%") %
                              SessionIdForLog() % (width == 0 ? std::wstring(L"?") : std::to_wstring(error)) %
                              static_cast<int>(command.GetCommandType()) % command.ToString());
    return true;
  }
  // The handlers answer true when the change was applied, the filter answers true to consume,
  // hence the negations: an applied command travels on to later receivers, a refused one stops
  // here. For example, a registration with an ID that is still live fails in ClaimStreamId,
  // StreamRegistered gives false, and this returns true. Types 9, 15 and 20 always end here, and
  // unlisted types pass untouched.
  switch (command.GetCommandType()) {
    case 1: return !StreamRegistered(command);
    case 2: return !StreamUnregistered(command);
    case 3: return !StreamSubscribed(command);
    case 4: return !ParticipantAdded(command, flag);
    case 5: return !ParticipantRemoved(command);
    case 9: ReceivedEndSession(command); return true;
    case 15: ForwardToGUI(command); return true;
    case 20: m_outgoing->GetLimiter().ReceivedConfiguration(command); return true;
    default: return false;
  }
}

std::vector<std::uint8_t> CStreamManager::StreamKey() const {
  // The pointer is loaded once and the bytes are copied, so a key stored meanwhile by another
  // thread cannot change what the caller holds. Before JoinMeeting the result is empty.
  const std::shared_ptr<const std::vector<std::uint8_t>> key = m_shared->streamKey.load();
  return key ? *key : std::vector<std::uint8_t>();
}

bool CStreamManager::StreamRegistered(oxhelper::BCommand& command) {
  const oxhelper::ParticipantIdentifier source = StreamManagerParticipantParam(command, 1);
  // Refusing an invalid source here also keeps it from matching an own participant that has not
  // been set yet in the comparison below.
  if (!source.IsValid()) {
    StreamManagerLog(300, boost::wformat(L"CStreamManager[%1%]::StreamRegistered(): source=%2%") % SessionIdForLog() %
                              source.ToString());
    return false;
  }
  return source == m_shared->GetOwnParticipant() ? OwnStreamRegistered(command) : PartnerStreamRegistered(command);
}

bool CStreamManager::PartnerStreamRegistered(oxhelper::BCommand& command) {
  // The steps are ordered from cheap to lasting: read the description, claim the ID, ask the
  // manager, and only then make the stream. A duplicate ID therefore never reaches the manager,
  // and AutoSubscribeStream runs when the incoming side already knows the stream.
  const std::optional<oxhelper::DataStream> description = StreamManagerIncoming::ReadRegistration(command);
  if (!description || !ClaimStreamId(description->m_streamId, StreamIdMemory::Direction::kIncoming)) return false;
  if (!AddedByManager(command, *description, StreamIdMemory::Direction::kIncoming)) return false;
  m_incoming->StreamRegistered(*description, StreamKey());
  AutoSubscribeStream(*description);
  m_outgoing->TriggerSend();
  return true;
}

bool CStreamManager::OwnStreamRegistered(oxhelper::BCommand& command) {
  const std::uint32_t streamId = command.GetParamUInt(3).second;
  // The confirmation is matched to our request by the ID of the command it answers; 0 means that
  // it names none and cannot be matched.
  const std::int32_t answered = command.GetParamInt(oxhelper::BCommandParam::AnsweredCommandId).second;
  if (answered == 0) {
    StreamManagerLog(300, boost::wformat(L"CStreamManager[%1%]::StreamRegistered(): own stream, but "
                                         L"answerToBCommand=0") %
                              SessionIdForLog());
    return false;
  }
  // Only an answer to a registration of ours that is still pending makes a
  // stream (and its deflater): anything else is dropped and counted.
  if (!m_outgoing->IsPendingRegistration(answered)) {
    // Counted whether or not the log level shows the line, so the total in a later line includes
    // the hidden ones.
    const std::uint64_t count = ++m_unrequestedConfirmations;
    if (oxhelper::GetLogLevel() <= 300) {
      oxhelper::LogRateLimited(300, &m_unrequestedConfirmations,
                               boost::wformat(L"CStreamManager[%1%]::StreamRegistered(): stream %2% answers no "
                                              L"registration of ours (answerToBCommand=%3%), dropped (%4% so far)") %
                                   SessionIdForLog() % streamId % answered % count);
    }
    return false;
  }
  if (!ClaimStreamId(streamId, StreamIdMemory::Direction::kOutgoing)) return false;
  // The description comes from the outgoing side, which remembered the request when
  // StampOutgoingMeetingCommand saw it leave.
  const oxhelper::DataStream description = m_outgoing->Describe(command);
  if (!AddedByManager(command, description, StreamIdMemory::Direction::kOutgoing)) return false;
  const std::shared_ptr<DataStreamOut> stream = m_outgoing->StreamRegistered(command, StreamKey());
  if (!stream) {
    // The claim was made before the outgoing side could refuse, so it is taken back here;
    // otherwise the ID would stay live without a stream.
    m_ids.Withdraw(streamId, StreamIdMemory::Direction::kOutgoing);
    return false;
  }
  AutoSubscribeStream(*stream);
  m_outgoing->TriggerSend();
  return true;
}

// Reserves an ID for one direction and turns the answer of m_ids into go or stop. A live ID or a
// full table costs only this registration. An ID that was used earlier and has since been retired
// ends the whole session, because under one session key a stream ID may serve only once.
bool CStreamManager::ClaimStreamId(std::uint32_t streamId, StreamIdMemory::Direction direction) {
  switch (m_ids.Reserve(streamId, direction)) {
    case StreamIdMemory::Claim::kClaimed:
      ChargeStreamIds();
      return true;
    case StreamIdMemory::Claim::kLive:
      StreamManagerLog(300, boost::wformat(L"CStreamManager::StreamRegistered: stream with ID=%1% already exists!") %
                                streamId);
      return false;
    case StreamIdMemory::Claim::kFull:
      StreamManagerLog(300, boost::wformat(L"CStreamManager[%1%]::StreamRegistered(): %2% streams %3%, stream %4% "
                                           L"refused") %
                                SessionIdForLog() % StreamIdMemory::kMaxLiveStreams %
                                (direction == StreamIdMemory::Direction::kIncoming ? L"in" : L"out") % streamId);
      return false;
    case StreamIdMemory::Claim::kReused:
      EndForStreams(boost::wformat(L"CStreamManager[%1%]::StreamRegistered(): stream ID %2% was used before under the "
                                   L"session's key, session ended") %
                    SessionIdForLog() % streamId);
      return false;
  }
  return false;
}

bool CStreamManager::AddedByManager(const oxhelper::BCommand& command, const oxhelper::DataStream& description,
                                    StreamIdMemory::Direction direction) {
  const std::int32_t result = AskManager(
      command, [&description](IPersistentParticipantManager& manager) { return manager.AddRegStream(description); });
  // Anything else, including the 1 that stands for a missing manager, falls through to the undo.
  // The claim is withdrawn and not retired, since no stream was ever made under this ID.
  if (result == 2) return true;
  m_ids.Withdraw(description.m_streamId, direction);
  ChargeStreamIds();
  StreamManagerLog(300, boost::wformat(L"CStreamManager[%1%]::StreamRegistered(): stream %2% not applied by the "
                                       L"participant manager (%3%), not made") %
                            SessionIdForLog() % description.m_streamId % result);
  return false;
}

void CStreamManager::ChargeStreamIds() {
  // Reports the current total and not a difference, so it has to be called after each change to
  // the ID memory. The call stands apart from the range check so that the budget is updated even
  // when the range count alone ends the session.
  const bool withinBudget = GetSession().byteBudget.Hold(SessionByteBudget::kStreamIds, m_ids.GetHeldBytes());
  if (withinBudget && m_ids.GetRangeCount() <= kMaxStreamIdRanges) return;
  EndForStreams(boost::wformat(L"CStreamManager[%1%]: the stream IDs used hold %2% bytes in %3% ranges, session "
                               L"ended") %
                SessionIdForLog() % m_ids.GetHeldBytes() % m_ids.GetRangeCount());
}

void CStreamManager::EndForStreams(const boost::wformat& line) {
  // The exchange lets one caller through: later or concurrent calls neither log nor end the
  // session again.
  if (m_endedForStreams.exchange(true)) return;
  StreamManagerLog(400, line);
  GetSession().EndSession(0);
}

void CStreamManager::AutoSubscribeStream(const oxhelper::DataStream& stream) {
  IPersistentParticipantManager* manager = Manager();
  // A stream that already has m_autoSubscribe set needs nothing from this side. Own streams are
  // skipped below, and of the remaining ones only print and VPN streams are offered to the
  // manager.
  if (!manager || stream.m_autoSubscribe) return;
  if (stream.m_sourceParticipant == manager->GetMyParticipantIdentifier()) return;
  if (stream.m_streamType == oxhelper::StreamType_Print || stream.m_streamType == oxhelper::StreamType_VPN) {
    manager->CheckAndSubscribeNewStream(stream);
  }
}

bool CStreamManager::StreamUnregistered(oxhelper::BCommand& command) {
  const std::uint32_t streamId = command.GetParamUInt(3).second;
  // The ID stays used: no later stream of the session takes it again.
  const std::optional<StreamIdMemory::Direction> direction = m_ids.Retire(streamId);
  if (direction == StreamIdMemory::Direction::kOutgoing) {
    m_outgoing->RemoveStream(streamId);
  } else if (direction == StreamIdMemory::Direction::kIncoming) {
    m_incoming->StreamUnregistered(streamId);
  }
  ChargeStreamIds();
  StreamManagerLog(70, boost::wformat(L"CStreamManager[%1%]::StreamUnregistered(): StreamID=%2%") % SessionIdForLog() %
                           streamId);
  return AskManager(command, [streamId](IPersistentParticipantManager& manager) {
           return manager.RemoveRegStream(streamId);
         }) == 2;
}

bool CStreamManager::StreamSubscribed(oxhelper::BCommand& command) {
  const std::uint32_t streamId = command.GetParamUInt(3).second;
  const bool subscribed = command.GetParamBool(100).second;
  // Parameter 2 names the subscriber; without it the source in parameter 1 is taken as the
  // subscriber.
  const oxhelper::ParticipantIdentifier subscriber =
      StreamManagerParticipantParam(command, command.HasParam(2) ? 2 : 1);
  StreamManagerLog(70, boost::wformat(L"CStreamManager[%1%]::StreamSubscribed(): StreamID=%2% subscriber=%3% "
                                      L"subscribed=%4%") %
                           SessionIdForLog() % streamId % subscriber.ToString() % (subscribed ? 1 : 0));
  IPersistentParticipantManager* manager = Manager();
  // The incoming side cares only about this device's own subscription; those of other participants
  // matter to the outgoing side, which is told below about each one.
  if (manager && subscriber == manager->GetMyParticipantIdentifier()) m_incoming->StreamSubscribed(streamId, subscribed);
  // Slot 0 means that the ID is not one of our standard streams. The slot must be added before
  // ModifySubscriber runs, because the manager reads the same command, and later receivers see
  // parameter 101 too.
  if (const std::uint32_t slot = m_outgoing->GetStandardStreamIndex(streamId); slot != 0) {
    command.AddParamInt(101, static_cast<std::int32_t>(slot));
  }
  m_outgoing->SubscriberChanged(streamId, subscriber, subscribed);
  return AskManager(command, [&command](IPersistentParticipantManager& m) { return m.ModifySubscriber(command); }) == 2;
}

bool CStreamManager::ParticipantAdded(oxhelper::BCommand& command, bool flag) {
  // The manager decides first: if it refuses, no chat stream is registered and no limits are sent.
  if (AskManager(command, [&command, flag](IPersistentParticipantManager& m) { return m.AddParticipant(command, flag); }) !=
      2) {
    StreamManagerLog(300, boost::wformat(L"CStreamManager[%1%]::ParticipantAdded(): Participant add failed ") %
                              SessionIdForLog());
    return false;
  }
  const oxhelper::ParticipantIdentifier participant = StreamManagerParticipantParam(command, 1);
  IPersistentParticipantManager* manager = Manager();
  // Our own entry means that we are in the meeting, so the chat stream can be registered. For
  // anyone else, our stream limits go to the newcomer and the outgoing side is told.
  if (manager && participant == manager->GetMyParticipantIdentifier()) {
    m_outgoing->RegisterChatStream();
  } else {
    m_outgoing->GetLimiter().SendConfiguration(participant);
    m_outgoing->NotifyParticipantAdded(command);
  }
  return true;
}

bool CStreamManager::ParticipantRemoved(oxhelper::BCommand& command) {
  if (AskManager(command, [&command](IPersistentParticipantManager& m) { return m.RemoveParticipant(command); }) != 2) {
    return false;
  }
  // Parameter 101 names the participant who was removed; without it the source left by itself. A
  // command from A with 101 set to B removes B, and one from A without 101 removes A.
  const oxhelper::ParticipantIdentifier removed = StreamManagerParticipantParam(command, command.HasParam(101) ? 101 : 1);
  StreamManagerLog(70, boost::wformat(L"CStreamManager::ParticipantRemoved: Participant removed: %1%") %
                           removed.ToString());
  IPersistentParticipantManager* manager = Manager();
  if (!manager || removed != manager->GetMyParticipantIdentifier()) return true;
  StreamManagerLog(100, boost::wformat(L"CStreamManager::ParticipantRemoved: Our own participant was removed, we must "
                                       L"terminate our session"));
  // The reason comes from the command. The method still answers true, so the removal travels on to
  // later receivers.
  GetSession().EndSession(command.GetParamInt(102).second);
  return true;
}

void CStreamManager::ReceivedEndSession(const oxhelper::BCommand& command) {
  StreamManagerLog(100, boost::wformat(L"CStreamManager[%1%]::ReceivedEndSession(): reason=%2%") % SessionIdForLog() %
                            command.GetParamInt(100).second);
}

void CStreamManager::ForwardToGUI(const oxhelper::BCommand& command) {
  // Builds a fresh command and does not pass on the received one: only parameters 1 to 3 go along,
  // with the session ID added so that the receiving process can tell which session the notice
  // belongs to.
  auto notice = std::make_shared<oxhelper::BCommand>(kGuiNoticeType, kGuiNoticeClass,
                                                     std::shared_ptr<const oxhelper::BCommand>());
  for (const std::uint8_t id : {1, 2, 3}) notice->AddParamInt(id, command.GetParamInt(id).second);
  notice->AddParamUInt(oxhelper::BCommandParam::ChannelSessionId, GetSession().GetSessionID());
  if (const std::shared_ptr<IPCHandler> ipc = GetSession().GetIPCHandler()) ipc->SendCommand(notice, kGuiProcess, false);
}

// ---- sent meeting commands ---------------------------------------------------------

bool CStreamManager::FilterOutgoingMeetingCommand(oxhelper::BCommand& command) {
  // The order of the two conditions matters: only an own leave reaches the exchange, so another
  // command cannot use up the flag. The exchange clears it, which lets a single leave through.
  if (m_shared->terminating.load()) {
    // Nothing goes after the own leave but the held leave itself.
    return !(IsOwnLeave(command) && m_shared->heldLeaveGoes.exchange(false));
  }
  if (IsOwnLeave(command)) {
    // The leave closes this device's streams at the meeting's router (this
    // device, when it routes the meeting itself) at once, while what they
    // were given last (the session's end) may still be on its way there: it
    // goes once that has been sent, at the latest after the send limit.
    m_shared->terminating = true;
    // The closure may wait for a while, so it holds the session weakly and does nothing if the
    // session ends first.
    std::weak_ptr<OXSessionInformation> weakSession = GetSession().GetWeakSelf();
    // A copy, because the caller's command is swallowed by the return below and may be gone when
    // the closure runs.
    auto leave = std::make_shared<oxhelper::BCommand>(command);
    // The terminating flag is set before this call, so even if the closure runs at once, its leave
    // takes the first branch of this filter and is not held a second time.
    m_outgoing->WhenSent([weakSession, shared = m_shared, leave] {
      const std::shared_ptr<OXSessionInformation> session = weakSession.lock();
      if (!session) return;
      // Raised just for the call below, in which the leave passes this same filter again. Lowering
      // it afterwards covers the case that the leave never got as far as the filter, so that no
      // later leave slips through.
      shared->heldLeaveGoes = true;
      session->ProcessSharedWithMember(session->meetingCommandSender.get(), leave);
      shared->heldLeaveGoes = false;
    });
    return true;
  }
  if (command.GetCommandType() != StreamManagerOutgoing::kCloseStreamType) return false;
  const std::uint32_t streamId = command.GetParamUInt(3).second;
  const bool atOnce = command.GetParamBool(100).second;
  // The outgoing side decides whether the close may leave now. The filter answers true to swallow,
  // so the result is turned round at the end.
  const bool goesNow = m_outgoing->CloseStream(streamId, atOnce, command);
  // The direction is checked because only our own live streams are retired here; a close for any
  // other ID leaves the memory as it is.
  if (atOnce && m_ids.LiveDirection(streamId) == StreamIdMemory::Direction::kOutgoing) {
    // The stream is gone now: its ID is used, whether or not the router tells.
    m_ids.Retire(streamId);
    ChargeStreamIds();
  }
  return !goesNow;
}

oxhelper::ParticipantIdentifier CStreamManager::OwnParticipant() {
  // Filled on first need, for commands that are sent before JoinMeeting has set the participant.
  if (!m_shared->GetOwnParticipant().IsValid()) {
    const OXSessionInformation& session = GetSession();
    // The stored 64-bit value carries the first part in its low half and the second in its high
    // half: 0x0000000500000007 gives 7 and 5. If that is not valid, the device and session IDs are
    // used instead.
    oxhelper::ParticipantIdentifier own(static_cast<std::int32_t>(session.ownParticipantIdentifier & 0xFFFFFFFFu),
                                        static_cast<std::int32_t>(session.ownParticipantIdentifier >> 32));
    if (!own.IsValid()) {
      own = oxhelper::ParticipantIdentifier::FromClientAndSession(static_cast<std::int32_t>(session.ownDeviceId),
                                                                  static_cast<std::int32_t>(session.sessionId));
    }
    // Only the first writer sets it; a JoinMeeting on another thread wins.
    std::uint64_t expected = 0;
    m_shared->ownParticipant.compare_exchange_strong(expected, own.ToUInt64());
  }
  // Read again and not taken from the local value, so a thread that lost the exchange returns the
  // winner's identifier.
  return m_shared->GetOwnParticipant();
}

bool CStreamManager::IsOwnLeave(const oxhelper::BCommand& command) {
  // A type 5 command that names someone else in parameter 101 removes that participant and is no
  // leave of ours. OwnParticipant may set the shared identifier as a side effect of this check.
  return command.GetCommandType() == 5 &&
         (!command.HasParam(101) || StreamManagerParticipantParam(command, 101) == OwnParticipant());
}

void CStreamManager::StampOutgoingMeetingCommand(oxhelper::BCommand& command) {
  const oxhelper::ParticipantIdentifier own = OwnParticipant();
  if (command.GetCommandType() == StreamManagerOutgoing::kRegisterStreamType) {
    // OwnStreamRegistered accepts only answers to registrations that the outgoing side holds as
    // pending, so each one has to be remembered as it leaves.
    m_outgoing->RememberRegistration(command);
  } else if (IsOwnLeave(command)) {
    m_shared->terminating = true;
  }
  // Whatever source the caller put in is replaced, so each stamped command names this device.
  command.RemoveParam(1);
  own.WriteParam(command, 1);
}

// ---- joining -------------------------------------------------------------------------

void CStreamManager::JoinMeeting(const MeetingParticipantRecord& participant,
                                 const oxhelper::CByteArrayWrapper& joinSettings, const std::vector<std::uint8_t>& key,
                                 std::int32_t joinMode) {
  OXSessionInformation& session = GetSession();
  IPersistentParticipantManager* manager = Manager();
  if (joinMode == 1 && manager) manager->SetUseStreams(1);
  // The participant and the key must be in place before the join is sent: the stamp writes this
  // identifier into it, and registrations coming back are compared with it and use the key.
  m_shared->SetOwnParticipant(participant.identifier);
  m_shared->streamKey.store(std::make_shared<const std::vector<std::uint8_t>>(key));

  const oxhelper::CParticipant record(participant.identifier, static_cast<std::int32_t>(participant.roles),
                                      participant.name, participant.value107, participant.presenter,
                                      participant.value104, participant.streamFeatures, participant.participantType,
                                      participant.text);
  oxhelper::BCommand join = record.GetCommand();
  // Received_MeetingCommand drops commands without parameter 4 and those whose error is not 0, so
  // the join states explicitly that there is none.
  join.AddParamInt(4, 0);
  // Parameter 103 is present either way: without settings from the caller, an access control built
  // from 0 takes their place.
  if (joinSettings.GetSize() > 0) {
    join.AddParam(103, joinSettings);
  } else {
    oxclientbase::MeetingAccessControl(0).WriteToBCommand(103, join);
  }
  StreamManagerLog(70, boost::wformat(L"CStreamManager[%1%]::JoinMeeting(): Participant=%2% key=%3%") %
                           SessionIdForLog() % participant.identifier.ToString() %
                           StreamManagerKeyText(key, kLoggedKeyBytes));
  oxclientbase::CInteractionDefaults(session.meetingInteractionDefaults[0]).WriteToBCommand(17, join);
  // Added locally before the join goes out, so that an answer arriving at once finds the
  // participant known.
  if (manager) manager->AddParticipant(join, false);
  // Takes the normal sending path, so the filter and the stamp see the join like any other
  // command.
  session.ProcessWithMember(session.meetingCommandSender.get(), join);
}

// ---- the session's calls -----------------------------------------------------------

void CStreamManager::UpdateProcessType(std::uint32_t processType) { m_outgoing->UpdateProcessType(processType); }

void CStreamManager::RefreshSubscribers() { m_outgoing->RefreshSubscribers(); }

void CStreamManager::WhenSent(std::function<void()> then) {
  // The outgoing side is created last in the constructor and may be missing. With nothing queued
  // to wait for, the continuation then runs at once, so a caller that relies on it is not left
  // hanging.
  if (m_outgoing) {
    m_outgoing->WhenSent(std::move(then));
  } else if (then) {
    then();
  }
}

void CStreamManager::OutgoingOXCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  m_outgoing->OutgoingOXCommand(command);
}

void CStreamManager::HandleCommit(oxhelper::BCommand& command) { m_outgoing->ReceivedCommitControl(command); }

void CStreamManager::HandleCongestionControl(const oxhelper::CCommand& command) {
  // CCommandReceiver reports the command as handled after this call, whatever the outgoing side
  // makes of the payload; the same holds for the bucket acknowledgement below.
  m_outgoing->ReceivedCmdCongestionControl(command);
}

void CStreamManager::HandleBucketStreamAck(const oxhelper::CCommand& command) {
  m_outgoing->ReceivedCmdDataBucketStreamAck(command);
}

void CStreamManager::ApplyStreamLimits(const std::wstring& configuration, bool sendToPartner) {
  // The same limiter takes the configurations received as type 20 and sends ours to participants
  // who are added later.
  m_outgoing->GetLimiter().ApplyConfiguration(configuration, sendToPartner);
}

void CStreamManager::PostIncomingStreamCommand(const oxhelper::CCommand& command) {
  // Returns no result: commands completed from these pieces come back through the callback set in
  // the constructor, which dispatches them.
  m_incoming->PostIncomingStreamCommand(command);
}

}  // namespace oxnetwork
