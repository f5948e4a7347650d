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

// Every participant-manager command.
constexpr std::uint8_t kParamSource = 1;
constexpr std::uint8_t kParamDestination = 2;
constexpr std::uint8_t kParamError = 4;
constexpr std::uint8_t kParamCode = 100;
constexpr std::uint8_t kParamState = 101;
constexpr std::uint8_t kParamSessionId = 252;
// Codes 241 and 243.
constexpr std::uint8_t kParamInitialisation = 180;
constexpr std::int32_t kInitialisationFinished = 2;
constexpr std::uint8_t kParamAdmin = 170;
// Code 236 and the pending-participant commands it is made from.
constexpr std::uint8_t kPendingFirstSourceParam = 100;
constexpr std::uint8_t kPendingParamOffset = 100;
// Code 237, 238, 239.
constexpr std::uint8_t kParamMeetingOptions = 205;
constexpr std::uint8_t kParamDefaultName = 200;
constexpr std::uint8_t kParamDefaultNameCounter = 201;
// Code 244.
constexpr std::uint8_t kParamAccessParticipant = 170;
constexpr std::uint8_t kParamAccessControl = 171;
// Code 245.
constexpr std::uint8_t kParamSettingIndex = 160;
constexpr std::uint8_t kParamSettingValue = 161;
// Code 247.
constexpr std::uint8_t kParamGeneralParticipant = 150;
constexpr std::uint8_t kParamGeneralType = 151;
constexpr std::uint8_t kParamGeneralValue = 152;
// Code 249.
constexpr std::uint8_t kParamKeyedParticipant = 140;
constexpr std::uint8_t kParamKeyedStreamType = 141;
constexpr std::uint8_t kParamKeyedKey = 142;
constexpr std::uint8_t kParamKeyedKind = 143;
constexpr std::uint8_t kParamKeyedSet = 145;
// Code 250.
constexpr std::uint8_t kParamScopeParticipant = 130;
constexpr std::uint8_t kParamScopeStreamType = 132;
constexpr std::uint8_t kParamScopeKind = 133;
constexpr std::uint8_t kParamScopeSet = 135;
// Code 252.
constexpr std::uint8_t kParamChangeParticipant = 120;
constexpr std::uint8_t kParamChangeRoles = 121;
constexpr std::uint8_t kParamChangeVisible = 123;
constexpr std::uint8_t kParamChangeName = 124;
constexpr std::uint8_t kParamChangeDesktopStatus = 125;
constexpr std::uint8_t kParamChangeFeatures = 126;
constexpr std::uint8_t kParamChangeCompatibility = 127;
constexpr std::uint8_t kParamChangeAccountId = 128;
constexpr std::uint8_t kParamChangePictureURL = 129;
// Code 254.
constexpr std::uint8_t kParamRightsParticipant = 113;
constexpr std::uint8_t kParamRightsStreamType = 110;
constexpr std::uint8_t kParamRightsBits = 111;

// Meeting commands (class 6).
constexpr std::uint8_t kRegisterStreamType = 1;
constexpr std::uint8_t kSubscribeStreamType = 3;
constexpr std::uint8_t kSwitchRoleType = 6;
constexpr std::uint8_t kChangeRoleValueType = 8;
constexpr std::uint8_t kManagerCommandType = 11;
constexpr std::uint8_t kSynchronisationCompleteType = 13;
constexpr std::uint8_t kParamStreamId = 3;
constexpr std::uint8_t kParamStreamType = 100;
constexpr std::uint8_t kParamPriority = 101;
constexpr std::uint8_t kParamNoAutoSubscribe = 102;
constexpr std::uint8_t kParamHasTarget = 104;
constexpr std::uint8_t kParamSuspend = 106;
constexpr std::uint8_t kParamFeatures = 107;
constexpr std::uint8_t kParamStandardSlot = 108;
constexpr std::uint8_t kParamFlag240 = 240;
constexpr std::uint8_t kParamAnswered = 250;
constexpr std::uint8_t kParamSubscribed = 100;
constexpr std::uint8_t kParamRoleValue = 100;
constexpr std::uint8_t kParamRoleParticipant = 101;
constexpr std::uint8_t kParamRemovedParticipant = 101;
// Session commands (class 2).
constexpr std::uint8_t kSessionCommandClass = 2;
constexpr std::uint8_t kSynchronisationRequestType = 17;
constexpr std::uint8_t kAccessControlWrapperType = 28;
constexpr std::uint8_t kParamWrappedProfile = 1;
constexpr std::uint8_t kParamWrappedPriority = 2;
// Meeting-authentication commands (class 8).
constexpr std::uint8_t kMeetingAuthenticationClass = 8;
constexpr std::uint8_t kSettingChangedType = 12;
constexpr std::uint8_t kPendingStateType = 13;
constexpr std::uint8_t kParamAuthenticationValue = 100;
constexpr std::uint8_t kParamAuthenticationParticipant = 101;
constexpr std::int32_t kForwardedSetting = 5;

// The participant records of InitRCToOldVersion and of a join.
constexpr std::uint8_t kParamRecordAccessControl = 103;
constexpr std::uint8_t kParamRecordInteractionDefaults = 17;
constexpr std::uint8_t kParamRecordCompatibility = 106;
constexpr std::uint8_t kOldVersionAccessLevel = 3;
constexpr std::int32_t kOwnDesktopStatus = 2;

// The meeting settings of a transfer, in their order: whiteboard activation
// (6) last, so that a synchronised copy holds all seven.
constexpr std::array<std::int32_t, 7> kTransferredSettings = {3, 1, 2, 4, 5, 0, 6};

const ParticipantIdentifier kEveryone(-1, -1);

// ---------------------------------------------------------------------------
// The default rights by role row (0 none, 1 Presenter, 2 Spectator,
// 3 Organizer, 4 Conferencee, 5 SipClient).

constexpr std::int32_t kRowPresenter = 1;
constexpr std::int32_t kRowOrganizer = 3;
constexpr std::int32_t kLastStreamType = 27;
constexpr std::int32_t kLastScopedStreamType = 5;
constexpr std::int32_t kLastKey = 4;
constexpr std::int32_t kLastGeneralRight = 7;

bool In(std::int32_t value, std::initializer_list<std::int32_t> values) {
  for (const std::int32_t v : values) {
    if (v == value) return true;
  }
  return false;
}

std::int32_t RowStreamRights(std::int32_t row, std::int32_t type) {
  switch (row) {
    case 1:
      if (type == 1) return 3;
      return type >= 2 && type <= 16 ? 7 : 0;
    case 2:
      if (In(type, {1, 3, 4, 5, 6, 8, 10, 11, 12})) return 3;
      return In(type, {2, 7, 9, 13, 14, 15, 16}) ? 1 : 0;
    case 3:
      if (In(type, {1, 3, 4, 5, 6, 7, 8, 10, 11, 12})) return 3;
      return In(type, {2, 9, 13, 14, 15, 16}) ? 1 : 0;
    case 4:
      return type == 3 ? 3 : 0;
    case 5:
      return type == 4 || type == 5 ? 3 : 0;
    default:
      return 0;
  }
}

// Right scopes (stream types 0 to 5) set to everyone.
bool RowRightScope(std::int32_t row, std::int32_t type) {
  switch (row) {
    case 1:
      return In(type, {3, 4});
    case 3:
      return In(type, {1, 2, 3, 4});
    case 4:
    case 5:
      return type == 4;
    default:
      return false;
  }
}

// Keyed right scopes (stream types 0 to 27, keys 0 to 4) set to everyone.
bool RowKeyedRightScope(std::int32_t row, std::int32_t type, std::int32_t key) {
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
      if (In(type, {1, 11, 12, 13})) return key == 4;
      return ((type >= 2 && type <= 10) || (type >= 14 && type <= 16)) && allKeys;
    default:
      return false;
  }
}

// General rights (0 to 7) set true.
bool RowGeneralRight(std::int32_t row, std::int32_t right) {
  switch (row) {
    case 1:
      return In(right, {1, 2, 6});
    case 2:
      return In(right, {1, 6});
    case 3:
      return In(right, {1, 3, 4, 5, 6, 7});
    case 4:
    case 5:
      return right == 1;
    default:
      return false;
  }
}

// The rights an interaction default gives: both rights when it is 0 or 2.
std::int32_t InteractionRights(std::int32_t value) { return value == 0 || value == 2 ? 3 : 1; }

// ---------------------------------------------------------------------------

BCommand MakeMeetingCommand(std::uint8_t type) { return oxhelper::CreateMeetingBCommand(type); }

BCommand MakeClassCommand(std::uint8_t type, std::uint8_t commandClass) {
  return BCommand(type, commandClass, std::shared_ptr<const BCommand>());
}

// A participant-manager command of a transfer: state 3 unless given, error 0,
// addressed to the target.
BCommand TransferCommand(std::uint8_t code, const ParticipantIdentifier& target,
                         std::int32_t state = CPersistentParticipantManager::kStateValidated) {
  BCommand command = MakeMeetingCommand(kManagerCommandType);
  command.AddParamByte(kParamCode, code);
  command.AddParamInt(kParamState, state);
  command.AddParamInt(kParamError, 0);
  SetParamParticipantIdentifier(command, kParamDestination, target);
  return command;
}

void WriteScopeSet(BCommand& command, std::uint8_t id, const ParticipantIdentifierSet& participants) {
  if (participants.empty()) return;
  command.AddParamByteArray(id, oxhelper::MakeByteArrayTuple(oxhelper::ParticipantIdentifierSetToBytes(participants)));
}

// Code 252 with a record's fields.
void WriteParticipantFields(BCommand& command, const CParticipant& record) {
  using Message = oxhelper::MeetingAddParticipantMessage;
  const BCommand fields = record.GetCommand();
  SetParamParticipantIdentifier(command, kParamChangeParticipant,
                                GetParamParticipantIdentifier(fields, Message::kParamSource));
  command.AddParamInt(kParamChangeRoles, fields.GetParamInt(Message::kParamType).second);
  command.AddParamBool(kParamChangeVisible, fields.GetParamBool(Message::kParamVisible).second);
  command.AddParamString(kParamChangeName, fields.GetParamString(Message::kParamName).second);
  command.AddParamInt(kParamChangeDesktopStatus, fields.GetParamInt(Message::kParamShowMyDesktopStatus).second);
  const oxhelper::ByteArrayTuple features = fields.GetParam(Message::kParamKnownStreamFeatures);
  if (features.first != 0) {
    command.AddParamByteArray(kParamChangeFeatures, features);
  } else {
    command.AddEmptyParam(kParamChangeFeatures);
  }
  command.AddParamInt(kParamChangeCompatibility, fields.GetParamInt(Message::kParamCompatibilityFlags).second);
  const auto [accountFound, accountId] = fields.GetParamInt(Message::kParamAccountID);
  if (accountFound != 0) command.AddParamInt(kParamChangeAccountId, accountId);
  command.AddParamStringAOrEmpty(kParamChangePictureURL,
                                 fields.GetParamStringA(Message::kParamAccountPictureURL).second);
}

std::wstring Trimmed(const std::wstring& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && std::iswspace(static_cast<wint_t>(text[begin]))) ++begin;
  while (end > begin && std::iswspace(static_cast<wint_t>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

// The words of a name split at blanks, a run of blanks being one separator
// (a name that begins or ends with blanks has an empty first or last word).
std::vector<std::wstring> SplitAtBlanks(const std::wstring& name) {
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
std::optional<std::int32_t> NameNumber(std::wstring word) {
  std::size_t begin = 0;
  while (begin < word.size() && word[begin] == L'(') ++begin;
  std::size_t end = word.size();
  while (end > begin && word[end - 1] == L')') --end;
  if (begin == end) return std::nullopt;
  std::int64_t value = 0;
  for (std::size_t i = begin; i < end; ++i) {
    if (word[i] < L'0' || word[i] > L'9') return std::nullopt;
    value = value * 10 + (word[i] - L'0');
    if (value > std::numeric_limits<std::int32_t>::max() - 1) return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

bool LogsAt(int level) { return oxhelper::GetLogLevel() <= level; }

void Log(int level, const boost::wformat& format) {
  if (LogsAt(level)) oxhelper::LogFormatted(format, level);
}

CParticipant RecordOf(const ParticipantIdentifier& identifier, const MeetingParticipantRecord& participant) {
  return CParticipant(identifier, static_cast<std::int32_t>(participant.roles), participant.name, participant.value107,
                      participant.presenter, participant.value104, participant.streamFeatures,
                      participant.participantType, participant.text);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and the member hooks.

CPersistentParticipantManager::CPersistentParticipantManager(OXSessionInformation& session)
    : CParticipantManagerBase(oxclientbase::SyncState_Synchronised), IPersistentParticipantManager(session) {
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
  if (owner.expired()) throw std::bad_weak_ptr();
  IPCHandler::Filter::FilterSignal::slot_type slot([this](BCommand& command) { return OnLocalCommand(command); });
  slot.track_foreign(owner);
  m_localCommandConnection = ipc->GetMeetingCommandFilter().Filter().connect(slot);
}

bool CPersistentParticipantManager::OnLocalCommand(BCommand& command) {
  if (command.GetCommandType() != kManagerCommandType) return false;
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
  if (command.GetCommandType() != kSwitchRoleType) {
    Log(200, boost::wformat(L"CPersistentParticipantManager::ProcessParticipantCommand: command %1% not applied") %
                 command.ToString());
    return;
  }
  const ParticipantIdentifier participant =
      command.GetParam(kParamDestination).first == ParticipantIdentifier::kWireSize
          ? GetParamParticipantIdentifier(command, kParamDestination)
          : GetParamParticipantIdentifier(command, kParamSource);
  SetParticipantType(participant, command.GetParamInt(kParamRoleValue).second);
}

void CPersistentParticipantManager::UpdateProcessType(std::uint32_t) {}

bool CPersistentParticipantManager::IsInteractionRestricted() {
  return IsMeetingOptionsPresetA() || IsMeetingOptionsPresetB();
}

void CPersistentParticipantManager::ResetInteractionDefaults(std::int32_t first, std::int32_t second) {
  SetMeetingOptionsPreset(first == 1, second == 1);
}

void CPersistentParticipantManager::AddParticipant(std::uint32_t sessionId, const MeetingParticipantRecord& participant) {
  InitRCToOldVersion(sessionId, std::make_shared<CParticipant>(RecordOf(participant.identifier, participant)));
}

void CPersistentParticipantManager::ProcessPMCommand(BCommand& command) {
  if (command.GetCommandType() == kManagerCommandType) {
    UpdateManagerByCommand(command);
    return;
  }
  SendToSubscribers(command);
}

void CPersistentParticipantManager::ReceivedPendingParticipantChanged(BCommand& command) {
  BCommand change = MakeManagerCommand(PMCode::PendingParticipant);
  // 100 action, 101 participant, 102 name, 103, 104 account id and 105 the
  // wrapped text become 200 to 205, their bytes as they are.
  for (std::uint8_t id = kPendingFirstSourceParam; id <= kPendingFirstSourceParam + 5; ++id) {
    const oxhelper::ByteArrayTuple value = command.GetParam(id);
    if (value.first == 0) {
      if (command.HasParam(id)) change.AddEmptyParam(static_cast<std::uint8_t>(id + kPendingParamOffset));
      continue;
    }
    change.AddParamByteArray(static_cast<std::uint8_t>(id + kPendingParamOffset), value);
  }
  GetPendingParticipantsList().PendingParticipantChanged(change);
}

// ---------------------------------------------------------------------------
// The persistent manager's operations.

void CPersistentParticipantManager::StartSynchronisations(std::uint32_t processTypes) {
  {
    std::lock_guard lock(m_mutex);
    if (m_initialised) {
      SynchronizeLocked(processTypes);
    } else {
      m_toUpdateDestinations |= processTypes;
      if (LogsAt(70)) {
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
  Log(70, boost::wformat(L"CPersistentParticipantManager::RemoveSubscriberProcess: process type=%1%") % processTypes);
  std::lock_guard lock(m_mutex);
  m_synchronisedDestinations &= ~processTypes;
}

void CPersistentParticipantManager::InitRCToOldVersion(std::uint32_t sessionId,
                                                       const std::shared_ptr<CParticipant>& partner) {
  {
    std::lock_guard lock(m_mutex);
    if (m_useStreams != kUseStreamsUnknown) return;
    m_useStreams = kUseStreamsNo;
  }
  const ParticipantIdentifier me = GetMyParticipantIdentifier();
  const CParticipant own(me, oxhelper::Role_Spectator | oxhelper::Role_Organizer, GetSession().description,
                         std::nullopt, true, kOwnDesktopStatus, oxhelper::CreateStreamTypeSupportList(), 0,
                         std::string());
  BCommand ownCommand = own.GetCommand();
  ownCommand.AddParamInt(kParamError, 0);
  ownCommand.AddParamInt(kParamRecordCompatibility, oxhelper::IsEditionQuorrelIos() ? 249 : 4);
  MeetingAccessControl(kOldVersionAccessLevel).WriteToBCommand(kParamRecordAccessControl, ownCommand);
  AddParticipant(ownCommand, false);

  NominateAsAdmin();

  if (partner) {
    BCommand partnerCommand = partner->GetCommand();
    partnerCommand.AddParamInt(kParamError, 0);
    MeetingAccessControl(kOldVersionAccessLevel).WriteToBCommand(kParamRecordAccessControl, partnerCommand);
    AddParticipant(partnerCommand, false);
  }

  {
    std::lock_guard lock(m_mutex);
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
  BCommand command = MakeManagerCommand(PMCode::Command243);
  SetParamParticipantIdentifier(command, kParamAdmin, admin);
  ProcessCommand243(command);
  return oxclientbase::PMResult_Done;
}

void CPersistentParticipantManager::SetUseStreams(std::int32_t value) {
  std::lock_guard lock(m_mutex);
  m_useStreams = value;
}

std::int32_t CPersistentParticipantManager::AddParticipant(const BCommand& command, bool) {
  CParticipant record(command);
  const ParticipantIdentifier participant = record.GetIdentifier();
  const std::int32_t roles = record.GetRole();
  std::wstring name = record.GetName();
  Log(100, boost::wformat(L"CPersistentParticipantManager::AddParticipant: %1% type=%2% name=%3%") % participant %
               roles % name);

  const ParticipantIdentifier me = GetMyParticipantIdentifier();
  bool adminKnown = false;
  {
    std::lock_guard lock(m_mutex);
    adminKnown = m_admin != ParticipantIdentifier();
  }
  if (!adminKnown && participant == me && record.IsOrganizer()) {
    SetAdminPM(me);
    try {
      SetInteractionDefaults(CInteractionDefaults(kParamRecordInteractionDefaults, command));
    } catch (const std::exception& e) {
      oxhelper::LogException(L"CPersistentParticipantManager::AddParticipant: interaction defaults", e);
    }
  }

  bool admin = false;
  {
    std::lock_guard lock(m_mutex);
    if (participant != me && m_useStreams == kUseStreamsUnknown) m_useStreams = kUseStreamsYes;
    admin = IsAdminLocked();
  }
  if (!admin) return oxclientbase::PMResult_Done;
  if (HasParticipant(participant)) {
    Log(70, boost::wformat(L"CPersistentParticipantManager::AddParticipant %1% already added.") % participant);
    return oxclientbase::PMResult_Done;
  }
  Log(70, boost::wformat(L"CPersistentParticipantManager as admin add new participant %1% (ID %2%) with role %3%") %
              name % participant % roles);

  if (Trimmed(name).empty()) {
    std::wstring defaultName;
    std::int32_t counter = 0;
    {
      std::lock_guard lock(m_mutex);
      defaultName = GetTablesLocked().defaultParticipantName;
      counter = GetTablesLocked().defaultNameCounter;
    }
    if (!defaultName.empty()) {
      counter = counter == std::numeric_limits<std::int32_t>::max() ? counter : counter + 1;
      SetDefaultParticipantName(defaultName, counter);
      // The default name is a format with the counter as its one argument.
      try {
        name = (boost::wformat(defaultName) % counter).str();
        record.SetName(name);
      } catch (const std::exception&) {
        oxhelper::LogText(L"CPersistentParticipantManager :Bad format in defaultName string", 300);
      }
    }
  }

  const std::int32_t result = SendChangeParticipant(participant, record);
  if (command.HasParam(kParamRecordAccessControl)) {
    SetAccessControlOfParticipant(participant, MeetingAccessControl(kParamRecordAccessControl, command));
  }
  if (participant == me) {
    {
      std::lock_guard lock(m_mutex);
      m_initialised = true;
    }
    ApplyInitialMeetingSettings();
  }
  SendPMStateToParticipant(participant, kRouterDestination);
  return result;
}

void CPersistentParticipantManager::ApplyInitialMeetingSettings() {
  for (const std::int32_t setting : {1, 2, 3, 4}) SetMeetingSetting(setting, true);
  CInteractionDefaults defaults(0);
  {
    std::lock_guard lock(m_mutex);
    defaults = GetTablesLocked().interactionDefaults;
  }
  SetMeetingSetting(3, defaults.GetSeeOtherParticipants() != 1);
  SetMeetingSetting(1, defaults.GetChat() == 2);
  SetMeetingSetting(2, defaults.GetShareFiles() == 2);
}

std::int32_t CPersistentParticipantManager::RemoveParticipant(const BCommand& command) {
  const ParticipantIdentifier participant = command.HasParam(kParamRemovedParticipant)
                                                ? GetParamParticipantIdentifier(command, kParamRemovedParticipant)
                                                : GetParamParticipantIdentifier(command, kParamSource);
  Log(100, boost::wformat(L"CPersistentParticipantManager::RemoveParticipant: %1%") % participant);
  const std::int32_t result = CParticipantManagerBase::RemoveParticipant(participant);
  bool wasAdmin = false;
  {
    std::lock_guard lock(m_mutex);
    if (m_admin == participant) {
      m_admin = ParticipantIdentifier();
      wasAdmin = true;
    }
  }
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
  const auto [found, state] = command.GetParamInt(kParamState);
  if (found == 0 || state == 0) {
    oxhelper::LogText(L"CPersistentParticipantManager::ValidateAndDistributeCommand command with invalid state received",
                      200);
    return 0;
  }
  {
    std::lock_guard lock(m_mutex);
    const ParticipantIdentifier me = GetTablesLocked().me;
    if (state == kStateCreatedLocally || state == kStateSentToAdmin) {
      if (IsAdminLocked()) {
        command.AddParamInt(kParamState, kStateValidated);
        BCommand copy(command);
        SetParamParticipantIdentifier(copy, kParamDestination, kEveryone);
        SetParamParticipantIdentifier(copy, kParamSource, me);
        ToRouterLocked(std::move(copy));
      } else if (m_admin == ParticipantIdentifier()) {
        return 0;
      } else {
        command.AddParamInt(kParamState, kStateSentToAdmin);
        BCommand copy(command);
        SetParamParticipantIdentifier(copy, kParamDestination, m_admin);
        SetParamParticipantIdentifier(copy, kParamSource, me);
        ToRouterLocked(std::move(copy));
      }
    }
    command.AddParamInt(kParamSessionId, static_cast<std::int32_t>(GetSession().sessionId));
    ToSubscribersLocked(command);
  }
  Drain();
  return 1;
}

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
  const ParticipantIdentifier admin = GetParamParticipantIdentifier(command, kParamAdmin);
  bool elect = false;
  {
    std::lock_guard lock(m_mutex);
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
    if (!mine || !mine->IsOrganizer()) return;
    // The organizer with the greatest identifier keeps or takes the role.
    for (const auto& [participant, record] : GetTablesLocked().participants) {
      if (me < participant && record->IsOrganizer()) return;
    }
  }
  NominateAsAdmin();
}

bool CPersistentParticipantManager::SetParticipantType(const ParticipantIdentifier& participant,
                                                       std::int32_t roles) {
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
  const std::vector<std::wstring> words = SplitAtBlanks(name);
  if (!first && words.size() >= 2) {
    if (const std::optional<std::int32_t> found = NameNumber(words.back())) {
      number = *found;
      base.clear();
      for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (i != 0) base += L' ';
        base += words[i];
      }
    }
  }
  const std::wstring suffix = (boost::wformat(L" (%1%)") % (number + 1)).str();
  return base.substr(0, kMaxNameLength - suffix.size()) + suffix;
}

std::set<std::wstring> CPersistentParticipantManager::TakenNamesLocked(const ParticipantIdentifier& participant) const {
  std::set<std::wstring> taken;
  for (const auto& [identifier, record] : GetTablesLocked().participants) {
    if (identifier != participant) taken.insert(record->GetName());
  }
  std::lock_guard names(m_pendingNamesMutex);
  for (const auto& [identifier, pending] : m_pendingNames) {
    if (identifier != participant) taken.insert(pending);
  }
  return taken;
}

void CPersistentParticipantManager::MakeNameUniqueLocked(BCommand& command, const ParticipantIdentifier& participant) {
  const std::wstring given = command.GetParamString(kParamChangeName).second;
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
  if (name != given) command.AddParamString(kParamChangeName, name);
  std::lock_guard names(m_pendingNamesMutex);
  m_pendingNames[participant] = name;
}

std::int32_t CPersistentParticipantManager::ProcessChangeParticipant(BCommand& command) {
  const ParticipantIdentifier participant = GetParamParticipantIdentifier(command, kParamChangeParticipant);
  {
    // A manager that is not the admin applies the name as it came.
    std::lock_guard lock(m_mutex);
    if (IsAdminLocked()) MakeNameUniqueLocked(command, participant);
  }
  const std::int32_t result = CParticipantManagerBase::ProcessChangeParticipant(command);
  std::lock_guard names(m_pendingNamesMutex);
  m_pendingNames.erase(participant);
  return result;
}

// ---------------------------------------------------------------------------
// Roles and rights.

void CPersistentParticipantManager::OnParticipantRoleChanged(const ParticipantIdentifier& participant,
                                                             std::int32_t oldRoles, std::int32_t newRoles) {
  if (!IsAdmin()) return;
  std::int32_t roles = newRoles;
  bool madeOrganizer = false;
  if (IsMeetingOptionsPresetA() && newRoles == oxhelper::Role_Spectator) {
    roles = oxhelper::Role_Organizer;
    madeOrganizer = true;
    SetParticipantType(participant, roles);
  }
  if (madeOrganizer || oldRoles != 0) {
    BCommand change = MakeMeetingCommand(kChangeRoleValueType);
    change.AddParamInt(kParamRoleValue, roles);
    SetParamParticipantIdentifier(change, kParamRoleParticipant, participant);
    change.AddParamInt(kParamError, 0);
    SendCommandToRouter(std::move(change));
  }
  Log(100, boost::wformat(L"CPersistentParticipantManager::OnParticipantRoleChanged the participant %1% has changed "
                          L"the role from %2% to %3% ") %
               participant % oldRoles % roles);
  const std::int32_t added = roles & ~oldRoles;
  const std::int32_t removed = oldRoles & ~roles;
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
  if ((added & oxhelper::Role_Spectator) != 0) AddRightsOfParticipantDefault(participant, oxhelper::Role_Spectator);
  for (const std::int32_t role : {oxhelper::Role_Presenter, oxhelper::Role_Organizer, oxhelper::Role_Conferencee}) {
    if ((added & role) != 0) AddRightsOfParticipantDefault(participant, role);
  }
}

void CPersistentParticipantManager::AddRoleRowScopesAndGeneralRights(const ParticipantIdentifier& participant,
                                                                     std::int32_t row) {
  for (std::int32_t type = 0; type <= kLastScopedStreamType; ++type) {
    if (RowRightScope(row, type)) SetRightScope(participant, type, oxclientbase::Scope_Everyone, {});
  }
  for (std::int32_t type = 0; type <= kLastStreamType; ++type) {
    for (std::int32_t key = 0; key <= kLastKey; ++key) {
      if (RowKeyedRightScope(row, type, key)) {
        SetKeyedRightScope(participant, type, key, oxclientbase::Scope_Everyone, {});
      }
    }
  }
  for (std::int32_t right = 0; right <= kLastGeneralRight; ++right) {
    if (RowGeneralRight(row, right)) SetGeneralRight(participant, right, true);
  }
}

bool CPersistentParticipantManager::AddRightsOfParticipantDefault(const ParticipantIdentifier& participant,
                                                                  std::int32_t role) {
  if (!IsAdmin()) return CParticipantManagerBase::AddRightsOfParticipantDefault(participant, role);
  CInteractionDefaults defaults(0);
  bool current = false;
  {
    std::lock_guard lock(m_mutex);
    current = FindParticipantLocked(participant) != nullptr;
    defaults = GetTablesLocked().interactionDefaults;
  }
  if (!current) {
    Log(400, boost::wformat(L"CParticipantManagerBase::AddRightsOfParticipantDefault called for invalid PID %1%") %
                 participant);
    return false;
  }
  const std::int32_t row = oxhelper::GetMainRoleIndex(role);
  if (role == oxhelper::Role_Organizer) {
    for (std::int32_t type = 0; type <= kLastStreamType; ++type) {
      AddStreamRights(participant, type, RowStreamRights(kRowOrganizer, type));
    }
  } else {
    for (const std::int32_t type : {1, 2, 6, 7, 9, 12}) AddStreamRights(participant, type, RowStreamRights(row, type));
    const std::pair<std::int32_t, std::int32_t> fromDefaults[] = {
        {5, defaults.GetChat()},    {4, defaults.GetVideo()},    {3, defaults.GetAudio()},
        {10, defaults.GetDrawing()}, {8, defaults.GetPointing()}, {11, defaults.GetShareFiles()},
    };
    for (const auto& [type, value] : fromDefaults) AddStreamRights(participant, type, InteractionRights(value));
  }
  AddRoleRowScopesAndGeneralRights(participant, row);
  return true;
}

void CPersistentParticipantManager::GrantOrganizerRights(const ParticipantIdentifier& participant) {
  for (std::int32_t type = 0; type <= kLastStreamType; ++type) {
    if (type == 2 || type == 9) continue;
    AddStreamRights(participant, type, RowStreamRights(kRowOrganizer, type));
  }
  AddRoleRowScopesAndGeneralRights(participant, kRowOrganizer);
}

void CPersistentParticipantManager::GrantPresenterRights(const ParticipantIdentifier& participant) {
  for (const std::int32_t type : {2, 9}) AddStreamRights(participant, type, RowStreamRights(kRowPresenter, type));
  for (const std::int32_t type : {2, 8, 9, 10}) {
    for (std::int32_t key = 1; key <= kLastKey; ++key) {
      if (RowKeyedRightScope(kRowPresenter, type, key)) {
        SetKeyedRightScope(participant, type, key, oxclientbase::Scope_Everyone, {});
      }
    }
  }
  SetRightScope(participant, 3, oxclientbase::Scope_Everyone, {});
  AllowToVideoScope(participant, true);
  for (const ParticipantIdentifier& other : GetParticipantIdentifiers()) AllowToChatScope(other, false);
  SetGeneralRight(participant, 2, true);
}

void CPersistentParticipantManager::RevokePresenterRights(const ParticipantIdentifier& participant,
                                                          std::int32_t newRoles) {
  for (const std::int32_t type : {2, 9, 13}) RemoveStreamRights(participant, type, 6);
  if ((newRoles & oxhelper::Role_Organizer) == 0) {
    for (const std::int32_t type : {2, 8, 9}) {
      for (std::int32_t key = 0; key <= kLastKey; ++key) {
        SetKeyedRightScope(participant, type, key, oxclientbase::Scope_Nobody, {});
      }
    }
    ClearRightScope(participant, 3);
    ClearRightScope(participant, 4);
  }
  SetGeneralRight(participant, 2, false);
}

// ---------------------------------------------------------------------------
// Settings, options, the initialisation state and access control.

void CPersistentParticipantManager::SetMeetingOptionsPreset(bool presetA, bool presetB) {
  {
    std::lock_guard lock(m_mutex);
    if (!m_initialised) {
      SetMeetingOptionsLocked(presetA ? 111u : presetB ? 109u : 127u);
      return;
    }
  }
  CParticipantManagerBase::SetMeetingOptionsPreset(presetA, presetB);
}

void CPersistentParticipantManager::OnMeetingSettingChanged(std::int32_t index, bool value) {
  if (index != kForwardedSetting || !IsAdmin()) return;
  BCommand command = MakeClassCommand(kSettingChangedType, kMeetingAuthenticationClass);
  command.AddParamBool(kParamAuthenticationValue, value);
  SendToMeetingAuthentication(std::move(command));
}

void CPersistentParticipantManager::OnPendingStateChanged(const ParticipantIdentifier& participant,
                                                          std::int32_t action) {
  if (!IsAdmin()) return;
  BCommand command = MakeClassCommand(kPendingStateType, kMeetingAuthenticationClass);
  SetParamParticipantIdentifier(command, kParamAuthenticationParticipant, participant);
  command.AddParamInt(kParamAuthenticationValue, action);
  SendToMeetingAuthentication(std::move(command));
}

std::int32_t CPersistentParticipantManager::ProcessCommand241(BCommand& command) {
  const auto [found, value] = command.GetParamInt(kParamInitialisation);
  if (found == 0 || value != kInitialisationFinished) return oxclientbase::PMResult_Done;
  {
    std::lock_guard lock(m_mutex);
    if (LogsAt(70)) {
      DeferLogLocked(70, (boost::wformat(L"CPersistentParticipantManager: Initialization finished, "
                                         L"toUpdateDestinations=%1%, %2%") %
                          m_toUpdateDestinations % static_cast<const void*>(this))
                             .str());
    }
    m_initialised = true;
    if (m_toUpdateDestinations != 0) SynchronizeLocked(m_toUpdateDestinations);
    m_toUpdateDestinations = 0;
  }
  Drain();
  return oxclientbase::PMResult_Done;
}

void CPersistentParticipantManager::ProcessAccessControlCommand(const BCommand& command) {
  const oxhelper::ByteArrayTuple inner = command.GetParam(kParamWrappedProfile);
  if (inner.first == 0) return;
  const BCommand profileCommand = BCommand::FromByteArray(inner);
  if (profileCommand.GetCommandType() != oxclientbase::OXCommandAccessControlHelper::kCommandType) return;
  RCAccessControl profile(RCAccessControl::FullAccess);
  oxclientbase::OXCommandAccessControlHelper::ApplyAccessControlFromOXCommand(profile, profileCommand);
  SetAccessControl(profile, command.GetParamInt(kParamWrappedPriority).second);
}

void CPersistentParticipantManager::DistributeAccessControl(const BCommand& profileCommand, std::int32_t priority) {
  BCommand wrapper = MakeClassCommand(kAccessControlWrapperType, kSessionCommandClass);
  wrapper.AddParamByteArray(kParamWrappedProfile, profileCommand.Serialize());
  wrapper.AddParamInt(kParamWrappedPriority, priority);
  {
    std::lock_guard lock(m_mutex);
    ToProcessesLocked(std::move(wrapper), m_synchronisedDestinations);
  }
  Drain();
}

void CPersistentParticipantManager::SendManagerCommand(const std::shared_ptr<BCommand>& command) {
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
  if (LogsAt(70)) {
    DeferLogLocked(70, (boost::wformat(L"CPersistentParticipantManager::Synchronize: -start- subscr=%1%, oxSession=%2%, "
                                       L"%3%") %
                        processTypes % sessionId % static_cast<const void*>(this))
                           .str());
  }
  SendPMStateLocked(GetTablesLocked().me, processTypes);
  BCommand complete = MakeMeetingCommand(kSynchronisationCompleteType);
  complete.AddParamInt(kParamError, 0);
  ToProcessesLocked(std::move(complete), processTypes);
  if (LogsAt(100)) {
    DeferLogLocked(100, (boost::wformat(L"CPersistentParticipantManager::SendPMSynchronizationComplete %1%") %
                         static_cast<const void*>(this))
                            .str());
  }
  // In the same critical section as the transfer: every change distributed
  // from now on is queued behind it.
  m_synchronisedDestinations |= processTypes;
  if (LogsAt(70)) {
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
  if (destination == kRouterDestination) {
    ToRouterLocked(std::move(command));
  } else {
    ToProcessesLocked(std::move(command), static_cast<std::uint32_t>(destination));
  }
}

void CPersistentParticipantManager::SendPMStateLocked(const ParticipantIdentifier& target, std::int64_t destination) {
  const Tables& tables = GetTablesLocked();
  const bool toRouter = destination == kRouterDestination;
  const std::int32_t sessionId = static_cast<std::int32_t>(GetSession().sessionId);
  const auto send = [this, destination](BCommand command) { SendToDestinationLocked(std::move(command), destination); };

  // 1. The opening.
  if (toRouter) {
    BCommand admin = TransferCommand(PMCode::Command243, target);
    SetParamParticipantIdentifier(admin, kParamAdmin, tables.me);
    send(std::move(admin));
    BCommand defaults = TransferCommand(PMCode::InteractionDefaults, target, kStateCreatedLocally);
    tables.interactionDefaults.WriteToCommand(defaults);
    send(std::move(defaults));
  } else {
    BCommand request = MakeClassCommand(kSynchronisationRequestType, kSessionCommandClass);
    request.AddParamInt(kParamSessionId, sessionId);
    send(std::move(request));
  }

  // 2, 3. My participant (a record of (0, 0) when it is not current), then
  // every other participant in identifier order.
  const auto sendParticipant = [&](const CParticipant& record) {
    BCommand command = TransferCommand(PMCode::ChangeParticipant, target);
    WriteParticipantFields(command, record);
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
    for (const auto& [streamId, registered] : tables.streams) {
      const oxhelper::DataStream& stream = registered.stream;
      BCommand registration = MakeMeetingCommand(kRegisterStreamType);
      SetParamParticipantIdentifier(registration, kParamSource, stream.m_sourceParticipant);
      registration.AddParamUInt(kParamStreamId, streamId);
      registration.AddParamInt(kParamStreamType, static_cast<std::int32_t>(stream.m_streamType));
      registration.AddParamByte(kParamPriority, stream.m_priority);
      registration.AddParamBool(kParamNoAutoSubscribe, stream.m_autoSubscribe);
      registration.AddParamBool(kParamHasTarget, stream.m_private);
      registration.AddParamBool(kParamSuspend, stream.m_cached);
      registration.AddParamUInt64(kParamFeatures, stream.m_features);
      registration.AddParamUInt(kParamStandardSlot, stream.m_standardSlot);
      registration.AddParamBool(kParamFlag240, stream.m_flag240);
      if (stream.m_answeredCommand != 0) {
        registration.AddParamInt(kParamAnswered, static_cast<std::int32_t>(stream.m_answeredCommand));
      }
      registration.AddParamInt(kParamError, 0);
      registration.AddParamInt(kParamSessionId, sessionId);
      send(std::move(registration));
      for (const ParticipantIdentifier& subscriber : registered.subscribers) {
        BCommand subscription = MakeMeetingCommand(kSubscribeStreamType);
        SetParamParticipantIdentifier(subscription, kParamSource, subscriber);
        subscription.AddParamUInt(kParamStreamId, streamId);
        subscription.AddParamBool(kParamSubscribed, true);
        subscription.AddParamInt(kParamError, 0);
        subscription.AddParamInt(kParamSessionId, sessionId);
        send(std::move(subscription));
      }
    }
  }

  // 5. Access controls (state 1).
  for (const auto& [participant, accessControl] : tables.accessControls) {
    BCommand command = TransferCommand(PMCode::AccessControl, target, kStateCreatedLocally);
    SetParamParticipantIdentifier(command, kParamAccessParticipant, participant);
    accessControl.WriteToBCommand(kParamAccessControl, command);
    send(std::move(command));
  }
  // 6. Stream rights.
  for (const auto& [key, bits] : tables.streamRights) {
    BCommand command = TransferCommand(PMCode::StreamRights, target);
    SetParamParticipantIdentifier(command, kParamRightsParticipant, key.first);
    command.AddParamInt(kParamRightsStreamType, key.second);
    command.AddParamInt(kParamRightsBits, bits);
    send(std::move(command));
  }
  // 7. Right scopes.
  for (const auto& [key, scope] : tables.rightScopes) {
    BCommand command = TransferCommand(PMCode::RightScope, target);
    SetParamParticipantIdentifier(command, kParamScopeParticipant, key.first);
    command.AddParamInt(kParamScopeStreamType, key.second);
    command.AddParamInt(kParamScopeKind, scope.kind);
    WriteScopeSet(command, kParamScopeSet, scope.participants);
    send(std::move(command));
  }
  // 8. Keyed right scopes.
  for (const auto& [key, scope] : tables.keyedRightScopes) {
    BCommand command = TransferCommand(PMCode::KeyedRightScope, target);
    SetParamParticipantIdentifier(command, kParamKeyedParticipant, std::get<0>(key));
    command.AddParamInt(kParamKeyedStreamType, std::get<1>(key));
    command.AddParamInt(kParamKeyedKey, std::get<2>(key));
    command.AddParamInt(kParamKeyedKind, scope.kind);
    WriteScopeSet(command, kParamKeyedSet, scope.participants);
    send(std::move(command));
  }
  // 9. General rights.
  for (const auto& [key, value] : tables.generalRights) {
    BCommand command = TransferCommand(PMCode::GeneralRight, target);
    SetParamParticipantIdentifier(command, kParamGeneralParticipant, key.first);
    command.AddParamInt(kParamGeneralType, key.second);
    command.AddParamBool(kParamGeneralValue, value);
    send(std::move(command));
  }
  // 10. The meeting settings.
  for (const std::int32_t index : kTransferredSettings) {
    BCommand command = TransferCommand(PMCode::MeetingSetting, target);
    command.AddParamInt(kParamSettingIndex, index);
    command.AddParamBool(kParamSettingValue, tables.meetingSettings[static_cast<std::size_t>(index)]);
    send(std::move(command));
  }
  // 11. The default participant name.
  BCommand defaultName = TransferCommand(PMCode::DefaultParticipantName, target);
  defaultName.AddParamString(kParamDefaultName, tables.defaultParticipantName);
  defaultName.AddParamInt(kParamDefaultNameCounter, tables.defaultNameCounter);
  send(std::move(defaultName));
  // 12. The session's access-control profile (processes only).
  if (!toRouter) {
    BCommand profile(oxclientbase::OXCommandAccessControlHelper::kCommandType,
                     oxclientbase::OXCommandAccessControlHelper::kCommandClass, std::shared_ptr<const BCommand>());
    oxclientbase::OXCommandAccessControlHelper::AppendAccessControlToOXCommand(tables.accessControlProfile, profile);
    BCommand wrapper = MakeClassCommand(kAccessControlWrapperType, kSessionCommandClass);
    wrapper.AddParamByteArray(kParamWrappedProfile, profile.Serialize());
    wrapper.AddParamInt(kParamWrappedPriority, tables.accessControlPriority);
    send(std::move(wrapper));
  }
  // 13. The meeting options.
  BCommand options = TransferCommand(PMCode::MeetingOptions, target);
  options.AddParamUInt(kParamMeetingOptions, tables.meetingOptions);
  send(std::move(options));
  // 14. The pending participants.
  for (BCommand& pending : GetPendingParticipantsList().GetPendingAddCommands()) {
    SetParamParticipantIdentifier(pending, kParamDestination, target);
    send(std::move(pending));
  }
  // 15. The end of a router transfer.
  if (toRouter) {
    if (LogsAt(70)) {
      DeferLogLocked(70, (boost::wformat(L"CPersistentParticipantManager::SendPMStateToParticipant: %1% Initialization "
                                         L"finished. %2%") %
                          target % static_cast<const void*>(this))
                             .str());
    }
    BCommand finished = TransferCommand(PMCode::Command241, target);
    finished.AddParamInt(kParamInitialisation, kInitialisationFinished);
    send(std::move(finished));
  }
}

// ---------------------------------------------------------------------------
// The outbox.

void CPersistentParticipantManager::DeferLogLocked(int level, std::wstring text) {
  m_deferredLogs.emplace_back(level, std::move(text));
}

void CPersistentParticipantManager::EnqueueLocked(Channel channel, std::uint32_t mask, BCommand command) {
  if (m_outbox.size() >= kMaxOutbox) {
    ++m_outboxDropped;
    return;
  }
  m_outbox.push_back(Outgoing{channel, mask, std::make_shared<BCommand>(std::move(command))});
}

void CPersistentParticipantManager::ToRouterLocked(BCommand command) {
  if (GetParamParticipantIdentifier(command, kParamDestination) == GetTablesLocked().me) return;
  EnqueueLocked(Channel::Router, 0, std::move(command));
}

void CPersistentParticipantManager::ToProcessesLocked(BCommand command, std::uint32_t mask) {
  command.AddParamInt(kParamSessionId, static_cast<std::int32_t>(GetSession().sessionId));
  EnqueueLocked(Channel::Processes, mask, std::move(command));
}

void CPersistentParticipantManager::ToSubscribersLocked(const BCommand& command) {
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
      if (first) {
        // Another drainer delivers what was queued here, in order.
        drainer = !m_draining;
        m_draining = true;
        first = false;
      }
      if (drainer) {
        if (m_outbox.empty()) {
          m_draining = false;
        } else {
          next = std::move(m_outbox.front());
          m_outbox.pop_front();
        }
      }
    }
    for (const auto& [level, text] : logs) oxhelper::LogText(text, level);
    if (dropped != 0) {
      oxhelper::LogRateLimited(300, &droppedKey,
                               boost::wformat(L"CPersistentParticipantManager: %1% commands wait for delivery, %2% "
                                              L"commands dropped") %
                                   kMaxOutbox % dropped);
    }
    if (!next) return;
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
      if (!session.meetingFlag.load()) {
        Log(200, boost::wformat(L"CPersistentParticipantManager::SendCommandToRouter: discarding bcmd %1%") %
                     command.ToString());
        return;
      }
      session.ProcessWithMember(session.meetingCommandSender.get(), command);
      return;
    case Channel::MeetingAuthentication:
      session.ProcessWithMember(session.meetingAuthenticationSender.get(), command);
      return;
    case Channel::Processes:
      if (const std::shared_ptr<IPCHandler> ipc = session.GetIPCHandler()) {
        ipc->SendCommand(outgoing.command, outgoing.mask, false);
      } else {
        session.LogNoMember(command);
      }
      return;
  }
}

}  // namespace oxnetwork
