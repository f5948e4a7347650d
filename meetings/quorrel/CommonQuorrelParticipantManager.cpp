/*
 * Applies meeting commands that arrive from the network side to the participant and stream tables
 * of the base manager and tells the rest of the program about the changes, through signals for
 * direct listeners and through hub events. In the other direction it builds commands from local
 * requests and hands them to the network side channel. An atomic synchronisation state ties the
 * two together: starting a synchronisation sets it to running, and the received answer sets it to
 * synchronised. New streams are announced as they come only in that last state; those registered
 * earlier are replayed when it is reached. The session owner is held weakly, so the code that
 * needs it locks it first and does without it when it is gone.
 */
#include "meetings/quorrel/CommonQuorrelParticipantManager.h"

#include "core/commands/MeetingBCommand.h"
#include "core/runtime/DigitGrouping.h"
#include "core/runtime/Logging.h"
#include "core/settings/CEventHub.h"
#include "core/settings/EventTypes.h"
#include "ipc/CNameCache.h"
#include "ipc/INetworkSideChannel.h"
#include "meetings/MeetingChangeParticipantMessage.h"
#include "meetings/MeetingChangeRoleMessage.h"
#include "meetings/MeetingSetCustomRightsMessage.h"
#include "meetings/quorrel/QuorrelLog.h"
#include "participants/MeetingMessage.h"
#include "participants/ParticipantHubEvents.h"
#include "participants/ParticipantRole.h"
#include "participants/StreamRegistration.h"

#include <boost/format.hpp>
#include <boost/signals2/expired_slot.hpp>

#include <exception>
#include <stdexcept>
#include <utility>

namespace oxshared::quorrel {
namespace {

using oxclientbase::PMResult_Done;
using oxclientbase::PMResult_Failed;
using oxclientbase::RCAccessControl;
using oxclientbase::RegisteredStream;
using oxclientbase::SyncState_NotSynchronised;
using oxclientbase::SyncState_Running;
using oxclientbase::SyncState_Synchronised;
using oxclientbase::quorrel::CQuorrelParticipant;
using oxclientbase::quorrel::QuorrelLog;
using oxhelper::BCommand;
using oxhelper::GetParamParticipantIdentifier;

// Parameter numbers have a meaning only within their kind of command. The number 1 is the source
// participant in a meeting command and the new state in a synchronisation message, which is why
// two constants share it.
constexpr std::uint8_t kCommonQuorrelParamSource = 1;
constexpr std::uint8_t kCommonQuorrelParamTarget = 2;
constexpr std::uint8_t kCommonQuorrelParamStreamId = 3;
constexpr std::uint8_t kCommonQuorrelParamSubscribed = 100;
constexpr std::uint8_t kCommonQuorrelParamVictim = 101;
constexpr std::uint8_t kCommonQuorrelParamSessionId = 252;
constexpr std::uint8_t kCommonQuorrelParamSyncState = 1;

constexpr std::uint8_t kCommonQuorrelSessionClass = 2;
constexpr std::uint8_t kCommonQuorrelSynchronisationRequest = 17;

// The two answers to a waiting participant. They are the one difference between the commands of
// AcceptPendingParticipant and RejectPendingParticipant.
constexpr std::int32_t kCommonQuorrelPendingAccept = 3;
constexpr std::int32_t kCommonQuorrelPendingReject = 4;
constexpr std::int32_t kCommonQuorrelBrowserClientNumber = 777;
constexpr std::int32_t kCommonQuorrelWhiteBoardSetting = 6;
constexpr std::int32_t kCommonQuorrelFixedPermission = 4;
constexpr std::int32_t kCommonQuorrelWhiteBoardStreamType = 13;
constexpr std::int32_t kCommonQuorrelSharePermission = 9;
constexpr std::int32_t kCommonQuorrelDownloadPermission = 10;
constexpr std::int32_t kCommonQuorrelShareWithAllSetting = 2;
constexpr std::int32_t kCommonQuorrelPresenterRightType = 4;
constexpr std::int32_t kCommonQuorrelOrganizerRightType = 5;
constexpr std::int32_t kCommonQuorrelRightGranted = 3;

void CommonQuorrelFire(eEventType type, const std::shared_ptr<CEventProperties>& properties) {
  FireParticipantHubEvent(L"CommonQuorrelParticipantManager", type, properties);
}

// Event properties carry the identifier as a signed 64-bit number. An identifier with its top bit
// set therefore shows up negative; casting the number back to unsigned gives the same 64 bits
// again.
std::int64_t CommonQuorrelPacked(const ParticipantIdentifier& participant) {
  return static_cast<std::int64_t>(participant.ToUInt64());
}

// A locale from the caller wins. The constructor of std::locale throws when the platform does not
// know a name, so a system without C.UTF-8 gets the classic locale, and the manager can be built
// there too. Names are then compared by plain character value.
std::locale CommonQuorrelLocale(const std::optional<std::locale>& locale) {
  if (locale) return *locale;
  try {
    return std::locale("C.UTF-8");
  } catch (const std::exception&) {
    return std::locale::classic();
  }
}

// Calls a slot directly, outside its signal, for things that happened before it was connected. A
// signal skips a slot whose tracked object has died, but a direct call throws expired_slot, so
// that exception is swallowed here to get the same effect. Other exceptions of the slot reach the
// caller.
template <class Slot, class... Args>
void CommonQuorrelReplay(const Slot& slot, const boost::signals2::connection& connection, Args&&... args) {
  // Tested anew for each replayed item, so a slot that disconnects itself while handling one item
  // is not called for the next.
  if (!connection.connected()) return;
  try {
    slot(std::forward<Args>(args)...);
  } catch (const boost::signals2::expired_slot&) {
  }
}

}  // namespace

// The owner is kept as a weak pointer, so the manager does not prolong its life. The channel is
// shared and may be null; SendToNetworkSide then reports false.
CommonQuorrelParticipantManager::CommonQuorrelParticipantManager(std::weak_ptr<IParticipantManagerOwner> owner,
                                                                 std::shared_ptr<INetworkSideChannel> channel,
                                                                 std::optional<std::locale> locale, TextFunction texts)
    : CQuorrelManager(ParticipantIdentifier()),
      m_owner(std::move(owner)),
      m_channel(std::move(channel)),
      m_locale(CommonQuorrelLocale(locale)),
      m_texts(std::move(texts)),
      m_pending(*this) {}

CommonQuorrelParticipantManager::~CommonQuorrelParticipantManager() = default;

// False without a channel, and in that case the callback is dropped without being called.
// Otherwise the result is that of the channel, which also takes over the callback.
bool CommonQuorrelParticipantManager::SendToNetworkSide(const BCommand& command, ReplyCallback callback,
                                                        std::uint32_t timeoutSeconds) const {
  return m_channel && m_channel->SendCommand(command, kNetworkSide, std::move(callback), timeoutSeconds);
}

// Without a text function the identifier itself becomes the text, for example IDS_BUDDY_BROWSER,
// so a display name still has something to show.
std::wstring CommonQuorrelParticipantManager::Text(const wchar_t* textId) const {
  return m_texts ? m_texts(textId) : textId;
}

std::int32_t CommonQuorrelParticipantManager::OwnSessionNumber() const {
  return GetMyParticipantIdentifier().GetSessionNumber();
}

// Compares by the collation rules of m_locale rather than by character code. It must stay a strict
// comparison, false for equal names, because GetParticipantsSorted uses it as the last step of its
// ordering. The facet belongs to m_locale, which outlives the reference.
bool CommonQuorrelParticipantManager::NameLess(const std::wstring& a, const std::wstring& b) const {
  const auto& collate = std::use_facet<std::collate<wchar_t>>(m_locale);
  return collate.compare(a.data(), a.data() + a.size(), b.data(), b.data() + b.size()) < 0;
}

std::int32_t CommonQuorrelParticipantManager::GetSynchronisationState() const { return m_synchronisationState.load(); }

// ---------------------------------------------------------------------------
// Synchronisation.

void CommonQuorrelParticipantManager::StartFullSynchronisation(std::int32_t sessionId) {
  static constexpr const wchar_t* kName = L"StartFullSynchronisation";
  // Only a change from not synchronised to running lets a request out, so of several concurrent
  // callers one sends it. When the exchange fails, it writes the state it found into this
  // variable, and that is the number the log line shows.
  std::int32_t expected = SyncState_NotSynchronised;
  if (!m_synchronisationState.compare_exchange_strong(expected, SyncState_Running)) {
    QuorrelLog(300, boost::wformat(L"%1%() - wrong state : %2% ") % kName % expected);
    return;
  }
  QuorrelLog(70, boost::wformat(L"%1%: session=%2%, this=%3%") % kName % sessionId % static_cast<const void*>(this));
  // The state is already running at this point. That order matters: Received_PMSynchronization
  // completes the synchronisation only if it finds the running state, so an answer that comes back
  // quickly must not overtake the change.
  BCommand request(kCommonQuorrelSynchronisationRequest, kCommonQuorrelSessionClass, std::shared_ptr<const BCommand>());
  request.AddParamInt(kCommonQuorrelParamSessionId, sessionId);
  SendToNetworkSide(request);
}

// Stores the received state as it is, with a missing command read as 0, and does the completion
// work on the step from running to synchronised. For example, a 2 that finds 1 fires the event,
// replays the streams and returns 0; a second 2 finds 2, fires nothing and returns 2.
std::int32_t CommonQuorrelParticipantManager::Received_PMSynchronization(const std::shared_ptr<BCommand>& command) {
  const std::int32_t state = command ? command->GetParamInt(kCommonQuorrelParamSyncState).second : 0;
  // The exchange lets exactly one caller see the change from 1 to 2.
  const std::int32_t previous = m_synchronisationState.exchange(state);
  if (state == SyncState_Synchronised && previous == SyncState_Running) {
    // The hub event comes before the replay, so its receivers learn of the completed
    // synchronisation before listeners get the individual streams.
    OnSynchronizationComplete();
    NotifyListenerAboutCurrentState();
    return 0;
  }
  return state;
}

void CommonQuorrelParticipantManager::OnSynchronizationComplete() {
  // Received_PMSynchronization has already exchanged this value in. The store makes the state
  // right for a call that does not come from there, before the event tells others to rely on it.
  m_synchronisationState.store(SyncState_Synchronised);
  const std::int32_t session = OwnSessionNumber();
  QuorrelLog(70, boost::wformat(L"%1%: session=%2%, this=%3%") % L"OnSynchronizationComplete" % session %
                     static_cast<const void*>(this));
  auto properties = std::make_shared<CEventProperties>();
  properties->SetInt(EventParam::SessionId, session);
  CommonQuorrelFire(EventParticipantManagerSynchronized, properties);
}

// Copies the entries with their subscribers, so that listeners are called from the copy after the
// pass over the table has ended. A slot may then call back into the manager without disturbing a
// walk in progress. The copy shows the moment of the pass and does not follow later changes.
std::vector<CommonQuorrelParticipantManager::StreamSubscription> CommonQuorrelParticipantManager::SnapshotStreams() {
  std::vector<StreamSubscription> snapshot;
  ExecuteForAllStreams([&snapshot](StreamSubscription& entry) { snapshot.push_back(entry); }, {});
  return snapshot;
}

// Replays the table through the signals, each stream before its subscriptions, so that a listener
// knows the stream by the time a subscriber is named. A stream with two subscribers gives one
// registration and two subscription calls. The flag is true throughout because the list holds
// current subscribers.
void CommonQuorrelParticipantManager::NotifyListenerAboutCurrentState() {
  for (const StreamSubscription& entry : SnapshotStreams()) {
    m_streamRegistered(entry.stream);
    for (const ParticipantIdentifier& subscriber : entry.subscribers) {
      m_streamSubscription(entry.stream, subscriber, true);
    }
  }
}

void CommonQuorrelParticipantManager::ReceivedPendingParticipantsCommand(const std::shared_ptr<BCommand>& command) {
  if (!command) return;
  // The pending list works on an own command object, as it takes one it may change, while the
  // caller and others can still hold the shared one.
  BCommand copy = *command;
  m_pending.ProcessPendingParticipantCommand(copy);
}

// ---------------------------------------------------------------------------
// Stream registration.

bool CommonQuorrelParticipantManager::RegisterNewStream(std::int32_t streamType, ReplyCallback callback,
                                                        std::uint8_t priority, bool prioritized,
                                                        std::uint32_t compression, bool suspendInCongestion,
                                                        bool noAutoSubscribe, std::uint64_t features, bool bucket,
                                                        const ParticipantIdentifier& target, bool flag109,
                                                        bool doubleLayered) {
  static constexpr const wchar_t* kName = L"RegisterNewStream";
  // Neither check below stops the request: it is sent with an unknown own identifier and before
  // the synchronisation is complete as well. The return value is false just for the unknown
  // identifier. It says nothing about the synchronisation state or about whether the channel took
  // the command; the outcome of the registration is a matter for the callback.
  const ParticipantIdentifier me = GetMyParticipantIdentifier();
  bool result = true;
  if (me == ParticipantIdentifier()) {
    QuorrelLog(200, boost::wformat(L"%1% called with unknown participant ID.") % kName);
    result = false;
  }
  const std::int32_t state = m_synchronisationState.load();
  if (state != SyncState_Synchronised) {
    QuorrelLog(200, boost::wformat(L"%1% called before synchronization is complete (syncstate=%2%).  The stream "
                                   L"register command may be lost!") %
                        kName % state);
  }
  StreamRegistrationRequest request;
  request.streamType = streamType;
  request.priority = priority;
  request.prioritized = prioritized;
  request.compression = compression;
  request.suspendInCongestion = suspendInCongestion;
  request.noAutoSubscribe = noAutoSubscribe;
  request.features = features;
  request.bucket = bucket;
  request.target = target;
  request.flag109 = flag109;
  request.doubleLayered = doubleLayered;
  SendToNetworkSide(MakeStreamRegistrationCommand(request, me.GetSessionNumber()), std::move(callback),
                    kRegisterStreamTimeoutSeconds);
  return result;
}

bool CommonQuorrelParticipantManager::RegisterNewStream(std::int32_t streamType, ReplyCallback callback,
                                                        const StreamProperties& properties) {
  // Unpacks the packed properties. The priority keeps its low 8 bits, so 0x105 becomes 5. One
  // number holds two flags: its low byte is suspendInCongestion and the bits above are
  // noAutoSubscribe, so 0x0100 means no suspending and no automatic subscription. The last two
  // flags have no source in the properties and stay false.
  return RegisterNewStream(streamType, std::move(callback), static_cast<std::uint8_t>(properties.priority & 0xFF),
                           properties.prioritized != 0, static_cast<std::uint32_t>(properties.compression),
                           (properties.flags106And102 & 0xFF) != 0, (properties.flags106And102 >> 8) != 0,
                           properties.features, properties.bucket != 0, properties.target, false, false);
}

// ---------------------------------------------------------------------------
// Received meeting commands.

std::int32_t CommonQuorrelParticipantManager::Received_MeetingCommand(const std::shared_ptr<BCommand>& command) {
  if (!command) return PMResult_Failed;
  // A bounced request of some participant is not news.
  if (IsIgnoredErrorReply(*command)) return PMResult_Failed;
  const std::uint8_t type = command->GetCommandType();
  switch (type) {
    case 1:
      return Received_MeetingRegisterStream(*command);
    case 2:
      return Received_MeetingCloseStream(*command);
    case 3:
      return Received_MeetingSubscribeStream(*command);
    case 4: {
      // Reduces the base manager's result to done or failed, as the removal of a participant does.
      // The stream commands and the default branch hand their result codes on unchanged.
      const std::int32_t result = CQuorrelManager::AddParticipant(*command);
      return result == PMResult_Done ? PMResult_Done : PMResult_Failed;
    }
    case 5:
      return Received_MeetingRemoveParticipant(*command);
    case 10:
    // These two leave the tables alone. They only pass the stream number on to the hub, where the
    // command type decides between restarting and resetting the cached stream.
    case 14: {
      auto properties = std::make_shared<CEventProperties>();
      properties->SetInt(EventParam::StreamId, command->GetParamInt(kCommonQuorrelParamStreamId).second);
      properties->SetInt(EventParam::SessionId, OwnSessionNumber());
      CommonQuorrelFire(type == 10 ? EventRestartCachedStream : EventResetCachedStream, properties);
      return PMResult_Done;
    }
    // Accepted without any action. Listing them here keeps them away from UpdateManagerByCommand,
    // which gets the types not named in this switch.
    case 6:
    case 18:
      return PMResult_Done;
    default:
      return UpdateManagerByCommand(*command);
  }
}

std::int32_t CommonQuorrelParticipantManager::Received_MeetingRegisterStream(const BCommand& command) {
  // The stream enters the table before anyone hears of it, so a listener that asks the manager
  // about it can find it. A stream that could not be added is not announced.
  const oxhelper::DataStream stream = ReadRegisteredStream(command);
  const std::int32_t result = CQuorrelManager::AddRegStream(stream);
  if (result != PMResult_Done) {
    QuorrelLog(300, boost::wformat(L"%1% AddRegStream() error %2%") % L"Received_MeetingRegisterStream" % result);
    return result;
  }
  // Before the synchronisation is complete the stream is stored silently.
  // NotifyListenerAboutCurrentState announces it later from the table; firing here as well would
  // report it twice.
  if (m_synchronisationState.load() == SyncState_Synchronised) {
    m_streamRegistered(stream);
    m_participantChanged(ParticipantChangedEvent{stream.m_sourceParticipant,
                                                 static_cast<std::int32_t>(stream.m_streamType),
                                                 stream.m_autoSubscribe, stream});
  }
  return result;
}

std::int32_t CommonQuorrelParticipantManager::Received_MeetingCloseStream(const BCommand& command) {
  const std::uint32_t streamId = command.GetParamUInt(kCommonQuorrelParamStreamId).second;
  // The stream is copied out first because listeners need its description, and the command brings
  // just its number. They are told while the entry is still in the table, and the removal follows.
  // The synchronisation state plays no part here, unlike in the registration.
  RegisteredStream registered;
  const std::int32_t found = GetRegStream(streamId, registered);
  if (found != PMResult_Done) {
    QuorrelLog(300, boost::wformat(L"%1% : stream %2% not found, ret=%3%") % L"Received_MeetingCloseStream" %
                        streamId % found);
    return found;
  }
  m_streamClosed(registered.stream);
  return CQuorrelManager::RemoveRegStream(streamId);
}

std::int32_t CommonQuorrelParticipantManager::Received_MeetingSubscribeStream(const BCommand& command) {
  // The subscriber is the target when parameter 2 has exactly the length of an identifier. When it
  // is absent or has another length, the source counts as the subscriber, which covers a
  // participant that subscribes itself.
  const ParticipantIdentifier subscriber =
      command.GetParam(kCommonQuorrelParamTarget).first == ParticipantIdentifier::kWireSize
          ? GetParamParticipantIdentifier(command, kCommonQuorrelParamTarget)
          : GetParamParticipantIdentifier(command, kCommonQuorrelParamSource);
  const std::uint32_t streamId = command.GetParamUInt(kCommonQuorrelParamStreamId).second;
  const bool subscribed = command.GetParamBool(kCommonQuorrelParamSubscribed).second;
  // The table is changed first, and a refused change ends here without a signal. The lookup that
  // follows only fetches the stream's description for the listeners: if it fails, that is logged,
  // but the result stays that of the change.
  const std::int32_t result = ModifySubscription(command);
  if (result != PMResult_Done) return result;
  RegisteredStream registered;
  if (GetRegStream(streamId, registered) == PMResult_Done) {
    m_streamSubscription(registered.stream, subscriber, subscribed);
  } else {
    QuorrelLog(300, boost::wformat(L"%1% - wrong stream with streamId %2%") % L"Received_MeetingSubscribeStream" %
                        streamId);
  }
  return result;
}

std::int32_t CommonQuorrelParticipantManager::Received_MeetingRemoveParticipant(const BCommand& command) {
  // A command with a victim names somebody other than the sender to be removed; without one the
  // source itself leaves.
  const ParticipantIdentifier participant =
      command.HasParam(kCommonQuorrelParamVictim) ? GetParamParticipantIdentifier(command, kCommonQuorrelParamVictim)
                                                  : GetParamParticipantIdentifier(command, kCommonQuorrelParamSource);
  return CQuorrelManager::RemoveParticipant(participant) == PMResult_Done ? PMResult_Done : PMResult_Failed;
}

// ---------------------------------------------------------------------------
// Listeners.

boost::signals2::connection CommonQuorrelParticipantManager::ConnectStreamRegistered(
    const StreamSignal::slot_type& slot) {
  // Connecting is enough before the synchronisation is complete, since its completion fires the
  // signal for the streams in the table by then. A replay here would announce those streams to the
  // slot twice.
  if (m_synchronisationState.load() != SyncState_Synchronised) return m_streamRegistered.connect(slot);
  // One pass copies the streams and connects the slot, so that a stream
  // registered afterwards reaches the slot through the signal.
  std::vector<oxhelper::DataStream> streams;
  boost::signals2::connection connection;
  ExecuteForAllStreams([&streams](StreamSubscription& entry) { streams.push_back(entry.stream); },
                       {[&] { connection = m_streamRegistered.connect(slot); }});
  // The slot runs after the pass and not within it, so it may use the manager freely. A stream
  // that was closed in the meantime is still in this copy.
  for (const oxhelper::DataStream& stream : streams) CommonQuorrelReplay(slot, connection, stream);
  return connection;
}

boost::signals2::connection CommonQuorrelParticipantManager::ConnectStreamClosed(const StreamSignal::slot_type& slot) {
  return m_streamClosed.connect(slot);
}

boost::signals2::connection CommonQuorrelParticipantManager::ConnectStreamSubscription(
    const SubscriptionSignal::slot_type& slot) {
  // Gives the slot the present subscriptions before it is connected. There is no connection to
  // test yet, so CommonQuorrelReplay does not fit, and the exception of an expired slot is caught
  // right here. Before the synchronisation is complete, this step is left to the replay at its
  // end.
  if (m_synchronisationState.load() == SyncState_Synchronised) {
    for (const StreamSubscription& entry : SnapshotStreams()) {
      for (const ParticipantIdentifier& subscriber : entry.subscribers) {
        try {
          slot(entry.stream, subscriber, true);
        } catch (const boost::signals2::expired_slot&) {
        }
      }
    }
  }
  return m_streamSubscription.connect(slot);
}

boost::signals2::connection CommonQuorrelParticipantManager::ConnectParticipantChanged(
    const ParticipantChangedSignal::slot_type& slot) {
  return m_participantChanged.connect(slot);
}

boost::signals2::connection CommonQuorrelParticipantManager::ConnectParticipantListChanged(
    const ParticipantListChangedSignal::slot_type& slot) {
  return m_participantListChanged.connect(slot);
}

// ---------------------------------------------------------------------------
// File-transfer rights.

bool CommonQuorrelParticipantManager::TestParticipant(
    const ParticipantIdentifier& participant, const std::function<bool(const CQuorrelParticipant&)>& test) const {
  // Stays false when the participant has no record, so an unknown participant has none of the
  // rights tested through here. The test gets the record by reference for the length of the call
  // and must not keep it.
  bool result = false;
  RunOnParticipantConst(participant, [&](const CQuorrelParticipant& record) { result = test(record); });
  return result;
}

bool CommonQuorrelParticipantManager::AllowedToShareFilesWithPresentersSC(
    const ParticipantIdentifier& participant) const {
  return TestParticipant(participant, [](const CQuorrelParticipant& record) {
    // Three independent conditions: the permission, from the custom value or else the roles; the
    // announced capability; and the restriction of the account, where 1 forbids. With a custom
    // value of 2 the answer is false, even if two roles allow the permission and the other
    // conditions hold.
    return record.AllowedTo(kCommonQuorrelSharePermission) && record.Can(7) && record.GetAccessControl().Get(5) != 1;
  });
}

bool CommonQuorrelParticipantManager::AllowedToShareFilesWithAllSC(const ParticipantIdentifier& participant) const {
  // The setting belongs to the meeting and not to a record, so it is asked for outside the test.
  // Sharing with everybody thus includes sharing with presenters: whoever lacks the smaller right
  // lacks this one too.
  return AllowedToShareFilesWithPresentersSC(participant) && GetMeetingSetting(kCommonQuorrelShareWithAllSetting);
}

bool CommonQuorrelParticipantManager::AllowedToDownloadFilesSC(const ParticipantIdentifier& participant) const {
  return TestParticipant(participant, [](const CQuorrelParticipant& record) {
    // The same three conditions as for sharing, with their own permission, capability bit and
    // access entry, so a participant can be allowed to download without being allowed to share.
    return record.AllowedTo(kCommonQuorrelDownloadPermission) && record.Can(8) &&
           record.GetAccessControl().Get(6) != 1;
  });
}

bool CommonQuorrelParticipantManager::AllowedToTransferFilesSC(const ParticipantIdentifier& participant) const {
  return AllowedToDownloadFilesSC(participant) || AllowedToShareFilesWithPresentersSC(participant) ||
         AllowedToShareFilesWithAllSC(participant);
}

// ---------------------------------------------------------------------------
// Participants and names.

std::vector<ParticipantIdentifier> CommonQuorrelParticipantManager::GetParticipantsSorted() const {
  std::vector<ParticipantIdentifier> sorted;
  GetAllParticipantsSorted(sorted, [this](const CQuorrelParticipant& a, const CQuorrelParticipant& b) {
    // Presenters come first, then organizers, then the rest, and names decide within a group. A
    // presenter "Z" stands before an organizer "B", who stands before a plain participant "A".
    // Among presenters, one who is an organizer as well goes ahead of one who is not.
    if (a.IsPresenter() != b.IsPresenter()) return a.IsPresenter();
    if (a.IsOrganizer() != b.IsOrganizer()) return a.IsOrganizer();
    return NameLess(a.GetName(), b.GetName());
  });
  return sorted;
}

ParticipantIdentifier CommonQuorrelParticipantManager::GetPartner() const {
  const std::vector<ParticipantIdentifier> participants = GetParticipantIdentifiers();
  // A partner exists only in a meeting of exactly two. With any other number the result is the
  // null identifier, for which GetParticipantDisplayName gives the text for an unknown partner.
  if (participants.size() != 2) return ParticipantIdentifier();
  const ParticipantIdentifier me = GetMyParticipantIdentifier();
  return participants[0] == me ? participants[1] : participants[0];
}

std::wstring CommonQuorrelParticipantManager::GetParticipantDisplayName(const ParticipantIdentifier& participant,
                                                                        std::int32_t flags) const {
  if (participant == ParticipantIdentifier()) return Text(L"IDS_UNKNOWN_REMOTE_PARTNER_NAME");
  // The cast keeps a client number with its top bit set from getting a minus sign: -1 is written
  // with the digits of 4294967295.
  std::wstring idText =
      oxhelper::GroupDigits(std::to_wstring(static_cast<std::uint32_t>(participant.GetClientNumber())));
  if ((flags & 8) != 0 && participant.GetClientNumber() == kCommonQuorrelBrowserClientNumber) {
    idText = Text(L"IDS_BUDDY_BROWSER");
  }
  std::wstring name;
  // Without a name the number, or the browser text when flag 8 chose it, is the whole result. The
  // flags for the number and the role add nothing in that case.
  if (!GetParticipantName(participant, name) || name.empty()) return idText;
  std::wstring result = name;
  if ((flags & 1) != 0) result += L" (" + idText + L")";
  // Either flag asks for the role. Somebody with both roles is shown as presenter only. With flags
  // 3 the result is the name, then the number in brackets, then the role in brackets.
  if ((flags & (2 | 64)) != 0) {
    if (IsPresenter(participant)) {
      result += L" (" + Text(L"IDS_MEETING_INFO_PRESENTER") + L")";
    } else if (IsOrganizer(participant)) {
      result += L" (" + Text(L"IDS_MEETING_INFO_ORGANIZER") + L")";
    }
  }
  return result;
}

std::int32_t CommonQuorrelParticipantManager::GetConnectionType() const {
  const std::shared_ptr<IParticipantManagerOwner> owner = m_owner.lock();
  return owner ? owner->GetConnectionType() : 0;
}

std::wstring CommonQuorrelParticipantManager::GetPartnerDisplayName(std::int32_t) const {
  // The flags have no influence here: the text describes the session and comes from its owner, and
  // it is empty once the owner is gone.
  const std::shared_ptr<IParticipantManagerOwner> owner = m_owner.lock();
  return owner ? owner->GetSessionIdentifierText() : std::wstring();
}

oxhelper::CParticipant CommonQuorrelParticipantManager::GetParticipant(const ParticipantIdentifier& participant) const {
  // The copy is made while the record is at hand and shares no reference with the table. It stays
  // empty for an unknown participant, and the caller then gets a CParticipant with the null
  // identifier. Account ids change from unsigned to signed, so one above 2147483647 comes out
  // negative.
  std::optional<oxhelper::CParticipant> copy;
  RunOnParticipantConst(participant, [&](const CQuorrelParticipant& record) {
    std::optional<std::int32_t> accountId;
    if (record.GetAccountId()) accountId = static_cast<std::int32_t>(*record.GetAccountId());
    copy.emplace(record.GetIdentifier(), record.GetRoles(), record.GetName(), accountId,
                 record.IsPresenterOrOrganizer(), record.GetShowMyDesktopStatus(), record.GetKnownStreamFeatures(),
                 static_cast<std::int32_t>(record.GetCompatibilityFlags()), record.GetAccountPictureURL());
  });
  return copy ? *copy : oxhelper::CParticipant(ParticipantIdentifier());
}

// The profile is full access regardless of what SetAndDistributeAccessControl was given, as that
// method keeps nothing. Restrictions of single participants are in their records and are tested by
// the file-transfer methods.
RCAccessControl CommonQuorrelParticipantManager::GetAccessControlProfile() const {
  return RCAccessControl(RCAccessControl::FullAccess);
}

void CommonQuorrelParticipantManager::SetAndDistributeAccessControl(const RCAccessControl&, std::int32_t) {}

// ---------------------------------------------------------------------------
// Pending participants.

void CommonQuorrelParticipantManager::AcceptPendingParticipant(const ParticipantIdentifier& participant) {
  BCommand command;
  MakePendingParticipantChangedCommand(command, kCommonQuorrelPendingAccept, participant, std::wstring(), 0, 0,
                                       std::string());
  // The local list takes the answer at once, without waiting for the network side. The same
  // command is then completed with the session number and sent, so both sides work from the same
  // data.
  m_pending.ProcessPendingParticipantCommand(command);
  command.AddParamInt(kCommonQuorrelParamSessionId, OwnSessionNumber());
  SendToNetworkSide(command);
}

void CommonQuorrelParticipantManager::RejectPendingParticipant(const ParticipantIdentifier& participant) {
  BCommand command;
  MakePendingParticipantChangedCommand(command, kCommonQuorrelPendingReject, participant, std::wstring(), 0, 0,
                                       std::string());
  m_pending.ProcessPendingParticipantCommand(command);
  command.AddParamInt(kCommonQuorrelParamSessionId, OwnSessionNumber());
  SendToNetworkSide(command);
}

void CommonQuorrelParticipantManager::AddToAllowList(std::uint32_t value, std::int32_t list) {
  m_pending.AddToAllowList(value, list);
}

void CommonQuorrelParticipantManager::RemoveFromAllowList(std::uint32_t value, std::int32_t list) {
  m_pending.RemoveFromAllowList(value, list);
}

boost::signals2::connection CommonQuorrelParticipantManager::ConnectPendingParticipantAdded(
    const oxclientbase::PendingParticipantsList::AddedSignal::slot_type& slot) {
  return m_pending.ConnectAdded(slot);
}

boost::signals2::connection CommonQuorrelParticipantManager::ConnectPendingParticipantRemoved(
    const oxclientbase::PendingParticipantsList::RemovedSignal::slot_type& slot) {
  return m_pending.ConnectRemoved(slot);
}

// ---------------------------------------------------------------------------
// The meeting manager's hooks.

void CommonQuorrelParticipantManager::SendCommandToRouter(BCommand& command) {
  // Writes the session number into the caller's command, which is why the callers in this class
  // pass a copy of their message's command. Without an owner there is no number to write, and
  // nothing is sent.
  const std::shared_ptr<IParticipantManagerOwner> owner = m_owner.lock();
  if (!owner) return;
  command.AddParamInt(kCommonQuorrelParamSessionId, owner->GetSessionID());
  SendToNetworkSide(command);
}

void CommonQuorrelParticipantManager::OnAddedParticipant(const BCommand& command) {
  const std::shared_ptr<IParticipantManagerOwner> owner = m_owner.lock();
  if (!owner) {
    QuorrelLog(300, boost::wformat(L"%1% - no session, bail out") % L"OnAddedParticipant");
    return;
  }
  const ParticipantIdentifier participant = GetParamParticipantIdentifier(command, kCommonQuorrelParamSource);
  const std::int32_t roles = command.GetParamInt(100).second;
  // Adding a participant may bring a new name, so the cache is told which client number is
  // affected. It may not exist, and then this step is skipped.
  if (const std::shared_ptr<CNameCache> cache = CNameCache::GetInstance()) {
    cache->OnNameChanged(static_cast<std::uint32_t>(participant.GetClientNumber()));
  }
  // Pending participants concern organizers, so the list follows the own role. It is set here when
  // the own record arrives and again in OnParticipantRoleChanged; the arrival of others leaves it
  // alone.
  if (participant == GetMyParticipantIdentifier()) m_pending.SetEnabled((roles & oxhelper::Role_Organizer) != 0);
  // The visibility result decides only about the hub event. Listeners of the list signal below
  // hear of the participant in either case.
  if (IsParticipantVisible(participant) == 2) {
    auto properties = std::make_shared<CEventProperties>();
    properties->SetInt(EventParam::SessionId, owner->GetSessionID());
    properties->SetInt64(EventParam::ParticipantId, CommonQuorrelPacked(participant));
    properties->SetInt(EventParam::ParticipantRole, roles);
    CommonQuorrelFire(EventParticipantAdded, properties);
  }
  m_participantListChanged(ParticipantListChangedEvent{participant, true});
}

void CommonQuorrelParticipantManager::OnRemovedParticipant(const ParticipantIdentifier& participant) {
  // Needs neither the owner nor a visibility test, unlike the adding: the session number comes
  // from the own identifier, and both the event and the signal go out.
  auto properties = std::make_shared<CEventProperties>();
  properties->SetInt(EventParam::SessionId, OwnSessionNumber());
  properties->SetInt64(EventParam::ParticipantId, CommonQuorrelPacked(participant));
  CommonQuorrelFire(EventParticipantRemoved, properties);
  m_participantListChanged(ParticipantListChangedEvent{participant, false});
}

void CommonQuorrelParticipantManager::OnChangedParticipant(const BCommand& command) {
  auto properties = std::make_shared<CEventProperties>();
  properties->SetInt(EventParam::SessionId, OwnSessionNumber());
  // The changed participant is the target; the source would be whoever sent the change. The event
  // names the participant without the new values, so a receiver reads those from the manager.
  properties->SetInt64(EventParam::ParticipantId,
                       CommonQuorrelPacked(GetParamParticipantIdentifier(command, kCommonQuorrelParamTarget)));
  CommonQuorrelFire(EventParticipantPropertyChanged, properties);
}

void CommonQuorrelParticipantManager::AllowToFixedPermission(const ParticipantIdentifier& participant, bool allow) {
  RunOnParticipant(participant,
                   [&](CQuorrelParticipant& record) { record.SetCustomPermission(kCommonQuorrelFixedPermission, allow); });
}

void CommonQuorrelParticipantManager::OnMeetingSettingChanged(std::int32_t setting, bool on) {
  const std::shared_ptr<IParticipantManagerOwner> owner = m_owner.lock();
  if (!owner) return;
  // This setting also steers a permission of the own participant, changed before the events so
  // that a listener asking for it gets the new answer. Switched off, the custom value becomes 2
  // and the event reports right type 1. The general event below follows for this setting too.
  if (setting == kCommonQuorrelWhiteBoardSetting) {
    const ParticipantIdentifier me = GetMyParticipantIdentifier();
    AllowToFixedPermission(me, on);
    auto properties = std::make_shared<CEventProperties>();
    properties->SetInt(EventParam::SessionId, OwnSessionNumber());
    properties->SetInt(EventParam::StreamType, kCommonQuorrelWhiteBoardStreamType);
    properties->SetInt(EventParam::RightType, on ? kCommonQuorrelRightGranted : 1);
    properties->SetInt64(EventParam::ParticipantId, CommonQuorrelPacked(me));
    CommonQuorrelFire(EventStreamRightChanged, properties);
  }
  auto properties = std::make_shared<CEventProperties>();
  properties->SetInt(EventParam::SessionId, owner->GetSessionID());
  properties->SetInt(EventParam::SettingType, setting);
  properties->SetBool(EventParam::SettingValue, on);
  CommonQuorrelFire(EventMeetingSettingChanged, properties);
}

void CommonQuorrelParticipantManager::ReservedHook(std::uint32_t) {}

// Gives the stream type that a permission controls, or 0 when it has none here, as for 0, 1 and
// 11. Several permissions can share a type: 6 and 7 both give 3.
std::int32_t CommonQuorrelParticipantManager::StreamTypeOfPermission(std::int32_t permission) {
  switch (permission) {
    case 2:
      return 1;
    case 3:
      return 8;
    case 4:
      return 9;
    case 5:
      return 10;
    case 6:
    case 7:
      return 3;
    case 8:
      return 5;
    case 9:
    case 10:
      return 11;
    case 12:
    case 13:
      return 4;
    default:
      return 0;
  }
}

void CommonQuorrelParticipantManager::OnCustomRightsChanged(const std::vector<CustomRightChange>& changes) {
  // One event per change, not per stream type: changes of permissions 6 and 7 for one participant
  // give two events for type 3. A custom value of 1 is reported as granted; both 2 and 3 are
  // reported as 0. Changes without a stream type are passed over.
  for (const CustomRightChange& change : changes) {
    const std::int32_t streamType = StreamTypeOfPermission(change.permission);
    if (streamType == 0) continue;
    auto properties = std::make_shared<CEventProperties>();
    properties->SetInt(EventParam::SessionId, OwnSessionNumber());
    properties->SetInt(EventParam::StreamType, streamType);
    properties->SetInt(EventParam::RightType, change.value == 1 ? kCommonQuorrelRightGranted : 0);
    properties->SetInt64(EventParam::ParticipantId, CommonQuorrelPacked(change.participant));
    CommonQuorrelFire(EventStreamRightChanged, properties);
  }
}

void CommonQuorrelParticipantManager::OnParticipantRoleChanged(const ParticipantIdentifier& participant,
                                                               std::int32_t roles, bool flag) {
  const bool organizer = (roles & oxhelper::Role_Organizer) != 0;
  // Gaining or losing the organizer role during the meeting switches the handling of pending
  // participants on or off, but only when the change concerns the own participant.
  if (participant == GetMyParticipantIdentifier()) m_pending.SetEnabled(organizer);
  const std::int32_t session = OwnSessionNumber();
  auto changed = std::make_shared<CEventProperties>();
  changed->SetInt(EventParam::SessionId, session);
  changed->SetInt64(EventParam::ParticipantId, CommonQuorrelPacked(participant));
  changed->SetInt(EventParam::ParticipantRole, roles);
  changed->SetBool(EventParam::ParticipantVisibility, flag);
  CommonQuorrelFire(EventParticipantPropertyChanged, changed);
  for (const std::int32_t rightType : {kCommonQuorrelPresenterRightType, kCommonQuorrelOrganizerRightType}) {
    auto right = std::make_shared<CEventProperties>();
    right->SetInt(EventParam::SessionId, session);
    right->SetInt(EventParam::GeneralRightType, rightType);
    right->SetBool(EventParam::GeneralRightValue, organizer);
    right->SetInt64(EventParam::ParticipantId, CommonQuorrelPacked(participant));
    CommonQuorrelFire(EventGeneralRightChanged, right);
  }
}

void CommonQuorrelParticipantManager::RequestRightChange(const ParticipantIdentifier& participant,
                                                         oxhelper::ParticipantPermission permission, bool allow) {
  // Only a request: the local record keeps its custom value here. The message can carry
  // alterations for several participants and permissions; this one holds a single entry.
  oxhelper::MeetingSetCustomRightsMessage message;
  message.SetDestination(participant);
  message.SetSource(GetMyParticipantIdentifier());
  oxhelper::MeetingSetCustomRightsMessage::Alterations alterations;
  alterations[participant][permission] = allow ? oxhelper::Permission_Granted : oxhelper::Permission_Revoked;
  message.SetAlterations(alterations);
  BCommand copy = message.GetCommand();
  SendCommandToRouter(copy);
}

void CommonQuorrelParticipantManager::SendChangeParticipant(const ParticipantIdentifier& participant,
                                                            const std::optional<std::wstring>& name,
                                                            const std::optional<std::string>& accountPictureURL,
                                                            const std::optional<std::uint32_t>& accountId) {
  oxhelper::MeetingChangeParticipantMessage message;
  message.SetSource(GetMyParticipantIdentifier());
  message.SetDestination(participant);
  // A field is written only if the caller gave it. An empty name is therefore not the same as no
  // name: the first is sent as the new name, the second is left out of the message.
  if (accountPictureURL) message.SetAccountPictureURL(*accountPictureURL);
  if (name) message.SetName(*name);
  if (accountId) message.SetAccountID(*accountId);
  BCommand copy = message.GetCommand();
  SendCommandToRouter(copy);
}

void CommonQuorrelParticipantManager::SendChangeParticipantRoleValue(const ParticipantIdentifier& participant,
                                                                     std::int32_t roles) {
  oxhelper::MeetingChangeRoleMessage message;
  // The number goes out as the complete role value and is not merged with the present roles here,
  // so a caller who wants to add one role has to include the flags that should remain.
  message.SetNewRoleValue(roles);
  message.SetParticipantToBeChanged(participant);
  message.SetSource(GetMyParticipantIdentifier());
  BCommand copy = message.GetCommand();
  SendCommandToRouter(copy);
}

void CommonQuorrelParticipantManager::OnMeetingDefaultRightsChanged() {
  // Collects first and fires afterwards, so that no receiver runs while the records are being
  // walked. The roles themselves have not changed, but what they allow may have, so an event for
  // each participant makes receivers look again.
  std::vector<std::pair<ParticipantIdentifier, std::int32_t>> roles;
  ExecuteForAllParticipants(
      [&roles](const CQuorrelParticipant& record) { roles.emplace_back(record.GetIdentifier(), record.GetRoles()); });
  const std::int32_t session = OwnSessionNumber();
  for (const auto& [participant, flags] : roles) {
    auto properties = std::make_shared<CEventProperties>();
    properties->SetInt(EventParam::SessionId, session);
    properties->SetInt64(EventParam::ParticipantId, CommonQuorrelPacked(participant));
    properties->SetInt(EventParam::ParticipantRole, flags);
    CommonQuorrelFire(EventParticipantPropertyChanged, properties);
  }
}

void RegisterCommonQuorrelParticipantManagerMaker() {
  // Has to run before a manager of this kind is requested, since it installs the function that
  // builds one. The maker supplies the owner and the channel; locale and texts are left to the
  // constructor's defaults.
  SetMeetingGenerationManagerMaker(
      [](const std::weak_ptr<IParticipantManagerOwner>& owner, std::shared_ptr<INetworkSideChannel> channel) {
        return std::make_shared<CommonQuorrelParticipantManager>(owner, std::move(channel));
      });
}

}  // namespace oxshared::quorrel
