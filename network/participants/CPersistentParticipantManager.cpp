/*
 * Keeps one session's participants, roles, rights, streams and settings, and mirrors them to the
 * router and to local processes. One manager in the meeting is admin: it marks changes as
 * validated and addresses them to everyone, while the others pass theirs to it. Changes run
 * through ValidateAndDistributeLocked, which queues commands in an outbox under m_mutex; Drain
 * sends them afterwards without the lock, one thread at a time, so order is kept. A process first
 * gets a full transfer of the tables and then the later changes, but not before the manager is
 * initialised.
 */
#include "network/participants/CPersistentParticipantManager.h"

#include <boost/format.hpp>
#include <boost/signals2/signal.hpp>

#include <array>
#include <cwctype>
#include <exception>
#include <initializer_list>
#include <limits>
#include <set>
#include <stdexcept>

#include "authentication/records/OXCommandAccessControlHelper.h"
#include "authentication/records/RCAccessControl.h"
#include "core/commands/MeetingBCommand.h"
#include "core/runtime/CException.h"
#include "core/runtime/EditionFeatures.h"
#include "core/runtime/Logging.h"
#include "ipc/IPCHandler.h"
#include "network/session/BCommandClassHandler.h"
#include "network/session/OXSessionInformation.h"
#include "participants/ParticipantRole.h"
#include "participants/PendingParticipantsList.h"
#include "participants/records/CInteractionDefaults.h"
#include "participants/records/MeetingAccessControl.h"
#include "statistics/StreamTypeSupportList.h"

namespace oxnetwork {
namespace {

using oxclientbase::CInteractionDefaults;
using oxclientbase::MeetingAccessControl;
using oxclientbase::RCAccessControl;
using oxclientbase::RegisteredStream;
using oxclientbase::RightScope;
using oxhelper::BCommand;
using oxhelper::CParticipant;
using oxhelper::GetParamParticipantIdentifier;
using oxhelper::ParticipantIdentifier;
using oxhelper::ParticipantIdentifierSet;
using oxhelper::SetParamParticipantIdentifier;
namespace PMCode = oxclientbase::PMCode;
namespace PMParam = oxclientbase::PMParam;

// Every participant-manager command.
constexpr std::uint8_t kPersistentParamSource = 1;
// The destination is more than an address: ToRouterLocked reads it and drops what is meant for the
// own participant.
constexpr std::uint8_t kPersistentParamDestination = 2;
constexpr std::uint8_t kPersistentParamSessionId = 252;
// Codes 241 and 243.
constexpr std::uint8_t kPersistentParamInitialisation = 180;
// Sent as the last step of a router transfer and awaited by ProcessCommand241; another value is
// ignored there.
constexpr std::int32_t kPersistentInitialisationFinished = 2;
constexpr std::uint8_t kPersistentParamAdmin = 170;
// Code 236 and the pending-participant commands it is made from.
constexpr std::uint8_t kPersistentPendingFirstSourceParam = 100;
// Added to each ID of the incoming command, so 100 becomes 200 and 105 becomes 205.
constexpr std::uint8_t kPersistentPendingParamOffset = 100;

// Meeting commands (class 6).
constexpr std::uint8_t kPersistentRegisterStreamType = 1;
constexpr std::uint8_t kPersistentSubscribeStreamType = 3;
constexpr std::uint8_t kPersistentSwitchRoleType = 6;
constexpr std::uint8_t kPersistentChangeRoleValueType = 8;
constexpr std::uint8_t kPersistentManagerCommandType = 11;
constexpr std::uint8_t kPersistentSynchronisationCompleteType = 13;
constexpr std::uint8_t kPersistentParamStreamId = 3;
constexpr std::uint8_t kPersistentParamStreamType = 100;
constexpr std::uint8_t kPersistentParamPriority = 101;
constexpr std::uint8_t kPersistentParamNoAutoSubscribe = 102;
constexpr std::uint8_t kPersistentParamHasTarget = 104;
constexpr std::uint8_t kPersistentParamSuspend = 106;
constexpr std::uint8_t kPersistentParamFeatures = 107;
constexpr std::uint8_t kPersistentParamStandardSlot = 108;
constexpr std::uint8_t kPersistentParamFlag240 = 240;
constexpr std::uint8_t kPersistentParamAnswered = 250;
// Number 100 recurs under several names here: stream type in a registration, flag in a
// subscription, value in a role command. The command type decides which one applies.
constexpr std::uint8_t kPersistentParamSubscribed = 100;
constexpr std::uint8_t kPersistentParamRoleValue = 100;
constexpr std::uint8_t kPersistentParamRoleParticipant = 101;
constexpr std::uint8_t kPersistentParamRemovedParticipant = 101;
// Session commands (class 2).
constexpr std::uint8_t kPersistentSessionCommandClass = 2;
constexpr std::uint8_t kPersistentSynchronisationRequestType = 17;
constexpr std::uint8_t kPersistentAccessControlWrapperType = 28;
constexpr std::uint8_t kPersistentParamWrappedProfile = 1;
constexpr std::uint8_t kPersistentParamWrappedPriority = 2;
// Meeting-authentication commands (class 8).
constexpr std::uint8_t kPersistentMeetingAuthenticationClass = 8;
constexpr std::uint8_t kPersistentSettingChangedType = 12;
constexpr std::uint8_t kPersistentPendingStateType = 13;
constexpr std::uint8_t kPersistentParamAuthenticationValue = 100;
constexpr std::uint8_t kPersistentParamAuthenticationParticipant = 101;
// The one meeting setting whose change is also reported through the meeting-authentication sender,
// see OnMeetingSettingChanged.
constexpr std::int32_t kPersistentForwardedSetting = 5;

// The participant records of InitRCToOldVersion and of a join.
constexpr std::uint8_t kPersistentParamRecordAccessControl = 103;
constexpr std::uint8_t kPersistentParamRecordInteractionDefaults = 17;
constexpr std::uint8_t kPersistentParamRecordCompatibility = 106;
// Written into the own and the partner's record alike by InitRCToOldVersion; AddParticipant reads
// it back from parameter 103.
constexpr std::uint8_t kPersistentOldVersionAccessLevel = 3;
constexpr std::int32_t kPersistentOwnDesktopStatus = 2;

// The meeting settings of a transfer, in their order: whiteboard activation
// (6) last, so that a synchronised copy holds all seven.
constexpr std::array<std::int32_t, 7> kPersistentTransferredSettings = {3, 1, 2, 4, 5, 0, 6};

// Destination of a validated command when the admin sends it out to the whole meeting.
const ParticipantIdentifier kPersistentEveryone(-1, -1);

// ---------------------------------------------------------------------------
// The default rights by role row (0 none, 1 Presenter, 2 Spectator,
// 3 Organizer, 4 Conferencee, 5 SipClient).

constexpr std::int32_t kPersistentRowPresenter = 1;
constexpr std::int32_t kPersistentRowOrganizer = 3;
// The limits here are inclusive: loops run with <=, so there are 28 stream types, 6 scoped types,
// 5 keys and 8 general rights.
constexpr std::int32_t kPersistentLastStreamType = 27;
constexpr std::int32_t kPersistentLastScopedStreamType = 5;
constexpr std::int32_t kPersistentLastKey = 4;
constexpr std::int32_t kPersistentLastGeneralRight = 7;

bool PersistentIn(std::int32_t value, std::initializer_list<std::int32_t> values) {
  for (const std::int32_t v : values) {
    if (v == value) return true;
  }
  return false;
}

// Gives the right bits of one table cell as a mask. Row 1 yields 3 for type 1, 7 for type 2 and 0
// for type 17; row 4 has rights for type 3 alone. An unknown row or type yields 0, which adds no
// right, so callers can loop over the full range without checking.
std::int32_t PersistentRowStreamRights(std::int32_t row, std::int32_t type) {
  switch (row) {
    case 1:
      if (type == 1) return 3;
      return type >= 2 && type <= 16 ? 7 : 0;
    case 2:
      if (PersistentIn(type, {1, 3, 4, 5, 6, 8, 10, 11, 12})) return 3;
      return PersistentIn(type, {2, 7, 9, 13, 14, 15, 16}) ? 1 : 0;
    case 3:
      if (PersistentIn(type, {1, 3, 4, 5, 6, 7, 8, 10, 11, 12})) return 3;
      return PersistentIn(type, {2, 9, 13, 14, 15, 16}) ? 1 : 0;
    case 4:
      return type == 3 ? 3 : 0;
    case 5:
      return type == 4 || type == 5 ? 3 : 0;
    default:
      return 0;
  }
}

// Right scopes (stream types 0 to 5) set to everyone.
bool PersistentRowRightScope(std::int32_t row, std::int32_t type) {
  // Row 2 has no entry and ends in the default, so a spectator gets none of these scopes.
  switch (row) {
    case 1:
      return PersistentIn(type, {3, 4});
    case 3:
      return PersistentIn(type, {1, 2, 3, 4});
    case 4:
    case 5:
      return type == 4;
    default:
      return false;
  }
}

// Keyed right scopes (stream types 0 to 27, keys 0 to 4) set to everyone.
bool PersistentRowKeyedRightScope(std::int32_t row, std::int32_t type, std::int32_t key) {
  // Key 0 is outside this range and no row below accepts it, so a default grant never touches key
  // 0. For row 1, type 1 passes with key 4 alone, while type 2 passes with keys 1 to 4.
  const bool allKeys = key >= 1 && key <= 4;
  switch (row) {
    case 1:
      if (type == 1 || (type >= 3 && type <= 6)) return key == 4;
      return (type == 2 || (type >= 7 && type <= 16)) && allKeys;
    case 2:
    case 4:
    case 5:
      return type >= 1 && type <= 16 && key == 4;
    case 3:
      if (PersistentIn(type, {1, 11, 12, 13})) return key == 4;
      return ((type >= 2 && type <= 10) || (type >= 14 && type <= 16)) && allKeys;
    default:
      return false;
  }
}

// General rights (0 to 7) set true.
bool PersistentRowGeneralRight(std::int32_t row, std::int32_t right) {
  // Right 2 appears in the Presenter row but not in the Organizer row; RevokePresenterRights
  // relies on that when it takes the right away even from a remaining organizer.
  switch (row) {
    case 1:
      return PersistentIn(right, {1, 2, 6});
    case 2:
      return PersistentIn(right, {1, 6});
    case 3:
      return PersistentIn(right, {1, 3, 4, 5, 6, 7});
    case 4:
    case 5:
      return right == 1;
    default:
      return false;
  }
}

// The rights an interaction default gives: both rights when it is 0 or 2.
std::int32_t PersistentInteractionRights(std::int32_t value) { return value == 0 || value == 2 ? 3 : 1; }

// ---------------------------------------------------------------------------

BCommand PersistentMakeMeetingCommand(std::uint8_t type) { return oxhelper::CreateMeetingBCommand(type); }

BCommand PersistentMakeClassCommand(std::uint8_t type, std::uint8_t commandClass) {
  return BCommand(type, commandClass, std::shared_ptr<const BCommand>());
}

// A participant-manager command of a transfer: state 3 unless given, error 0,
// addressed to the target.
BCommand PersistentTransferCommand(std::uint8_t code, const ParticipantIdentifier& target,
                         std::int32_t state = CPersistentParticipantManager::kStateValidated) {
  BCommand command = PersistentMakeMeetingCommand(kPersistentManagerCommandType);
  command.AddParamByte(PMParam::Code, code);
  command.AddParamInt(PMParam::State, state);
  command.AddParamInt(PMParam::Error, 0);
  // Set for process transfers too, where the target is the own participant. That is no obstacle
  // there, as the check for the own identifier sits in the router path only.
  SetParamParticipantIdentifier(command, kPersistentParamDestination, target);
  return command;
}

void PersistentWriteScopeSet(BCommand& command, std::uint8_t id, const ParticipantIdentifierSet& participants) {
  // An empty set is expressed by leaving the parameter out, not by an empty byte array.
  if (participants.empty()) return;
  command.AddParamByteArray(id, oxhelper::MakeByteArrayTuple(oxhelper::ParticipantIdentifierSetToBytes(participants)));
}

std::wstring PersistentTrimmed(const std::wstring& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && std::iswspace(static_cast<wint_t>(text[begin]))) ++begin;
  while (end > begin && std::iswspace(static_cast<wint_t>(text[end - 1]))) --end;
  // For a text of blanks alone the first loop moves begin up to end, so the length is 0 and the
  // result is empty.
  return text.substr(begin, end - begin);
}

// The words of a name split at blanks, a run of blanks being one separator
// (a name that begins or ends with blanks has an empty first or last word).
std::vector<std::wstring> PersistentSplitAtBlanks(const std::wstring& name) {
  // Starting with one empty word keeps the vector non-empty, so words.back() is valid from the
  // first character on. "Ann  (2)" gives "Ann" and "(2)"; " Ann" gives an empty word and "Ann".
  std::vector<std::wstring> words(1);
  bool inRun = false;
  for (const wchar_t c : name) {
    if (c == L' ') {
      if (!inRun) words.emplace_back();
      inRun = true;
    } else {
      words.back().push_back(c);
      inRun = false;
    }
  }
  return words;
}

// The number of a last word "(n)": digits only, 0 to 2147483646.
std::optional<std::int32_t> PersistentNameNumber(std::wstring word) {
  // Brackets are stripped in any number and need not match: "(2)", "((2" and "2" all give 2. For
  // "()" nothing remains between begin and end, so there is no number.
  std::size_t begin = 0;
  while (begin < word.size() && word[begin] == L'(') ++begin;
  std::size_t end = word.size();
  while (end > begin && word[end - 1] == L')') --end;
  if (begin == end) return std::nullopt;
  std::int64_t value = 0;
  for (std::size_t i = begin; i < end; ++i) {
    if (word[i] < L'0' || word[i] > L'9') return std::nullopt;
    value = value * 10 + (word[i] - L'0');
    // Tested after each digit, so a long run of digits cannot overflow the 64-bit value. The limit
    // is one below the maximum because NextNameCandidate adds 1 to the result.
    if (value > std::numeric_limits<std::int32_t>::max() - 1) return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

// A higher number is a more important message: with the log level at 100, messages of 200 are
// written and those of 70 are not. Callers ask first where building the text under the lock would
// be wasted.
bool PersistentLogsAt(int level) { return oxhelper::GetLogLevel() <= level; }

void PersistentLog(int level, const boost::wformat& format) {
  if (PersistentLogsAt(level)) oxhelper::LogFormatted(format, level);
}

CParticipant PersistentRecordOf(const ParticipantIdentifier& identifier, const MeetingParticipantRecord& participant) {
  return CParticipant(identifier, static_cast<std::int32_t>(participant.roles), participant.name, participant.value107,
                      participant.presenter, participant.value104, participant.streamFeatures,
                      participant.participantType, participant.text);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and the member hooks.

CPersistentParticipantManager::CPersistentParticipantManager(OXSessionInformation& session)
    : CParticipantManagerBase(oxclientbase::SyncState_Synchronised), IPersistentParticipantManager(session) {
  // The callback holds a bare this pointer, so the stored connection must not stay active after
  // the manager is gone.
  m_pendingStateConnection = GetPendingParticipantsList().ConnectStateChanged(
      [this](const ParticipantIdentifier& participant, std::int32_t action) {
        OnPendingStateChanged(participant, action);
      });
}

CPersistentParticipantManager::~CPersistentParticipantManager() = default;

void CPersistentParticipantManager::Initialize() {
  const std::shared_ptr<IPCHandler> ipc = GetSession().GetIPCHandler();
  if (!ipc) return;
  const std::weak_ptr<OXSessionInformation> owner = GetSession().GetWeakSelf();
  // Tracking an expired owner would leave a slot that never fires, so this is reported at once.
  // Initialize therefore has to run while a shared_ptr owns the session record, which is why the
  // connection is not made in the constructor.
  if (owner.expired()) throw std::bad_weak_ptr();
  IPCHandler::Filter::FilterSignal::slot_type slot([this](BCommand& command) { return OnLocalCommand(command); });
  // With tracking, the signal holds the session record during each call and drops the slot once
  // the record is gone, which keeps the bare this pointer in the lambda valid.
  slot.track_foreign(owner);
  m_localCommandConnection = ipc->GetMeetingCommandFilter().Filter().connect(slot);
}

bool CPersistentParticipantManager::OnLocalCommand(BCommand& command) {
  // Commands of type 11 are consumed here and reported with true; other types are left untouched
  // and reported with false.
  if (command.GetCommandType() != kPersistentManagerCommandType) return false;
  UpdateManagerByCommand(command);
  return true;
}

// ---------------------------------------------------------------------------
// The participant manager of the session record.

void CPersistentParticipantManager::SetMyParticipantIdentifier(const ParticipantIdentifier& identifier,
                                                               std::uint32_t) {
  CParticipantManagerBase::SetMyParticipantIdentifier(identifier);
}

ParticipantIdentifier CPersistentParticipantManager::GetMyParticipantIdentifier() const {
  return CParticipantManagerBase::GetMyParticipantIdentifier();
}

std::uint32_t CPersistentParticipantManager::GetParticipantRoles(const ParticipantIdentifier& identifier) {
  return static_cast<std::uint32_t>(GetParticipantType(identifier));
}

bool CPersistentParticipantManager::SetPresenter(const ParticipantIdentifier& identifier, bool presenter) {
  return CParticipantManagerBase::SetPresenter(identifier, presenter);
}

void CPersistentParticipantManager::ProcessParticipantCommand(const BCommand& command) {
  if (command.GetCommandType() != kPersistentSwitchRoleType) {
    PersistentLog(200, boost::wformat(L"CPersistentParticipantManager::ProcessParticipantCommand: command %1% not applied") %
                 command.ToString());
    return;
  }
  // Parameter 2 names the participant only if it has the full size of an identifier. Otherwise the
  // command is taken to speak of its source, parameter 1.
  const ParticipantIdentifier participant =
      command.GetParam(kPersistentParamDestination).first == ParticipantIdentifier::kWireSize
          ? GetParamParticipantIdentifier(command, kPersistentParamDestination)
          : GetParamParticipantIdentifier(command, kPersistentParamSource);
  SetParticipantType(participant, command.GetParamInt(kPersistentParamRoleValue).second);
}

void CPersistentParticipantManager::UpdateProcessType(std::uint32_t) {}

bool CPersistentParticipantManager::IsInteractionRestricted() {
  return IsMeetingOptionsPresetA() || IsMeetingOptionsPresetB();
}

void CPersistentParticipantManager::ResetInteractionDefaults(std::int32_t first, std::int32_t second) {
  // Only the value 1 turns a preset on; 0 and 2 both count as off. If both are 1, preset A wins as
  // long as the manager is not initialised.
  SetMeetingOptionsPreset(first == 1, second == 1);
}

void CPersistentParticipantManager::AddParticipant(std::uint32_t sessionId, const MeetingParticipantRecord& participant) {
  // Takes the one-time route of InitRCToOldVersion, so it has an effect only while the use of
  // streams is still undecided.
  InitRCToOldVersion(sessionId, std::make_shared<CParticipant>(PersistentRecordOf(participant.identifier, participant)));
}

void CPersistentParticipantManager::ProcessPMCommand(BCommand& command) {
  if (command.GetCommandType() == kPersistentManagerCommandType) {
    UpdateManagerByCommand(command);
    return;
  }
  // Commands of other types do not change the tables here; they are passed to the processes that
  // are already synchronised.
  SendToSubscribers(command);
}

void CPersistentParticipantManager::ReceivedPendingParticipantChanged(BCommand& command) {
  BCommand change = MakeManagerCommand(PMCode::PendingParticipant);
  // 100 action, 101 participant, 102 name, 103, 104 account id and 105 the
  // wrapped text become 200 to 205, their bytes as they are.
  for (std::uint8_t id = kPersistentPendingFirstSourceParam; id <= kPersistentPendingFirstSourceParam + 5; ++id) {
    const oxhelper::ByteArrayTuple value = command.GetParam(id);
    // Three cases are kept apart: bytes are copied, a parameter present without bytes stays
    // present and empty, and an absent one stays absent.
    if (value.first == 0) {
      if (command.HasParam(id)) change.AddEmptyParam(static_cast<std::uint8_t>(id + kPersistentPendingParamOffset));
      continue;
    }
    change.AddParamByteArray(static_cast<std::uint8_t>(id + kPersistentPendingParamOffset), value);
  }
  GetPendingParticipantsList().PendingParticipantChanged(change);
}

// ---------------------------------------------------------------------------
// The persistent manager's operations.

void CPersistentParticipantManager::StartSynchronisations(std::uint32_t processTypes) {
  {
    std::lock_guard lock(m_mutex);
    // The check and the noting of the bits share one critical section with the places that set
    // m_initialised, so a process is either transferred here or left in m_toUpdateDestinations for
    // a later transfer.
    if (m_initialised) {
      SynchronizeLocked(processTypes);
    } else {
      // Bits collect here until ProcessCommand241 or InitRCToOldVersion serves them in one
      // transfer.
      m_toUpdateDestinations |= processTypes;
      if (PersistentLogsAt(70)) {
        DeferLogLocked(70, (boost::wformat(L"CPersistentParticipantManager::StartSynchronisations: "
                                           L"m_toUpdateDestinations |= %1%, %2%") %
                            processTypes % static_cast<const void*>(this))
                               .str());
      }
    }
  }
  Drain();
}

void CPersistentParticipantManager::RemoveSubscriberProcess(std::uint32_t processTypes) {
  PersistentLog(70, boost::wformat(L"CPersistentParticipantManager::RemoveSubscriberProcess: process type=%1%") % processTypes);
  std::lock_guard lock(m_mutex);
  // From here on ToSubscribersLocked leaves these processes out; a new StartSynchronisations
  // brings them back with a full transfer.
  m_synchronisedDestinations &= ~processTypes;
}

void CPersistentParticipantManager::InitRCToOldVersion(std::uint32_t sessionId,
                                                       const std::shared_ptr<CParticipant>& partner) {
  {
    std::lock_guard lock(m_mutex);
    // Works once per manager. The first call moves the value from unknown to no; if AddParticipant
    // has met another participant earlier, it is already yes and nothing is built here.
    if (m_useStreams != kUseStreamsUnknown) return;
    m_useStreams = kUseStreamsNo;
  }
  const ParticipantIdentifier me = GetMyParticipantIdentifier();
  // Being Spectator and Organizer at once matters: the organizer bit is what lets AddParticipant
  // take the admin role when no admin is known.
  const CParticipant own(me, oxhelper::Role_Spectator | oxhelper::Role_Organizer, GetSession().description,
                         std::nullopt, true, kPersistentOwnDesktopStatus, oxhelper::CreateStreamTypeSupportList(), 0,
                         std::string());
  BCommand ownCommand = own.GetCommand();
  ownCommand.AddParamInt(PMParam::Error, 0);
  ownCommand.AddParamInt(kPersistentParamRecordCompatibility, oxhelper::IsEditionQuorrelIos() ? 249 : 4);
  MeetingAccessControl(kPersistentOldVersionAccessLevel).WriteToBCommand(kPersistentParamRecordAccessControl, ownCommand);
  // The own record has to go in before the partner's. With no admin known, this call makes the
  // manager admin and initialised; without the admin role the partner's record would be turned
  // away.
  AddParticipant(ownCommand, false);

  // Repeats the nomination when the call above already made it, and takes the role if a different
  // admin was known before, so that the partner below passes the admin check.
  NominateAsAdmin();

  if (partner) {
    BCommand partnerCommand = partner->GetCommand();
    partnerCommand.AddParamInt(PMParam::Error, 0);
    MeetingAccessControl(kPersistentOldVersionAccessLevel).WriteToBCommand(kPersistentParamRecordAccessControl, partnerCommand);
    AddParticipant(partnerCommand, false);
  }

  {
    std::lock_guard lock(m_mutex);
    // Left until both records are handled, so that the waiting processes get them in a single
    // transfer.
    if (m_toUpdateDestinations != 0) {
      SynchronizeLocked(m_toUpdateDestinations);
      m_toUpdateDestinations = 0;
    }
  }
  Drain();
  (void)sessionId;
}

void CPersistentParticipantManager::SetParticipantNamePrefix(const std::wstring& prefix) {
  std::lock_guard lock(m_mutex);
  SetDefaultParticipantNameLocked(prefix);
}

std::int32_t CPersistentParticipantManager::SetAdminPM(const ParticipantIdentifier& admin) {
  // Built as a command and not written to m_admin directly, so that a local nomination takes the
  // same path as a received one and is distributed as well.
  BCommand command = MakeManagerCommand(PMCode::Command243);
  SetParamParticipantIdentifier(command, kPersistentParamAdmin, admin);
  ProcessCommand243(command);
  return oxclientbase::PMResult_Done;
}

void CPersistentParticipantManager::SetUseStreams(std::int32_t value) {
  std::lock_guard lock(m_mutex);
  m_useStreams = value;
}

// Handles a join in stages: the own organizer may become admin, then non-admins leave, and the
// admin fills in a missing name, enters the record, sets its access control and finally transfers
// the whole state to the newcomer. The lock is taken in short blocks because the methods called in
// between take it themselves.
std::int32_t CPersistentParticipantManager::AddParticipant(const BCommand& command, bool) {
  CParticipant record(command);
  const ParticipantIdentifier participant = record.GetIdentifier();
  const std::int32_t roles = record.GetRole();
  std::wstring name = record.GetName();
  PersistentLog(100, boost::wformat(L"CPersistentParticipantManager::AddParticipant: %1% type=%2% name=%3%") % participant %
               roles % name);

  const ParticipantIdentifier me = GetMyParticipantIdentifier();
  bool adminKnown = false;
  {
    std::lock_guard lock(m_mutex);
    adminKnown = m_admin != ParticipantIdentifier();
  }
  // The first organizer founds the administration, but only for the own participant. The
  // interaction defaults come from the same command; if they cannot be read, this is logged and
  // the join goes on with the defaults already held.
  if (!adminKnown && participant == me && record.IsOrganizer()) {
    SetAdminPM(me);
    try {
      SetInteractionDefaults(CInteractionDefaults(kPersistentParamRecordInteractionDefaults, command));
    } catch (const std::exception& e) {
      oxhelper::LogException(L"CPersistentParticipantManager::AddParticipant: interaction defaults", e);
    }
  }

  bool admin = false;
  {
    std::lock_guard lock(m_mutex);
    // Meeting someone else before InitRCToOldVersion has run settles the question as yes, and
    // InitRCToOldVersion then returns without building its records.
    if (participant != me && m_useStreams == kUseStreamsUnknown) m_useStreams = kUseStreamsYes;
    admin = IsAdminLocked();
  }
  // What follows changes the meeting for everyone, so it is left to the admin. Other managers have
  // only noted the stream mode by now.
  if (!admin) return oxclientbase::PMResult_Done;
  // A repeated join must not end in a second transfer or a second default name.
  if (HasParticipant(participant)) {
    PersistentLog(70, boost::wformat(L"CPersistentParticipantManager::AddParticipant %1% already added.") % participant);
    return oxclientbase::PMResult_Done;
  }
  PersistentLog(70, boost::wformat(L"CPersistentParticipantManager as admin add new participant %1% (ID %2%) with role %3%") %
              name % participant % roles);

  // Blank counts as missing: a name of spaces alone is replaced as well.
  if (PersistentTrimmed(name).empty()) {
    std::wstring defaultName;
    std::int32_t counter = 0;
    {
      std::lock_guard lock(m_mutex);
      defaultName = GetTablesLocked().defaultParticipantName;
      counter = GetTablesLocked().defaultNameCounter;
    }
    if (!defaultName.empty()) {
      // The counter goes up before use and stops at the maximum instead of overflowing. With
      // counter 0 and the default "Guest %1%" the newcomer becomes "Guest 1" and 1 is stored.
      counter = counter == std::numeric_limits<std::int32_t>::max() ? counter : counter + 1;
      SetDefaultParticipantName(defaultName, counter);
      // The default name is a format with the counter as its one argument.
      try {
        name = (boost::wformat(defaultName) % counter).str();
        record.SetName(name);
      } catch (const std::exception&) {
        // A default name that is no valid format makes boost throw. The record then keeps its
        // blank name, while the counter has already moved on.
        oxhelper::LogText(L"CPersistentParticipantManager :Bad format in defaultName string", 300);
      }
    }
  }

  // The record goes first, because the access control and the transfer that follow refer to this
  // participant.
  const std::int32_t result = SendChangeParticipant(participant, record);
  if (command.HasParam(kPersistentParamRecordAccessControl)) {
    SetAccessControlOfParticipant(participant, MeetingAccessControl(kPersistentParamRecordAccessControl, command));
  }
  if (participant == me) {
    {
      std::lock_guard lock(m_mutex);
      // Entering the own record completes the start for an admin: it has no transfer to wait for,
      // unlike a manager that is initialised by ProcessCommand241.
      m_initialised = true;
    }
    ApplyInitialMeetingSettings();
  }
  // Addressed to the newcomer through the router. For the own participant this sends nothing,
  // since ToRouterLocked drops each command whose destination is the manager itself.
  SendPMStateToParticipant(participant, kRouterDestination);
  return result;
}

void CPersistentParticipantManager::ApplyInitialMeetingSettings() {
  // Settings 1 to 4 are first switched on as a base; 3, 1 and 2 are then overwritten from the
  // interaction defaults, so only 4 keeps its value of true for certain.
  for (const std::int32_t setting : {1, 2, 3, 4}) SetMeetingSetting(setting, true);
  CInteractionDefaults defaults(0);
  {
    std::lock_guard lock(m_mutex);
    defaults = GetTablesLocked().interactionDefaults;
  }
  // The rules differ: setting 3 is off only for the value 1, whereas 1 and 2 are on only for the
  // value 2. With all defaults at 0, setting 3 ends on and settings 1 and 2 end off.
  SetMeetingSetting(3, defaults.GetSeeOtherParticipants() != 1);
  SetMeetingSetting(1, defaults.GetChat() == 2);
  SetMeetingSetting(2, defaults.GetShareFiles() == 2);
}

std::int32_t CPersistentParticipantManager::RemoveParticipant(const BCommand& command) {
  // Parameter 101 names someone to remove; without it the sender itself is leaving.
  const ParticipantIdentifier participant = command.HasParam(kPersistentParamRemovedParticipant)
                                                ? GetParamParticipantIdentifier(command, kPersistentParamRemovedParticipant)
                                                : GetParamParticipantIdentifier(command, kPersistentParamSource);
  PersistentLog(100, boost::wformat(L"CPersistentParticipantManager::RemoveParticipant: %1%") % participant);
  // Done before the election, so that the walk in ElectAdmin does not count the departed
  // participant as a candidate.
  const std::int32_t result = CParticipantManagerBase::RemoveParticipant(participant);
  bool wasAdmin = false;
  {
    std::lock_guard lock(m_mutex);
    if (m_admin == participant) {
      m_admin = ParticipantIdentifier();
      wasAdmin = true;
    }
  }
  // Outside the block above because ElectAdmin takes m_mutex itself. By now m_admin is cleared, so
  // until a new nomination arrives there is no admin to send changes to.
  if (wasAdmin) ElectAdmin();
  return result;
}

std::int32_t CPersistentParticipantManager::AddRegStream(const oxhelper::DataStream& stream) {
  return CParticipantManagerBase::AddRegStream(stream);
}

std::int32_t CPersistentParticipantManager::RemoveRegStream(std::uint32_t streamId) {
  return CParticipantManagerBase::RemoveRegStream(streamId);
}

std::int32_t CPersistentParticipantManager::ModifySubscriber(const BCommand& command) {
  return CParticipantManagerBase::ModifySubscriber(command);
}

// ---------------------------------------------------------------------------
// Validation and distribution.

std::int32_t CPersistentParticipantManager::ValidateAndDistributeCommand(BCommand& command) {
  std::int32_t answer = 0;
  {
    std::lock_guard lock(m_mutex);
    // The dereference is valid because each return of ValidateAndDistributeLocked carries a value:
    // 1 when the command was distributed, 0 when it was not.
    answer = *ValidateAndDistributeLocked(command);
  }
  Drain();
  return answer;
}

std::optional<std::int32_t> CPersistentParticipantManager::ValidateAndDistributeLocked(BCommand& command) {
  // State 0 and a missing state are treated alike: the command is refused and nothing is queued.
  const auto [found, state] = command.GetParamInt(PMParam::State);
  if (found == 0 || state == 0) {
    DeferLogLocked(200, L"CPersistentParticipantManager::ValidateAndDistributeCommand command with invalid state received");
    return 0;
  }
  const ParticipantIdentifier me = GetTablesLocked().me;
  // Only commands not yet validated go to the router. One that arrives validated skips this block
  // and reaches the local processes alone, which keeps it from being sent around the meeting
  // again.
  if (state == kStateCreatedLocally || state == kStateSentToAdmin) {
    if (IsAdminLocked()) {
      command.AddParamInt(PMParam::State, kStateValidated);
      // The router gets a copy because source and destination are rewritten for the way there; the
      // original continues to the local processes with its own addresses, but with the new state.
      BCommand copy(command);
      SetParamParticipantIdentifier(copy, kPersistentParamDestination, kPersistentEveryone);
      SetParamParticipantIdentifier(copy, kPersistentParamSource, me);
      ToRouterLocked(std::move(copy));
    } else if (m_admin == ParticipantIdentifier()) {
      // Nobody could validate the change, so it is neither sent nor shown to the processes, and
      // the caller learns this from the 0.
      return 0;
    } else {
      // The changed state stays on the original too, so the local processes see the command as
      // still waiting for the admin and not as validated.
      command.AddParamInt(PMParam::State, kStateSentToAdmin);
      BCommand copy(command);
      SetParamParticipantIdentifier(copy, kPersistentParamDestination, m_admin);
      SetParamParticipantIdentifier(copy, kPersistentParamSource, me);
      ToRouterLocked(std::move(copy));
    }
  }
  command.AddParamInt(kPersistentParamSessionId, static_cast<std::int32_t>(GetSession().sessionId));
  ToSubscribersLocked(command);
  return 1;
}

void CPersistentParticipantManager::DeliverDistributed() { Drain(); }

bool CPersistentParticipantManager::IsAdminLocked() const {
  // Without an own identifier this manager is nobody's admin: (0, 0) equal to
  // an unknown admin would make it validate everything.
  const ParticipantIdentifier me = GetTablesLocked().me;
  return me != ParticipantIdentifier() && me == m_admin;
}

bool CPersistentParticipantManager::IsAdmin() const {
  std::lock_guard lock(m_mutex);
  return IsAdminLocked();
}

ParticipantIdentifier CPersistentParticipantManager::GetAdminIdentifier() const {
  std::lock_guard lock(m_mutex);
  return m_admin;
}

std::int32_t CPersistentParticipantManager::ProcessCommand243(BCommand& command) {
  const ParticipantIdentifier admin = GetParamParticipantIdentifier(command, kPersistentParamAdmin);
  bool elect = false;
  {
    std::lock_guard lock(m_mutex);
    // A manager that is admin does not simply accept another one. It leaves m_admin as it is and
    // lets ElectAdmin decide whether to assert its own claim with a new nomination.
    if (IsAdminLocked() && admin != GetTablesLocked().me) {
      elect = true;
    } else {
      m_admin = admin;
    }
  }
  if (elect) {
    ElectAdmin();
    return oxclientbase::PMResult_Done;
  }
  // The state inside the command decides the rest: a nomination made here also goes to the router,
  // one that arrives validated goes to the local processes only.
  ValidateAndDistributeCommand(command);
  return oxclientbase::PMResult_Done;
}

void CPersistentParticipantManager::NominateAsAdmin() {
  oxhelper::LogText(L"The PersistentParticipantManager has been nominated as admin pm", 70);
  SetAdminPM(GetMyParticipantIdentifier());
}

void CPersistentParticipantManager::ElectAdmin() {
  {
    std::lock_guard lock(m_mutex);
    const ParticipantIdentifier me = GetTablesLocked().me;
    const auto mine = FindParticipantLocked(me);
    // A manager can nominate only itself, so one whose own participant is missing or no organizer
    // has nothing to do here.
    if (!mine || !mine->IsOrganizer()) return;
    // The organizer with the greatest identifier keeps or takes the role.
    for (const auto& [participant, record] : GetTablesLocked().participants) {
      // Each manager runs this rule over its own table, so with equal tables a single one goes on.
      // Among three organizers the two smaller identifiers meet a greater one and return.
      if (me < participant && record->IsOrganizer()) return;
    }
  }
  NominateAsAdmin();
}

bool CPersistentParticipantManager::SetParticipantType(const ParticipantIdentifier& participant,
                                                       std::int32_t roles) {
  // Compares the whole value, so a combination such as Spectator with Organizer does not count.
  // The nomination comes before the role change, so that the change is already handled under an
  // admin.
  if (roles == oxhelper::Role_Organizer) {
    bool noAdmin = false;
    {
      std::lock_guard lock(m_mutex);
      noAdmin = m_admin == ParticipantIdentifier();
    }
    if (noAdmin) NominateAsAdmin();
  }
  return CParticipantManagerBase::SetParticipantType(participant, roles);
}

// ---------------------------------------------------------------------------
// Unique names.

std::wstring CPersistentParticipantManager::NextNameCandidate(const std::wstring& name, bool first) {
  std::int32_t number = 0;
  std::wstring base = name;
  const std::vector<std::wstring> words = PersistentSplitAtBlanks(name);
  // On the first try the name is taken as a whole, so a number the user typed is kept: "Ann (5)"
  // becomes "Ann (5) (1)". Later tries count the last number up, giving "Ann (5) (2)"; "Ann" gives
  // "Ann (1)" and then "Ann (2)".
  if (!first && words.size() >= 2) {
    if (const std::optional<std::int32_t> found = PersistentNameNumber(words.back())) {
      number = *found;
      base.clear();
      for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        // Words are joined with one blank each, so a run of blanks inside a name shrinks to a
        // single one once a number is counted up.
        if (i != 0) base += L' ';
        base += words[i];
      }
    }
  }
  const std::wstring suffix = (boost::wformat(L" (%1%)") % (number + 1)).str();
  // The base is cut and not the suffix, so the number survives and the result stays within
  // kMaxNameLength. Otherwise two long names could lose their numbers and be equal again.
  return base.substr(0, kMaxNameLength - suffix.size()) + suffix;
}

std::set<std::wstring> CPersistentParticipantManager::TakenNamesLocked(const ParticipantIdentifier& participant) const {
  std::set<std::wstring> taken;
  for (const auto& [identifier, record] : GetTablesLocked().participants) {
    // The participant's own present name is no obstacle, or changing a record without changing its
    // name would add a number.
    if (identifier != participant) taken.insert(record->GetName());
  }
  // Taken while m_mutex is held. The order is m_mutex first and then this one; code holding the
  // names lock must not go for m_mutex.
  std::lock_guard names(m_pendingNamesMutex);
  for (const auto& [identifier, pending] : m_pendingNames) {
    if (identifier != participant) taken.insert(pending);
  }
  return taken;
}

void CPersistentParticipantManager::MakeNameUniqueLocked(BCommand& command, const ParticipantIdentifier& participant) {
  const std::wstring given = command.GetParamString(PMParam::ChangeName).second;
  // A change without a name leaves the present one alone, so nothing is reserved either.
  if (given.empty()) return;
  // Compared as it will be kept.
  std::wstring name = given.substr(0, kMaxNameLength);
  // The names of the other participants and those being given to others.
  const std::set<std::wstring> taken = TakenNamesLocked(participant);
  // Every candidate counts a number up, so each taken name is met at most
  // once: the search ends within that many steps.
  std::size_t steps = taken.size() + 1;
  bool first = true;
  while (taken.count(name) != 0 && steps-- > 0) {
    name = NextNameCandidate(name, first);
    first = false;
  }
  // Also true when the name was merely cut to the length limit, so that the other managers receive
  // the same text that is reserved here.
  if (name != given) command.AddParamString(PMParam::ChangeName, name);
  std::lock_guard names(m_pendingNamesMutex);
  // Reserves the name until the table holds it. The lock is released between this check and the
  // change, and a second change in that gap would otherwise find the name free.
  m_pendingNames[participant] = name;
}

std::int32_t CPersistentParticipantManager::ProcessChangeParticipant(BCommand& command) {
  const ParticipantIdentifier participant = GetParamParticipantIdentifier(command, PMParam::ChangeParticipant);
  {
    // A manager that is not the admin applies the name as it came.
    std::lock_guard lock(m_mutex);
    if (IsAdminLocked()) MakeNameUniqueLocked(command, participant);
  }
  // Runs without the lock, with the name already settled in the command and protected by the
  // reservation.
  const std::int32_t result = CParticipantManagerBase::ProcessChangeParticipant(command);
  std::lock_guard names(m_pendingNamesMutex);
  // The reservation ends only after the change has been processed; ended earlier, the name could
  // be given out twice.
  m_pendingNames.erase(participant);
  return result;
}

// ---------------------------------------------------------------------------
// Roles and rights.

void CPersistentParticipantManager::OnParticipantRoleChanged(const ParticipantIdentifier& participant,
                                                             std::int32_t oldRoles, std::int32_t newRoles) {
  // Rights follow roles on the admin's side only, as it is the one that validates and distributes
  // them.
  if (!IsAdmin()) return;
  std::int32_t roles = newRoles;
  bool madeOrganizer = false;
  // Under preset A a plain spectator is raised to organizer. Should the call below lead back into
  // this method, the roles are no longer Spectator alone, so the raising does not repeat.
  if (IsMeetingOptionsPresetA() && newRoles == oxhelper::Role_Spectator) {
    roles = oxhelper::Role_Organizer;
    madeOrganizer = true;
    SetParticipantType(participant, roles);
  }
  // A first role, with oldRoles 0, is not announced by a role command of its own unless it was
  // altered just above.
  if (madeOrganizer || oldRoles != 0) {
    BCommand change = PersistentMakeMeetingCommand(kPersistentChangeRoleValueType);
    change.AddParamInt(kPersistentParamRoleValue, roles);
    SetParamParticipantIdentifier(change, kPersistentParamRoleParticipant, participant);
    change.AddParamInt(PMParam::Error, 0);
    SendCommandToRouter(std::move(change));
  }
  PersistentLog(100, boost::wformat(L"CPersistentParticipantManager::OnParticipantRoleChanged the participant %1% has changed "
                          L"the role from %2% to %3% ") %
               participant % oldRoles % roles);
  // Bits gained and bits lost: from Spectator to Spectator with Presenter, added is Presenter and
  // removed is 0; on the way back it is the reverse.
  const std::int32_t added = roles & ~oldRoles;
  const std::int32_t removed = oldRoles & ~roles;
  // A participant who already had a role gets just the difference. The comparisons ask for exactly
  // one changed role, and the first that fits is used. A first role goes on to the full defaults
  // below.
  if (oldRoles != 0) {
    if (added == oxhelper::Role_Presenter) {
      GrantPresenterRights(participant);
    } else if (added == oxhelper::Role_Organizer) {
      GrantOrganizerRights(participant);
    } else if (removed == oxhelper::Role_Presenter) {
      RevokePresenterRights(participant, roles);
    }
    return;
  }
  // Each role brings its own row and the rows add up, so a Spectator who is also Organizer
  // receives both sets.
  if ((added & oxhelper::Role_Spectator) != 0) AddRightsOfParticipantDefault(participant, oxhelper::Role_Spectator);
  for (const std::int32_t role : {oxhelper::Role_Presenter, oxhelper::Role_Organizer, oxhelper::Role_Conferencee}) {
    if ((added & role) != 0) AddRightsOfParticipantDefault(participant, role);
  }
}

void CPersistentParticipantManager::AddRoleRowScopesAndGeneralRights(const ParticipantIdentifier& participant,
                                                                     std::int32_t row) {
  // Sets only what the row grants and leaves the rest as it is. It can therefore be run for
  // several roles in turn without one row undoing another.
  for (std::int32_t type = 0; type <= kPersistentLastScopedStreamType; ++type) {
    if (PersistentRowRightScope(row, type)) SetRightScope(participant, type, oxclientbase::Scope_Everyone, {});
  }
  for (std::int32_t type = 0; type <= kPersistentLastStreamType; ++type) {
    for (std::int32_t key = 0; key <= kPersistentLastKey; ++key) {
      if (PersistentRowKeyedRightScope(row, type, key)) {
        SetKeyedRightScope(participant, type, key, oxclientbase::Scope_Everyone, {});
      }
    }
  }
  for (std::int32_t right = 0; right <= kPersistentLastGeneralRight; ++right) {
    if (PersistentRowGeneralRight(row, right)) SetGeneralRight(participant, right, true);
  }
}

bool CPersistentParticipantManager::AddRightsOfParticipantDefault(const ParticipantIdentifier& participant,
                                                                  std::int32_t role) {
  if (!IsAdmin()) return CParticipantManagerBase::AddRightsOfParticipantDefault(participant, role);
  CInteractionDefaults defaults(0);
  bool current = false;
  {
    // Both values are taken in one locked step and the defaults are copied, because the calls
    // below work without this lock.
    std::lock_guard lock(m_mutex);
    current = FindParticipantLocked(participant) != nullptr;
    defaults = GetTablesLocked().interactionDefaults;
  }
  if (!current) {
    PersistentLog(400, boost::wformat(L"CParticipantManagerBase::AddRightsOfParticipantDefault called for invalid PID %1%") %
                 participant);
    return false;
  }
  const std::int32_t row = oxhelper::GetMainRoleIndex(role);
  if (role == oxhelper::Role_Organizer) {
    // An organizer's stream rights come from the table alone, whatever the interaction defaults
    // say: type 7 gets 3, type 2 gets 1 and types above 16 get 0.
    for (std::int32_t type = 0; type <= kPersistentLastStreamType; ++type) {
      AddStreamRights(participant, type, PersistentRowStreamRights(kPersistentRowOrganizer, type));
    }
  } else {
    // Other roles take six stream types from the table and six more from the interaction defaults.
    // The table's value for type 3 in row 4, for example, is not used here; the audio default
    // decides.
    for (const std::int32_t type : {1, 2, 6, 7, 9, 12}) AddStreamRights(participant, type, PersistentRowStreamRights(row, type));
    const std::pair<std::int32_t, std::int32_t> fromDefaults[] = {
        {5, defaults.GetChat()},    {4, defaults.GetVideo()},    {3, defaults.GetAudio()},
        {10, defaults.GetDrawing()}, {8, defaults.GetPointing()}, {11, defaults.GetShareFiles()},
    };
    // A default of 0 or 2 turns into the mask 3 and any other value into 1, so chat set to 1 gives
    // stream type 5 the mask 1.
    for (const auto& [type, value] : fromDefaults) AddStreamRights(participant, type, PersistentInteractionRights(value));
  }
  AddRoleRowScopesAndGeneralRights(participant, row);
  return true;
}

void CPersistentParticipantManager::GrantOrganizerRights(const ParticipantIdentifier& participant) {
  for (std::int32_t type = 0; type <= kPersistentLastStreamType; ++type) {
    // Types 2 and 9 are skipped for someone who becomes organizer later, while the full defaults
    // of a first role include them with the mask 1.
    if (type == 2 || type == 9) continue;
    AddStreamRights(participant, type, PersistentRowStreamRights(kPersistentRowOrganizer, type));
  }
  AddRoleRowScopesAndGeneralRights(participant, kPersistentRowOrganizer);
}

void CPersistentParticipantManager::GrantPresenterRights(const ParticipantIdentifier& participant) {
  // Both types get the mask 7 from the Presenter row, compared with 1 in the Organizer and
  // Spectator rows.
  for (const std::int32_t type : {2, 9}) AddStreamRights(participant, type, PersistentRowStreamRights(kPersistentRowPresenter, type));
  for (const std::int32_t type : {2, 8, 9, 10}) {
    for (std::int32_t key = 1; key <= kPersistentLastKey; ++key) {
      // The Presenter row accepts keys 1 to 4 for each of these four types, so 16 keyed scopes are
      // set. Asking the table keeps the two in step if the row changes.
      if (PersistentRowKeyedRightScope(kPersistentRowPresenter, type, key)) {
        SetKeyedRightScope(participant, type, key, oxclientbase::Scope_Everyone, {});
      }
    }
  }
  SetRightScope(participant, 3, oxclientbase::Scope_Everyone, {});
  AllowToVideoScope(participant, true);
  // Runs over the identifiers of all current participants, which includes the new presenter.
  for (const ParticipantIdentifier& other : GetParticipantIdentifiers()) AllowToChatScope(other, false);
  SetGeneralRight(participant, 2, true);
}

void CPersistentParticipantManager::RevokePresenterRights(const ParticipantIdentifier& participant,
                                                          std::int32_t newRoles) {
  // The mask 6 is what separates the presenter's 7 from the 1 that other rows give for types 2 and
  // 9.
  for (const std::int32_t type : {2, 9, 13}) RemoveStreamRights(participant, type, 6);
  // A remaining organizer keeps these scopes because the Organizer row grants them too: keys 1 to
  // 4 of types 2, 8 and 9, and the scopes of types 3 and 4. For others key 0 is cleared along with
  // the rest.
  if ((newRoles & oxhelper::Role_Organizer) == 0) {
    for (const std::int32_t type : {2, 8, 9}) {
      for (std::int32_t key = 0; key <= kPersistentLastKey; ++key) {
        SetKeyedRightScope(participant, type, key, oxclientbase::Scope_Nobody, {});
      }
    }
    ClearRightScope(participant, 3);
    ClearRightScope(participant, 4);
  }
  // Taken from organizers as well, since general right 2 belongs to the Presenter row alone.
  SetGeneralRight(participant, 2, false);
}

// ---------------------------------------------------------------------------
// Settings, options, the initialisation state and access control.

void CPersistentParticipantManager::SetMeetingOptionsPreset(bool presetA, bool presetB) {
  {
    std::lock_guard lock(m_mutex);
    // Before initialisation the options are only written to the table and reach others later with
    // a transfer. Preset A is tested first and wins over B; with neither, 127 is stored.
    if (!m_initialised) {
      SetMeetingOptionsLocked(presetA ? 111u : presetB ? 109u : 127u);
      return;
    }
  }
  CParticipantManagerBase::SetMeetingOptionsPreset(presetA, presetB);
}

void CPersistentParticipantManager::OnMeetingSettingChanged(std::int32_t index, bool value) {
  // Limited to the admin so that the router hears of the change once and not from each manager in
  // the meeting.
  if (index != kPersistentForwardedSetting || !IsAdmin()) return;
  BCommand command = PersistentMakeClassCommand(kPersistentSettingChangedType, kPersistentMeetingAuthenticationClass);
  command.AddParamBool(kPersistentParamAuthenticationValue, value);
  SendToMeetingAuthentication(std::move(command));
}

void CPersistentParticipantManager::OnPendingStateChanged(const ParticipantIdentifier& participant,
                                                          std::int32_t action) {
  // The list reports changes on every manager that holds it; the admin's report is the one that
  // counts for the router.
  if (!IsAdmin()) return;
  BCommand command = PersistentMakeClassCommand(kPersistentPendingStateType, kPersistentMeetingAuthenticationClass);
  SetParamParticipantIdentifier(command, kPersistentParamAuthenticationParticipant, participant);
  command.AddParamInt(kPersistentParamAuthenticationValue, action);
  SendToMeetingAuthentication(std::move(command));
}

std::int32_t CPersistentParticipantManager::ProcessCommand241(BCommand& command) {
  const auto [found, value] = command.GetParamInt(kPersistentParamInitialisation);
  // Other values of the parameter are accepted without effect, so the manager stays uninitialised
  // until the finishing one arrives.
  if (found == 0 || value != kPersistentInitialisationFinished) return oxclientbase::PMResult_Done;
  {
    std::lock_guard lock(m_mutex);
    if (PersistentLogsAt(70)) {
      DeferLogLocked(70, (boost::wformat(L"CPersistentParticipantManager: Initialization finished, "
                                         L"toUpdateDestinations=%1%, %2%") %
                          m_toUpdateDestinations % static_cast<const void*>(this))
                             .str());
    }
    // The flag is set and the waiting bits are served under one lock. A StartSynchronisations
    // running at the same time either has its bits in the set already or sees the flag and
    // transfers by itself, so no process is forgotten.
    m_initialised = true;
    if (m_toUpdateDestinations != 0) SynchronizeLocked(m_toUpdateDestinations);
    m_toUpdateDestinations = 0;
  }
  Drain();
  return oxclientbase::PMResult_Done;
}

void CPersistentParticipantManager::ProcessAccessControlCommand(const BCommand& command) {
  // The profile travels as a complete serialised command inside parameter 1. An empty parameter or
  // an inner command of another type ends the handling, with the present profile unchanged.
  const oxhelper::ByteArrayTuple inner = command.GetParam(kPersistentParamWrappedProfile);
  if (inner.first == 0) return;
  const BCommand profileCommand = BCommand::FromByteArray(inner);
  if (profileCommand.GetCommandType() != oxclientbase::OXCommandAccessControlHelper::kCommandType) return;
  // Full access is the starting point, and the received command is applied on top of it, not on
  // top of the profile in force.
  RCAccessControl profile(RCAccessControl::FullAccess);
  oxclientbase::OXCommandAccessControlHelper::ApplyAccessControlFromOXCommand(profile, profileCommand);
  SetAccessControl(profile, command.GetParamInt(kPersistentParamWrappedPriority).second);
}

void CPersistentParticipantManager::DistributeAccessControl(const BCommand& profileCommand, std::int32_t priority) {
  BCommand wrapper = PersistentMakeClassCommand(kPersistentAccessControlWrapperType, kPersistentSessionCommandClass);
  wrapper.AddParamByteArray(kPersistentParamWrappedProfile, profileCommand.Serialize());
  wrapper.AddParamInt(kPersistentParamWrappedPriority, priority);
  {
    // The mask is read under the lock together with the queuing, so a process synchronised at the
    // same moment finds this command behind its transfer.
    std::lock_guard lock(m_mutex);
    ToProcessesLocked(std::move(wrapper), m_synchronisedDestinations);
  }
  Drain();
}

void CPersistentParticipantManager::SendManagerCommand(const std::shared_ptr<BCommand>& command) {
  // Sends a copy, so the caller's command stays as it was; a null pointer is ignored.
  if (command) SendCommandToRouter(*command);
}

bool CPersistentParticipantManager::IsInitialised() const {
  std::lock_guard lock(m_mutex);
  return m_initialised;
}

std::uint32_t CPersistentParticipantManager::GetSynchronisedDestinations() const {
  std::lock_guard lock(m_mutex);
  return m_synchronisedDestinations;
}

std::uint32_t CPersistentParticipantManager::GetDestinationsToUpdate() const {
  std::lock_guard lock(m_mutex);
  return m_toUpdateDestinations;
}

std::int32_t CPersistentParticipantManager::GetUseStreams() const {
  std::lock_guard lock(m_mutex);
  return m_useStreams;
}

// ---------------------------------------------------------------------------
// Synchronisation of the subscriber processes.

void CPersistentParticipantManager::Synchronize(std::uint32_t processTypes) {
  {
    std::lock_guard lock(m_mutex);
    SynchronizeLocked(processTypes);
  }
  Drain();
}

void CPersistentParticipantManager::SynchronizeLocked(std::uint32_t processTypes) {
  const std::uint32_t sessionId = GetSession().sessionId;
  if (PersistentLogsAt(70)) {
    DeferLogLocked(70, (boost::wformat(L"CPersistentParticipantManager::Synchronize: -start- subscr=%1%, oxSession=%2%, "
                                       L"%3%") %
                        processTypes % sessionId % static_cast<const void*>(this))
                           .str());
  }
  // The target is the own participant, because the processes belong to this side of the session.
  SendPMStateLocked(GetTablesLocked().me, processTypes);
  // Closes the transfer for the processes, as the command with code 241 does on the router side.
  BCommand complete = PersistentMakeMeetingCommand(kPersistentSynchronisationCompleteType);
  complete.AddParamInt(PMParam::Error, 0);
  ToProcessesLocked(std::move(complete), processTypes);
  if (PersistentLogsAt(100)) {
    DeferLogLocked(100, (boost::wformat(L"CPersistentParticipantManager::SendPMSynchronizationComplete %1%") %
                         static_cast<const void*>(this))
                            .str());
  }
  // In the same critical section as the transfer: every change distributed
  // from now on is queued behind it.
  m_synchronisedDestinations |= processTypes;
  if (PersistentLogsAt(70)) {
    DeferLogLocked(70, (boost::wformat(L"CPersistentParticipantManager::Synchronize: -end- subscr=%1%, oxSession=%2%, "
                                       L"%3%") %
                        processTypes % sessionId % static_cast<const void*>(this))
                           .str());
  }
}

void CPersistentParticipantManager::SendPMStateToParticipant(const ParticipantIdentifier& target,
                                                             std::int64_t destination) {
  {
    std::lock_guard lock(m_mutex);
    SendPMStateLocked(target, destination);
  }
  Drain();
}

void CPersistentParticipantManager::SendToDestinationLocked(BCommand command, std::int64_t destination) {
  // One value stands for the router; any other is a mask of process types and is narrowed to 32
  // bits.
  if (destination == kRouterDestination) {
    ToRouterLocked(std::move(command));
  } else {
    ToProcessesLocked(std::move(command), static_cast<std::uint32_t>(destination));
  }
}

void CPersistentParticipantManager::SendPMStateLocked(const ParticipantIdentifier& target, std::int64_t destination) {
  // The reference stays valid because the lock is held for the whole transfer, so all steps
  // describe the same moment. This is affordable since nothing is sent here; the commands are only
  // queued.
  const Tables& tables = GetTablesLocked();
  const bool toRouter = destination == kRouterDestination;
  const std::int32_t sessionId = static_cast<std::int32_t>(GetSession().sessionId);
  const auto send = [this, destination](BCommand command) { SendToDestinationLocked(std::move(command), destination); };

  // 1. The opening.
  if (toRouter) {
    BCommand admin = PersistentTransferCommand(PMCode::Command243, target);
    // The sender names itself as admin, so that the receiver knows where to send its changes
    // before the tables arrive.
    SetParamParticipantIdentifier(admin, kPersistentParamAdmin, tables.me);
    send(std::move(admin));
    BCommand defaults = PersistentTransferCommand(PMCode::InteractionDefaults, target, kStateCreatedLocally);
    tables.interactionDefaults.WriteToCommand(defaults);
    send(std::move(defaults));
  } else {
    // Processes do not get the two router commands above but a synchronisation request, which has
    // to come ahead of the data.
    BCommand request = PersistentMakeClassCommand(kPersistentSynchronisationRequestType, kPersistentSessionCommandClass);
    request.AddParamInt(kPersistentParamSessionId, sessionId);
    send(std::move(request));
  }

  // 2, 3. My participant (a record of (0, 0) when it is not current), then
  // every other participant in identifier order.
  const auto sendParticipant = [&](const CParticipant& record) {
    BCommand command = PersistentTransferCommand(PMCode::ChangeParticipant, target);
    WriteChangeParticipantFields(command, record);
    send(std::move(command));
  };
  if (const auto mine = FindParticipantLocked(tables.me)) {
    sendParticipant(CParticipant(*mine));
  } else {
    sendParticipant(CParticipant(ParticipantIdentifier()));
  }
  for (const auto& [participant, record] : tables.participants) {
    if (participant != tables.me) sendParticipant(CParticipant(*record));
  }

  // 4. The registered streams with their subscribers (processes only).
  if (!toRouter) {
    // A stream is registered before its subscriptions, as they refer to it by the ID alone.
    for (const auto& [streamId, registered] : tables.streams) {
      const oxhelper::DataStream& stream = registered.stream;
      BCommand registration = PersistentMakeMeetingCommand(kPersistentRegisterStreamType);
      SetParamParticipantIdentifier(registration, kPersistentParamSource, stream.m_sourceParticipant);
      registration.AddParamUInt(kPersistentParamStreamId, streamId);
      registration.AddParamInt(kPersistentParamStreamType, static_cast<std::int32_t>(stream.m_streamType));
      registration.AddParamByte(kPersistentParamPriority, stream.m_priority);
      registration.AddParamBool(kPersistentParamNoAutoSubscribe, stream.m_autoSubscribe);
      registration.AddParamBool(kPersistentParamHasTarget, stream.m_private);
      registration.AddParamBool(kPersistentParamSuspend, stream.m_cached);
      registration.AddParamUInt64(kPersistentParamFeatures, stream.m_features);
      registration.AddParamUInt(kPersistentParamStandardSlot, stream.m_standardSlot);
      registration.AddParamBool(kPersistentParamFlag240, stream.m_flag240);
      // Zero means that the registration answers no command, and the parameter is then left out.
      if (stream.m_answeredCommand != 0) {
        registration.AddParamInt(kPersistentParamAnswered, static_cast<std::int32_t>(stream.m_answeredCommand));
      }
      registration.AddParamInt(PMParam::Error, 0);
      registration.AddParamInt(kPersistentParamSessionId, sessionId);
      send(std::move(registration));
      for (const ParticipantIdentifier& subscriber : registered.subscribers) {
        BCommand subscription = PersistentMakeMeetingCommand(kPersistentSubscribeStreamType);
        SetParamParticipantIdentifier(subscription, kPersistentParamSource, subscriber);
        subscription.AddParamUInt(kPersistentParamStreamId, streamId);
        subscription.AddParamBool(kPersistentParamSubscribed, true);
        subscription.AddParamInt(PMParam::Error, 0);
        subscription.AddParamInt(kPersistentParamSessionId, sessionId);
        send(std::move(subscription));
      }
    }
  }

  // 5. Access controls (state 1).
  for (const auto& [participant, accessControl] : tables.accessControls) {
    BCommand command = PersistentTransferCommand(PMCode::AccessControl, target, kStateCreatedLocally);
    SetParamParticipantIdentifier(command, PMParam::AccessParticipant, participant);
    accessControl.WriteToBCommand(PMParam::AccessControl, command);
    send(std::move(command));
  }
  // 6. Stream rights.
  for (const auto& [key, bits] : tables.streamRights) {
    BCommand command = PersistentTransferCommand(PMCode::StreamRights, target);
    SetParamParticipantIdentifier(command, PMParam::RightsParticipant, key.first);
    command.AddParamInt(PMParam::RightsStreamType, key.second);
    command.AddParamInt(PMParam::RightsBits, bits);
    send(std::move(command));
  }
  // 7. Right scopes.
  for (const auto& [key, scope] : tables.rightScopes) {
    BCommand command = PersistentTransferCommand(PMCode::RightScope, target);
    SetParamParticipantIdentifier(command, PMParam::ScopeParticipant, key.first);
    command.AddParamInt(PMParam::ScopeStreamType, key.second);
    command.AddParamInt(PMParam::ScopeKind, scope.kind);
    PersistentWriteScopeSet(command, PMParam::ScopeSet, scope.participants);
    send(std::move(command));
  }
  // 8. Keyed right scopes.
  for (const auto& [key, scope] : tables.keyedRightScopes) {
    BCommand command = PersistentTransferCommand(PMCode::KeyedRightScope, target);
    SetParamParticipantIdentifier(command, PMParam::KeyedParticipant, std::get<0>(key));
    command.AddParamInt(PMParam::KeyedStreamType, std::get<1>(key));
    command.AddParamInt(PMParam::KeyedKey, std::get<2>(key));
    command.AddParamInt(PMParam::KeyedKind, scope.kind);
    PersistentWriteScopeSet(command, PMParam::KeyedSet, scope.participants);
    send(std::move(command));
  }
  // 9. General rights.
  for (const auto& [key, value] : tables.generalRights) {
    BCommand command = PersistentTransferCommand(PMCode::GeneralRight, target);
    SetParamParticipantIdentifier(command, PMParam::GeneralParticipant, key.first);
    command.AddParamInt(PMParam::GeneralType, key.second);
    command.AddParamBool(PMParam::GeneralValue, value);
    send(std::move(command));
  }
  // 10. The meeting settings.
  for (const std::int32_t index : kPersistentTransferredSettings) {
    // The index also selects the element of the settings table, so each entry of the transfer list
    // must lie within that table.
    BCommand command = PersistentTransferCommand(PMCode::MeetingSetting, target);
    command.AddParamInt(PMParam::SettingIndex, index);
    command.AddParamBool(PMParam::SettingValue, tables.meetingSettings[static_cast<std::size_t>(index)]);
    send(std::move(command));
  }
  // 11. The default participant name.
  BCommand defaultName = PersistentTransferCommand(PMCode::DefaultParticipantName, target);
  // Name and counter travel together, so that a manager that becomes admin later can go on
  // counting and does not hand out used numbers again.
  defaultName.AddParamString(PMParam::DefaultName, tables.defaultParticipantName);
  defaultName.AddParamInt(PMParam::DefaultNameCounter, tables.defaultNameCounter);
  send(std::move(defaultName));
  // 12. The session's access-control profile (processes only).
  if (!toRouter) {
    BCommand profile(oxclientbase::OXCommandAccessControlHelper::kCommandType,
                     oxclientbase::OXCommandAccessControlHelper::kCommandClass, std::shared_ptr<const BCommand>());
    oxclientbase::OXCommandAccessControlHelper::AppendAccessControlToOXCommand(tables.accessControlProfile, profile);
    // The same wrapper that DistributeAccessControl builds, so a process can read the profile of a
    // transfer and a later change in one way.
    BCommand wrapper = PersistentMakeClassCommand(kPersistentAccessControlWrapperType, kPersistentSessionCommandClass);
    wrapper.AddParamByteArray(kPersistentParamWrappedProfile, profile.Serialize());
    wrapper.AddParamInt(kPersistentParamWrappedPriority, tables.accessControlPriority);
    send(std::move(wrapper));
  }
  // 13. The meeting options.
  BCommand options = PersistentTransferCommand(PMCode::MeetingOptions, target);
  options.AddParamUInt(PMParam::MeetingOptions, tables.meetingOptions);
  send(std::move(options));
  // 14. The pending participants.
  for (BCommand& pending : GetPendingParticipantsList().GetPendingAddCommands()) {
    // The commands come ready from the list; only the address is changed to the one who receives
    // this transfer.
    SetParamParticipantIdentifier(pending, kPersistentParamDestination, target);
    send(std::move(pending));
  }
  // 15. The end of a router transfer.
  if (toRouter) {
    if (PersistentLogsAt(70)) {
      DeferLogLocked(70, (boost::wformat(L"CPersistentParticipantManager::SendPMStateToParticipant: %1% Initialization "
                                         L"finished. %2%") %
                          target % static_cast<const void*>(this))
                             .str());
    }
    // Must stay the last command. The receiver counts as initialised when it arrives and passes
    // its tables on to its own waiting processes, so anything sent later would be missing from
    // that transfer.
    BCommand finished = PersistentTransferCommand(PMCode::Command241, target);
    finished.AddParamInt(kPersistentParamInitialisation, kPersistentInitialisationFinished);
    send(std::move(finished));
  }
}

// ---------------------------------------------------------------------------
// The outbox.

void CPersistentParticipantManager::DeferLogLocked(int level, std::wstring text) {
  // Only collected here, because the lock is held; Drain writes the texts after releasing it.
  m_deferredLogs.emplace_back(level, std::move(text));
}

void CPersistentParticipantManager::EnqueueLocked(Channel channel, std::uint32_t mask, BCommand command) {
  // When the outbox is full the newest command is dropped and counted, while those already waiting
  // keep their order. Drain reports the count.
  if (m_outbox.size() >= kMaxOutbox) {
    ++m_outboxDropped;
    return;
  }
  m_outbox.push_back(Outgoing{channel, mask, std::make_shared<BCommand>(std::move(command))});
}

void CPersistentParticipantManager::ToRouterLocked(BCommand command) {
  // Keeps the manager from receiving its own commands. SendCommandToRouter queues directly and
  // does not pass this check.
  if (GetParamParticipantIdentifier(command, kPersistentParamDestination) == GetTablesLocked().me) return;
  EnqueueLocked(Channel::Router, 0, std::move(command));
}

void CPersistentParticipantManager::ToProcessesLocked(BCommand command, std::uint32_t mask) {
  // Added at this one place, so that the processes can tell which session a command belongs to
  // whichever method queued it.
  command.AddParamInt(kPersistentParamSessionId, static_cast<std::int32_t>(GetSession().sessionId));
  EnqueueLocked(Channel::Processes, mask, std::move(command));
}

void CPersistentParticipantManager::ToSubscribersLocked(const BCommand& command) {
  // Processes still waiting for their transfer are left out; they find the change in the tables
  // they get later.
  if (m_synchronisedDestinations != 0) ToProcessesLocked(command, m_synchronisedDestinations);
}

void CPersistentParticipantManager::SendCommandToRouter(BCommand command) {
  {
    std::lock_guard lock(m_mutex);
    EnqueueLocked(Channel::Router, 0, std::move(command));
  }
  Drain();
}

void CPersistentParticipantManager::SendToMeetingAuthentication(BCommand command) {
  {
    std::lock_guard lock(m_mutex);
    EnqueueLocked(Channel::MeetingAuthentication, 0, std::move(command));
  }
  Drain();
}

void CPersistentParticipantManager::SendToSubscribers(const BCommand& command) {
  {
    std::lock_guard lock(m_mutex);
    ToSubscribersLocked(command);
  }
  Drain();
}

void CPersistentParticipantManager::Drain() {
  // Holds the session record (and so this member) while delivering: a send may
  // release the last other reference to it. Released last.
  const std::shared_ptr<OXSessionInformation> keep = GetSession().GetSelf();
  // Only its address is used, as the key by which the rate limit recognises this message.
  static const int droppedKey = 0;
  bool drainer = false;
  bool first = true;
  for (;;) {
    std::vector<std::pair<int, std::wstring>> logs;
    std::size_t dropped = 0;
    std::optional<Outgoing> next;
    {
      std::lock_guard lock(m_mutex);
      logs.swap(m_deferredLogs);
      if (m_outboxDropped != m_outboxDroppedLogged) {
        dropped = m_outboxDropped;
        m_outboxDroppedLogged = dropped;
      }
      // Decides once per call whether this thread delivers. If another one is busy, this call
      // writes its logs and leaves. That also covers a delivery that leads back into Drain: the
      // inner call returns, and the outer loop sends the new commands in order.
      if (first) {
        // Another drainer delivers what was queued here, in order.
        drainer = !m_draining;
        m_draining = true;
        first = false;
      }
      if (drainer) {
        if (m_outbox.empty()) {
          // Cleared under the same lock that found the outbox empty. A command queued afterwards
          // meets a false flag, so the Drain that follows it delivers; clearing it later would
          // leave such a command lying.
          m_draining = false;
        } else {
          next = std::move(m_outbox.front());
          m_outbox.pop_front();
        }
      }
    }
    // Written without the lock, and by non-delivering calls too, so a message does not wait for
    // the busy thread.
    for (const auto& [level, text] : logs) oxhelper::LogText(text, level);
    if (dropped != 0) {
      oxhelper::LogRateLimited(300, &droppedKey,
                               boost::wformat(L"CPersistentParticipantManager: %1% commands wait for delivery, %2% "
                                              L"commands dropped") %
                                   kMaxOutbox % dropped);
    }
    if (!next) return;
    // A failed delivery costs one command. If the exception left the loop, m_draining would stay
    // true and nothing would be delivered any more.
    try {
      Deliver(*next);
    } catch (const std::exception& e) {
      oxhelper::LogException(L"CPersistentParticipantManager: delivery of " + next->command->ToString(), e);
    }
  }
}

void CPersistentParticipantManager::Deliver(const Outgoing& outgoing) {
  OXSessionInformation& session = GetSession();
  BCommand& command = *outgoing.command;
  switch (outgoing.channel) {
    case Channel::Router:
      // Tested at delivery and not when queued, so a command that waited is judged by the state of
      // the session at the time of sending.
      if (!session.meetingFlag.load()) {
        PersistentLog(200, boost::wformat(L"CPersistentParticipantManager::SendCommandToRouter: discarding bcmd %1%") %
                     command.ToString());
        return;
      }
      session.ProcessWithMember(session.meetingCommandSender.get(), command);
      return;
    case Channel::MeetingAuthentication:
      session.ProcessWithMember(session.meetingAuthenticationSender.get(), command);
      return;
    case Channel::Processes:
      // The handler is fetched anew for each command and held during the send, as it may be
      // missing or go away while commands wait.
      if (const std::shared_ptr<IPCHandler> ipc = session.GetIPCHandler()) {
        ipc->SendCommand(outgoing.command, outgoing.mask, false);
      } else {
        session.LogNoMember(command);
      }
      return;
  }
}

}  // namespace oxnetwork
