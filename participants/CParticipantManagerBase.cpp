/*
 * Keeps the shared state of a meeting, such as participants, roles, rights, scopes, settings and
 * registered streams, in tables guarded by one mutex. Most changes travel as commands: a setter
 * builds one and passes it to the same handler that UpdateManagerByCommand picks for a command
 * given to it, so both take one path. The handler reads the fields and lets ValidateAndApply
 * check, distribute and store them, then raises its event after the lock is released. Streams, the
 * own identifier, the access profile and the removal of a participant are written directly.
 * Methods ending in Locked need m_mutex held by the caller.
 */
#include "participants/CParticipantManagerBase.h"

#include "core/commands/MeetingBCommand.h"
#include "core/commands/StreamType.h"
#include "core/runtime/CException.h"
#include "core/runtime/EditionFeatures.h"
#include "core/runtime/Logging.h"
#include "participants/MeetingAddParticipantMessage.h"
#include "participants/ParticipantRole.h"
#include "participants/StreamFeatures.h"

#include <boost/format.hpp>

#include <climits>
#include <stdexcept>

namespace oxclientbase {
namespace {

using oxhelper::BCommand;
using oxhelper::CParticipant;
using oxhelper::GetParamParticipantIdentifier;
using oxhelper::SetParamParticipantIdentifier;
using oxhelper::StreamType_Audio;
using oxhelper::StreamType_Chat;
using oxhelper::StreamType_FileBox;
using oxhelper::StreamType_Print;
using oxhelper::StreamType_RemoteAudio;
using oxhelper::StreamType_ScreenVideo;
using oxhelper::StreamType_Video;

// State value that MakeManagerCommand writes into each command it builds.
constexpr std::int32_t kStateCreatedLocally = 1;

// The stream subscription command.
constexpr std::uint8_t kSubscribeCommandType = 3;
// ModifySubscriber reads these parameter numbers, and the two methods that request or cancel a
// subscription write the first two, so both sides must change together.
constexpr std::uint8_t kParamSubscribeStreamId = 3;
constexpr std::uint8_t kParamSubscribeOn = 100;
// Takes precedence over the source: ModifySubscriber falls back to kParamSource only when this
// parameter does not have the size of an identifier.
constexpr std::uint8_t kParamSubscriber = 2;
constexpr std::uint8_t kParamSource = 1;

// Stands in both for a change command without a desktop status and for the status of a participant
// who is not in the table.
constexpr std::int32_t kDesktopStatusWhenAbsent = 2;
// Index into meetingSettings. Settings 1 and 2 depend on this one, and while it is on
// IsVisibleLocked counts every participant as visible.
constexpr std::int32_t kSettingSeeAll = 3;
constexpr std::int32_t kGeneralRightPendingList = 7;

// Indexed by the numeric value of CapTable, as are the limits and log places below. A table added
// to the enumeration needs an entry at the same position in each array, or the log would pair a
// name with the wrong limit.
const wchar_t* const kCapTableNames[] = {
    L"participants",       L"participant history", L"registered streams", L"subscribers of a stream",
    L"access controls",    L"identifiers of a scope", L"stream rights",   L"right scopes",
    L"keyed right scopes", L"general rights",
};
// Same order as the names above. The four kinds of rights table at the end share one limit value,
// but each is measured by its own size, so a full table of one kind leaves room in the others.
const std::size_t kCapTableLimits[] = {
    CParticipantManagerBase::kMaxParticipants,    CParticipantManagerBase::kMaxHistory,
    CParticipantManagerBase::kMaxStreams,         CParticipantManagerBase::kMaxSubscribersPerStream,
    CParticipantManagerBase::kMaxAccessControls,  CParticipantManagerBase::kMaxScopeSetSize,
    CParticipantManagerBase::kMaxRightEntries,    CParticipantManagerBase::kMaxRightEntries,
    CParticipantManagerBase::kMaxRightEntries,    CParticipantManagerBase::kMaxRightEntries,
};
// One flood-guard place per table.
const char kCapLogPlaces[std::size(kCapTableNames)] = {};

// Leaves the parameter out for an empty set. ReadScopeSet turns a missing parameter back into an
// empty set, so the set survives the round trip without a zero-length array being sent.
void WriteScopeSet(BCommand& command, std::uint8_t id, const ParticipantIdentifierSet& participants) {
  if (participants.empty()) return;
  command.AddParamByteArray(id, oxhelper::MakeByteArrayTuple(oxhelper::ParticipantIdentifierSetToBytes(participants)));
}

// Erases every entry of the map whose key begins with the participant.
template <class Map, class First>
void EraseParticipantRange(Map& map, const ParticipantIdentifier& participant, const First& first) {
  // Relies on the map being sorted by participant first, and on the given key being the lowest
  // that participant can have. Callers therefore fill the other key parts with INT32_MIN. The walk
  // starts there and stops at the first key of another participant; with a higher start value,
  // entries sorted before it would stay behind.
  auto it = map.lower_bound(first);
  while (it != map.end() && std::get<0>(it->first) == participant) it = map.erase(it);
}

}  // namespace

// Maps a stream type to the class under which AddRegStream files the stream and GetRegStreamID
// finds it. Types 1 to 7 are their own class, while later ones are renumbered: type 8 gives 11 and
// type 25 gives 26. Types without a class, inside or outside the range, give 0.
std::int32_t GetStreamClassOfType(std::int64_t streamType) {
  if (streamType < 1 || streamType > 26) return 0;
  if (streamType <= 7) return static_cast<std::int32_t>(streamType);
  switch (streamType) {
    case 8:
      return 11;
    case 9:
      return 12;
    // Type 10 shares class 2 with type 2, so a search by class 2 can return a stream of either
    // type.
    case 10:
      return 2;
    case 11:
      return 14;
    case 12:
      return 15;
    case 13:
      return 16;
    case 14:
      return 17;
    case 25:
      return 26;
    case 26:
      return 27;
    default:
      return 0;  // 15 to 24
  }
}

// The list of pending participants is given a reference to this manager while the manager is still
// being constructed, so its constructor must not depend on members that are initialised after it.
CParticipantManagerBase::CParticipantManagerBase(std::int32_t synchronisationState)
    : m_synchronisationState(synchronisationState), m_pendingParticipants(*this) {}

CParticipantManagerBase::~CParticipantManagerBase() = default;

// Common start of the commands built by the setters: the code that selects the handler, the state
// marking and an error field of 0. The caller adds the parameters of its own code.
BCommand CParticipantManagerBase::MakeManagerCommand(std::uint8_t code) {
  BCommand command = oxhelper::CreateMeetingBCommand(kCommandType);
  command.AddParamByte(PMParam::Code, code);
  command.AddParamInt(PMParam::State, kStateCreatedLocally);
  command.AddParamInt(PMParam::Error, 0);
  return command;
}

// Counts a hit on a table limit and logs it with the running total. The address of the table's
// element in kCapLogPlaces identifies the log place, so a flood on one table does not silence the
// message of another. The history has its own wording because it drops old entries to make room,
// while the other tables refuse the command. The callers here invoke it after releasing the lock.
void CParticipantManagerBase::CountCapped(CapTable table) {
  const auto index = static_cast<std::size_t>(table);
  const std::size_t count = ++m_capped[index];
  if (table == CapTable::History) {
    oxhelper::LogRateLimited(300, &kCapLogPlaces[index],
                             boost::wformat(L"CParticipantManagerBase: the %1% is full (%2% entries), %3% oldest "
                                            L"entries dropped") %
                                 kCapTableNames[index] % kCapTableLimits[index] % count);
  } else {
    oxhelper::LogRateLimited(300, &kCapLogPlaces[index],
                             boost::wformat(L"CParticipantManagerBase: the %1% are full (%2% entries), %3% commands "
                                            L"refused") %
                                 kCapTableNames[index] % kCapTableLimits[index] % count);
  }
}

// Keeps two outcomes apart: an empty optional means the command must be refused, while an optional
// holding an empty set is a valid answer. The code is needed only for the log text.
std::optional<ParticipantIdentifierSet> CParticipantManagerBase::ReadScopeSet(const BCommand& command, std::uint8_t id,
                                                                              std::uint8_t code) {
  const oxhelper::ByteArrayTuple bytes = command.GetParam(id);
  // A scope without identifiers is legitimate, for example one whose kind does not use the set, so
  // a missing or empty parameter is no error.
  if (bytes.first == 0 || !bytes.second) return ParticipantIdentifierSet();
  ParticipantIdentifierSet participants;
  try {
    // The parser throws on malformed bytes. Catching it here turns bad input into a refused
    // command instead of an exception that leaves the dispatcher.
    participants = oxhelper::ParticipantIdentifierSetFromBytes(bytes.second.get(), bytes.first);
  } catch (const oxhelper::CException& e) {
    oxhelper::LogFormatted(boost::wformat(L"CParticipantManagerBase::UpdateManagerByCommand: code %1% refused, its "
                                          L"identifier set is malformed: %2%") %
                               code % e.what(),
                           300);
    return std::nullopt;
  }
  // Exactly kMaxScopeSetSize identifiers are still accepted. The limit applies to the parsed set,
  // so it counts distinct identifiers.
  if (participants.size() > kMaxScopeSetSize) {
    CountCapped(CapTable::ScopeSet);
    return std::nullopt;
  }
  return participants;
}

// ---------------------------------------------------------------------------
// Dispatch and the command handlers.

std::int32_t CParticipantManagerBase::UpdateManagerByCommand(BCommand& command) {
  // A command without a code is dispatched as code 0 rather than with whatever value came back
  // from the failed read.
  const auto [found, code] = command.GetParamByte(PMParam::Code);
  switch (found == 1 ? code : 0) {
    case PMCode::PendingParticipant:
      // The pending list reports success as 1, which is translated here into the result codes that
      // the other handlers return.
      return m_pendingParticipants.PendingParticipantChanged(command) == 1 ? PMResult_Done : PMResult_Failed;
    case PMCode::MeetingOptions:
      return HandleMeetingOptions(command);
    case PMCode::DefaultParticipantName:
      return HandleDefaultParticipantName(command);
    case PMCode::InteractionDefaults:
      return HandleInteractionDefaults(command);
    case PMCode::Command241:
      return ProcessCommand241(command);
    case PMCode::Command243:
      return ProcessCommand243(command);
    case PMCode::AccessControl:
      return HandleAccessControl(command);
    case PMCode::MeetingSetting:
      return HandleMeetingSetting(command);
    case PMCode::GeneralRight:
      return HandleGeneralRight(command);
    case PMCode::KeyedRightScope:
      return HandleKeyedRightScope(command);
    case PMCode::RightScope:
      return HandleRightScope(command);
    case PMCode::ChangeParticipant:
      return ProcessChangeParticipant(command);
    case PMCode::StreamRights:
      return HandleStreamRights(command);
    default:
      oxhelper::LogText(L"CParticipantManagerBase::UpdateManagerByCommand unknown command received", 300);
      return PMResult_Failed;
  }
}

// Runs the check and distribution of a command and, only if the answer is 1, the caller's change
// to the tables. The change runs at most once and always with m_mutex held, so it may use the
// Locked helpers but must not take the lock or raise events. Handlers pass results out through
// captured variables and act on them after this returns.
std::int32_t CParticipantManagerBase::ValidateAndApply(BCommand& command, const std::function<void()>& apply) {
  std::unique_lock lock(m_mutex);
  const std::optional<std::int32_t> locked = ValidateAndDistributeLocked(command);
  // No answer from the locked variant means the other one has to decide, and that one is called
  // without the lock. The tables may change between its answer and the second lock, which is why
  // the handlers repeat their limit and state checks inside apply.
  if (!locked) {
    lock.unlock();
    const std::int32_t answer = ValidateAndDistributeCommand(command);
    if (answer != 1) return answer;
    lock.lock();
    apply();
    return answer;
  }
  // Here the check and the change happen under one hold of the lock, so no other thread can alter
  // the tables between them. Delivery follows after the unlock, and it runs for a refused command
  // too.
  if (*locked == 1) apply();
  lock.unlock();
  DeliverDistributed();
  return *locked;
}

// Unlike most handlers this one does not look at the synchronisation state, so the options can
// also be stored before the manager is synchronised. The event is raised only after an accepted
// change.
std::int32_t CParticipantManagerBase::HandleMeetingOptions(BCommand& command) {
  const std::uint32_t options = command.GetParamUInt(PMParam::MeetingOptions).second;
  if (ValidateAndApply(command, [&] { m_tables.meetingOptions = options; }) != 1) return PMResult_Failed;
  OnMeetingOptionsChanged();
  return PMResult_Done;
}

std::int32_t CParticipantManagerBase::HandleDefaultParticipantName(BCommand& command) {
  std::wstring name = command.GetParamString(PMParam::DefaultName).second;
  const std::int32_t counter = command.GetParamInt(PMParam::DefaultNameCounter).second;
  // Moving the name out is possible because ValidateAndApply calls this at most once. As with the
  // meeting options, there is no test of the synchronisation state.
  const auto apply = [&] {
    m_tables.defaultParticipantName = std::move(name);
    m_tables.defaultNameCounter = counter;
  };
  return ValidateAndApply(command, apply) == 1 ? PMResult_Done : PMResult_Failed;
}

std::int32_t CParticipantManagerBase::HandleInteractionDefaults(BCommand& command) {
  const CInteractionDefaults defaults(command);
  std::int32_t result = PMResult_Done;
  // The callable returns nothing, so a wrong state is reported through the captured result.
  // ValidateAndApply still answers 1 in that case, hence the separate look at result after its own
  // answer has been checked.
  const auto apply = [&] {
    if (m_synchronisationState == SyncState_NotSynchronised) {
      result = PMResult_WrongSyncState;
      return;
    }
    m_tables.interactionDefaults = defaults;
  };
  if (ValidateAndApply(command, apply) != 1) return PMResult_Failed;
  if (result != PMResult_Done) return result;
  oxhelper::LogText(L"CParticipantManagerBase InteractionDefaults arrived : " + defaults.ToString(), 100);
  return PMResult_Done;
}

std::int32_t CParticipantManagerBase::HandleAccessControl(BCommand& command) {
  const ParticipantIdentifier participant = GetParamParticipantIdentifier(command, PMParam::AccessParticipant);
  const MeetingAccessControl accessControl(PMParam::AccessControl, command);
  // An early refusal, made before the command is validated and distributed. It does not replace
  // the check inside apply, since the table can fill up in between.
  if (PeekFull(m_tables.accessControls, participant, kMaxAccessControls, CapTable::AccessControls)) {
    return PMResult_Failed;
  }
  std::optional<CParticipant> record;
  std::int32_t result = PMResult_Done;
  const auto apply = [&] {
    if (m_synchronisationState == SyncState_NotSynchronised) {
      result = PMResult_WrongSyncState;
      return;
    }
    if (!IsFullLocked(m_tables.accessControls, participant, kMaxAccessControls)) {
      m_tables.accessControls.insert_or_assign(participant, accessControl);
      // Access control may arrive for someone not in the participant table. The event then gets a
      // record with an empty identifier. The record is copied under the lock so that the event can
      // use it after the release, and its presence also shows that the entry was stored.
      const auto current = FindParticipantLocked(participant);
      record.emplace(current ? CParticipant(*current) : CParticipant(ParticipantIdentifier()));
    }
  };
  if (ValidateAndApply(command, apply) != 1) return PMResult_Failed;
  if (result != PMResult_Done) return result;
  if (!record) {
    CountCapped(CapTable::AccessControls);
    return PMResult_Failed;
  }
  OnParticipantChanged(participant, *record);
  return PMResult_Done;
}

// Stores one switch of the meeting and keeps the rule that settings 1 and 2 are never switched on
// while setting 3 is off. Switching on one of the two without setting 3 changes nothing and raises
// no event, yet the command still counts as done.
std::int32_t CParticipantManagerBase::HandleMeetingSetting(BCommand& command) {
  const std::int32_t index = command.GetParamInt(PMParam::SettingIndex).second;
  const bool value = command.GetParamBool(PMParam::SettingValue).second;
  bool changed = false;
  bool firstSwitchedOff = false;
  bool secondSwitchedOff = false;
  std::int32_t result = PMResult_Done;
  const auto apply = [&] {
    if (m_synchronisationState == SyncState_NotSynchronised) {
      result = PMResult_WrongSyncState;
      return;
    }
    auto& settings = m_tables.meetingSettings;
    // Settings 1 and 2 are switched on only while setting 3 is on.
    changed = !value || (index != 1 && index != 2) || settings[kSettingSeeAll];
    if (changed) {
      if (index >= 0 && index < static_cast<std::int32_t>(kMeetingSettingCount)) settings[index] = value;
      // Switching setting 3 off takes the two dependent settings with it. The old values are
      // remembered first so that only those which were really on get an event. With 1 and 3 on and
      // 2 off, the events are 1 off, then 3 off.
      if (index == kSettingSeeAll && !value) {
        firstSwitchedOff = settings[1];
        settings[1] = false;
        secondSwitchedOff = settings[2];
        settings[2] = false;
      }
    }
  };
  if (ValidateAndApply(command, apply) != 1) return PMResult_Failed;
  if (result != PMResult_Done) return result;
  // The dependent settings are announced before setting 3 itself, so whoever handles the last
  // event has already heard of its consequences.
  if (firstSwitchedOff) OnMeetingSettingChanged(1, false);
  if (secondSwitchedOff) OnMeetingSettingChanged(2, false);
  if (changed) OnMeetingSettingChanged(index, value);
  return PMResult_Done;
}

// Stores one yes-or-no right under participant and right type. The limit is tested twice, early to
// avoid distributing a command that cannot be stored and again under the lock, where the applied
// flag records whether the entry really went in.
std::int32_t CParticipantManagerBase::HandleGeneralRight(BCommand& command) {
  const ParticipantIdentifier participant = GetParamParticipantIdentifier(command, PMParam::GeneralParticipant);
  const std::int32_t rightType = command.GetParamInt(PMParam::GeneralType).second;
  const bool value = command.GetParamBool(PMParam::GeneralValue).second;
  const GeneralRightKey key{participant, rightType};
  if (PeekFull(m_tables.generalRights, key, kMaxRightEntries, CapTable::GeneralRights)) return PMResult_Failed;
  bool applied = false;
  std::int32_t result = PMResult_Done;
  const auto apply = [&] {
    if (m_synchronisationState == SyncState_NotSynchronised) {
      result = PMResult_WrongSyncState;
      return;
    }
    if (!IsFullLocked(m_tables.generalRights, key, kMaxRightEntries)) {
      m_tables.generalRights[key] = value;
      applied = true;
    }
  };
  if (ValidateAndApply(command, apply) != 1) return PMResult_Failed;
  if (result != PMResult_Done) return result;
  if (!applied) {
    CountCapped(CapTable::GeneralRights);
    return PMResult_Failed;
  }
  // Must stay after ValidateAndApply, because OnGeneralRightChanged reads the own identifier
  // through a getter that takes m_mutex itself.
  OnGeneralRightChanged(participant, rightType, value);
  return PMResult_Done;
}

std::int32_t CParticipantManagerBase::HandleKeyedRightScope(BCommand& command) {
  const ParticipantIdentifier participant = GetParamParticipantIdentifier(command, PMParam::KeyedParticipant);
  const std::int32_t streamType = command.GetParamInt(PMParam::KeyedStreamType).second;
  const std::int32_t key = command.GetParamInt(PMParam::KeyedKey).second;
  const std::int32_t kind = command.GetParamInt(PMParam::KeyedKind).second;
  // The set is read before anything else: a malformed one refuses the command.
  const std::optional<ParticipantIdentifierSet> participants =
      ReadScopeSet(command, PMParam::KeyedSet, PMCode::KeyedRightScope);
  // Refusing here means that a malformed or oversized set is neither distributed nor stored, and
  // the scope kept so far remains as it was.
  if (!participants) return PMResult_Failed;
  const KeyedScopeKey scopeKey{participant, streamType, key};
  if (PeekFull(m_tables.keyedRightScopes, scopeKey, kMaxRightEntries, CapTable::KeyedRightScopes)) {
    return PMResult_Failed;
  }
  bool applied = false;
  std::int32_t result = PMResult_Done;
  const auto apply = [&] {
    if (m_synchronisationState == SyncState_NotSynchronised) {
      result = PMResult_WrongSyncState;
      return;
    }
    if (!IsFullLocked(m_tables.keyedRightScopes, scopeKey, kMaxRightEntries)) {
      // Replaces kind and set together. The received set is taken as it is; nothing of the
      // previous one is merged in.
      m_tables.keyedRightScopes[scopeKey] = RightScope{kind, *participants};
      applied = true;
    }
  };
  if (ValidateAndApply(command, apply) != 1) return PMResult_Failed;
  if (result != PMResult_Done) return result;
  if (!applied) {
    CountCapped(CapTable::KeyedRightScopes);
    return PMResult_Failed;
  }
  OnKeyedRightScopeChanged(participant, streamType, key, kind, *participants);
  return PMResult_Done;
}

// Works like the keyed variant but with one scope per participant and stream type. The stored set
// is exactly the one in the command, since the merging with earlier members is done by
// SetRightScope before it sends.
std::int32_t CParticipantManagerBase::HandleRightScope(BCommand& command) {
  const ParticipantIdentifier participant = GetParamParticipantIdentifier(command, PMParam::ScopeParticipant);
  const std::int32_t streamType = command.GetParamInt(PMParam::ScopeStreamType).second;
  const std::int32_t kind = command.GetParamInt(PMParam::ScopeKind).second;
  const std::optional<ParticipantIdentifierSet> participants =
      ReadScopeSet(command, PMParam::ScopeSet, PMCode::RightScope);
  if (!participants) return PMResult_Failed;
  const StreamRightKey scopeKey{participant, streamType};
  if (PeekFull(m_tables.rightScopes, scopeKey, kMaxRightEntries, CapTable::RightScopes)) return PMResult_Failed;
  bool applied = false;
  std::int32_t result = PMResult_Done;
  const auto apply = [&] {
    if (m_synchronisationState == SyncState_NotSynchronised) {
      result = PMResult_WrongSyncState;
      return;
    }
    if (!IsFullLocked(m_tables.rightScopes, scopeKey, kMaxRightEntries)) {
      m_tables.rightScopes[scopeKey] = RightScope{kind, *participants};
      applied = true;
    }
  };
  if (ValidateAndApply(command, apply) != 1) return PMResult_Failed;
  if (result != PMResult_Done) return result;
  if (!applied) {
    CountCapped(CapTable::RightScopes);
    return PMResult_Failed;
  }
  OnRightScopeChanged(participant, streamType, kind, *participants);
  return PMResult_Done;
}

// Stores the complete rights bits of a participant for one stream type. Rights are kept only for
// participants in the table; for others the command succeeds without storing anything or raising
// an event.
std::int32_t CParticipantManagerBase::HandleStreamRights(BCommand& command) {
  const ParticipantIdentifier participant = GetParamParticipantIdentifier(command, PMParam::RightsParticipant);
  const std::int32_t streamType = command.GetParamInt(PMParam::RightsStreamType).second;
  const std::int32_t rights = command.GetParamInt(PMParam::RightsBits).second;
  const StreamRightKey key{participant, streamType};
  bool full = false;
  {
    std::lock_guard lock(m_mutex);
    // The limit matters only for a known participant, as nothing would be stored for an unknown
    // one. A full table therefore does not turn a harmless command for someone absent into a
    // failure.
    full = m_tables.participants.count(participant) != 0 &&
           IsFullLocked(m_tables.streamRights, key, kMaxRightEntries);
  }
  if (full) {
    CountCapped(CapTable::StreamRights);
    return PMResult_Failed;
  }
  bool changed = false;
  std::int32_t result = PMResult_Done;
  const auto apply = [&] {
    if (m_synchronisationState == SyncState_NotSynchronised) {
      result = PMResult_WrongSyncState;
      return;
    }
    // The participant may have left since the first check. Any remaining entry is erased, so that
    // rights do not wait in the table for someone who is no longer there.
    if (m_tables.participants.count(participant) == 0) {
      m_tables.streamRights.erase(key);
    } else if (IsFullLocked(m_tables.streamRights, key, kMaxRightEntries)) {
      full = true;
    } else {
      // A missing entry compares as 0. First rights of 0 therefore create an entry without an
      // event, while a change from 1 to 3 raises one. The comparison has to come before the
      // assignment.
      changed = GetStreamRightsLocked(participant, streamType) != rights;
      m_tables.streamRights[key] = rights;
    }
  };
  if (ValidateAndApply(command, apply) != 1) return PMResult_Failed;
  if (result != PMResult_Done) return result;
  // Set inside apply if the table filled up after the first check, so the refusal is counted here,
  // outside the lock.
  if (full) {
    CountCapped(CapTable::StreamRights);
    return PMResult_Failed;
  }
  if (changed) OnStreamRightsChanged(participant, streamType, rights);
  return PMResult_Done;
}

// Adds a participant or updates a known one, depending on whether the identifier is already in the
// table. The table is changed under the lock, and the events follow from values copied there. This
// is also the end of the path for the local setters, which send a complete edited record through
// SendChangeParticipant.
std::int32_t CParticipantManagerBase::ProcessChangeParticipant(BCommand& command) {
  const ParticipantIdentifier participant = GetParamParticipantIdentifier(command, PMParam::ChangeParticipant);
  // An empty identifier serves elsewhere as the mark for an unknown participant, so it must never
  // become a key of the table.
  if (participant == ParticipantIdentifier()) {
    oxhelper::LogText(L"CParticipantManagerBase::ProcessChangeParticipant(): command without participant refused",
                      200);
    return PMResult_Failed;
  }
  const std::int32_t roles = command.GetParamInt(PMParam::ChangeRoles).second;
  const bool visible = command.GetParamBool(PMParam::ChangeVisible).second;
  std::wstring name = command.GetParamString(PMParam::ChangeName).second;
  // A name that is too long is shortened rather than refused. The stored record and the log get
  // the shortened name, while the command itself is distributed unchanged.
  if (name.size() > kMaxNameLength) name.resize(kMaxNameLength);
  const auto [statusFound, statusValue] = command.GetParamInt(PMParam::ChangeDesktopStatus);
  const std::int32_t desktopStatus = statusFound != 0 ? statusValue : kDesktopStatusWhenAbsent;
  const auto [accountFound, accountValue] = command.GetParamInt(PMParam::ChangeAccountId);
  // An empty optional means that the command says nothing about the account, which is different
  // from an account of 0. A known participant then keeps the account as it was.
  const std::optional<std::int32_t> accountId =
      accountFound != 0 ? std::optional<std::int32_t>(accountValue) : std::nullopt;
  const std::string pictureURL = command.GetParamStringA(PMParam::ChangePictureURL).second;

  if (PeekFull(m_tables.participants, participant, kMaxParticipants, CapTable::Participants)) return PMResult_Failed;

  bool added = false;
  bool full = false;
  bool historyDropped = false;
  std::int32_t oldRoles = 0;
  std::optional<CParticipant> copy;
  std::int32_t result = PMResult_Done;
  const auto apply = [&] {
    if (m_synchronisationState == SyncState_NotSynchronised) {
      result = PMResult_WrongSyncState;
      return;
    }
    // Looked up under the same lock as the change, because another thread may have added or
    // removed the participant since the early check.
    const auto existing = FindParticipantLocked(participant);
    if (!existing) {
      if (IsFullLocked(m_tables.participants, participant, kMaxParticipants)) {
        full = true;
      } else {
        auto record = std::make_shared<CParticipant>(
            participant, roles, name, accountId, visible, desktopStatus,
            oxhelper::GetParamUInt64List(command, PMParam::ChangeFeatures),
            command.GetParamInt(PMParam::ChangeCompatibility).second, pictureURL);
        // The table and the history share one record, so later changes of name, account or
        // visibility also show in the history. It has to be in the table before the history is
        // updated, because presence there is what protects an entry from being dropped.
        m_tables.participants.emplace(participant, record);
        historyDropped = AddToHistoryLocked(participant, record);
        added = true;
        copy.emplace(*record);
      }
    } else {
      existing->SetVisible(visible);
      existing->SetName(name);
      // The picture goes with the account. Without an account in the command, the picture address
      // is ignored as well and both keep their earlier values.
      if (accountId) {
        existing->SetAccountId(accountId);
        existing->SetAccountPictureURL(pictureURL);
      }
      // Has to be read before SetRole, otherwise old and new roles would be equal and the role
      // event would never be raised.
      oldRoles = existing->GetRole();
      existing->SetRole(roles);
      existing->SetShowMyDesktopStatus(desktopStatus);
      copy.emplace(*existing);
    }
  };
  if (ValidateAndApply(command, apply) != 1) return PMResult_Failed;
  if (result != PMResult_Done) return result;
  if (full) {
    CountCapped(CapTable::Participants);
    return PMResult_Failed;
  }
  // Losing an old history entry does not fail the command; it is only counted, and the participant
  // has still been added.
  if (historyDropped) CountCapped(CapTable::History);
  // A newcomer is announced first and then gets a role event starting from 0, even if the new
  // roles are also 0. A known participant gets a role event only when the roles differ.
  if (added) {
    if (oxhelper::GetLogLevel() <= 100) {
      oxhelper::LogFormatted(
          boost::wformat(L"CParticipantManagerBase participant %1% (ID %2%) was added with the role %3%") % name %
              participant % roles,
          100);
    }
    OnParticipantAdded(participant);
    OnParticipantRoleChanged(participant, 0, roles);
  } else if (oldRoles != roles) {
    OnParticipantRoleChanged(participant, oldRoles, roles);
  }
  // The copy has a value at this point: both the added and the updated case fill it, and every
  // other outcome has already returned. It spares the event from touching the live record outside
  // the lock.
  OnParticipantChanged(participant, *copy);
  return PMResult_Done;
}

// Records the participant as the newest history entry and returns whether an older one had to go.
// Two maps mirror each other, participant to age and age to participant, and must be changed in
// pairs. The age is a counter that only rises here, so the smallest key in m_historyByAge belongs
// to the oldest entry.
bool CParticipantManagerBase::AddToHistoryLocked(const ParticipantIdentifier& participant,
                                                 const std::shared_ptr<CParticipant>& record) {
  bool dropped = false;
  const auto age = m_historyAge.find(participant);
  // Someone who returns gives up the old age and moves to the newest place. The number of entries
  // does not grow, so nothing has to be dropped.
  if (age != m_historyAge.end()) {
    m_historyByAge.erase(age->second);
    m_historyAge.erase(age);
  } else if (m_tables.history.size() >= kMaxHistory) {
    // Searches from the oldest entry for one whose participant has left. If ages 5, 6 and 7 belong
    // to A, who is still present, and to B and C, who have gone, then B is dropped. If everyone is
    // present, nothing is dropped and the new entry is still added.
    for (auto oldest = m_historyByAge.begin(); oldest != m_historyByAge.end(); ++oldest) {
      if (m_tables.participants.count(oldest->second) != 0) continue;
      m_tables.history.erase(oldest->second);
      m_historyAge.erase(oldest->second);
      // Comes last of the three erasures because the other two still read the identifier through
      // this iterator, and the loop has to end here because the iterator is no longer valid.
      m_historyByAge.erase(oldest);
      dropped = true;
      break;
    }
  }
  m_tables.history[participant] = record;
  m_historyAge[participant] = m_nextHistoryAge;
  m_historyByAge[m_nextHistoryAge] = participant;
  ++m_nextHistoryAge;
  return dropped;
}

// Commands 241 and 243 are accepted without being validated, distributed or stored. Answering Done
// keeps them out of the unknown-command branch of the dispatcher.
std::int32_t CParticipantManagerBase::ProcessCommand241(BCommand&) { return PMResult_Done; }

std::int32_t CParticipantManagerBase::ProcessCommand243(BCommand&) { return PMResult_Done; }

// ---------------------------------------------------------------------------
// Sending changes.

void CParticipantManagerBase::WriteChangeParticipantFields(BCommand& command, const CParticipant& record) {
  // Translates a record into the parameters of a change command. The record writes itself as an
  // add-participant message, and the fields are copied over under the numbers that
  // ProcessChangeParticipant reads. A field added to that handler has to be carried over here too,
  // or local changes would lose it.
  const BCommand fields = record.GetCommand();
  using Message = oxhelper::MeetingAddParticipantMessage;
  command.AddParamBool(PMParam::ChangeVisible, fields.GetParamBool(Message::kParamVisible).second);
  command.AddParamString(PMParam::ChangeName, fields.GetParamString(Message::kParamName).second);
  const auto [accountFound, accountId] = fields.GetParamInt(Message::kParamAccountID);
  // Left out when the record has no account, since a written 0 would be read as an account and
  // overwrite the stored one.
  if (accountFound != 0) command.AddParamInt(PMParam::ChangeAccountId, accountId);
  command.AddParamInt(PMParam::ChangeRoles, fields.GetParamInt(Message::kParamType).second);
  SetParamParticipantIdentifier(command, PMParam::ChangeParticipant,
                                GetParamParticipantIdentifier(fields, Message::kParamSource));
  command.AddParamInt(PMParam::ChangeDesktopStatus, fields.GetParamInt(Message::kParamShowMyDesktopStatus).second);
  const oxhelper::ByteArrayTuple features = fields.GetParam(Message::kParamKnownStreamFeatures);
  // Writes an empty parameter when there is no feature list, so the parameter is present in either
  // case.
  if (features.first != 0) {
    command.AddParamByteArray(PMParam::ChangeFeatures, features);
  } else {
    command.AddEmptyParam(PMParam::ChangeFeatures);
  }
  command.AddParamInt(PMParam::ChangeCompatibility, fields.GetParamInt(Message::kParamCompatibilityFlags).second);
  command.AddParamStringAOrEmpty(PMParam::ChangePictureURL, fields.GetParamStringA(Message::kParamAccountPictureURL).second);
}

// Sends the record as a whole and applies it through the normal handler. The participant is
// identified by the record itself; the first argument is not used. Callers pass an edited copy, so
// the live record stays untouched if the command is refused.
std::int32_t CParticipantManagerBase::SendChangeParticipant(const ParticipantIdentifier&, const CParticipant& record) {
  BCommand command = MakeManagerCommand(PMCode::ChangeParticipant);
  WriteChangeParticipantFields(command, record);
  return ProcessChangeParticipant(command);
}

std::int32_t CParticipantManagerBase::AddStreamRights(const ParticipantIdentifier& participant,
                                                      std::int32_t streamType, std::int32_t rights) {
  // The command carries the complete rights and not a difference, so the current bits are read
  // first and combined with the new ones. With 1 stored and 2 added, the command says 3. The lock
  // is released before the handler runs, as that takes it again.
  std::int32_t current = 0;
  {
    std::lock_guard lock(m_mutex);
    current = GetStreamRightsLocked(participant, streamType);
  }
  BCommand command = MakeManagerCommand(PMCode::StreamRights);
  SetParamParticipantIdentifier(command, PMParam::RightsParticipant, participant);
  command.AddParamInt(PMParam::RightsStreamType, streamType);
  command.AddParamInt(PMParam::RightsBits, current | rights);
  return HandleStreamRights(command);
}

std::int32_t CParticipantManagerBase::RemoveStreamRights(const ParticipantIdentifier& participant,
                                                         std::int32_t streamType, std::int32_t rights) {
  // Counterpart of AddStreamRights: the given bits are cleared and the rest is sent on. With 3
  // stored and 1 removed, the command says 2. Removing the last bit sends 0, which the handler
  // stores as an entry with no rights.
  std::int32_t current = 0;
  {
    std::lock_guard lock(m_mutex);
    current = GetStreamRightsLocked(participant, streamType);
  }
  BCommand command = MakeManagerCommand(PMCode::StreamRights);
  SetParamParticipantIdentifier(command, PMParam::RightsParticipant, participant);
  command.AddParamInt(PMParam::RightsStreamType, streamType);
  command.AddParamInt(PMParam::RightsBits, current & ~rights);
  return HandleStreamRights(command);
}

std::int32_t CParticipantManagerBase::SetRightScope(const ParticipantIdentifier& participant, std::int32_t streamType,
                                                    std::int32_t kind, const ParticipantIdentifierSet& participants) {
  // Members already in the scope are kept and the given ones added, because the handler replaces
  // the stored set with what is sent. If the set holds A and B is passed, the command contains
  // both. This method therefore cannot take anyone out of a set; RemoveParticipant does that.
  ParticipantIdentifierSet all = participants;
  {
    std::lock_guard lock(m_mutex);
    const auto found = m_tables.rightScopes.find({participant, streamType});
    if (found != m_tables.rightScopes.end()) all.insert(found->second.participants.begin(), found->second.participants.end());
  }
  BCommand command = MakeManagerCommand(PMCode::RightScope);
  SetParamParticipantIdentifier(command, PMParam::ScopeParticipant, participant);
  command.AddParamInt(PMParam::ScopeStreamType, streamType);
  command.AddParamInt(PMParam::ScopeKind, kind);
  WriteScopeSet(command, PMParam::ScopeSet, all);
  return HandleRightScope(command);
}

// Only the kind changes to Nobody. Since SetRightScope merges in the stored set, the earlier
// members remain and count again as soon as the scope is given the kind Scope_InSet.
std::int32_t CParticipantManagerBase::ClearRightScope(const ParticipantIdentifier& participant,
                                                      std::int32_t streamType) {
  return SetRightScope(participant, streamType, Scope_Nobody, ParticipantIdentifierSet());
}

std::int32_t CParticipantManagerBase::SetKeyedRightScope(const ParticipantIdentifier& participant,
                                                         std::int32_t streamType, std::int32_t key, std::int32_t kind,
                                                         const ParticipantIdentifierSet& participants) {
  // In contrast to SetRightScope the set is sent exactly as given, so members missing from it lose
  // their place in the stored scope.
  BCommand command = MakeManagerCommand(PMCode::KeyedRightScope);
  SetParamParticipantIdentifier(command, PMParam::KeyedParticipant, participant);
  command.AddParamInt(PMParam::KeyedStreamType, streamType);
  command.AddParamInt(PMParam::KeyedKey, key);
  command.AddParamInt(PMParam::KeyedKind, kind);
  WriteScopeSet(command, PMParam::KeyedSet, participants);
  return HandleKeyedRightScope(command);
}

std::int32_t CParticipantManagerBase::SetGeneralRight(const ParticipantIdentifier& participant,
                                                      std::int32_t rightType, bool value) {
  BCommand command = MakeManagerCommand(PMCode::GeneralRight);
  SetParamParticipantIdentifier(command, PMParam::GeneralParticipant, participant);
  command.AddParamInt(PMParam::GeneralType, rightType);
  command.AddParamBool(PMParam::GeneralValue, value);
  return HandleGeneralRight(command);
}

std::int32_t CParticipantManagerBase::SetAccessControlOfParticipant(const ParticipantIdentifier& participant,
                                                                    const MeetingAccessControl& accessControl) {
  BCommand command = MakeManagerCommand(PMCode::AccessControl);
  SetParamParticipantIdentifier(command, PMParam::AccessParticipant, participant);
  accessControl.WriteToBCommand(PMParam::AccessControl, command);
  return HandleAccessControl(command);
}

std::int32_t CParticipantManagerBase::SetInteractionDefaults(const CInteractionDefaults& defaults) {
  BCommand command = MakeManagerCommand(PMCode::InteractionDefaults);
  defaults.WriteToCommand(command);
  return HandleInteractionDefaults(command);
}

std::int32_t CParticipantManagerBase::SetDefaultParticipantName(const std::wstring& name, std::int32_t counter) {
  BCommand command = MakeManagerCommand(PMCode::DefaultParticipantName);
  command.AddParamString(PMParam::DefaultName, name);
  command.AddParamInt(PMParam::DefaultNameCounter, counter);
  return HandleDefaultParticipantName(command);
}

void CParticipantManagerBase::SetMeetingOptions(std::uint32_t options) {
  BCommand command = MakeManagerCommand(PMCode::MeetingOptions);
  command.AddParamUInt(PMParam::MeetingOptions, options);
  HandleMeetingOptions(command);
}

std::int32_t CParticipantManagerBase::SetMeetingSetting(std::int32_t index, bool on) {
  BCommand command = MakeManagerCommand(PMCode::MeetingSetting);
  command.AddParamInt(PMParam::SettingIndex, index);
  command.AddParamBool(PMParam::SettingValue, on);
  return HandleMeetingSetting(command);
}

// Preset A wins if both are requested. The three values differ in the bits of mask 19, which the
// two preset queries test: 111 leaves 3 and is recognised as A, 109 leaves 1 and is recognised as
// B, and 127 leaves 19, which matches neither.
void CParticipantManagerBase::SetMeetingOptionsPreset(bool presetA, bool presetB) {
  SetMeetingOptions(presetA ? 111u : presetB ? 109u : 127u);
}

// ---------------------------------------------------------------------------
// Participants and roles.

bool CParticipantManagerBase::ChangeRoleTo(const ParticipantIdentifier& participant, std::int32_t roles, bool add,
                                           bool replace) {
  // Common path of the role changes. It copies the record under the lock, edits the copy and sends
  // it as a command, so the table changes only if the command is accepted. An unknown participant
  // or a manager that is not synchronised gives false before anything is sent.
  std::optional<CParticipant> copy;
  {
    std::lock_guard lock(m_mutex);
    if (m_synchronisationState == SyncState_NotSynchronised) return false;
    const auto record = FindParticipantLocked(participant);
    if (!record) return false;
    copy.emplace(*record);
  }
  const std::int32_t old = copy->GetRole();
  // Replacing comes first and ignores the add flag; otherwise the given roles are combined with
  // the old ones or masked out of them.
  copy->SetRole(replace ? roles : add ? oxhelper::CombineRoles(old, roles) : oxhelper::MaskRoles(old, ~roles));
  // Visibility follows from the new roles, so it has to be set after them. Someone who loses the
  // last of these two roles becomes invisible with the same command, whatever the flag was before.
  copy->SetVisible(copy->IsPresenter() || copy->IsOrganizer());
  return SendChangeParticipant(participant, *copy) == PMResult_Done;
}

bool CParticipantManagerBase::ChangeRole(const ParticipantIdentifier& participant, std::int32_t roles, bool add) {
  return ChangeRoleTo(participant, roles, add, false);
}

bool CParticipantManagerBase::SetParticipantType(const ParticipantIdentifier& participant, std::int32_t roles) {
  // Replaces the whole set of roles. The third argument has no effect here because the replace
  // flag is tested first.
  return ChangeRoleTo(participant, roles, true, true);
}

bool CParticipantManagerBase::SetPresenter(const ParticipantIdentifier& participant, bool on) {
  return ChangeRole(participant, oxhelper::Role_Presenter, on);
}

// Answers with the organizer role itself on success and 0 on failure, for switching off as well.
// The result tells whether the change was accepted, not which role the participant holds now.
std::int32_t CParticipantManagerBase::SetOrganizer(const ParticipantIdentifier& participant, bool on) {
  return ChangeRole(participant, oxhelper::Role_Organizer, on) ? oxhelper::Role_Organizer : 0;
}

// Sends account, picture and name in one command, so they change together. The picture depends on
// this, because ProcessChangeParticipant stores it for a known participant only when an account
// comes with it.
bool CParticipantManagerBase::SetMyAccountData(std::int32_t accountId, const std::string& accountPictureURL,
                                               const std::wstring& name) {
  CParticipant copy = GetMyParticipant();
  copy.SetAccountPictureURL(accountPictureURL);
  copy.SetName(name);
  copy.SetAccountId(accountId);
  return SendChangeParticipant(copy.GetIdentifier(), copy) == PMResult_Done;
}

bool CParticipantManagerBase::SetParticipantAccountId(const ParticipantIdentifier& participant,
                                                      std::optional<std::int32_t> accountId) {
  CParticipant copy = GetParticipant(participant);
  if (!copy.HasValidIdentifier()) return false;
  // A missing account is sent as 0. Leaving it out would mean no change to the handler, and the
  // old account would remain.
  copy.SetAccountId(accountId.value_or(0));
  return SendChangeParticipant(participant, copy) == PMResult_Done;
}

bool CParticipantManagerBase::SetParticipantName(const ParticipantIdentifier& participant, const std::wstring& name) {
  CParticipant copy = GetParticipant(participant);
  if (!copy.HasValidIdentifier()) return false;
  // An unchanged name counts as success without a command, which saves the distribution and the
  // events of a change that has no effect.
  if (copy.GetName() == name) return true;
  copy.SetName(name);
  return SendChangeParticipant(participant, copy) == PMResult_Done;
}

// Sends the whole record with the new address. For a known participant the handler takes the
// picture over only together with an account, so it needs a record that has one.
bool CParticipantManagerBase::SetAccountPictureURL(const ParticipantIdentifier& participant, const std::string& url) {
  CParticipant copy = GetParticipant(participant);
  if (!copy.HasValidIdentifier()) return false;
  copy.SetAccountPictureURL(url);
  return SendChangeParticipant(participant, copy) == PMResult_Done;
}

// Like the other setters it edits a copy and sends it, but it returns nothing: an unknown
// participant is passed over silently, and so is a refused command.
void CParticipantManagerBase::setShowMyDesktopStatusForParticipant(const ParticipantIdentifier& participant,
                                                                   std::int32_t status) {
  std::optional<CParticipant> copy;
  {
    std::lock_guard lock(m_mutex);
    const auto record = FindParticipantLocked(participant);
    if (!record) return;
    copy.emplace(*record);
  }
  copy->SetShowMyDesktopStatus(status);
  SendChangeParticipant(participant, *copy);
}

// Removes the participant with all rights, scopes and access control under one hold of the lock,
// so no reader sees rights without their owner. It demands the fully synchronised state, where the
// handlers above refuse only the unsynchronised one. It changes the tables directly, without a
// command or an event. The history entry stays, and with the participant gone it may now be
// dropped when room is needed.
std::int32_t CParticipantManagerBase::RemoveParticipant(const ParticipantIdentifier& participant) {
  if (m_synchronisationState != SyncState_Synchronised) return PMResult_WrongSyncState;
  std::lock_guard lock(m_mutex);
  if (m_tables.participants.erase(participant) == 0) return PMResult_Failed;
  // The keys begin with the participant and INT32_MIN is the lowest value of the remaining parts,
  // so each call starts at that participant's first entry. Someone who comes back with the same
  // identifier therefore starts without old rights.
  EraseParticipantRange(m_tables.streamRights, participant, StreamRightKey{participant, INT32_MIN});
  EraseParticipantRange(m_tables.rightScopes, participant, StreamRightKey{participant, INT32_MIN});
  EraseParticipantRange(m_tables.keyedRightScopes, participant, KeyedScopeKey{participant, INT32_MIN, INT32_MIN});
  EraseParticipantRange(m_tables.generalRights, participant, GeneralRightKey{participant, INT32_MIN});
  // Out of every scope's set, whatever its kind: a set is kept when a scope
  // changes kind, so a participant left in it would come back with kind 4.
  for (auto& entry : m_tables.rightScopes) entry.second.participants.erase(participant);
  for (auto& entry : m_tables.keyedRightScopes) entry.second.participants.erase(participant);
  m_tables.accessControls.erase(participant);
  return PMResult_Done;
}

// Returns a copy, so the caller can read or edit it without the lock and without affecting the
// table. An unknown participant gives a record with an empty identifier, which callers detect
// through HasValidIdentifier.
CParticipant CParticipantManagerBase::GetParticipant(const ParticipantIdentifier& participant) const {
  std::lock_guard lock(m_mutex);
  const auto record = FindParticipantLocked(participant);
  return record ? CParticipant(*record) : CParticipant(ParticipantIdentifier());
}

CParticipant CParticipantManagerBase::GetMyParticipant() const { return GetParticipant(GetMyParticipantIdentifier()); }

// Sets no rights itself: it only confirms that the participant is in the table and logs an error
// if not. The second argument is not used.
bool CParticipantManagerBase::AddRightsOfParticipantDefault(const ParticipantIdentifier& participant, std::int32_t) {
  {
    std::lock_guard lock(m_mutex);
    if (m_tables.participants.count(participant) != 0) return true;
  }
  oxhelper::LogFormatted(
      boost::wformat(L"CParticipantManagerBase::AddRightsOfParticipantDefault called for invalid PID %1%") %
          participant,
      400);
  return false;
}

void CParticipantManagerBase::OnGeneralRightChanged(const ParticipantIdentifier& participant, std::int32_t rightType,
                                                    bool value) {
  // Only the own right of this type matters to the pending list; the same right granted to
  // somebody else leaves it alone. The getter takes the lock, so this must not be called with
  // m_mutex held.
  if (rightType != kGeneralRightPendingList || participant != GetMyParticipantIdentifier()) return;
  m_pendingParticipants.SetEnabled(value);
}

void CParticipantManagerBase::SetAccessControl(const RCAccessControl& profile, std::int32_t priority) {
  std::lock_guard lock(m_mutex);
  // A profile gives way only to one of the same or a higher priority. After a profile with
  // priority 5, another with 5 replaces it and one with 4 is ignored without notice.
  if (priority < m_tables.accessControlPriority) return;
  m_tables.accessControlProfile = profile;
  m_tables.accessControlPriority = priority;
}

RCAccessControl CParticipantManagerBase::GetAccessControlProfile() const {
  std::lock_guard lock(m_mutex);
  return m_tables.accessControlProfile;
}

std::int32_t CParticipantManagerBase::GetAccessControlItem(std::int32_t whatAccess) const {
  return GetAccessControlProfile().getAccess(whatAccess);
}

void CParticipantManagerBase::SetMyParticipantIdentifier(const ParticipantIdentifier& identifier) {
  if (!identifier.IsValid()) {
    oxhelper::LogFormatted(
        boost::wformat(L"CParticipantManagerBase::SetMyParticipantIdentifier(): pid invalid: %1%") % identifier, 200);
  }
  std::lock_guard lock(m_mutex);
  m_tables.me = identifier;
}

ParticipantIdentifier CParticipantManagerBase::GetMyParticipantIdentifier() const {
  std::lock_guard lock(m_mutex);
  return m_tables.me;
}

std::int32_t CParticipantManagerBase::GetSynchronisationState() const { return m_synchronisationState; }

// ---------------------------------------------------------------------------
// Registered streams.

std::int32_t CParticipantManagerBase::AddRegStream(const oxhelper::DataStream& stream) {
  if (stream.m_sourceParticipant == ParticipantIdentifier()) {
    oxhelper::LogText(L"CParticipantManagerBase::AddRegStream() Stream source is invalid.", 200);
  }
  if (m_synchronisationState == SyncState_NotSynchronised) return PMResult_WrongSyncState;
  bool exists = false;
  bool full = false;
  {
    std::lock_guard lock(m_mutex);
    // A stream number that is already taken keeps its first registration with its subscribers.
    // This test comes before the limit, so a duplicate is reported as such even when the table is
    // full.
    if (m_tables.streams.count(stream.m_streamId) != 0) {
      exists = true;
    } else if (m_tables.streams.size() >= kMaxStreams) {
      full = true;
    } else {
      // The class is worked out once and stored next to the type, because GetRegStreamID searches
      // by class. The stream starts without subscribers.
      m_tables.streams.emplace(stream.m_streamId,
                               RegisteredStream{stream.m_sourceParticipant,
                                                GetStreamClassOfType(stream.m_streamType), stream, {}});
    }
  }
  if (exists) {
    oxhelper::LogFormatted(boost::wformat(L"CParticipantManagerBase::AddRegStream(): Stream already exists: %1%, "
                                          L"this=%2%") %
                               stream.m_streamId % static_cast<const void*>(this),
                           200);
    return PMResult_Failed;
  }
  if (full) {
    CountCapped(CapTable::Streams);
    return PMResult_Failed;
  }
  return PMResult_Done;
}

// The subscribers are part of the stream entry and disappear with it. Adding a stream is refused
// only in the unsynchronised state, whereas removing one needs the fully synchronised state.
std::int32_t CParticipantManagerBase::RemoveRegStream(std::uint32_t streamId) {
  if (m_synchronisationState != SyncState_Synchronised) return PMResult_WrongSyncState;
  {
    std::lock_guard lock(m_mutex);
    if (m_tables.streams.erase(streamId) != 0) return PMResult_Done;
  }
  oxhelper::LogText(L"CParticipantManagerBase::RemoveRegStream(): Stream doesn't exist: " + std::to_wstring(streamId),
                    200);
  return PMResult_Failed;
}

std::int32_t CParticipantManagerBase::ModifySubscriber(const BCommand& command) {
  if (m_synchronisationState == SyncState_NotSynchronised) return PMResult_WrongSyncState;
  const std::uint32_t streamId = command.GetParamUInt(kParamSubscribeStreamId).second;
  // The explicit subscriber counts only if it has exactly the size of an identifier on the wire.
  // Otherwise the source of the command is taken as the subscriber, which covers commands where
  // participants subscribe for themselves.
  const ParticipantIdentifier participant = command.GetParam(kParamSubscriber).first == ParticipantIdentifier::kWireSize
                                                ? GetParamParticipantIdentifier(command, kParamSubscriber)
                                                : GetParamParticipantIdentifier(command, kParamSource);
  const bool subscribe = command.GetParamBool(kParamSubscribeOn).second;
  // The result is noted under the lock and logged after the release, so the log text is not
  // formatted while other threads wait for the tables.
  enum class Outcome { Done, UnknownStream, AlreadySubscribed, NotSubscribed, Full } outcome = Outcome::Done;
  {
    std::lock_guard lock(m_mutex);
    const auto found = m_tables.streams.find(streamId);
    if (found == m_tables.streams.end()) {
      outcome = Outcome::UnknownStream;
    } else if (subscribe) {
      auto& subscribers = found->second.subscribers;
      // Tested before the limit: a repeated subscription to a full stream is reported as a
      // duplicate and does not count as a limit hit.
      if (subscribers.count(participant) != 0) {
        outcome = Outcome::AlreadySubscribed;
      } else if (subscribers.size() >= kMaxSubscribersPerStream) {
        outcome = Outcome::Full;
      } else {
        subscribers.insert(participant);
      }
    } else if (found->second.subscribers.erase(participant) == 0) {
      outcome = Outcome::NotSubscribed;
    }
  }
  switch (outcome) {
    case Outcome::Done:
      return PMResult_Done;
    case Outcome::UnknownStream:
      oxhelper::LogFormatted(boost::wformat(L"CParticipantManagerBase::ModifySubscriber: unknown streamID=%1%") %
                                 streamId,
                             300);
      return PMResult_Failed;
    case Outcome::AlreadySubscribed:
      oxhelper::LogFormatted(
          boost::wformat(L"CParticipantManagerBase::ModifySubscriber: streamID=%1%, participant %2% already subscribed!") %
              streamId % participant,
          200);
      return PMResult_Failed;
    case Outcome::NotSubscribed:
      oxhelper::LogFormatted(
          boost::wformat(L"CParticipantManagerBase::ModifySubscriber: streamID=%1%, participant %2% not in set!") %
              streamId % participant,
          200);
      return PMResult_Failed;
    case Outcome::Full:
      CountCapped(CapTable::Subscribers);
      return PMResult_Failed;
  }
  // Each named outcome has returned by now; this only gives the function a result on the remaining
  // formal path.
  return PMResult_Failed;
}

// Answers only in the fully synchronised state. The entry is copied with its subscribers, so later
// changes in the table do not reach the caller, and the output argument is left untouched on
// failure.
std::int32_t CParticipantManagerBase::GetRegStream(std::uint32_t streamId, RegisteredStream& stream) const {
  if (m_synchronisationState != SyncState_Synchronised) return PMResult_WrongSyncState;
  std::lock_guard lock(m_mutex);
  const auto found = m_tables.streams.find(streamId);
  if (found == m_tables.streams.end()) return PMResult_Failed;
  stream = found->second;
  return PMResult_Done;
}

// Unlike GetRegStream this works in any synchronisation state. An empty identifier means that the
// stream is unknown.
ParticipantIdentifier CParticipantManagerBase::GetStreamSource(std::uint32_t streamId) const {
  {
    std::lock_guard lock(m_mutex);
    const auto found = m_tables.streams.find(streamId);
    if (found != m_tables.streams.end()) return found->second.source;
  }
  oxhelper::LogText(L"CParticipantManagerBase::GetStreamSource(): Stream doesn't exist: " + std::to_wstring(streamId),
                    200);
  return ParticipantIdentifier();
}

// Compares classes, not stream types, so the caller has to pass a value as produced by
// GetStreamClassOfType. If a source has several streams of one class, the first in table order is
// returned, and 0 means none was found.
std::uint32_t CParticipantManagerBase::GetRegStreamID(const ParticipantIdentifier& source,
                                                      std::int32_t streamClass) const {
  std::lock_guard lock(m_mutex);
  for (const auto& [streamId, stream] : m_tables.streams) {
    if (stream.source == source && stream.streamClass == streamClass) return streamId;
  }
  return 0;
}

std::int32_t CParticipantManagerBase::GetSubscribers(std::uint32_t streamId,
                                                     ParticipantIdentifierSet& subscribers) const {
  if (m_synchronisationState != SyncState_Synchronised) return PMResult_WrongSyncState;
  std::lock_guard lock(m_mutex);
  const ParticipantIdentifierSet* found = FindSubscribersLocked(streamId);
  if (!found) return PMResult_Failed;
  subscribers = *found;
  return PMResult_Done;
}

bool CParticipantManagerBase::CheckAndSubscribeNewStream(const oxhelper::DataStream& stream) {
  const std::uint64_t supported = oxhelper::IsStreamTypeSupported(stream.m_streamType);
  // Subscribes only if each required feature bit is also supported. Required 5 with supported 4
  // leaves 1 and is refused; required 4 with supported 6 leaves 0 and passes.
  if ((stream.m_features & ~supported) != 0) {
    oxhelper::LogFormatted(boost::wformat(L"CParticipantManagerBase::CheckAndSubscribeNewStream(): Stream requires "
                                          L"unsupported features! streamID=%1% type=%2% required=%3% supported=%4%") %
                               stream.m_streamId % stream.m_streamType % stream.m_features % supported,
                           100);
    return false;
  }
  oxhelper::LogFormatted(boost::wformat(L"CParticipantManagerBase::CheckAndSubscribeNewStream(): Subscribe stream now "
                                        L"streamID=%1% type=%2% required=%3% supported=%4%") %
                             stream.m_streamId % stream.m_streamType % stream.m_features % supported,
                         100);
  auto command = std::make_shared<BCommand>(oxhelper::CreateMeetingBCommand(kSubscribeCommandType));
  command->AddParamUInt(kParamSubscribeStreamId, stream.m_streamId);
  command->AddParamInt(PMParam::Error, 0);
  command->AddParamBool(kParamSubscribeOn, true);
  // The method hands over the request and does not touch the subscriber set, so true means that
  // the request was issued, not that the subscription is in place.
  SendManagerCommand(command);
  return true;
}

// Sends the same command as a subscription with the switch off. The stream need not be registered
// here, since nothing is looked up first.
void CParticipantManagerBase::UnsubscribeStream(std::uint32_t streamId) {
  auto command = std::make_shared<BCommand>(oxhelper::CreateMeetingBCommand(kSubscribeCommandType));
  command->AddParamUInt(kParamSubscribeStreamId, streamId);
  command->AddParamInt(PMParam::Error, 0);
  command->AddParamBool(kParamSubscribeOn, false);
  SendManagerCommand(command);
}

// ---------------------------------------------------------------------------
// Queries.

const ParticipantIdentifierSet* CParticipantManagerBase::FindSubscribersLocked(std::uint32_t streamId) const {
  // Points into the table, so the result may be used only while the lock is held; removing the
  // stream destroys the set. A null result means an unknown stream and differs from an empty set.
  const auto found = m_tables.streams.find(streamId);
  return found == m_tables.streams.end() ? nullptr : &found->second.subscribers;
}

// Hands out shared ownership, so the record outlives a removal from the table. It is still the
// live record, however, which ProcessChangeParticipant changes in place.
std::shared_ptr<CParticipant> CParticipantManagerBase::FindParticipantLocked(
    const ParticipantIdentifier& participant) const {
  const auto found = m_tables.participants.find(participant);
  return found == m_tables.participants.end() ? nullptr : found->second;
}

// The pointer leads into the table and is valid only under the lock. Null means that no access
// control has arrived for the participant, which the permission queries below treat as a refusal.
const MeetingAccessControl* CParticipantManagerBase::FindAccessControlLocked(
    const ParticipantIdentifier& participant) const {
  const auto found = m_tables.accessControls.find(participant);
  return found == m_tables.accessControls.end() ? nullptr : &found->second;
}

// Treats a missing entry as no rights at all, which lets the callers combine or compare the bits
// without a special case.
std::int32_t CParticipantManagerBase::GetStreamRightsLocked(const ParticipantIdentifier& participant,
                                                            std::int32_t streamType) const {
  const auto found = m_tables.streamRights.find({participant, streamType});
  return found == m_tables.streamRights.end() ? 0 : found->second;
}

// All requested bits have to be present, not just one. With 1 stored and 3 requested the masked
// value is 1 and the answer is no. A missing entry is always no, even when 0 is requested.
bool CParticipantManagerBase::HasStreamRightsLocked(const ParticipantIdentifier& participant, std::int32_t streamType,
                                                    std::int32_t rights) const {
  const auto found = m_tables.streamRights.find({participant, streamType});
  return found != m_tables.streamRights.end() && (found->second & rights) == rights;
}

bool CParticipantManagerBase::IsPresenterLocked(const ParticipantIdentifier& participant) const {
  const auto record = FindParticipantLocked(participant);
  return record && record->IsPresenter();
}

bool CParticipantManagerBase::IsOrganizerLocked(const ParticipantIdentifier& participant) const {
  const auto record = FindParticipantLocked(participant);
  return record && record->IsOrganizer();
}

bool CParticipantManagerBase::GeneralRightLocked(const ParticipantIdentifier& participant,
                                                 std::int32_t rightType) const {
  const auto found = m_tables.generalRights.find({participant, rightType});
  return found != m_tables.generalRights.end() && found->second;
}

// Tells whether the scope that belongs to the owner covers the other participant. The direction
// matters, since each participant has separate scopes and swapping the two arguments asks a
// different question.
bool CParticipantManagerBase::IsInRightScopeLocked(const ParticipantIdentifier& owner,
                                                   const ParticipantIdentifier& other, std::int32_t streamType) const {
  const auto found = m_tables.rightScopes.find({owner, streamType});
  if (found == m_tables.rightScopes.end()) return false;
  // The identifier set is consulted only for Scope_InSet. With the other kinds it may still hold
  // members from earlier, but these have no effect. Scope_Nobody and unknown kinds cover no one.
  switch (found->second.kind) {
    case Scope_Presenters:
      return IsPresenterLocked(other);
    case Scope_Owner:
      return other == owner;
    case Scope_AllButOwner:
      return other != owner;
    case Scope_InSet:
      return found->second.participants.count(other) != 0;
    case Scope_Everyone:
      return true;
    default:
      return false;
  }
}

// One of three reasons is enough: setting 3 shows everybody, the record is marked visible, or the
// own video scope covers the participant.
bool CParticipantManagerBase::IsVisibleLocked(const ParticipantIdentifier& participant,
                                              const CParticipant& record) const {
  return m_tables.meetingSettings[kSettingSeeAll] || record.IsVisible() ||
         IsInRightScopeLocked(m_tables.me, participant, StreamType_Video);
}

std::size_t CParticipantManagerBase::GetParticipantCount() const {
  std::lock_guard lock(m_mutex);
  return m_tables.participants.size();
}

// Returns the account numbers of the visible entries in the history, including participants who
// have left. The result is a set, so somebody who took part under several identifiers with one
// account appears once.
std::set<std::uint32_t> CParticipantManagerBase::GetParticipantHistory() const {
  std::set<std::uint32_t> accounts;
  std::lock_guard lock(m_mutex);
  for (const auto& entry : m_tables.history) {
    if (!entry.second->IsVisible()) continue;
    // Entries without an account are counted as account 0 and so fall together into one element.
    accounts.insert(static_cast<std::uint32_t>(entry.second->GetAccountId().value_or(0)));
  }
  return accounts;
}

// Needs the access control of both sides: item 1 of the own and item 0 of the other one must be 0,
// and the other participant must hold general right 6. If either side has none stored, the answer
// is no.
bool CParticipantManagerBase::IsPresenterHandingOverPossible(const ParticipantIdentifier& participant) const {
  std::lock_guard lock(m_mutex);
  const MeetingAccessControl* mine = FindAccessControlLocked(m_tables.me);
  const MeetingAccessControl* theirs = FindAccessControlLocked(participant);
  return mine && theirs && mine->Get(1) == 0 && theirs->Get(0) == 0 && GeneralRightLocked(participant, 6);
}

// Uses the same two-sided pattern with other items, 3 of the own access control and 2 of the other
// one, and needs no general right.
bool CParticipantManagerBase::CanRemoteControl(const ParticipantIdentifier& participant) const {
  std::lock_guard lock(m_mutex);
  const MeetingAccessControl* mine = FindAccessControlLocked(m_tables.me);
  const MeetingAccessControl* theirs = FindAccessControlLocked(participant);
  return mine && theirs && mine->Get(3) == 0 && theirs->Get(2) == 0;
}

bool CParticipantManagerBase::IsRecordMeetingAllowed() const {
  std::lock_guard lock(m_mutex);
  const MeetingAccessControl* mine = FindAccessControlLocked(m_tables.me);
  // The own access control alone does not suffice; the own participant must also be a presenter at
  // the time of the call.
  return mine && mine->Get(4) == 0 && IsPresenterLocked(m_tables.me);
}

bool CParticipantManagerBase::IsPresenter(const ParticipantIdentifier& participant) const {
  std::lock_guard lock(m_mutex);
  return IsPresenterLocked(participant);
}

bool CParticipantManagerBase::IsOrganizer(const ParticipantIdentifier& participant) const {
  std::lock_guard lock(m_mutex);
  return IsOrganizerLocked(participant);
}

bool CParticipantManagerBase::IsFullyCompatible(const ParticipantIdentifier& participant) const {
  std::shared_ptr<CParticipant> record;
  {
    std::lock_guard lock(m_mutex);
    record = FindParticipantLocked(participant);
  }
  // The shared pointer taken under the lock keeps the record alive, so the comparison can run
  // after the release. An unknown participant is never fully compatible.
  return record && record->IsFullyCompatible(oxhelper::IsEditionQuorrelIos() ? 249 : 4);
}

std::int32_t CParticipantManagerBase::IsParticipantVisible(const ParticipantIdentifier& participant) const {
  std::lock_guard lock(m_mutex);
  const auto record = FindParticipantLocked(participant);
  // Answers 2 for visible and 1 for everything else. An unknown participant gives 1 as well, so
  // the result does not show whether someone is in the meeting.
  return record && IsVisibleLocked(participant, *record) ? 2 : 1;
}

bool CParticipantManagerBase::HasParticipant(const ParticipantIdentifier& participant) const {
  std::lock_guard lock(m_mutex);
  return m_tables.participants.count(participant) != 0;
}

std::vector<ParticipantIdentifier> CParticipantManagerBase::GetParticipantIdentifiers() const {
  std::vector<ParticipantIdentifier> identifiers;
  std::lock_guard lock(m_mutex);
  identifiers.reserve(m_tables.participants.size());
  for (const auto& entry : m_tables.participants) identifiers.push_back(entry.first);
  return identifiers;
}

ParticipantIdentifierSet CParticipantManagerBase::GetOrganizers() const {
  ParticipantIdentifierSet organizers;
  std::lock_guard lock(m_mutex);
  for (const auto& [participant, record] : m_tables.participants) {
    if (record->HasRole(oxhelper::Role_Organizer)) organizers.insert(participant);
  }
  return organizers;
}

ParticipantIdentifierSet CParticipantManagerBase::GetSpectators() const {
  ParticipantIdentifierSet spectators;
  std::lock_guard lock(m_mutex);
  for (const auto& [participant, record] : m_tables.participants) {
    if (record->HasRole(oxhelper::Role_Spectator)) spectators.insert(participant);
  }
  return spectators;
}

// If there are several presenters, the first in table order is returned, which need not be the one
// who got the role first. An empty identifier means there is none.
ParticipantIdentifier CParticipantManagerBase::GetPresenter() const {
  std::lock_guard lock(m_mutex);
  for (const auto& [participant, record] : m_tables.participants) {
    if (record->IsPresenter()) return participant;
  }
  return ParticipantIdentifier();
}

bool CParticipantManagerBase::GetParticipantAccountId(const ParticipantIdentifier& participant,
                                                      std::optional<std::int32_t>& accountId) const {
  const CParticipant record = GetParticipant(participant);
  if (!record.HasValidIdentifier()) return false;
  // True means only that the participant is known; the account itself can still be empty. On false
  // the output argument keeps its old value.
  accountId = record.GetAccountId();
  return true;
}

bool CParticipantManagerBase::GetParticipantName(const ParticipantIdentifier& participant, std::wstring& name) const {
  const CParticipant record = GetParticipant(participant);
  if (!record.HasValidIdentifier()) return false;
  name = record.GetName();
  return true;
}

bool CParticipantManagerBase::GetAccountPictureURL(const ParticipantIdentifier& participant, std::string& url) const {
  const CParticipant record = GetParticipant(participant);
  if (!record.HasValidIdentifier()) return false;
  url = record.GetAccountPictureURL();
  return true;
}

std::int32_t CParticipantManagerBase::GetParticipantType(const ParticipantIdentifier& participant) const {
  const CParticipant record = GetParticipant(participant);
  // A result of 0 can mean an unknown participant or a known one without roles. Callers who need
  // the difference have to ask HasParticipant.
  return record.HasValidIdentifier() ? record.GetRole() : 0;
}

std::uint64_t CParticipantManagerBase::GetSupportedStreamFeatures(const ParticipantIdentifier& participant,
                                                                  std::int64_t streamType) const {
  std::shared_ptr<CParticipant> record;
  {
    std::lock_guard lock(m_mutex);
    record = FindParticipantLocked(participant);
  }
  return record ? record->GetKnownStreamFeature(streamType) : 0;
}

bool CParticipantManagerBase::GetMeetingSetting(std::int32_t index) const {
  // An index outside the table throws instead of answering false, so a wrong number is not taken
  // for a setting that is off. HandleMeetingSetting, by contrast, only skips storing such an
  // index.
  if (index < 0 || index >= static_cast<std::int32_t>(kMeetingSettingCount)) {
    throw std::out_of_range("CParticipantManagerBase::GetMeetingSetting(): no setting " + std::to_string(index));
  }
  std::lock_guard lock(m_mutex);
  return m_tables.meetingSettings[index];
}

std::int32_t CParticipantManagerBase::getShowMyDesktopStatusForParticipant(
    const ParticipantIdentifier& participant) const {
  std::lock_guard lock(m_mutex);
  const auto record = FindParticipantLocked(participant);
  return record ? static_cast<std::int32_t>(record->GetShowMyDesktopStatus()) : kDesktopStatusWhenAbsent;
}

bool CParticipantManagerBase::IsMeetingOptionsPresetA() const {
  std::lock_guard lock(m_mutex);
  // Looks only at the bits of mask 19, so other option bits may differ from the preset: 111 masked
  // with 19 gives 3, and any other value with the same three bits is accepted as well.
  return (m_tables.meetingOptions & 19u) == 3u;
}

bool CParticipantManagerBase::IsMeetingOptionsPresetB() const {
  std::lock_guard lock(m_mutex);
  return (m_tables.meetingOptions & 19u) == 1u;
}

bool CParticipantManagerBase::IsAudioInteractionAllowed() const {
  std::lock_guard lock(m_mutex);
  return HasStreamRightsLocked(m_tables.me, StreamType_Audio, 2);
}

std::vector<ParticipantIdentifier> CParticipantManagerBase::GetAllVisible() const {
  std::vector<ParticipantIdentifier> visible;
  std::lock_guard lock(m_mutex);
  for (const auto& [participant, record] : m_tables.participants) {
    if (IsVisibleLocked(participant, *record)) visible.push_back(participant);
  }
  return visible;
}

bool CParticipantManagerBase::HasStreamRights(const ParticipantIdentifier& participant, std::int32_t streamType,
                                              std::int32_t rights) const {
  std::lock_guard lock(m_mutex);
  return HasStreamRightsLocked(participant, streamType, rights);
}

std::int32_t CParticipantManagerBase::GetStreamRights(const ParticipantIdentifier& participant,
                                                      std::int32_t streamType) const {
  std::lock_guard lock(m_mutex);
  return GetStreamRightsLocked(participant, streamType);
}

bool CParticipantManagerBase::IsInRightScope(const ParticipantIdentifier& owner, const ParticipantIdentifier& other,
                                             std::int32_t streamType) const {
  std::lock_guard lock(m_mutex);
  return IsInRightScopeLocked(owner, other, streamType);
}

bool CParticipantManagerBase::IsVisibleToMe(const ParticipantIdentifier& participant) const {
  std::lock_guard lock(m_mutex);
  // Narrower than IsVisibleLocked: the participant's own visible flag is left out, so a presenter
  // marked visible can still give false here.
  return m_tables.meetingSettings[kSettingSeeAll] || IsInRightScopeLocked(m_tables.me, participant, StreamType_Video);
}

// ---------------------------------------------------------------------------
// The rights table.

bool CParticipantManagerBase::RightsCheck(const ParticipantIdentifier& participant, std::int32_t streamType,
                                          std::int32_t rights, bool presenterSuffices) const {
  // Common test behind the AllowedTo methods that depend on stream rights. If the caller permits
  // it, the presenter role alone is enough and the rights table is not consulted; otherwise each
  // requested bit must be stored. Both are read under one lock, so they belong to the same state.
  std::lock_guard lock(m_mutex);
  if (presenterSuffices && IsPresenterLocked(participant)) return true;
  return HasStreamRightsLocked(participant, streamType, rights);
}

// Adds or removes only the given bits and leaves the others of the same stream type alone, so
// right 1 and right 2 can be switched independently. The result is false if the command is
// refused, for instance because a limit is reached.
bool CParticipantManagerBase::RightsChange(const ParticipantIdentifier& participant, std::int32_t streamType,
                                           std::int32_t rights, bool on) {
  const std::int32_t result =
      on ? AddStreamRights(participant, streamType, rights) : RemoveStreamRights(participant, streamType, rights);
  return result == PMResult_Done;
}

// Reads the own video scope and asks whether it covers the participant, so the owner here is the
// local side. AllowedToChatScope asks in the opposite direction.
bool CParticipantManagerBase::AllowedToVideoScope(const ParticipantIdentifier& participant) const {
  std::lock_guard lock(m_mutex);
  return IsInRightScopeLocked(m_tables.me, participant, StreamType_Video);
}

// Here the scope belongs to the participant and the question is whether it covers the own
// identifier. This matches AllowToChatScope, which puts the own identifier into the participant's
// set.
bool CParticipantManagerBase::AllowedToChatScope(const ParticipantIdentifier& participant) const {
  std::lock_guard lock(m_mutex);
  return IsInRightScopeLocked(participant, m_tables.me, StreamType_Chat);
}

bool CParticipantManagerBase::AllowedToFileBoxRight2(const ParticipantIdentifier& participant) const {
  // File box and screen video are the two stream types where a presenter passes without a stored
  // right. For the others the stored bits decide.
  return RightsCheck(participant, StreamType_FileBox, 2, true);
}

bool CParticipantManagerBase::AllowedToScreenVideoRight2(const ParticipantIdentifier& participant) const {
  return RightsCheck(participant, StreamType_ScreenVideo, 2, true);
}

bool CParticipantManagerBase::AllowedToAudioRight2(const ParticipantIdentifier& participant) const {
  return RightsCheck(participant, StreamType_Audio, 2, false);
}

bool CParticipantManagerBase::AllowedToAudioRight1(const ParticipantIdentifier& participant) const {
  return RightsCheck(participant, StreamType_Audio, 1, false);
}

bool CParticipantManagerBase::AllowedToChatRights(const ParticipantIdentifier& participant) const {
  // Requests 3, which is the bits 1 and 2 together, so a participant holding only one of them is
  // refused. AllowedToChatRight2 asks for the second bit alone.
  return RightsCheck(participant, StreamType_Chat, 3, false);
}

bool CParticipantManagerBase::AllowedToRemoteAudioRight2(const ParticipantIdentifier& participant) const {
  return RightsCheck(participant, StreamType_RemoteAudio, 2, false);
}

bool CParticipantManagerBase::AllowedToRemoteAudioRight1(const ParticipantIdentifier& participant) const {
  return RightsCheck(participant, StreamType_RemoteAudio, 1, false);
}

bool CParticipantManagerBase::AllowedToVideoRight1(const ParticipantIdentifier& participant) const {
  return RightsCheck(participant, StreamType_Video, 1, false);
}

bool CParticipantManagerBase::AllowedToVideoRight2(const ParticipantIdentifier& participant) const {
  return RightsCheck(participant, StreamType_Video, 2, false);
}

bool CParticipantManagerBase::AllowedToGeneralRight5(const ParticipantIdentifier& participant) const {
  std::lock_guard lock(m_mutex);
  return GeneralRightLocked(participant, 5);
}

bool CParticipantManagerBase::AllowedToGeneralRight4(const ParticipantIdentifier& participant) const {
  std::lock_guard lock(m_mutex);
  return GeneralRightLocked(participant, 4);
}

bool CParticipantManagerBase::AllowedToAssignOrganizer(const ParticipantIdentifier& participant) const {
  std::lock_guard lock(m_mutex);
  const MeetingAccessControl* accessControl = FindAccessControlLocked(participant);
  // Missing access control refuses, as does a value of 1 in item 7; other values pass on to the
  // role test. That one requires the own side to be organizer and the participant not to be one
  // yet.
  if (!accessControl || accessControl->Get(7) == 1) return false;
  return IsOrganizerLocked(m_tables.me) && !IsOrganizerLocked(participant);
}

bool CParticipantManagerBase::AllowedToAssignPresenter(const ParticipantIdentifier& participant) const {
  std::lock_guard lock(m_mutex);
  // Someone who already presents cannot be assigned again. Otherwise either role on the own side
  // is enough, and the participant's access control plays no part here.
  if (IsPresenterLocked(participant)) return false;
  return IsOrganizerLocked(m_tables.me) || IsPresenterLocked(m_tables.me);
}

bool CParticipantManagerBase::AllowedToPrintRight2(const ParticipantIdentifier& participant) const {
  return RightsCheck(participant, StreamType_Print, 2, false);
}

bool CParticipantManagerBase::AllowedToChatRight2(const ParticipantIdentifier& participant) const {
  return RightsCheck(participant, StreamType_Chat, 2, false);
}

// Switches between covering everyone and covering no one. Neither kind uses the set, so an empty
// one is passed, and members stored earlier survive the change.
bool CParticipantManagerBase::AllowToVideoScope(const ParticipantIdentifier& participant, bool on) {
  return SetRightScope(participant, StreamType_Video, on ? Scope_Everyone : Scope_Nobody,
                       ParticipantIdentifierSet()) == PMResult_Done;
}

bool CParticipantManagerBase::AllowToChatScope(const ParticipantIdentifier& participant, bool on) {
  if (!on) return ClearRightScope(participant, StreamType_Chat) == PMResult_Done;
  // Adds the own identifier to the participant's set, so others who are already in it stay. If the
  // set holds A, the stored result is A and the own identifier. Switching off sets the kind to
  // Nobody for all of them.
  return SetRightScope(participant, StreamType_Chat, Scope_InSet, {GetMyParticipantIdentifier()}) == PMResult_Done;
}

bool CParticipantManagerBase::AllowToFileBoxRight2(const ParticipantIdentifier& participant, bool on) {
  return RightsChange(participant, StreamType_FileBox, 2, on);
}

bool CParticipantManagerBase::AllowToScreenVideoRight2(const ParticipantIdentifier& participant, bool on) {
  return RightsChange(participant, StreamType_ScreenVideo, 2, on);
}

bool CParticipantManagerBase::AllowToAudioRight2(const ParticipantIdentifier& participant, bool on) {
  return RightsChange(participant, StreamType_Audio, 2, on);
}

bool CParticipantManagerBase::AllowToAudioRight1(const ParticipantIdentifier& participant, bool on) {
  return RightsChange(participant, StreamType_Audio, 1, on);
}

bool CParticipantManagerBase::AllowToChatRights(const ParticipantIdentifier& participant, bool on) {
  return RightsChange(participant, StreamType_Chat, 3, on);
}

bool CParticipantManagerBase::AllowToRemoteAudioRight2(const ParticipantIdentifier& participant, bool on) {
  return RightsChange(participant, StreamType_RemoteAudio, 2, on);
}

bool CParticipantManagerBase::AllowToRemoteAudioRight1(const ParticipantIdentifier& participant, bool on) {
  return RightsChange(participant, StreamType_RemoteAudio, 1, on);
}

bool CParticipantManagerBase::AllowToVideoRight1(const ParticipantIdentifier& participant, bool on) {
  return RightsChange(participant, StreamType_Video, 1, on);
}

bool CParticipantManagerBase::AllowToVideoRight2(const ParticipantIdentifier& participant, bool on) {
  return RightsChange(participant, StreamType_Video, 2, on);
}

bool CParticipantManagerBase::AllowToPrintRight2(const ParticipantIdentifier& participant, bool on) {
  return RightsChange(participant, StreamType_Print, 2, on);
}

// Switches print right 2 for everybody in the table except the own participant. Somebody who joins
// afterwards is not affected, and a refusal for one participant does not stop the others.
void CParticipantManagerBase::AllowToAllOthers(bool on) {
  std::vector<ParticipantIdentifier> others;
  {
    // The identifiers are collected first because each change takes the lock itself and raises
    // events. The loop below then runs on its own list and does not depend on the table staying
    // the same.
    std::lock_guard lock(m_mutex);
    for (const auto& entry : m_tables.participants) {
      if (entry.first != m_tables.me) others.push_back(entry.first);
    }
  }
  for (const ParticipantIdentifier& participant : others) AllowToPrintRight2(participant, on);
}

}  // namespace oxclientbase
