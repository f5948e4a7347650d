/*
 * Routes outgoing session commands to data streams and schedules the streams' packets for sending.
 * A command whose stream is not registered yet waits in a queue while a register request goes out;
 * StreamRegistered takes the confirmation, creates the stream, releases the queue and activates
 * the stream. PostSendData then hands commands to the stream's own ordered work, which queues them
 * as packets and triggers SendDataInternal on the manager's strand. That batch loop picks streams
 * by priority and last service, and the completion of a packet near the batch's middle starts the
 * next batch.
 */
#include "network/streams/StreamManagerOutgoing.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <limits>
#include <utility>

#include "core/commands/StreamType.h"
#include "core/runtime/Edition.h"
#include "core/runtime/Logging.h"
#include "core/runtime/PlatformDescriptors.h"
#include "ipc/CInterProcessNetwork.h"
#include "network/participants/IPersistentParticipantManager.h"
#include "network/session/BCommandClassHandler.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/SessionByteBudget.h"
#include "network/session/SessionMemberInterfaces.h"
#include "network/streams/CCommandSender.h"
#include "network/streams/DataBucketStreamOut.h"
#include "network/streams/StreamManagerIncoming.h"
#include "network/streams/StreamedDataCmdSender.h"
#include "platform/Clock.h"

namespace oxnetwork {

namespace {

// A message is written when its level is at least the configured one: with a log level of 300, a
// 200 message is skipped and a 400 one is written. The caller builds the format either way, so its
// arguments are evaluated even for a skipped message.
void OutgoingLog(int level, const boost::wformat& format) {
  if (oxhelper::GetLogLevel() <= level) oxhelper::LogFormatted(format, level);
}

// Reads four bytes, lowest first: 10 00 01 00 in hex gives 0x00010010, which is 65552. Each byte
// is widened to unsigned before the shift, since a byte of 0x80 or more shifted by 24 would not
// fit a signed int. The caller must have checked that four bytes are there.
std::uint32_t OutgoingReadLE32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The session kinds (connection kinds) whose own participant asks for the
// Chat stream at once.
bool OutgoingRegistersChatEarly(std::int32_t kind) { return kind == 1 || kind == 9 || kind == 10; }

}  // namespace

// Builds the manager in two steps, because the limiter's callback needs a weak pointer to it and
// such a pointer exists only once a shared_ptr owns the object. m_limiter is therefore still unset
// while the constructor runs.
std::shared_ptr<StreamManagerOutgoing> StreamManagerOutgoing::Create(const std::shared_ptr<OXSessionInformation>& session,
                                                                     std::shared_ptr<StreamManagerShared> shared,
                                                                     boost::asio::io_context& io,
                                                                     const oxhelper::DeadlineTimerFactory& timers) {
  std::shared_ptr<StreamManagerOutgoing> outgoing(new StreamManagerOutgoing(session, std::move(shared), io, timers));
  std::weak_ptr<StreamManagerOutgoing> weak = outgoing;
  // The manager owns the limiter and the limiter holds this callback, so a strong pointer here
  // would be a cycle that keeps both alive. Once the manager is gone the callback does nothing.
  outgoing->m_limiter = LimitedStreams::Create(
      session, io,
      [weak] {
        if (std::shared_ptr<StreamManagerOutgoing> self = weak.lock()) self->TriggerSend();
      },
      timers);
  return outgoing;
}

// Fills in what each standard slot will ask for when it registers. No request is sent here; a slot
// registers at its first command, or through RegisterChatStream.
StreamManagerOutgoing::StreamManagerOutgoing(const std::shared_ptr<OXSessionInformation>& session,
                                             std::shared_ptr<StreamManagerShared> shared, boost::asio::io_context& io,
                                             const oxhelper::DeadlineTimerFactory& timers)
    : m_session(session), m_shared(std::move(shared)), m_io(io), m_timers(timers), m_strand(boost::asio::make_strand(io)) {
  // slot: type, priority, 102, 103, selector, features
  struct Row {
    // The slot number is used directly as an index into m_standardStreams, so it must stay below
    // the size of that array. The other fields go unchanged into the register request: type as
    // parameter 100, priority as 101, the two flags as 102 and 103, selector as 105 and features
    // as 107.
    std::uint32_t slot;
    std::int32_t type;
    std::uint8_t priority;
    std::uint8_t flag102;
    std::uint8_t flag103;
    std::int32_t selector;
    std::uint64_t features;
  };
  // A higher priority wins in SelectNextStream, so audio at 192 goes before screen at 128, and
  // file at 64 comes after both when they were last served at about the same time.
  const Row rows[] = {
      {2, oxhelper::StreamType_Misc, 128, 1, 0, 2, 1},
      {3, oxhelper::StreamType_Screen, 128, 0, 0, 4, oxhelper::GetDefaultScreenStreamMask()},
      {4, oxhelper::StreamType_Audio, 192, 0, 0, 1, 1},
      {5, oxhelper::StreamType_Video, 64, 0, 0, 1, 0},
      {6, oxhelper::StreamType_Chat, 128, 0, 1, 1, 1},
      {7, oxhelper::StreamType_File, 64, 1, 0, 2, 1},
      {8, oxhelper::StreamType_VPN, 128, 0, 0, 2, 0},
  };
  for (const Row& row : rows) {
    StandardStream& slot = m_standardStreams[row.slot];
    slot.type = row.type;
    slot.priority = row.priority;
    slot.flag102 = row.flag102;
    slot.flag103 = row.flag103;
    slot.selector = row.selector;
    slot.features = row.features;
  }
}

StreamManagerOutgoing::~StreamManagerOutgoing() = default;

// The session is held weakly, so it may be gone when a late message is logged; the id is then
// given as 0.
std::uint32_t StreamManagerOutgoing::SessionIdForLog() const {
  const std::shared_ptr<OXSessionInformation> session = m_session.lock();
  return session ? session->GetSessionID() : 0;
}

// Microseconds since boot, the unit of a stream's last-served time and of
// kPriorityStepMicroseconds. The limiter's times are in milliseconds, so the two must not be
// compared with each other.
std::uint64_t StreamManagerOutgoing::NowMicroseconds() { return oxplatform::GetClock()->BootTimeNanoseconds() / 1000; }

// ---- routing -----------------------------------------------------------------

void StreamManagerOutgoing::OutgoingOXCommand(const CommandPtr& command) {
  // Null commands, and all commands once the session is terminating, are dropped silently.
  if (!command || m_shared->terminating.load()) return;
  const std::uint32_t slot = command->GetStreamType();
  std::uint32_t streamId = 0;
  if (slot == kPrivateSlot) {
    // A zero here is no error to report: the command was put in the waiting queue, or the reason
    // for dropping it has been handled inside the call.
    streamId = GetPrivateStreamID(command);
    if (streamId == 0) return;
  } else if (slot >= kFirstStandardSlot && slot <= kLastStandardSlot) {
    streamId = GetStandardStreamID(command, slot);
    if (streamId == 0) return;
  } else {
    // Commands outside the private and standard slots name their stream themselves.
    streamId = static_cast<std::uint32_t>(command->GetParamInt(oxhelper::BCommandParam::StreamId).second);
  }
  // Only a command that names its own stream can get here with 0, as the other two branches have
  // returned by then.
  if (streamId == 0) {
    OutgoingLog(300, boost::wformat(L"CStreamManager[%1%]::OutgoingOXCommand(): error StreamID=%2% KnownStream=%3% "
                                    L"CmdType=%4%") %
                         SessionIdForLog() % streamId % slot % static_cast<int>(command->GetCommandType()));
    return;
  }
  // The stream may have left the table since its id was read; the command is then dropped.
  StreamPtr stream = FindStream(streamId);
  if (stream) PostSendData(stream, command);
}

// Adds a command to the queue of an unconfirmed stream; the caller holds the mutex that guards the
// entry. The cap is tested first, so a command that would pass it is not queued, while one that
// reaches it exactly still is. A command that breaks the session's byte budget has already been
// queued and counted when kOverBudget is returned.
template <class Entry>
StreamManagerOutgoing::Queued StreamManagerOutgoing::Enqueue(Entry& entry, const CommandPtr& command) {
  const std::uint64_t size = command->GetSerializedSize();
  if (entry.queuedBytes + size > kMaxWaitingBytes) return Queued::kOverCap;
  entry.queue.push_back(command);
  entry.queuedBytes += size;
  return ChargeWaiting(static_cast<std::int64_t>(size)) ? Queued::kYes : Queued::kOverBudget;
}

// Hands the waiting commands to the stream in arrival order and gives their bytes back to the
// session budget. The entry's mutex must be held throughout: a sender that sees the new stream id
// can then post its command only after the older ones.
template <class Entry>
void StreamManagerOutgoing::ReleaseWaiting(Entry& entry, const StreamPtr& stream) {
  for (const CommandPtr& command : entry.queue) PostSendData(stream, command);
  entry.queue.clear();
  // The charge is taken back in one sum, so queuedBytes must equal what Enqueue charged and is
  // cleared only afterwards.
  ChargeWaiting(-static_cast<std::int64_t>(entry.queuedBytes));
  entry.queuedBytes = 0;
}

// A positive change charges the budget and a negative one releases it. Without a session there is
// no budget to break, which counts as success.
bool StreamManagerOutgoing::ChargeWaiting(std::int64_t change) {
  const std::shared_ptr<OXSessionInformation> session = m_session.lock();
  return !session || session->byteBudget.Change(SessionByteBudget::kStreamSendQueues, change);
}

// Brings the session budget in line with what the stream holds now, so it is called after packets
// are queued and again after one is taken. If the budget does not allow the amount, the session
// ends.
void StreamManagerOutgoing::ChargeQueue(const StreamPtr& stream) {
  const std::shared_ptr<OXSessionInformation> session = m_session.lock();
  if (session && !stream->ChargeQueue(session->byteBudget)) EndForBudget();
}

void StreamManagerOutgoing::ReleaseCharge(const StreamPtr& stream) {
  if (const std::shared_ptr<OXSessionInformation> session = m_session.lock()) stream->ReleaseCharge(session->byteBudget);
}

// Called after the entry's mutex is released, so that ending the session does not run under it.
// kNo and kYes need no action.
void StreamManagerOutgoing::EndForQueued(Queued queued, std::int32_t registrationId) {
  if (queued == Queued::kOverCap) EndForWaitingQueue(registrationId);
  if (queued == Queued::kOverBudget) EndForBudget();
}

// Shares m_endedForQueue with EndForWaitingQueue: the first of the two to set it ends the session,
// and later calls from any thread return. The session is looked up before the exchange, so the
// flag is not used up when there is nothing to end.
void StreamManagerOutgoing::EndForBudget() {
  const std::shared_ptr<OXSessionInformation> session = m_session.lock();
  if (!session || m_endedForQueue.exchange(true)) return;
  OutgoingLog(400, boost::wformat(L"CStreamManager[%1%]: the session holds %2% bytes, more than %3%, with %4% bytes "
                                  L"to send, session ended") %
                       session->GetSessionID() % session->byteBudget.Total() % session->byteBudget.Limit() %
                       session->byteBudget.Held(SessionByteBudget::kStreamSendQueues));
  session->EndSession(0);
}

// Returns the slot's stream id, or 0 after taking charge of the command. The first command for a
// slot builds the register request; later ones find registrationId set and just wait. The id test
// and the queueing share one lock, so AddStream cannot confirm the slot in between and leave a
// command behind in the queue.
std::uint32_t StreamManagerOutgoing::GetStandardStreamID(const CommandPtr& command, std::uint32_t slot) {
  std::shared_ptr<oxhelper::BCommand> request;
  std::int32_t registrationId = 0;
  Queued queued = Queued::kNo;
  {
    std::lock_guard lock(m_streamsMutex);
    StandardStream& entry = m_standardStreams[slot];
    if (entry.streamId != 0) return entry.streamId;
    if (entry.registrationId == 0) request = BuildRegisterStreamCommandLocked(slot);
    registrationId = entry.registrationId;
    queued = Enqueue(entry, command);
  }
  // Sent after the lock is released, because handling the request may lead back into this class.
  // The registration id is already stored, so even an immediate confirmation finds its slot.
  if (request) SendMeetingCommand(request);
  EndForQueued(queued, registrationId);
  return 0;
}

// Does for one target participant what GetStandardStreamID does for a slot, with an entry per
// target in m_privateStreams. It returns 0 both when the command was queued and when no target
// could be found.
std::uint32_t StreamManagerOutgoing::GetPrivateStreamID(const CommandPtr& command) {
  oxhelper::ParticipantIdentifier target = command->GetTargetParticipant();
  if (!target.IsValid()) {
    OutgoingLog(200, boost::wformat(L"CStreamManager[%1%]::GetPrivateStreamID(): Send command on private stream "
                                    L"without defining target: %2%") %
                         SessionIdForLog() % static_cast<int>(command->GetCommandType()));
    const std::shared_ptr<OXSessionInformation> session = m_session.lock();
    // A command without a target goes to the presenter's private stream. Only the routing uses
    // this replacement; the command itself is not changed.
    if (session && session->participantManager) target = session->participantManager->GetPresenter();
    if (!target.IsValid()) {
      OutgoingLog(300, boost::wformat(L"CStreamManager[%1%]::GetPrivateStreamID(): target==0 && "
                                      L"stdPresenterList.empty()") %
                           SessionIdForLog());
      return 0;
    }
  }
  std::shared_ptr<oxhelper::BCommand> request;
  std::int32_t registrationId = 0;
  Queued queued = Queued::kNo;
  {
    // Held until the command is queued, because PrivateStreamRegistered takes the same mutex to
    // publish the id and empty the queue. m_pendingMutex may be taken inside it, as below.
    std::lock_guard lock(m_privateMutex);
    auto found = m_privateStreams.find(target);
    if (found == m_privateStreams.end()) {
      // The entry and its callback are in place before the request leaves,
      // so that the confirmation always finds them.
      const auto commandId = static_cast<std::int32_t>(oxhelper::NextCommandId());
      {
        std::lock_guard pending(m_pendingMutex);
        std::weak_ptr<StreamManagerOutgoing> weak = weak_from_this();
        // AddStream calls this with the new stream's id. The manager stores the callback in its
        // own map, so a strong pointer would keep the manager alive through itself.
        m_pendingRegistrations[commandId] = [weak, target](std::uint32_t streamId) {
          if (std::shared_ptr<StreamManagerOutgoing> self = weak.lock()) self->PrivateStreamRegistered(target, streamId);
        };
      }
      request = BuildPrivateRegisterStreamCommand(target, commandId);
      found = m_privateStreams.emplace(target, PrivateStream{}).first;
      found->second.registrationId = commandId;
    } else if (found->second.streamId != 0) {
      return found->second.streamId;
    }
    registrationId = found->second.registrationId;
    queued = Enqueue(found->second, command);
  }
  if (request) SendMeetingCommand(request);
  EndForQueued(queued, registrationId);
  return 0;
}

// Ends a session whose stream registration stayed unanswered while commands piled up to the cap.
// Just one caller gets past the exchange, so EndSession is not called again for every further
// command.
void StreamManagerOutgoing::EndForWaitingQueue(std::int32_t registrationId) {
  if (m_endedForQueue.exchange(true)) return;
  OutgoingLog(400, boost::wformat(L"CStreamManager[%1%]: stream registration %2% unconfirmed, queue over its cap, "
                                  L"session ended") %
                       SessionIdForLog() % registrationId);
  if (const std::shared_ptr<OXSessionInformation> session = m_session.lock()) session->EndSession(0);
}

// The caller holds m_streamsMutex and sends the result after releasing it. Setting registrationId
// here marks the slot as requested, which keeps a second command from registering it again, and is
// the id by which AddStream matches the confirmation.
std::shared_ptr<oxhelper::BCommand> StreamManagerOutgoing::BuildRegisterStreamCommandLocked(std::uint32_t slot) {
  StandardStream& entry = m_standardStreams[slot];
  const auto commandId = static_cast<std::int32_t>(oxhelper::NextCommandId());
  entry.registrationId = commandId;
  auto request = std::make_shared<oxhelper::BCommand>(kRegisterStreamType, kMeetingClass,
                                                      std::shared_ptr<const oxhelper::BCommand>());
  request->AddParamInt(100, entry.type);
  request->AddParamUInt64(107, entry.features);
  request->AddParamByte(101, entry.priority);
  request->AddParamByte(102, entry.flag102);
  request->AddParamByte(103, entry.flag103);
  request->AddParamInt(105, entry.selector);
  request->AddParamInt(4, 0);
  request->AddParamInt(oxhelper::BCommandParam::CommandId, commandId);
  request->SetStreamType(slot);
  return request;
}

// Asks for the same values as the row of slot 2 in the constructor, and adds the target
// participant as parameter 2 and parameter 104. No stream type is set on the request, since the
// confirmation is matched through m_pendingRegistrations and not through a slot.
std::shared_ptr<oxhelper::BCommand> StreamManagerOutgoing::BuildPrivateRegisterStreamCommand(
    const oxhelper::ParticipantIdentifier& target, std::int32_t commandId) {
  auto request = std::make_shared<oxhelper::BCommand>(kRegisterStreamType, kMeetingClass,
                                                      std::shared_ptr<const oxhelper::BCommand>());
  request->AddParamInt(100, oxhelper::StreamType_Misc);
  request->AddParamUInt64(107, 1);
  target.WriteParam(*request, 2);
  request->AddParamByte(101, 128);
  request->AddParamByte(102, 1);
  request->AddParamByte(103, 0);
  request->AddParamInt(105, 2);
  request->AddParamByte(104, 1);
  request->AddParamInt(4, 0);
  request->AddParamInt(oxhelper::BCommandParam::CommandId, commandId);
  return request;
}

// If the session is gone the command is dropped without a message. Callers release their mutexes
// first.
void StreamManagerOutgoing::SendMeetingCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  const std::shared_ptr<OXSessionInformation> session = m_session.lock();
  if (session) session->ProcessWithMember(session->meetingCommandSender.get(), *command);
}

// Keeps the parts of a register request that StreamRegistered reads from the request and not from
// the confirmation. It must run before the confirmation is handled, or the stream is made with the
// default values of a RegistrationRecord.
void StreamManagerOutgoing::RememberRegistration(const oxhelper::BCommand& request) {
  RegistrationRecord record;
  record.processTypes = request.GetParamInt(oxhelper::BCommandParam::SenderProcessType).second;
  record.adaptive = request.GetParamBool(109).second;
  const std::int32_t commandId = request.GetParamInt(oxhelper::BCommandParam::CommandId).second;
  std::lock_guard lock(m_registrationsMutex);
  m_registrations[commandId] = record;
}

// True from RememberRegistration until StreamRegistered takes the record out. An id of 0 stands
// for no command, so it is not pending even if a record was stored under it.
bool StreamManagerOutgoing::IsPendingRegistration(std::int32_t commandId) const {
  std::lock_guard lock(m_registrationsMutex);
  return commandId != 0 && m_registrations.count(commandId) != 0;
}

// Tells what a confirmation's stream will look like without creating it: no callback is taken, no
// queue released and the confirmation stays as it is. The matching follows AddStream's order, so a
// change to one of them has to be made in the other too.
oxhelper::DataStream StreamManagerOutgoing::Describe(const oxhelper::BCommand& confirmation) const {
  oxhelper::DataStream description;
  StreamManagerIncoming::ReadStreamParameters(confirmation, description);
  description.m_compression = static_cast<std::uint32_t>(confirmation.GetParamInt(105).second);
  description.m_prioritizedCommand = confirmation.GetParamBool(103).second;
  description.m_bucket = confirmation.GetParamBool(110).second;
  description.m_doubleLayered = confirmation.GetParamBool(112).second;
  const auto answered = static_cast<std::int32_t>(description.m_answeredCommand);
  // As AddStream will find it: a private stream's request, else a slot's.
  if (!confirmation.HasParam(108)) {
    std::lock_guard lock(m_pendingMutex);
    if (m_pendingRegistrations.count(answered) != 0) {
      // The answered id is cleared as AddStream clears it, so the description equals the stream as
      // it is after registration.
      description.m_answeredCommand = 0;
      return description;
    }
  }
  std::lock_guard lock(m_streamsMutex);
  for (std::uint32_t slot = kFirstStandardSlot; answered != 0 && slot <= kLastStandardSlot; ++slot) {
    if (m_standardStreams[slot].registrationId != answered) continue;
    description.m_standardSlot = slot;
    description.m_answeredCommand = 0;
    break;
  }
  return description;
}

// Creates this side's stream from the confirmation of its register request and makes it known. It
// returns null, with nothing changed, when the id is already in the table or the confirmation
// answers no command.
StreamManagerOutgoing::StreamPtr StreamManagerOutgoing::StreamRegistered(oxhelper::BCommand& confirmation,
                                                                         const std::vector<std::uint8_t>& key) {
  const std::uint32_t streamId = confirmation.GetParamUInt(3).second;
  if (FindStream(streamId)) {
    OutgoingLog(300, boost::wformat(L"CStreamManager::StreamRegistered: stream with ID=%1% already exists!") % streamId);
    return nullptr;
  }
  const std::int32_t answered = confirmation.GetParamInt(oxhelper::BCommandParam::AnsweredCommandId).second;
  if (answered == 0) {
    OutgoingLog(300, boost::wformat(L"CStreamManager[%1%]::StreamRegistered(): own stream, but answerToBCommand=0") %
                         SessionIdForLog());
    return nullptr;
  }
  RegistrationRecord record;
  {
    // The record is taken out, so the registration stops being pending. If none is found, the
    // stream is still created, with the default record.
    std::lock_guard lock(m_registrationsMutex);
    if (auto it = m_registrations.find(answered); it != m_registrations.end()) {
      record = it->second;
      m_registrations.erase(it);
    }
  }
  const auto selector = static_cast<std::uint32_t>(confirmation.GetParamInt(105).second);
  const bool flag103 = confirmation.GetParamBool(103).second;
  const bool bucket = confirmation.GetParamBool(110).second;
  const bool doubleLayered = confirmation.GetParamBool(112).second;
  const auto processTypes = static_cast<std::uint32_t>(record.processTypes);
  StreamPtr stream;
  // Parameter 110 chooses the kind. Only a bucket stream has acknowledgements and a retry timer,
  // which is why ReceivedCmdDataBucketStreamAck and ScheduleStreamRetry cast to that type and
  // ignore others.
  if (bucket) {
    const std::shared_ptr<OXSessionInformation> session = m_session.lock();
    const std::int32_t sessionWord = session ? session->osSessionId : 0;
    stream = std::make_shared<DataBucketStreamOut>(m_io, key, selector, record.adaptive, flag103, processTypes,
                                                   GetInterProcessNetwork(), sessionWord,
                                                   confirmation.GetParamBool(111).second, doubleLayered, nullptr,
                                                   m_timers);
  } else {
    stream = std::make_shared<DataStreamOut>(m_io, key, selector, record.adaptive, flag103, processTypes,
                                             doubleLayered);
  }
  // Fills in the id and the answered command that AddStream reads, so it has to come first.
  StreamManagerIncoming::ReadStreamParameters(confirmation, *stream);
  AddStream(stream, confirmation);
  return stream;
}

// Publishes a new stream and connects it with whoever asked for it: a private target through its
// callback, or a standard slot through its registration id. It also rewrites the confirmation,
// removing the answered id once it is matched and adding the slot as parameter 108.
void StreamManagerOutgoing::AddStream(const StreamPtr& stream, oxhelper::BCommand& confirmation) {
  std::function<void(std::uint32_t)> callback;
  if (!confirmation.HasParam(108)) {
    std::lock_guard lock(m_pendingMutex);
    if (auto it = m_pendingRegistrations.find(static_cast<std::int32_t>(stream->m_answeredCommand));
        it != m_pendingRegistrations.end()) {
      // Moved out so that it can run later without m_pendingMutex. GetPrivateStreamID takes that
      // mutex while holding m_privateMutex, and the callback needs m_privateMutex, so calling it
      // here would take the two in opposite orders.
      callback = std::move(it->second);
      m_pendingRegistrations.erase(it);
      confirmation.RemoveParam(oxhelper::BCommandParam::AnsweredCommandId);
      stream->m_answeredCommand = 0;
    }
  }
  // Read again after the block above: a private match has removed the parameter, so the value is 0
  // and the slot loop does not run.
  const std::int32_t answered = confirmation.GetParamInt(oxhelper::BCommandParam::AnsweredCommandId).second;
  const std::uint32_t streamId = stream->m_streamId;
  {
    // The slot's id and the table entry become visible under one lock. A sender that gets the id
    // from GetStandardStreamID therefore finds the stream when it looks it up afterwards.
    std::lock_guard lock(m_streamsMutex);
    for (std::uint32_t slot = kFirstStandardSlot; answered != 0 && slot <= kLastStandardSlot; ++slot) {
      StandardStream& entry = m_standardStreams[slot];
      if (entry.registrationId != answered) continue;
      entry.streamId = streamId;
      stream->m_standardSlot = slot;
      ReleaseWaiting(entry, stream);
      confirmation.AddParamInt(108, static_cast<std::int32_t>(slot));
      confirmation.RemoveParam(oxhelper::BCommandParam::AnsweredCommandId);
      stream->m_answeredCommand = 0;
      break;
    }
    m_streams.try_emplace(streamId, stream);
  }
  // The callback looks the stream up by id, so the table entry must exist and m_streamsMutex must
  // be free by now.
  if (callback) callback(streamId);
  ActivateStream(stream);
}

// Runs as the callback of a private registration. The id is stored and the queue emptied under
// m_privateMutex, so a command sent meanwhile to the same target waits for the lock and is posted
// behind the older ones.
void StreamManagerOutgoing::PrivateStreamRegistered(const oxhelper::ParticipantIdentifier& target,
                                                    std::uint32_t streamId) {
  std::lock_guard lock(m_privateMutex);
  auto found = m_privateStreams.find(target);
  if (found == m_privateStreams.end()) return;
  found->second.streamId = streamId;
  const StreamPtr stream = FindStream(streamId);  // streamsMutex inside privateMutex: the one allowed order
  if (!stream) return;
  ReleaseWaiting(found->second, stream);
}

// Registers the chat slot before any chat command exists. The test and the marking of the slot
// share m_streamsMutex with GetStandardStreamID, so the slot is requested once even if a chat
// command arrives at the same moment.
void StreamManagerOutgoing::RegisterChatStream() {
  const std::shared_ptr<OXSessionInformation> session = m_session.lock();
  if (!session || !OutgoingRegistersChatEarly(session->connectionKind)) return;
  std::shared_ptr<oxhelper::BCommand> request;
  {
    std::lock_guard lock(m_streamsMutex);
    if (m_standardStreams[kChatSlot].registrationId == 0) request = BuildRegisterStreamCommandLocked(kChatSlot);
  }
  if (request) SendMeetingCommand(request);
}

// Returns 0 when the id belongs to no standard slot. The test against 0 is needed because an
// unregistered slot also holds id 0 and would otherwise match.
std::uint32_t StreamManagerOutgoing::GetStandardStreamIndex(std::uint32_t streamId) const {
  std::lock_guard lock(m_streamsMutex);
  for (std::uint32_t slot = kFirstStandardSlot; slot <= kLastStandardSlot; ++slot) {
    if (m_standardStreams[slot].streamId == streamId && streamId != 0) return slot;
  }
  return 0;
}

// Takes the stream out of the table and frees a standard slot that used it.
void StreamManagerOutgoing::RemoveStream(std::uint32_t streamId) {
  StreamPtr removed;  // released after the lock
  {
    std::lock_guard lock(m_streamsMutex);
    if (auto it = m_streams.find(streamId); it != m_streams.end()) {
      removed = std::move(it->second);
      m_streams.erase(it);
    }
    for (StandardStream& entry : m_standardStreams) {
      // With both ids at 0 the next command for the slot sends a new register request, where a
      // stale id would lead it to a stream that is no longer there.
      if (entry.streamId == streamId && streamId != 0) {
        entry.streamId = 0;
        entry.registrationId = 0;
      }
    }
  }
  if (removed) StreamLeft(removed);
}

// Only asks for the close; the stream stays in the table and can go on sending until RemoveStream
// or CloseStream takes it out.
void StreamManagerOutgoing::SendCloseStream(std::uint32_t streamId) {
  auto command = std::make_shared<oxhelper::BCommand>(kCloseStreamType, kMeetingClass,
                                                      std::shared_ptr<const oxhelper::BCommand>());
  command->AddParamInt(3, static_cast<std::int32_t>(streamId));
  command->AddParamInt(4, 0);
  SendMeetingCommand(command);
}

void StreamManagerOutgoing::CloseScreenStreams() {
  for (const StreamPtr& stream : CopyStreams()) {
    // Fixed at registration, before the stream is published (as the send loop reads it).
    const std::uint32_t type = stream->m_streamType;
    if (type == oxhelper::StreamType_Screen || type == oxhelper::StreamType_ScreenVideo) {
      SendCloseStream(stream->m_streamId);
    }
  }
}

// Asks to close the streams whose requester process types share at least one bit with the mask.
// Types 6 and mask 4 share bit 4, so that stream is closed; types 2 and mask 4 share none, so it
// stays.
void StreamManagerOutgoing::CloseStreamsByMask(std::uint32_t mask) {
  std::vector<std::uint32_t> ids;
  for (const StreamPtr& stream : CopyStreams()) {
    if ((stream->GetRequesterProcessTypes() & mask) != 0) ids.push_back(stream->m_streamId);
  }
  for (const std::uint32_t id : ids) SendCloseStream(id);
}

// Returns true when nothing is left to wait for, and false when the close command has been put off
// until the stream's data is out. With atOnce the stream leaves the table now and its queued data
// is given up.
bool StreamManagerOutgoing::CloseStream(std::uint32_t streamId, bool atOnce, const oxhelper::BCommand& command) {
  if (atOnce) {
    StreamPtr removed;
    {
      std::lock_guard lock(m_streamsMutex);
      if (auto it = m_streams.find(streamId); it != m_streams.end()) {
        removed = std::move(it->second);
        m_streams.erase(it);
      }
    }
    if (removed) StreamLeft(removed);
    return true;
  }
  const StreamPtr stream = FindStream(streamId);
  if (!stream) {
    OutgoingLog(200, boost::wformat(L"StreamManagerOutgoing::CloseStream(): no stream for ID %1% found!") % streamId);
    return true;
  }
  // Both tests are needed: the queue may be empty while bytes already taken from it are still
  // pending.
  if (stream->IsQueueEmpty() && stream->GetPendingBytes() == 0) return true;
  std::weak_ptr<OXSessionInformation> weakSession = m_session;
  // Copied because the callback runs after this call has returned, when the caller's command may
  // no longer exist.
  auto close = std::make_shared<oxhelper::BCommand>(command);
  // The stream's last packet holds the callback: the stream is held weakly
  // so that the callback does not keep its own stream alive.
  stream->CloseWhenAllDataSent([weakSession, close] {
    if (const std::shared_ptr<OXSessionInformation> session = weakSession.lock()) {
      session->ProcessSharedWithMember(session->meetingCommandSender.get(), close);
    }
  });
  return false;
}

// Replaces the process types of the streams now in the table; CloseStreamsByMask then tests
// against the new value.
void StreamManagerOutgoing::UpdateProcessType(std::uint32_t processType) {
  std::lock_guard lock(m_streamsMutex);
  for (const auto& [id, stream] : m_streams) stream->SetRequesterProcessTypes(processType);
}

// Replaces each stream's subscribers with the participant manager's list. A stream that becomes
// ready this way may have had data waiting without being in the active set, so it is activated
// here. One trigger after the loop is enough for all of them.
void StreamManagerOutgoing::RefreshSubscribers() {
  const std::shared_ptr<OXSessionInformation> session = m_session.lock();
  if (!session || !session->participantManager) return;
  bool trigger = false;
  for (const StreamPtr& stream : CopyStreams()) {
    oxhelper::ParticipantIdentifierSet subscribers;
    // With any other result the stream keeps the subscribers it has.
    if (session->participantManager->GetSubscribers(stream->m_streamId, subscribers) != 2) continue;
    const bool wasReady = stream->IsReadyToSend();
    stream->ReplaceSubscribers(subscribers);
    if (!wasReady && stream->IsReadyToSend()) {
      ActivateStream(stream);
      trigger = true;
    }
  }
  if (trigger) TriggerSend();
}

// Applies one subscriber's change to one stream. A stream that was ready before needs no wake-up;
// for the others ActivateStream tests readiness itself, so one that is still not ready stays out
// of the active set.
void StreamManagerOutgoing::SubscriberChanged(std::uint32_t streamId, const oxhelper::ParticipantIdentifier& subscriber,
                                              bool subscribed) {
  const StreamPtr stream = FindStream(streamId);
  if (!stream) return;
  if (!subscribed) {
    stream->RemoveSubscriber(subscriber);
    return;
  }
  const bool wasReady = stream->IsReadyToSend();
  stream->AddSubscriber(subscriber);
  if (!wasReady) {
    ActivateStream(stream);
    TriggerSend();
  }
}

void StreamManagerOutgoing::NotifyParticipantAdded(const oxhelper::BCommand& /*command*/) {
  // The participants' creation times go only to a metrics observer, and no
  // session of this system has one.
}

// The returned pointer keeps the stream alive after the lock is released, but the stream may leave
// the table at any time after that.
StreamManagerOutgoing::StreamPtr StreamManagerOutgoing::FindStream(std::uint32_t streamId) const {
  std::lock_guard lock(m_streamsMutex);
  const auto it = m_streams.find(streamId);
  return it == m_streams.end() ? nullptr : it->second;
}

// A snapshot that lets callers use the streams and send commands without holding m_streamsMutex. A
// stream in it may have left the table by the time it is used.
std::vector<StreamManagerOutgoing::StreamPtr> StreamManagerOutgoing::CopyStreams() const {
  std::vector<StreamPtr> streams;
  std::lock_guard lock(m_streamsMutex);
  streams.reserve(m_streams.size());
  for (const auto& [id, stream] : m_streams) streams.push_back(stream);
  return streams;
}

std::size_t StreamManagerOutgoing::GetActiveStreamCount() const {
  std::lock_guard lock(m_activeMutex);
  return m_activeStreams.size();
}

std::size_t StreamManagerOutgoing::GetWaitingCount(std::uint32_t slot) const {
  if (slot >= kSlotCount) return 0;
  std::lock_guard lock(m_streamsMutex);
  return m_standardStreams[slot].queue.size();
}

std::size_t StreamManagerOutgoing::GetPrivateWaitingCount(const oxhelper::ParticipantIdentifier& target) const {
  std::lock_guard lock(m_privateMutex);
  const auto it = m_privateStreams.find(target);
  return it == m_privateStreams.end() ? 0 : it->second.queue.size();
}

// ---- scheduler ---------------------------------------------------------------

void StreamManagerOutgoing::PostSendData(const StreamPtr& stream, const CommandPtr& command) {
  // The posted work holds the manager and the stream, so both live until it has run. It is only
  // posted, which lets ReleaseWaiting call this under its mutex.
  std::shared_ptr<StreamManagerOutgoing> self = shared_from_this();
  stream->Post([self, stream, command] { self->SendData(stream, command); });
}

// Runs in the stream's own order of work. The command is queued before the stream is activated,
// because ActivateStream takes in only a stream that is ready to send.
void StreamManagerOutgoing::SendData(const StreamPtr& stream, const CommandPtr& command) {
  const std::shared_ptr<OXSessionInformation> session = m_session.lock();
  if (!session) return;
  const std::uint32_t maxPacket =
      session->streamedDataCmdSender ? session->streamedDataCmdSender->GetMaxPacketSize() : 0;
  // Without a sender the maximum is 0, so this test is true for every header size and the command
  // is dropped.
  if (stream->GetHeaderSize() >= maxPacket) {
    OutgoingLog(200, boost::wformat(L"CStreamManager::SendData(): maxPacketSize <= sizeof(tDataStream)"));
    return;
  }
  stream->QueueCommand(command, maxPacket - 12);
  ChargeQueue(stream);
  ActivateStream(stream);
  TriggerSend();
}

void StreamManagerOutgoing::WhenSent(std::function<void()> then) {
  if (!then) return;
  // Set before anything is posted, so that packets sent from now on are counted in
  // m_packetsInFlight.
  m_everySendReports = true;
  std::shared_ptr<StreamManagerOutgoing> self = shared_from_this();
  // The function is shared because the posted handlers are copied, while the function itself is to
  // be moved out once.
  auto shared = std::make_shared<std::function<void()>>(std::move(then));
  // A stream runs its work in order: once a mark posted to each has run, what
  // they were given before is queued, and the sends it asked for were posted
  // to the strand before the look there.
  const auto look = [self, shared] {
    boost::asio::post(self->m_strand, [self, shared] {
      self->m_whenSent.push_back(std::move(*shared));
      // The first waiting call starts the limit, and calls that join while it waits share that
      // timer. If everything is sent already, RunWhenSent on the next line cancels it again.
      if (self->m_whenSent.size() == 1) self->ArmWhenSentLimit();
      self->RunWhenSent(false);
    });
  };
  const std::vector<StreamPtr> streams = CopyStreams();
  if (streams.empty()) {
    look();
    return;
  }
  auto left = std::make_shared<std::atomic<std::size_t>>(streams.size());
  for (const StreamPtr& stream : streams) {
    stream->Post([left, look] {
      // The stream whose mark runs last does the look. With three streams the counter returns 3, 2
      // and 1, and the one that gets 1 goes on.
      if (left->fetch_sub(1) == 1) look();
    });
  }
}

// Keeps the session's end from waiting without limit for data that cannot be sent. The handler
// runs on the strand and does nothing if the timer was cancelled or the calls have run already.
void StreamManagerOutgoing::ArmWhenSentLimit() {
  if (!m_whenSentTimer) m_whenSentTimer = oxhelper::MakeDeadlineTimer(m_io, m_timers);
  std::weak_ptr<StreamManagerOutgoing> weak = weak_from_this();
  oxhelper::AsyncWaitOn(*m_whenSentTimer, boost::posix_time::milliseconds(kWhenSentLimitMs), m_strand,
                        [weak](const boost::system::error_code& error) {
                          const std::shared_ptr<StreamManagerOutgoing> self = weak.lock();
                          if (!self || error || self->m_whenSent.empty()) return;
                          OutgoingLog(300, boost::wformat(L"CStreamManager[%1%]::WhenSent(): not sent within %2% ms") %
                                               self->SessionIdForLog() % kWhenSentLimitMs);
                          self->RunWhenSent(true);
                        });
}

// Runs the waiting calls once no stream is active and no reported packet is under way; with limit
// set it runs them regardless. It is called on the strand after each batch and each completed
// packet, since either may have been the last thing waited for.
void StreamManagerOutgoing::RunWhenSent(bool limit) {
  if (m_whenSent.empty() || (!limit && (GetActiveStreamCount() != 0 || m_packetsInFlight != 0))) return;
  if (m_whenSentTimer) m_whenSentTimer->Cancel();
  std::vector<std::function<void()>> calls;
  // The list is emptied before the calls are made, so none of them can run a second time.
  calls.swap(m_whenSent);
  for (const auto& call : calls) call();
}

void StreamManagerOutgoing::ActivateStream(const StreamPtr& stream) {
  std::lock_guard lock(m_activeMutex);
  // A stream that left the table stays out, whatever was posted for it
  // before (a command's sending, a retry timer).
  if (stream->HasLeft() || m_activeStreams.count(stream)) return;
  // An activated stream starts as just served. With its old time, a stream that was idle for long
  // would beat the others in SelectNextStream for many packets in a row.
  stream->SetLastServed(NowMicroseconds());
  if (stream->IsReadyToSend()) m_activeStreams.insert(stream);
}

void StreamManagerOutgoing::RemoveActive(const StreamPtr& stream) {
  std::lock_guard lock(m_activeMutex);
  m_activeStreams.erase(stream);
}

// Ends a stream's part in the sending after it was taken from the table. m_streamsMutex must be
// free here, and the stream's bytes go back to the budget last.
void StreamManagerOutgoing::StreamLeft(const StreamPtr& stream) {
  // Marked before the removal: an activation after the removal sees the mark.
  stream->Leave();
  RemoveActive(stream);
  ReleaseCharge(stream);
}

// May be called from any thread: the strand runs one batch at a time, so the batch state needs no
// lock. A trigger with no active stream costs little, as the batch loop ends at once.
void StreamManagerOutgoing::TriggerSend() {
  std::shared_ptr<StreamManagerOutgoing> self = shared_from_this();
  boost::asio::post(m_strand, [self] { self->SendDataInternal(); });
}

// Gathers up to width packets and then hands them to the sender. It runs on the strand, started by
// TriggerSend or by the completion of the previous batch's mark.
void StreamManagerOutgoing::SendDataInternal() {
  const std::shared_ptr<OXSessionInformation> session = m_session.lock();
  if (!session) return;
  const std::int32_t width = std::max(1, m_packetsPerBatch.load());
  // While an earlier batch has not reached its mark, only priority streams may send. Their packets
  // go out between the batches without starting a second chain of ordinary ones.
  const bool urgentOnly = m_sendingStarted.load();
  std::vector<GetOutgoingPacketResult> results(static_cast<std::size_t>(width));
  std::uint64_t waitTime = GetOutgoingPacketResult::kNoWait;
  std::int32_t gathered = 0;
  while (gathered < width) {
    const std::size_t activeBefore = GetActiveStreamCount();
    if (activeBefore == 0) break;
    GetOutgoingPacketResult& result = results[static_cast<std::size_t>(gathered)];
    if (GetOutgoingPacket(result, urgentOnly)) {
      ++gathered;
      continue;
    }
    // The streams left are held by the limiter until this time. What was gathered so far is still
    // sent, and the limiter triggers the next batch.
    if (result.waitTime != GetOutgoingPacketResult::kNoWait && result.waitTime != 0) {
      waitTime = result.waitTime;
      break;
    }
    if (urgentOnly || gathered > 0) break;
    // At the start of a batch another try looks at the others, but only when
    // this one dropped an empty stream: a try without progress ends the batch.
    if (GetActiveStreamCount() >= activeBefore) break;
  }
  // The next batch starts when this packet is sent, before the present one has run dry. With a
  // width of 8 and 8 packets the mark is index 4; with only 3 packets it is index 2, the last one.
  const std::int32_t mark = std::min(width / 2, gathered - 1);
  for (std::int32_t i = 0; i < gathered; ++i) {
    GetOutgoingPacketResult& packet = results[static_cast<std::size_t>(i)];
    const bool continueBatch = !urgentOnly && i == mark;
    oxasiolib::SendHandler completion;
    // The batch's last packet reports its send, and once the session's end
    // waits (WhenSent) every packet does: the sender keeps the order, so the
    // end then knows what is still on its way to the partner, the batch's
    // packets after its mark included.
    if (continueBatch || i + 1 == gathered || packet.sendCallback || m_everySendReports.load()) {
      std::shared_ptr<StreamManagerOutgoing> self = shared_from_this();
      ++m_packetsInFlight;
      completion = [self, callback = std::move(packet.sendCallback), continueBatch](
                       const boost::system::error_code& error) {
        // The sender may complete on another thread or inside SendCommand itself. Posting brings
        // the work back to the strand, after the present batch.
        boost::asio::post(self->m_strand,
                          [self, callback, continueBatch, error] { self->OnPacketSent(callback, continueBatch, error); });
      };
    }
    // Set before the packet is handed over. The mark's completion clears it from a later strand
    // task, so it cannot be overwritten here afterwards.
    m_sendingStarted = true;
    if (session->pseudoRoutableCmdHandler) {
      session->pseudoRoutableCmdHandler->SendCommand(packet.command, std::move(completion));
    } else if (completion) {
      // Without a handler the packet counts as failed. Its completion must still run, or
      // m_packetsInFlight would not fall back and the mark would not start the next batch.
      completion(boost::asio::error::not_connected);
    }
    AccountSentBytes(packet.size);
  }
  if (waitTime != GetOutgoingPacketResult::kNoWait && waitTime != 0) m_limiter->ScheduleSend(waitTime);
  RunWhenSent(false);
}

// The packet is counted as finished before its callback runs. A failed send does not stop the
// chain: the mark's packet starts the next batch whatever its error is.
void StreamManagerOutgoing::OnPacketSent(const GetOutgoingPacketResult::SendCallback& callback, bool continueBatch,
                                         const boost::system::error_code& error) {
  --m_packetsInFlight;
  if (callback) callback(error);
  if (!continueBatch) {
    RunWhenSent(false);
    return;
  }
  // Cleared first, so that the next batch takes all streams and not just the priority ones.
  m_sendingStarted = false;
  SendDataInternal();
}

// Takes one packet from the best stream. When it returns false, result.waitTime tells why: a time
// means that the limiter holds the streams back, 0 that a stream was allowed to send but gave no
// packet, and kNoWait that none was eligible or a retry was scheduled.
bool StreamManagerOutgoing::GetOutgoingPacket(GetOutgoingPacketResult& result, bool urgentOnly) {
  std::uint64_t waitTime = GetOutgoingPacketResult::kNoWait;
  const StreamPtr stream = SelectNextStream(urgentOnly, waitTime);
  if (stream) {
    // The same result is used again when the batch loop makes another try, so an old delay must
    // not remain.
    result.retryDelay = 0;
    const bool produced = stream->GetNextPacket(result);
    ChargeQueue(stream);
    if (stream->IsQueueEmpty()) {
      RemoveActive(stream);
      // A producer queues first and activates after: one that queued after
      // the look above found the stream still active and left it to this
      // removal, so a queue that is not empty now puts the stream back. A
      // producer that queues later finds it removed and activates it itself.
      if (!stream->IsQueueEmpty()) ActivateStream(stream);
    }
    if (produced) {
      // The bytes are reported under the stream's type, the key by which SelectNextStream asks the
      // limiter for the next allowed time.
      m_limiter->CalcLimitedNextSend(stream->m_streamType, result.size);
      stream->SetLastServed(NowMicroseconds());
      if (result.limiterReport || result.flag106) SendLimitState();
      return true;
    }
    if (result.retryDelay > 0) {
      ScheduleStreamRetry(stream, result.retryDelay);
      return false;
    }
  }
  if (waitTime != GetOutgoingPacketResult::kNoWait) result.waitTime = waitTime;
  return false;
}

// Returns the active stream to serve next, or null. waitTime becomes 0 if any stream may send now,
// and otherwise the earliest time at which the limiter lets one of the held streams go on. Streams
// with empty queues are removed on the way.
StreamManagerOutgoing::StreamPtr StreamManagerOutgoing::SelectNextStream(bool urgentOnly, std::uint64_t& waitTime) {
  const std::uint64_t nowMs = LimitedStreams::NowMs();
  const std::int32_t congestionMode = m_congestionMode.load();
  StreamPtr taken;
  std::int64_t takenServed = 0;
  std::int32_t takenPriority = 0;
  std::lock_guard lock(m_activeMutex);
  for (auto it = m_activeStreams.begin(); it != m_activeStreams.end();) {
    const StreamPtr& stream = *it;
    if (stream->IsQueueEmpty()) {
      it = m_activeStreams.erase(it);
      continue;
    }
    // The stream's type, priority and flag 106 are set from its registration
    // before it is published, and stay: read without the stream's guard, which
    // a producer holds while it makes a command's packets.
    const std::uint32_t type = stream->m_streamType;
    const std::int32_t priority = stream->m_priority;
    const bool cached = stream->m_cached;
    const auto served = static_cast<std::int64_t>(stream->GetLastServed());
    // Advanced before the tests below, so that their continue statements move on to the next
    // stream.
    ++it;
    if (urgentOnly && !stream->IsPriorityStream()) continue;
    const std::uint64_t next = m_limiter->GetNextSend(type);
    if (nowMs < next) {
      // Once an eligible stream has set waitTime to 0, the minimum keeps it at 0, whatever order
      // the streams come in.
      waitTime = std::min(waitTime, next);
      continue;
    }
    if (congestionMode == 1 && cached) continue;
    waitTime = 0;
    // The longest unserved stream wins, with a head start of one step per point of priority.
    // Against a taken stream of priority 64, one of 128 has 64 steps subtracted from its time, so
    // it wins even if it was served later by less than that. On a tie the stream found first
    // stays.
    if (!taken || served + kPriorityStepMicroseconds * (takenPriority - priority) < takenServed) {
      taken = stream;
      takenServed = served;
      takenPriority = priority;
    }
  }
  return taken;
}

// Sums the sent bytes per second and, when a new second begins, sets the batch width from the
// average of the finished ones. The new second is added after the calculation, so a partly filled
// one does not lower the average.
void StreamManagerOutgoing::AccountSentBytes(std::uint32_t bytes) {
  const std::uint64_t now = oxplatform::GetClock()->BootTimeNanoseconds() / 1'000'000 / 1000;
  if (m_samples.empty() || m_samples.back().second != now) {
    while (m_samples.size() > kSampleSeconds) m_samples.pop_front();
    if (m_samples.size() == kSampleSeconds) {
      std::uint64_t sum = 0;
      for (const Sample& sample : m_samples) sum += sample.bytes;
      // Seconds without sending have no sample, so the span is taken from the times: samples from
      // second 10 to second 14 count as 5 seconds even if some between them are absent.
      const std::uint64_t seconds = m_samples.back().second - m_samples.front().second + 1;
      const std::uint64_t perBatch = (sum / seconds) >> kBytesPerBatchPacketShift;
      // The shift can give 0 at a low rate, and a width of at least 1 is needed to send at all.
      // The upper bound keeps the value within the signed type.
      m_packetsPerBatch = perBatch == 0 ? 1
                                        : static_cast<std::int32_t>(std::min<std::uint64_t>(
                                              perBatch, std::numeric_limits<std::int32_t>::max()));
    }
    m_samples.push_back({now, 0});
  }
  m_samples.back().bytes += bytes;
}

// Reports whether any stream with m_cached set is waiting on its flag 106, as parameter 100 with 1
// or 0. Nothing is sent while the limiter is not limiting.
void StreamManagerOutgoing::SendLimitState() {
  if (!m_limiter->IsLimiting()) return;
  bool limited = false;
  for (const StreamPtr& stream : CopyStreams()) {
    if (stream->m_cached && stream->IsFlag106Waiting()) {
      limited = true;
      break;
    }
  }
  oxhelper::BCommand report(kLimitStateType, kLimitStateClass, std::shared_ptr<const oxhelper::BCommand>());
  report.AddParamByte(100, limited ? 1 : 0);
  const oxhelper::ByteArrayTuple bytes = report.Serialize();
  const std::shared_ptr<OXSessionInformation> session = m_session.lock();
  if (!session || !session->carrierCommandSender || !bytes.second) return;
  session->carrierCommandSender->SendCCommand(
      oxhelper::CCommand(kCmdCongestionControl, bytes.second.get(), static_cast<std::uint32_t>(bytes.first)), {}, {},
      oxhelper::CarrierType::BestCarrier);
}

// Stores the partner's congestion mode, which SelectNextStream reads. Data that does not parse
// over its whole length is dropped without a message.
void StreamManagerOutgoing::ReceivedCmdCongestionControl(const oxhelper::CCommand& command) {
  const std::size_t length = command.GetData() ? command.GetLength() : 0;
  oxhelper::BCommand parsed;
  if (length == 0 || parsed.TryDeserialize(command.GetData(), length) != length) return;
  if (parsed.GetCommandType() != 1) {
    if (oxhelper::GetLogLevel() <= 300) {
      oxhelper::LogRateLimited(300, this,
                               boost::wformat(L"CStreamManager[%1%]::ReceivedCmdCongestionControl(): unexpected "
                                              L"CommandType=%2%") %
                                   SessionIdForLog() % static_cast<int>(parsed.GetCommandType()));
    }
    return;
  }
  // The exchange returns the old mode, so only the end of mode 1 triggers a send: a change from 1
  // to 0 does, while 0 to 0 or 1 to 1 does not.
  const std::int32_t previous = m_congestionMode.exchange(parsed.GetParamInt(100).second);
  // Streams held back by the congestion mode go on by themselves once it ends.
  if (previous == 1 && m_congestionMode.load() != 1) TriggerSend();
}

void StreamManagerOutgoing::ReceivedCmdDataBucketStreamAck(const oxhelper::CCommand& command) {
  const std::size_t length = command.GetData() ? command.GetLength() : 0;
  // Three 32-bit words are read below, so 12 bytes are required; bytes after them are ignored.
  if (length < 12) {
    OutgoingLog(300, boost::wformat(L"StreamManagerOutgoing::ReceivedCmdDataBucketStreamAck: Received command with "
                                    L"wrong size: %1%") %
                         length);
    return;
  }
  const std::uint8_t* data = command.GetData();
  const std::uint32_t first = OutgoingReadLE32(data);
  const std::uint32_t streamId = OutgoingReadLE32(data + 4);
  const std::uint32_t third = OutgoingReadLE32(data + 8);
  const StreamPtr stream = FindStream(streamId);
  // The cast gives null both for an unknown id and for a stream that is not a bucket stream, so
  // one test covers the two.
  auto bucket = std::dynamic_pointer_cast<DataBucketStreamOut>(stream);
  if (!bucket) {
    OutgoingLog(200, boost::wformat(L"StreamManagerOutgoing::ReceivedCmdDataBucketStreamAck: stream with ID=%1% not "
                                    L"found!") %
                         streamId);
    return;
  }
  // Posted to the stream, so the acknowledgement is applied in order with the stream's other
  // posted work.
  bucket->Post([bucket, first, third] { bucket->UpdateAcknowledged(first, third); });
}

// Tries a bucket stream again after the delay it asked for in GetNextPacket. Both pointers are
// weak, so a waiting timer keeps neither the manager nor the stream alive.
void StreamManagerOutgoing::ScheduleStreamRetry(const StreamPtr& stream, std::int64_t delayMicroseconds) {
  auto bucket = std::dynamic_pointer_cast<DataBucketStreamOut>(stream);
  if (!bucket) return;
  std::weak_ptr<StreamManagerOutgoing> weakSelf = weak_from_this();
  std::weak_ptr<DataBucketStreamOut> weakStream = bucket;
  bucket->GetTimer().AsyncWait(boost::posix_time::microseconds(delayMicroseconds),
                               [weakSelf, weakStream](const boost::system::error_code& error) {
                                 if (error) return;
                                 const std::shared_ptr<StreamManagerOutgoing> self = weakSelf.lock();
                                 const std::shared_ptr<DataBucketStreamOut> stream = weakStream.lock();
                                 // The queue may have been emptied during the wait, and then there
                                 // is nothing to try again.
                                 if (!self || !stream || stream->IsQueueEmpty()) return;
                                 self->ActivateStream(stream);
                                 self->TriggerSend();
                               });
}

void StreamManagerOutgoing::ReceivedCommitControl(const oxhelper::BCommand& command) {
  if (command.GetParamInt(100).second != kCommitResend) return;
  std::shared_ptr<StreamManagerOutgoing> self = shared_from_this();
  // Runs at once if the caller is already on the strand. The resend state is therefore not reset
  // while a batch is taking packets.
  boost::asio::dispatch(m_strand, [self] {
    bool marked = false;
    for (const StreamPtr& stream : self->CopyStreams()) {
      auto bucket = std::dynamic_pointer_cast<DataBucketStreamOut>(stream);
      // Streams without receivers are left as they are, and if no stream was reset no send is
      // triggered.
      if (!bucket || !bucket->HasReceivers()) continue;
      bucket->ResetResend();
      self->ActivateStream(bucket);
      marked = true;
    }
    if (marked) self->TriggerSend();
  });
}

}  // namespace oxnetwork
