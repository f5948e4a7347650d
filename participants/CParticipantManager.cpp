/*
 * Connects the participant tables of CParticipantManagerBase with the network side, the event hub
 * and in-process listeners. Meeting commands enter at Received_MeetingCommand, change the base's
 * tables and are then reported; requests leave through SendToNetworkSide. Until
 * SynchronizationComplete runs, registered streams and subscriptions are only stored; it then
 * reports them all, and a listener that connects later gets a replay. The tables are read under
 * m_mutex, but the command handlers emit signals after releasing it, so a listener can call back
 * in. The owner is held weakly, and each use has to cope with its being gone.
 */
#include "participants/CParticipantManager.h"

#include "authentication/records/OXCommandAccessControlHelper.h"
#include "core/commands/MeetingBCommand.h"
#include "core/runtime/DigitGrouping.h"
#include "core/runtime/Logging.h"
#include "core/runtime/NetworkUtilities.h"
#include "core/settings/CEventHub.h"
#include "core/settings/EventTypes.h"
#include "ipc/CNameCache.h"
#include "ipc/INetworkSideChannel.h"
#include "participants/ParticipantHubEvents.h"
#include "participants/StreamRegistration.h"

#include <boost/format.hpp>
#include <boost/signals2/expired_slot.hpp>

#include <algorithm>
#include <exception>
#include <locale>
#include <map>
#include <optional>
#include <utility>

namespace oxshared {
namespace {

using oxclientbase::PMResult_Done;
using oxclientbase::PMResult_Failed;
using oxclientbase::RCAccessControl;
using oxclientbase::RegisteredStream;
using oxclientbase::SyncState_NotSynchronised;
using oxclientbase::SyncState_Running;
using oxclientbase::SyncState_Synchronised;
using oxhelper::BCommand;
using oxhelper::GetParamParticipantIdentifier;

// Parameters of the meeting commands.
constexpr std::uint8_t kMeetingParamSource = 1;
// Names the subscriber in a subscribe command when it has the full wire size of an identifier;
// otherwise the source does.
constexpr std::uint8_t kMeetingParamTarget = 2;
constexpr std::uint8_t kMeetingParamStreamId = 3;
// Has to be present and 0: Received_MeetingCommand refuses a command without it just as one that
// reports an error.
constexpr std::uint8_t kMeetingParamError = 4;
constexpr std::uint8_t kMeetingParamSubscribed = 100;
// Optional in a remove command; without it the source is the participant being removed.
constexpr std::uint8_t kMeetingParamRemoved = 101;
// The session ID of commands sent to the network side.
constexpr std::uint8_t kParamSessionId = 252;
// Processing state of a participant-manager command: 1 issued here.
constexpr std::uint8_t kParamProcessingState = 101;
// Only commands in this state are sent on by ValidateAndDistributeCommand; 0 is treated there like
// a missing state.
constexpr std::int32_t kStateIssuedLocally = 1;
// The access-control wrapper: 1 the serialised profile command, 2 its priority.
constexpr std::uint8_t kWrapperParamProfile = 1;
constexpr std::uint8_t kWrapperParamPriority = 2;
// Wrapped profiles with a lower priority are ignored on receipt. The constructor's own starting
// profile uses 0 and so lies below this limit.
constexpr std::int32_t kLowestReceivedPriority = 2;

constexpr std::uint8_t kSessionCommandClass = 2;
constexpr std::int32_t kFileStreamType = 11;
constexpr std::int32_t kShareRight = 2;
constexpr std::int32_t kDownloadRight = 1;
constexpr std::uint8_t kShareFilesEntry = 5;
constexpr std::uint8_t kReceiveFilesEntry = 6;
constexpr std::uint8_t kEntryRestricted = 1;
// The index of the meeting setting that lets participants without the organizer role share files
// with all.
constexpr std::int32_t kSettingShareWithAll = 2;
constexpr std::int32_t kRolePresenter = 1;
constexpr std::int32_t kRoleOrganizer = 4;
constexpr std::int32_t kMeetingConnectionType = 9;
constexpr std::int32_t kBrowserClientNumber = 777;
// The flags 8 + 16 + 32 of GetParticipantDisplayName: the browser text, the id outside meetings
// and the name cache. No role flag is set, so the stored name carries no presenter or organizer
// suffix.
constexpr std::int32_t kRemovedNameFlags = 56;

void FireHubEvent(eEventType type, const std::shared_ptr<CEventProperties>& properties) {
  FireParticipantHubEvent(L"CParticipantManager", type, properties);
}

std::shared_ptr<CEventProperties> NewProperties() { return std::make_shared<CEventProperties>(); }

// Event properties hold signed 64-bit integers, so the identifier's 64 bits are carried as a
// signed value; a reader casts back to unsigned before taking it apart.
std::int64_t Packed(const ParticipantIdentifier& participant) {
  return static_cast<std::int64_t>(participant.ToUInt64());
}

// Calls a replayed slot; one whose tracked objects are gone is skipped.
template <class Slot, class... Args>
void CallReplayed(const Slot& slot, const boost::signals2::connection& connection, Args&&... args) {
  // Tested before each replayed call, because the listener may disconnect in the middle of a
  // replay, even from inside an earlier call.
  if (!connection.connected()) return;
  try {
    // Calling a signals2 slot locks the objects it tracks for the length of the call and throws
    // expired_slot if one of them is gone.
    slot(std::forward<Args>(args)...);
  } catch (const boost::signals2::expired_slot&) {
  }
}

}  // namespace

CParticipantManager::CParticipantManager(std::weak_ptr<IParticipantManagerOwner> owner,
                                         std::shared_ptr<INetworkSideChannel> channel, TextFunction texts)
    : CParticipantManagerBase(SyncState_NotSynchronised),
      m_owner(std::move(owner)),
      m_channel(std::move(channel)),
      m_texts(std::move(texts)) {
  // Starts from full access with priority 0. The base is named explicitly because an override in a
  // further derived class could not be reached from a constructor anyway.
  CParticipantManagerBase::SetAccessControl(RCAccessControl(RCAccessControl::FullAccess), 0);
}

CParticipantManager::~CParticipantManager() = default;

bool CParticipantManager::SendToNetworkSide(const BCommand& command, ReplyCallback callback,
                                            std::uint32_t timeoutSeconds) const {
  // Without a channel the result is false and the callback is dropped without being called, so a
  // caller that waits for the callback has to look at the result too.
  return m_channel && m_channel->SendCommand(command, kNetworkSide, std::move(callback), timeoutSeconds);
}

// Falls back to the text id itself when no text function was given, so the result can still be
// shown.
std::wstring CParticipantManager::Text(const wchar_t* textId) const { return m_texts ? m_texts(textId) : textId; }

std::int32_t CParticipantManager::OwnSessionNumber() const { return GetMyParticipantIdentifier().GetSessionNumber(); }

// ---------------------------------------------------------------------------
// Synchronisation.

void CParticipantManager::StartFullSynchronisation(std::int32_t sessionId) {
  std::int32_t expected = SyncState_NotSynchronised;
  // The exchange succeeds only from the not-synchronised state. Of several simultaneous calls one
  // sends the request, and a call while the synchronisation is running or finished does nothing.
  if (!m_synchronisationState.compare_exchange_strong(expected, SyncState_Running)) return;
  // The level is tested first to spare the formatting when the line would not be logged.
  if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(boost::wformat(L"CParticipantManager::StartFullSynchronisation: session=%1%, this=%2%") %
                               sessionId % static_cast<const void*>(this),
                           70);
  }
  BCommand request(kSynchronizationRequest, kSessionCommandClass, std::shared_ptr<const BCommand>());
  request.AddParamInt(kParamSessionId, sessionId);
  SendToNetworkSide(request);
}

std::int32_t CParticipantManager::Received_PMSynchronization(const std::shared_ptr<BCommand>&) {
  // Set whatever the state was before. If the manager was already synchronised, stream signals
  // pause from here on, and the next SynchronizationComplete reports the whole stream table again.
  m_synchronisationState.store(SyncState_Running);
  return 0;
}

void CParticipantManager::SynchronizationComplete() {
  // Stored before the table is copied below. A stream added after the copy then finds the finished
  // state and is signalled by its own handler; in the other order it could be missing from the
  // copy and stay unreported.
  m_synchronisationState.store(SyncState_Synchronised);
  const std::int32_t session = OwnSessionNumber();
  if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(boost::wformat(L"CParticipantManager::SynchronizationComplete: session=%1%, this=%2%") %
                               session % static_cast<const void*>(this),
                           70);
  }
  auto properties = NewProperties();
  properties->SetInt(EventParam::SessionId, session);
  FireHubEvent(EventParticipantManagerSynchronized, properties);

  std::map<std::uint32_t, RegisteredStream> streams;
  {
    std::lock_guard lock(m_mutex);
    // Works on a copy so that m_mutex is free while the listeners run; they may ask the manager
    // about streams or participants.
    streams = CopyRegStreamsLocked();
  }
  for (const auto& [streamId, registered] : streams) {
    // The stream is announced before its subscribers, so a listener to both signals knows the
    // stream when its subscriptions arrive.
    m_streamRegistered(registered.stream);
    oxhelper::ParticipantIdentifierSet subscribers;
    // The subscribers are read afresh for each stream. A stream closed since the copy was made
    // fails here and is passed over.
    if (GetSubscribers(streamId, subscribers) != PMResult_Done) continue;
    for (const ParticipantIdentifier& subscriber : subscribers) m_streamSubscription(registered.stream, subscriber, true);
  }
}

// ---------------------------------------------------------------------------
// Stream registration.

bool CParticipantManager::RegisterNewStream(std::int32_t streamType, ReplyCallback callback, std::uint8_t priority,
                                            bool prioritized, std::uint32_t compression, bool suspendInCongestion,
                                            bool noAutoSubscribe, std::uint64_t features, bool,
                                            const ParticipantIdentifier& target, bool flag109, bool doubleLayered) {
  const ParticipantIdentifier me = GetMyParticipantIdentifier();
  bool result = true;
  // An unknown own identifier makes the result false but does not stop the command. The result
  // thus says only whether the identifier was known; how the registration went is left to the
  // callback.
  if (me == ParticipantIdentifier()) {
    oxhelper::LogText(L"CParticipantManager::RegisterNewStream called with unknown participant ID.", 200);
    result = false;
  }
  const std::int32_t state = m_synchronisationState.load();
  // Too early a call is logged and still sent, and does not change the result.
  if (state != SyncState_Synchronised) {
    oxhelper::LogFormatted(boost::wformat(L"CParticipantManager::RegisterNewStream called before synchronization is "
                                          L"complete (syncstate=%1%). The stream register command may be lost!") %
                               state,
                           200);
  }
  StreamRegistrationRequest request;
  request.streamType = streamType;
  request.priority = priority;
  request.prioritized = prioritized;
  request.compression = compression;
  request.suspendInCongestion = suspendInCongestion;
  request.noAutoSubscribe = noAutoSubscribe;
  request.features = features;
  request.target = target;
  request.flag109 = flag109;
  request.doubleLayered = doubleLayered;
  const BCommand command = MakeStreamRegistrationCommand(request, me.GetSessionNumber());
  // The reply callback goes along with a time limit; the send's own result is not passed to the
  // caller.
  SendToNetworkSide(command, std::move(callback), kRegisterStreamTimeoutSeconds);
  return result;
}

// Unpacks the properties for the long form. The low byte of flags106And102 becomes
// suspendInCongestion and the bits above it noAutoSubscribe: 0x0001 sets only the first, 0x0100
// only the second. The priority is cut to its low 8 bits, so 0x105 arrives as 5, and flag109 and
// doubleLayered are always false this way.
bool CParticipantManager::RegisterNewStream(std::int32_t streamType, ReplyCallback callback,
                                            const StreamProperties& properties) {
  return RegisterNewStream(streamType, std::move(callback), static_cast<std::uint8_t>(properties.priority & 0xFF),
                           properties.prioritized != 0, static_cast<std::uint32_t>(properties.compression),
                           (properties.flags106And102 & 0xFF) != 0, (properties.flags106And102 >> 8) != 0,
                           properties.features, false, properties.target, false, false);
}

// ---------------------------------------------------------------------------
// Received meeting commands.

std::int32_t CParticipantManager::Received_MeetingCommand(const std::shared_ptr<BCommand>& command) {
  if (!command) return PMResult_Failed;
  const std::uint8_t type = command->GetCommandType();
  // The check comes before the dispatch, so a command without an error parameter or with a nonzero
  // error cannot change a table or cause an event, whatever its type.
  const auto [errorFound, error] = command->GetParamInt(kMeetingParamError);
  if (errorFound == 0) {
    oxhelper::LogFormatted(boost::wformat(L"CParticipantManager::Received_MeetingCommand(): received MeetingCommand "
                                          L"without error parameter (command type %1%) %2%") %
                               static_cast<int>(type) % command->ToString(),
                           300);
    return PMResult_Failed;
  }
  if (error != 0) {
    oxhelper::LogFormatted(boost::wformat(L"CParticipantManager::Received_MeetingCommand(): received MeetingCommand "
                                          L"with error %1%, ignoring command %2%: %3%") %
                               error % static_cast<int>(type) % command->ToString(),
                           300);
    return PMResult_Failed;
  }
  switch (type) {
    case kRegisterStream:
      return Received_MeetingRegisterStream(*command);
    case kCloseStream:
      return Received_MeetingCloseStream(*command);
    case kSubscribeStream:
      return Received_MeetingSubscribeStream(*command);
    case kRemoveParticipant:
      return Received_MeetingRemoveParticipant(*command);
    case kRestartCachedStream:
    // Both types carry the same properties and differ only in the event fired. They touch no table
    // here.
    case kResetCachedStream: {
      auto properties = NewProperties();
      properties->SetInt(EventParam::StreamId, command->GetParamInt(kMeetingParamStreamId).second);
      properties->SetInt(EventParam::SessionId, OwnSessionNumber());
      FireHubEvent(type == kRestartCachedStream ? EventRestartCachedStream : EventResetCachedStream, properties);
      return PMResult_Done;
    }
    case kParticipantManagerCommand:
      return UpdateManagerByCommand(*command);
    case kSynchronizationComplete:
      SynchronizationComplete();
      return PMResult_Done;
    // Accepted without any action; they are listed so that they do not reach the unknown-type log
    // below.
    case 4:
    case 6:
    case 7:
    case 8:
    case 9:
    case 15:
    case 16:
    case 17:
    case 18:
      return PMResult_Done;
    default:
      oxhelper::LogFormatted(
          boost::wformat(L"CParticipantManager::Received_MeetingCommand(): unknown commandType=%1%") %
              static_cast<int>(type),
          200);
      // An unknown type is logged but still answered with Done, unlike a command with an error.
      return PMResult_Done;
  }
}

std::int32_t CParticipantManager::Received_MeetingRegisterStream(const BCommand& command) {
  const ParticipantIdentifier source = GetParamParticipantIdentifier(command, kMeetingParamSource);
  const std::uint32_t streamId = command.GetParamUInt(kMeetingParamStreamId).second;
  if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(
        boost::wformat(L"CParticipantManager::Received_MeetingRegisterStream() sender=%1% stream=%2%") % source %
            streamId,
        70);
  }
  const oxhelper::DataStream stream = ReadRegisteredStream(command);
  // The table is changed before anything is signalled, so a listener that asks the manager for the
  // stream gets the new state.
  const std::int32_t result = AddRegStream(stream);
  if (result != PMResult_Done) {
    oxhelper::LogFormatted(
        boost::wformat(L"CParticipantManager::Received_MeetingRegisterStream(): RegisterStream pm error %1%") % result,
        300);
  }
  // Before synchronisation is complete the stream is only stored, and SynchronizationComplete
  // reports it later. The participant change additionally needs a successful add and gives the
  // command's source as the participant.
  if (m_synchronisationState.load() == SyncState_Synchronised) {
    m_streamRegistered(stream);
    if (result == PMResult_Done) {
      m_participantChanged(ParticipantChangedEvent{source, static_cast<std::int32_t>(stream.m_streamType),
                                                   stream.m_autoSubscribe, stream});
    }
  }
  return result;
}

std::int32_t CParticipantManager::Received_MeetingCloseStream(const BCommand& command) {
  const std::uint32_t streamId = command.GetParamUInt(kMeetingParamStreamId).second;
  RegisteredStream registered;
  // Takes a copy of the entry, which stays usable for the signal whatever happens to the table.
  const std::int32_t found = GetRegStream(streamId, registered);
  if (found != PMResult_Done) {
    oxhelper::LogFormatted(
        boost::wformat(L"CParticipantManager::Received_MeetingCloseStream(): stream %1% not found, ret=%2%") %
            streamId % found,
        300);
    return found;
  }
  // Signalled before the removal, so listeners can still look up the stream and its subscribers.
  // This signal does not wait for synchronisation.
  m_streamClosed(registered.stream);
  return RemoveRegStream(streamId);
}

std::int32_t CParticipantManager::Received_MeetingSubscribeStream(const BCommand& command) {
  // A target of exactly the identifier's wire size wins, which allows one participant to be
  // subscribed by a command from another. A missing target or one of any other length falls back
  // to the source.
  const ParticipantIdentifier subscriber =
      command.GetParam(kMeetingParamTarget).first == ParticipantIdentifier::kWireSize
          ? GetParamParticipantIdentifier(command, kMeetingParamTarget)
          : GetParamParticipantIdentifier(command, kMeetingParamSource);
  const std::uint32_t streamId = command.GetParamUInt(kMeetingParamStreamId).second;
  const bool subscribed = command.GetParamBool(kMeetingParamSubscribed).second;
  // The base reads the command itself; the values taken out above serve only the signal.
  const std::int32_t result = ModifySubscriber(command);
  if (result != PMResult_Done) return result;
  RegisteredStream registered;
  // Before synchronisation the change is kept without a signal and the result is still Done;
  // SynchronizationComplete then reports the subscribers that remain.
  if (m_synchronisationState.load() == SyncState_Synchronised && GetRegStream(streamId, registered) == PMResult_Done) {
    m_streamSubscription(registered.stream, subscriber, subscribed);
  }
  return PMResult_Done;
}

std::int32_t CParticipantManager::Received_MeetingRemoveParticipant(const BCommand& command) {
  const ParticipantIdentifier participant =
      command.HasParam(kMeetingParamRemoved) ? GetParamParticipantIdentifier(command, kMeetingParamRemoved)
                                             : GetParamParticipantIdentifier(command, kMeetingParamSource);
  if (participant != GetMyParticipantIdentifier()) {
    // Fetched before RemoveParticipant, which takes away the record the name comes from, and
    // before the lock below, because GetParticipantDisplayName locks m_mutex itself.
    // GetPartnerDisplayName shows the name once the partner has left; the own participant is left
    // out so that its removal does not overwrite it.
    std::wstring name = GetParticipantDisplayName(participant, kRemovedNameFlags);
    std::lock_guard lock(m_mutex);
    m_lastRemovedPartnerName = std::move(name);
  }
  const std::int32_t result = RemoveParticipant(participant);
  // A failed removal is returned without an event, so listeners hear only of participants that
  // really left the table.
  if (result == PMResult_Done) {
    auto properties = NewProperties();
    properties->SetInt(EventParam::SessionId, OwnSessionNumber());
    properties->SetInt64(EventParam::ParticipantId, Packed(participant));
    FireHubEvent(EventParticipantRemoved, properties);
    m_participantListChanged(ParticipantListChangedEvent{participant, false});
  }
  return result;
}

// ---------------------------------------------------------------------------
// The base's hooks.

std::int32_t CParticipantManager::ValidateAndDistributeCommand(BCommand& command) {
  // Passes on only what was issued on this side. The result is 0 in a single case, an issued
  // command whose owner is gone; an invalid state is logged and gives 1, and so does any state
  // other than 1, without sending.
  const auto [found, state] = command.GetParamInt(kParamProcessingState);
  if (found == 0 || state == 0) {
    oxhelper::LogText(L"CParticipantManager::ValidateAndDistributeCommandm command with invalid state recevied", 200);
    return 1;
  }
  if (state != kStateIssuedLocally) return 1;
  const std::shared_ptr<IParticipantManagerOwner> owner = m_owner.lock();
  if (!owner) return 0;
  // Written into the caller's command, which therefore carries the session id after the call.
  command.AddParamInt(kParamSessionId, owner->GetSessionID());
  SendToNetworkSide(command);
  return 1;
}

// Unwraps what DistributeAccessControl builds: a serialised profile command inside parameter 1 and
// its priority in parameter 2. Each test leaves silently, so an empty wrapper, a priority below 2
// or an inner command of another type keeps the current profile.
void CParticipantManager::ProcessAccessControlCommand(const BCommand& command) {
  const oxhelper::ByteArrayTuple inner = command.GetParam(kWrapperParamProfile);
  if (inner.first == 0) return;
  const std::int32_t priority = command.GetParamInt(kWrapperParamPriority).second;
  if (priority < kLowestReceivedPriority) return;
  const BCommand profileCommand = BCommand::FromByteArray(inner);
  if (profileCommand.GetCommandType() != oxclientbase::OXCommandAccessControlHelper::kCommandType) return;
  // The received command is applied on top of full access and not on the profile in force, so
  // nothing of the previous profile is mixed in.
  RCAccessControl profile(RCAccessControl::FullAccess);
  oxclientbase::OXCommandAccessControlHelper::ApplyAccessControlFromOXCommand(profile, profileCommand);
  SetAccessControl(profile, priority);
}

void CParticipantManager::OnStreamRightsChanged(const ParticipantIdentifier& participant, std::int32_t streamType,
                                                std::int32_t rights) {
  auto properties = NewProperties();
  // The session comes from the own identifier and not from the owner, so unlike the hooks below
  // this event is fired even when the owner is gone.
  properties->SetInt(EventParam::SessionId, OwnSessionNumber());
  properties->SetInt(EventParam::StreamType, streamType);
  properties->SetInt(EventParam::RightType, rights);
  properties->SetInt64(EventParam::ParticipantId, Packed(participant));
  FireHubEvent(EventStreamRightChanged, properties);
}

void CParticipantManager::OnParticipantChanged(const ParticipantIdentifier& participant,
                                               const oxhelper::CParticipant& record) {
  const std::shared_ptr<IParticipantManagerOwner> owner = m_owner.lock();
  // Without an owner there is no session id to report, and the event is left out.
  if (!owner) return;
  auto properties = NewProperties();
  properties->SetInt(EventParam::SessionId, owner->GetSessionID());
  properties->SetInt64(EventParam::ParticipantId, Packed(participant));
  properties->SetInt(EventParam::ParticipantRole, record.GetRole());
  properties->SetBool(EventParam::ParticipantVisibility, record.IsVisible());
  FireHubEvent(EventParticipantPropertyChanged, properties);
}

void CParticipantManager::OnGeneralRightChanged(const ParticipantIdentifier& participant, std::int32_t rightType,
                                                bool value) {
  // The base goes first and runs in every case; only the hub event depends on the owner.
  CParticipantManagerBase::OnGeneralRightChanged(participant, rightType, value);
  const std::shared_ptr<IParticipantManagerOwner> owner = m_owner.lock();
  if (!owner) return;
  auto properties = NewProperties();
  properties->SetInt(EventParam::SessionId, owner->GetSessionID());
  properties->SetInt(EventParam::GeneralRightType, rightType);
  properties->SetBool(EventParam::GeneralRightValue, value);
  properties->SetInt64(EventParam::ParticipantId, Packed(participant));
  FireHubEvent(EventGeneralRightChanged, properties);
}

void CParticipantManager::OnMeetingSettingChanged(std::int32_t index, bool value) {
  const std::shared_ptr<IParticipantManagerOwner> owner = m_owner.lock();
  if (!owner) return;
  auto properties = NewProperties();
  properties->SetInt(EventParam::SessionId, owner->GetSessionID());
  properties->SetInt(EventParam::SettingType, index);
  properties->SetBool(EventParam::SettingValue, value);
  FireHubEvent(EventMeetingSettingChanged, properties);
}

void CParticipantManager::OnParticipantAdded(const ParticipantIdentifier& participant) {
  // The cached name is refreshed before the owner is checked and before any listener runs, so a
  // listener that asks for the name does not meet the old entry.
  if (const std::shared_ptr<CNameCache> cache = CNameCache::GetInstance()) {
    cache->OnNameChanged(static_cast<std::uint32_t>(participant.GetClientNumber()));
  }
  const std::shared_ptr<IParticipantManagerOwner> owner = m_owner.lock();
  if (!owner) {
    oxhelper::LogText(L"CParticipantManager::OnParticipantAdded connect params NULL", 300);
    return;
  }
  // A copy, so role and name can be read without m_mutex.
  const oxhelper::CParticipant record = GetParticipant(participant);
  if (oxhelper::GetLogLevel() <= 100) {
    oxhelper::LogFormatted(
        boost::wformat(L"New Participant added in CParticipantManager %1% (%2%)") % record.GetName() % participant,
        100);
  }
  auto properties = NewProperties();
  properties->SetInt(EventParam::SessionId, owner->GetSessionID());
  properties->SetInt64(EventParam::ParticipantId, Packed(participant));
  properties->SetInt(EventParam::ParticipantRole, record.GetRole());
  FireHubEvent(EventParticipantAdded, properties);
  // The counterpart of the signal with false in Received_MeetingRemoveParticipant. Both come after
  // the matching hub event.
  m_participantListChanged(ParticipantListChangedEvent{participant, true});
}

void CParticipantManager::SendManagerCommand(const std::shared_ptr<BCommand>& command) {
  const std::shared_ptr<IParticipantManagerOwner> owner = m_owner.lock();
  if (!owner || !command) return;
  // Changes the shared command in place, so other holders of the pointer see the session id as
  // well.
  command->AddParamInt(kParamSessionId, owner->GetSessionID());
  SendToNetworkSide(*command);
}

void CParticipantManager::DistributeAccessControl(const BCommand& profileCommand, std::int32_t priority) {
  const std::shared_ptr<IParticipantManagerOwner> owner = m_owner.lock();
  if (!owner) return;
  BCommand wrapper(kAccessControlWrapper, kSessionCommandClass, std::shared_ptr<const BCommand>());
  // The profile travels as a complete serialised command inside a parameter.
  // ProcessAccessControlCommand reads this layout and drops priorities under 2, so a lower one has
  // no effect on a receiver running this code.
  wrapper.AddParamByteArray(kWrapperParamProfile, profileCommand.Serialize());
  wrapper.AddParamInt(kWrapperParamPriority, priority);
  wrapper.AddParamInt(kParamSessionId, owner->GetSessionID());
  SendToNetworkSide(wrapper);
}

// ---------------------------------------------------------------------------
// Listeners.

boost::signals2::connection CParticipantManager::ConnectStreamRegistered(const StreamSignal::slot_type& slot) {
  std::optional<std::map<std::uint32_t, RegisteredStream>> replay;
  boost::signals2::connection connection;
  {
    // The state, the copy and the connection are handled under one lock. A stream added to the
    // table later is not in the copy, but the listener is already connected for its signal.
    std::lock_guard lock(m_mutex);
    // Not yet synchronised means no replay: the listener is connected in time for the full report
    // of SynchronizationComplete.
    if (m_synchronisationState.load() == SyncState_Synchronised) replay = CopyRegStreamsLocked();
    connection = m_streamRegistered.connect(slot);
  }
  if (replay) {
    // Only the new slot is called, so older listeners do not hear of the streams again, and
    // m_mutex is free in case the slot calls back into the manager.
    for (const auto& entry : *replay) CallReplayed(slot, connection, entry.second.stream);
  }
  return connection;
}

boost::signals2::connection CParticipantManager::ConnectStreamClosed(const StreamSignal::slot_type& slot) {
  return m_streamClosed.connect(slot);
}

boost::signals2::connection CParticipantManager::ConnectParticipantChanged(
    const ParticipantChangedSignal::slot_type& slot) {
  return m_participantChanged.connect(slot);
}

boost::signals2::connection CParticipantManager::ConnectParticipantListChanged(
    const ParticipantListChangedSignal::slot_type& slot) {
  return m_participantListChanged.connect(slot);
}

boost::signals2::connection CParticipantManager::ConnectStreamSubscription(const SubscriptionSignal::slot_type& slot) {
  std::optional<std::map<std::uint32_t, RegisteredStream>> replay;
  boost::signals2::connection connection;
  {
    std::lock_guard lock(m_mutex);
    // The same scheme as for registered streams. Here the subscribers come from the copied
    // entries, so streams and subscribers belong to one moment.
    if (m_synchronisationState.load() == SyncState_Synchronised) replay = CopyRegStreamsLocked();
    connection = m_streamSubscription.connect(slot);
  }
  if (replay) {
    for (const auto& entry : *replay) {
      for (const ParticipantIdentifier& subscriber : entry.second.subscribers) {
        // Always true: the replay describes existing subscriptions, and ended ones are not in the
        // table.
        CallReplayed(slot, connection, entry.second.stream, subscriber, true);
      }
    }
  }
  return connection;
}

// ---------------------------------------------------------------------------
// File-transfer rights.

bool CParticipantManager::AllowedToShareFilesWithPresentersSC(const ParticipantIdentifier& participant) const {
  // One lock covers the right and the profile, so both belong to the same state of the tables. The
  // pointer found below leads into those tables and must not be used after the lock is released.
  std::lock_guard lock(m_mutex);
  if (!HasStreamRightsLocked(participant, kFileStreamType, kShareRight)) return false;
  const oxclientbase::MeetingAccessControl* access = FindAccessControlLocked(participant);
  // A participant without an access-control record is not restricted; only an entry of exactly 1
  // forbids, other values allow.
  return !access || access->Get(kShareFilesEntry) != kEntryRestricted;
}

bool CParticipantManager::AllowedToShareFilesWithAllSC(const ParticipantIdentifier& participant) const {
  std::lock_guard lock(m_mutex);
  if (!HasStreamRightsLocked(participant, kFileStreamType, kShareRight)) return false;
  const auto record = FindParticipantLocked(participant);
  const bool organizer = record && (record->GetRole() & kRoleOrganizer) != 0;
  // An organizer needs no meeting setting; everyone else, including a participant without a
  // record, depends on it. The stream right and the profile entry apply to organizers too.
  if (!organizer && !GetTablesLocked().meetingSettings.test(kSettingShareWithAll)) return false;
  const oxclientbase::MeetingAccessControl* access = FindAccessControlLocked(participant);
  return !access || access->Get(kShareFilesEntry) != kEntryRestricted;
}

bool CParticipantManager::AllowedToDownloadFilesSC(const ParticipantIdentifier& participant) const {
  std::lock_guard lock(m_mutex);
  if (!HasStreamRightsLocked(participant, kFileStreamType, kDownloadRight)) return false;
  const oxclientbase::MeetingAccessControl* access = FindAccessControlLocked(participant);
  // Looks at entry 6 and the download right, whereas the sharing tests use entry 5 and the share
  // right, so receiving can be forbidden while sharing stays allowed.
  return !access || access->Get(kReceiveFilesEntry) != kEntryRestricted;
}

bool CParticipantManager::AllowedToTransferFilesSC(const ParticipantIdentifier& participant) const {
  // The lock must not be held here, as each test takes it anew. The answers may therefore come
  // from slightly different moments.
  return AllowedToDownloadFilesSC(participant) || AllowedToShareFilesWithPresentersSC(participant) ||
         AllowedToShareFilesWithAllSC(participant);
}

// ---------------------------------------------------------------------------
// Participants and names.

std::vector<ParticipantIdentifier> CParticipantManager::GetParticipantsSorted() const {
  // Role and name are copied once per participant. Reading the records inside the comparison would
  // let another thread change them during the sort and break the consistent order std::stable_sort
  // requires.
  struct Entry {
    ParticipantIdentifier identifier;
    std::int32_t roles;
    std::wstring name;
  };
  std::vector<Entry> entries;
  {
    std::lock_guard lock(m_mutex);
    for (const auto& [identifier, record] : GetTablesLocked().participants) {
      entries.push_back({identifier, record->GetRole(), record->GetName()});
    }
  }
  // Must outlive the sort, because the facet fetched from it is only a reference into it.
  const std::locale locale;
  const auto& collate = std::use_facet<std::collate<wchar_t>>(locale);
  std::stable_sort(entries.begin(), entries.end(), [&collate](const Entry& a, const Entry& b) {
    const bool presenterA = (a.roles & kRolePresenter) != 0;
    const bool presenterB = (b.roles & kRolePresenter) != 0;
    // Presenters come first, whatever their other role bits. Participants with the roles 2, 4 and
    // 1 end up as 1, 4, 2.
    if (presenterA != presenterB) return presenterA;
    // Two presenters count as equal, and the stable sort keeps them in table order; neither role
    // value nor name is compared.
    if (presenterA) return false;
    if (a.roles != b.roles) return a.roles > b.roles;
    // Compares by the rules of the global locale and not by character codes. Names that compare
    // equal again keep their table order.
    return collate.compare(a.name.data(), a.name.data() + a.name.size(), b.name.data(),
                           b.name.data() + b.name.size()) < 0;
  });
  std::vector<ParticipantIdentifier> sorted;
  sorted.reserve(entries.size());
  for (const Entry& entry : entries) sorted.push_back(entry.identifier);
  return sorted;
}

ParticipantIdentifier CParticipantManager::GetPartner() const {
  // Asked before m_mutex is taken, so the presenter may belong to a slightly earlier moment than
  // the tables read below.
  const ParticipantIdentifier presenter = GetPresenter();
  std::lock_guard lock(m_mutex);
  const Tables& tables = GetTablesLocked();
  // Another participant who presents is the partner, however many are present.
  if (presenter != tables.me && presenter != ParticipantIdentifier()) return presenter;
  // If this side presents or nobody does, the partner is clear only with exactly two participants.
  // With one or with three the empty identifier comes back.
  if (tables.participants.size() != 2) return ParticipantIdentifier();
  for (const auto& entry : tables.participants) {
    if (entry.first != tables.me) return entry.first;
  }
  return ParticipantIdentifier();
}

std::wstring CParticipantManager::GetParticipantDisplayName(const ParticipantIdentifier& participant,
                                                            std::int32_t flags) const {
  if (participant == ParticipantIdentifier()) return Text(L"IDS_UNKNOWN_REMOTE_PARTNER_NAME");
  const std::shared_ptr<IParticipantManagerOwner> owner = m_owner.lock();
  const auto clientNumber = static_cast<std::uint32_t>(participant.GetClientNumber());

  // The id text has three sources, each replacing the one before: the grouped client number, the
  // browser text for client number 777 when flag 8 is set, and for a direct connection the owner's
  // partner text.
  std::wstring idText = oxhelper::GroupDigits(std::to_wstring(clientNumber));
  if ((flags & 8) != 0 && participant.GetClientNumber() == kBrowserClientNumber) idText = Text(L"IDS_BUDDY_BROWSER");
  if (owner && owner->IsDirectConnection()) {
    idText = owner->GetPartnerText();
    // On a direct connection without partner text the client number is read as an IPv4 address.
    if (idText.empty()) idText = oxhelper::IPv4ToString(clientNumber);
  }

  bool showId = (flags & 1) != 0;
  bool showRole = (flags & 2) != 0;
  bool useNameCache = false;
  // The connection type decides what the flags mean. In a meeting 64 also switches on the role,
  // while 16 and 32 do nothing; on other connections 16 also switches on the id and 32 the name
  // cache. Without an owner only 1 and 2 count here.
  if (owner && owner->GetConnectionType() == kMeetingConnectionType) {
    showRole = (flags & (2 | 64)) != 0;
  } else if (owner) {
    showId = (flags & (1 | 16)) != 0;
    useNameCache = (flags & 32) != 0;
  }

  std::wstring name;
  // Read before m_mutex is taken. A name from the cache wins over the one in the record.
  if (useNameCache) name = GetDisplayName(CNameCache::GetInstance(), clientNumber, false);
  bool known = false;
  std::int32_t roles = 0;
  {
    std::lock_guard lock(m_mutex);
    if (const auto record = FindParticipantLocked(participant)) {
      // Kept apart from the name, because a cached name can exist for a participant without a
      // record, whose roles are then unknown.
      known = true;
      roles = record->GetRole();
      if (name.empty()) name = record->GetName();
    }
  }
  // Without a name the id text stands alone, without brackets and without a role, even if the
  // flags ask for them.
  if (name.empty()) return idText;
  std::wstring result = name;
  if (showId) result += L" (" + idText + L")";
  if (showRole && known) {
    // At most one role is added, and presenter wins over organizer. With flags 3 and role 5 the
    // result is the name, the id in brackets and the presenter text in brackets.
    if ((roles & kRolePresenter) != 0) {
      result += L" (" + Text(L"IDS_MEETING_INFO_PRESENTER") + L")";
    } else if ((roles & kRoleOrganizer) != 0) {
      result += L" (" + Text(L"IDS_MEETING_INFO_ORGANIZER") + L")";
    }
  }
  return result;
}

std::int32_t CParticipantManager::GetConnectionType() const {
  const std::shared_ptr<IParticipantManagerOwner> owner = m_owner.lock();
  // 0 stands for an owner that is gone.
  return owner ? owner->GetConnectionType() : 0;
}

std::wstring CParticipantManager::GetPartnerDisplayName(std::int32_t flags) const {
  // Tried in this order: the unknown text without an owner, the session text in a meeting, the
  // name of the present partner, the name of the last one removed, and the unknown text again.
  std::wstring result = Text(L"IDS_UNKNOWN_REMOTE_PARTNER_NAME");
  const std::shared_ptr<IParticipantManagerOwner> owner = m_owner.lock();
  if (!owner) return result;
  if (owner->GetConnectionType() == kMeetingConnectionType) return owner->GetSessionIdentifierText();
  const ParticipantIdentifier partner = GetPartner();
  if (partner.IsValid()) return GetParticipantDisplayName(partner, flags);
  // Taken only now, because GetPartner and GetParticipantDisplayName lock m_mutex themselves.
  std::lock_guard lock(m_mutex);
  return m_lastRemovedPartnerName.empty() ? result : m_lastRemovedPartnerName;
}

// ---------------------------------------------------------------------------
// Access control, pending participants, copies.

void CParticipantManager::SetAndDistributeAccessControl(const RCAccessControl& profile, std::int32_t priority) {
  BCommand profileCommand(oxclientbase::OXCommandAccessControlHelper::kCommandType,
                          oxclientbase::OXCommandAccessControlHelper::kCommandClass, std::shared_ptr<const BCommand>());
  oxclientbase::OXCommandAccessControlHelper::AppendAccessControlToOXCommand(profile, profileCommand);
  // Sent before the profile is set locally. If the owner is gone nothing is sent, but the local
  // profile changes all the same.
  DistributeAccessControl(profileCommand, priority);
  SetAccessControl(profile, priority);
}

// This method and the five after it hand the call straight to the pending list and take no lock
// here.
void CParticipantManager::AcceptPendingParticipant(const ParticipantIdentifier& participant) {
  GetPendingParticipantsList().AcceptPendingParticipant(participant);
}

void CParticipantManager::RejectPendingParticipant(const ParticipantIdentifier& participant) {
  GetPendingParticipantsList().RejectPendingParticipant(participant);
}

void CParticipantManager::AddToAllowList(std::uint32_t value, std::int32_t list) {
  GetPendingParticipantsList().AddToAllowList(value, list);
}

void CParticipantManager::RemoveFromAllowList(std::uint32_t value, std::int32_t list) {
  GetPendingParticipantsList().RemoveFromAllowList(value, list);
}

boost::signals2::connection CParticipantManager::ConnectPendingParticipantAdded(
    const oxclientbase::PendingParticipantsList::AddedSignal::slot_type& slot) {
  return GetPendingParticipantsList().ConnectAdded(slot);
}

boost::signals2::connection CParticipantManager::ConnectPendingParticipantRemoved(
    const oxclientbase::PendingParticipantsList::RemovedSignal::slot_type& slot) {
  return GetPendingParticipantsList().ConnectRemoved(slot);
}

oxhelper::CParticipant CParticipantManager::GetParticipant(const ParticipantIdentifier& participant) const {
  // The base has to be named, or the method would call itself without end; the same goes for
  // GetAccessControlProfile.
  return CParticipantManagerBase::GetParticipant(participant);
}

RCAccessControl CParticipantManager::GetAccessControlProfile() const {
  return CParticipantManagerBase::GetAccessControlProfile();
}

}  // namespace oxshared
