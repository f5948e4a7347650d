/*
 * Keeps the map of waiting participants and turns each change to it into a signal or an accept
 * command. A classic command changes the map inside the owner's ValidateAndApply and is acted on
 * afterwards, while a meeting-generation command changes the map directly. Local accepts and
 * rejects are built as classic commands and take the same path as received ones. Signals are
 * raised and commands sent only after m_mutex is released, because both can lead back into code
 * that locks it.
 */
#include "participants/PendingParticipantsList.h"

#include "core/commands/MeetingBCommand.h"
#include "core/runtime/Logging.h"
#include "participants/IBaseParticipantManager.h"

#include <boost/format.hpp>

#include <utility>

namespace oxclientbase {
namespace {

using oxhelper::ParticipantIdentifier;
namespace Action = oxhelper::PendingParticipantChangeEnums;

// BuildCommand writes these numbers and PendingParticipantChanged reads the ones it needs, so the
// two must stay in step.
constexpr std::uint8_t kPendingCommandType = 11;
constexpr std::uint8_t kPendingCode = 236;
constexpr std::uint8_t kPendingParamCode = 100;
constexpr std::uint8_t kPendingParamState = 101;
constexpr std::uint8_t kPendingParamError = 4;
constexpr std::uint8_t kPendingParamAction = 200;
constexpr std::uint8_t kPendingParamParticipant = 201;
constexpr std::uint8_t kPendingParamName = 202;
constexpr std::uint8_t kPendingParamZero = 203;
constexpr std::uint8_t kPendingParamAccountId = 204;
constexpr std::uint8_t kPendingParamWrappedText = 205;
constexpr std::uint8_t kWrappedTextType = 1;
// Belongs to the inner wrapped command, so it does not clash with kPendingParamCode, which is also
// 100 but sits in the outer one.
constexpr std::uint8_t kPendingParamWrappedTextValue = 100;

// The meeting generation's form.
constexpr std::uint8_t kQuorrelAction = 1;
constexpr std::uint8_t kQuorrelParticipant = 2;
constexpr std::uint8_t kQuorrelName = 3;
constexpr std::uint8_t kQuorrelReason = 4;
constexpr std::uint8_t kQuorrelAccountId = 5;
constexpr std::uint8_t kQuorrelText = 6;
constexpr std::uint8_t kClassicCommandClass = 6;
constexpr std::uint8_t kQuorrelCommandClass = 2;

// Reverses the wrapping done at the end of BuildCommand. An inner command of any type but 1 yields
// an empty text rather than a failure, so the add itself still goes through.
std::string UnwrapText(const oxhelper::BCommand& command) {
  const oxhelper::BCommand inner = oxhelper::BCommand::FromByteArray(command.GetParam(kPendingParamWrappedText));
  if (inner.GetCommandType() != kWrappedTextType) return std::string();
  return inner.GetParamStringA(kPendingParamWrappedTextValue).second;
}

}  // namespace

PendingParticipantsList::PendingParticipantsList(IBaseParticipantManager& owner) : m_owner(owner) {}

PendingParticipantsList::~PendingParticipantsList() = default;

oxhelper::BCommand PendingParticipantsList::BuildCommand(std::int32_t action, const ParticipantIdentifier& participant,
                                                         const std::wstring& name, std::uint32_t accountId,
                                                         const std::string& text) {
  oxhelper::BCommand command = oxhelper::CreateMeetingBCommand(kPendingCommandType);
  command.AddParamByte(kPendingParamCode, kPendingCode);
  command.AddParamInt(kPendingParamState, 1);
  command.AddParamInt(kPendingParamError, 0);
  command.AddParamInt(kPendingParamAction, action);
  oxhelper::SetParamParticipantIdentifier(command, kPendingParamParticipant, participant);
  command.AddParamString(kPendingParamName, name);
  command.AddParamInt(kPendingParamZero, 0);
  command.AddParamUInt(kPendingParamAccountId, accountId);
  oxhelper::BCommand wrapped(kWrappedTextType);
  wrapped.AddParamStringA(kPendingParamWrappedTextValue, text);
  command.AddParamByteArray(kPendingParamWrappedText, wrapped.Serialize());
  return command;
}

std::int32_t PendingParticipantsList::ProcessPendingParticipantCommand(oxhelper::BCommand& command) {
  switch (command.GetCommandClass()) {
    case kClassicCommandClass:
      return PendingParticipantChanged(command);
    case kQuorrelCommandClass:
      return PendingParticipantChangedFromQuorrel(command) ? 1 : 0;
    default:
      return 0;
  }
}

// With `excludeZero` a client number or account id of 0 never matches, even if 0 was put on a
// list; without it 0 is looked up like any other value. One matching list is enough. Callers may
// hold m_mutex, so this must not lock it.
bool PendingParticipantsList::IsAllowListed(const ParticipantIdentifier& participant, std::uint32_t accountId,
                                            bool excludeZero) const {
  const auto clientNumber = static_cast<std::uint32_t>(participant.GetClientNumber());
  std::lock_guard lock(m_allowListMutex);
  if ((!excludeZero || clientNumber != 0) && m_allowedClientNumbers.count(clientNumber) != 0) return true;
  return (!excludeZero || accountId != 0) && m_allowedAccountIds.count(accountId) != 0;
}

// A participant already in the map needs no new room: with 1024 entries a repeated add is not
// "full" and reaches the duplicate check instead.
bool PendingParticipantsList::IsFullFor(const ParticipantIdentifier& participant) const {
  return m_pending.size() >= kMaxPendingParticipants && m_pending.find(participant) == m_pending.end();
}

// Locks m_mutex, which is not recursive, so callers must have released it. The logged figure is
// the running total for this list, not the number since the last line.
void PendingParticipantsList::CountRefusedAdd() {
  // Only the address matters: it is the same on every call and serves as the key for the rate
  // limit.
  static const int rateKey = 0;
  std::size_t refused = 0;
  {
    std::lock_guard lock(m_mutex);
    refused = ++m_refusedAdds;
  }
  oxhelper::LogRateLimited(300, &rateKey,
                           boost::wformat(L"PendingParticipantsList: %1% participants wait already, %2% adds refused") %
                               kMaxPendingParticipants % refused);
}

// Works in three steps: an early refusal of adds that do not fit, the map change as a callback
// handed to the owner, and the signals or follow-up command once the owner has returned. Must be
// called without m_mutex held, since every step locks it itself.
std::int32_t PendingParticipantsList::PendingParticipantChanged(oxhelper::BCommand& command) {
  const ParticipantIdentifier participant = oxhelper::GetParamParticipantIdentifier(command, kPendingParamParticipant);
  const std::int32_t action = command.GetParamInt(kPendingParamAction).second;
  const std::uint32_t accountId = command.GetParamUInt(kPendingParamAccountId).second;

  // An add that would need room the list lacks is refused before anyone sees it.
  if (action == Action::Add) {
    bool full = false;
    {
      std::lock_guard lock(m_mutex);
      // An allow-listed participant passes even when the map is full, because while the list is
      // enabled it is accepted without being stored. The lock is dropped before validation, so the
      // answer may be outdated by then and `apply` tests the room again.
      full = IsFullFor(participant) && !(m_enabled && IsAllowListed(participant, accountId, true));
    }
    if (full) {
      CountRefusedAdd();
      return 0;
    }
  }

  // Only an add carries details worth reading; the other actions need just the identifier and the
  // action number.
  PendingParticipant entry;
  if (action == Action::Add) {
    entry.name = command.GetParamString(kPendingParamName).second;
    entry.accountId = accountId;
    entry.text = UnwrapText(command);
  }
  // What the change did, found in the owner's critical section and acted on after it.
  enum class Outcome { Refused, Removed, AcceptNow, Stored, StoredQuietly, Full, StateChanged, Unknown };
  // Stays Refused unless `apply` sets something else, so the switch below has a defined case even
  // if the callback did not run.
  Outcome outcome = Outcome::Refused;
  bool enabled = false;
  const auto apply = [&] {
    std::lock_guard lock(m_mutex);
    // Read under the same lock as the change, so the later decision to signal fits the state in
    // which the change was made.
    enabled = m_enabled;
    switch (action) {
      case Action::Remove:
        // A remove that finds no entry is reported as Unknown, which ends in a log line and 0.
        outcome = m_pending.erase(participant) == 0 ? Outcome::Unknown : Outcome::Removed;
        return;
      case Action::Add: {
        // The first add wins: a repeat leaves the stored name, account id, text and state as they
        // are.
        if (m_pending.count(participant) != 0) {
          outcome = Outcome::Refused;
          return;
        }
        // Takes m_allowListMutex while m_mutex is held. This is the only permitted nesting; the
        // reverse order elsewhere could deadlock.
        const bool allowed = IsAllowListed(participant, accountId, true);
        if (allowed && m_enabled) {
          outcome = Outcome::AcceptNow;  // admitted at once, nothing is stored
        } else if (IsFullFor(participant)) {
          outcome = Outcome::Full;
        } else {
          // An allow-listed participant that arrives while the list is
          // disabled waits here until enabling accepts it.
          m_pending.emplace(participant, entry);
          outcome = allowed || !m_enabled ? Outcome::StoredQuietly : Outcome::Stored;
        }
        return;
      }
      // Accept and reject only change the state; the entry stays in the map until a remove
      // arrives. With a state other than Add it is passed over by GetPendingAddCommands and by the
      // announcements made on enabling.
      default: {
        const auto found = m_pending.find(participant);
        if (found == m_pending.end()) {
          outcome = Outcome::Refused;
          return;
        }
        found->second.state = action;
        outcome = Outcome::StateChanged;
        return;
      }
    }
  };
  // Any result but 1 ends the change here, with no signal and no follow-up command.
  if (m_owner.ValidateAndApply(command, apply) != 1) return 0;

  switch (outcome) {
    case Outcome::Unknown:
      oxhelper::LogFormatted(
          boost::wformat(L"PendingParticipantsList::PendingParticipantChanged(): pid %1% not in list") % participant,
          200);
      return 0;
    case Outcome::Refused:
      // Refused also covers an accept or reject for a participant that is not in the map; that
      // case returns 0 without a log line.
      if (action == Action::Add) {
        oxhelper::LogFormatted(
            boost::wformat(L"PendingParticipantsList::PendingParticipantChanged(): pid %1% already added") %
                participant,
            200);
      }
      return 0;
    case Outcome::Removed:
      // While disabled the removal still counts as a change but stays silent, as listeners were
      // told of every removal when the list was disabled.
      if (enabled) m_removed(participant);
      return 1;
    case Outcome::AcceptNow:
      // Goes through this method a second time with an Accept command. The participant was not
      // stored, so that pass is about the owner rather than the map, and its result does not
      // affect the 1 returned for the add.
      SendAccept(participant);
      return 1;
    case Outcome::Full:
      CountRefusedAdd();
      return 0;
    case Outcome::Stored:
      // Needs no check of `enabled`: Stored is chosen only when the list was enabled and the
      // participant was not allow-listed.
      m_added(participant, entry);
      return 1;
    case Outcome::StoredQuietly:
      return 1;
    case Outcome::StateChanged:
      if (enabled) m_stateChanged(participant, action);
      return 1;
  }
  return 0;
}

// Applies the change without asking the owner. Each case changes or checks the map under the lock,
// copies the enabled flag, and signals after unlocking; true means the command was taken, even if
// the list is disabled and nobody is told.
bool PendingParticipantsList::PendingParticipantChangedFromQuorrel(const oxhelper::BCommand& command) {
  static const wchar_t* const kWhere = L"PendingParticipantChangedFromQuorrel";
  const ParticipantIdentifier participant = oxhelper::GetParamParticipantIdentifier(command, kQuorrelParticipant);
  PendingParticipant entry;
  entry.name = command.GetParamString(kQuorrelName).second;
  entry.text = command.GetParamStringA(kQuorrelText).second;
  entry.accountId = command.GetParamUInt(kQuorrelAccountId).second;
  const std::int32_t reason = command.GetParamInt(kQuorrelReason).second;
  std::int32_t action = command.GetParamInt(kQuorrelAction).second;
  // Zero values are looked up too, unlike in the classic form: an account id of 0 matches here if
  // 0 is on the account list.
  const bool allowed = IsAllowListed(participant, entry.accountId, false);
  // An add for an allow-listed participant is handled as an accept from here on, so it is never
  // stored and listeners get a state change with no add before it.
  if (action == Action::Add && allowed) action = Action::Accept;

  switch (action) {
    case Action::Add: {
      bool enabled = false;
      bool full = false;
      {
        std::lock_guard lock(m_mutex);
        if (m_pending.count(participant) != 0) return false;
        // Tested in the same locked section as the insertion, so the map cannot grow past the
        // limit between the two. The refusal is counted after unlocking because CountRefusedAdd
        // locks m_mutex.
        full = IsFullFor(participant);
        if (!full) m_pending.emplace(participant, entry);
        enabled = m_enabled;
      }
      if (full) {
        CountRefusedAdd();
        return false;
      }
      if (enabled) m_added(participant, entry);
      return true;
    }
    case Action::Remove: {
      bool enabled = false;
      {
        std::lock_guard lock(m_mutex);
        if (!allowed && m_pending.erase(participant) == 0) {
          oxhelper::LogFormatted(boost::wformat(L"%1%: remove pid %2% (reason %3%) - not found") % kWhere %
                                     participant % reason,
                                 300);
          return false;
        }
        enabled = m_enabled;
      }
      if (enabled) m_removed(participant);
      return true;
    }
    case Action::Accept: {
      bool enabled = false;
      {
        std::lock_guard lock(m_mutex);
        // An allow-listed participant need not be in the map, since its add was turned into this
        // accept and left no entry.
        if (!allowed && m_pending.count(participant) == 0) {
          oxhelper::LogFormatted(
              boost::wformat(L"%1% (accept)- pid %2% neither in map nor in WL") % kWhere % participant, 300);
          return false;
        }
        enabled = m_enabled;
      }
      if (enabled) m_stateChanged(participant, Action::Accept);
      return true;
    }
    case Action::Reject: {
      bool enabled = false;
      {
        std::lock_guard lock(m_mutex);
        // Being allow-listed is not enough here: only a participant that is in the map can be
        // rejected.
        if (m_pending.count(participant) == 0) {
          oxhelper::LogFormatted(boost::wformat(L"%1% (reject)- pid %2% not in map") % kWhere % participant, 300);
          return false;
        }
        enabled = m_enabled;
      }
      if (enabled) m_stateChanged(participant, Action::Reject);
      return true;
    }
    default:
      oxhelper::LogFormatted(boost::wformat(L"%1% - unknown action %2%, bail out") % kWhere % action, 300);
      return false;
  }
}

void PendingParticipantsList::SetEnabled(bool enabled) {
  Map pending;
  {
    std::lock_guard lock(m_mutex);
    // Setting the same value again does nothing, so listeners do not hear the same participants
    // announced twice.
    if (m_enabled == enabled) return;
    m_enabled = enabled;
    // The loop runs on a copy, because SendAccept locks m_mutex again and a slot may change the
    // map while it is being walked. The flag is already set by then, so those accepts find the
    // list enabled and are signalled.
    pending = m_pending;
  }
  for (const auto& [participant, entry] : pending) {
    // Disabling reports every entry as removed, whatever its state, yet the map keeps them.
    // Enabling again brings back only those whose state is still Add.
    if (!enabled) {
      m_removed(participant);
    } else if (entry.state == Action::Add) {
      if (IsAllowListed(participant, entry.accountId, true)) {
        SendAccept(participant);
      } else {
        m_added(participant, entry);
      }
    }
  }
}

// Locks m_mutex through PendingParticipantChanged, so no caller may hold it. An Accept never leads
// to another SendAccept, so the recursion from the add path ends after one level.
void PendingParticipantsList::SendAccept(const ParticipantIdentifier& participant) {
  oxhelper::BCommand command = BuildCommand(Action::Accept, participant, std::wstring(), 0, std::string());
  PendingParticipantChanged(command);
}

void PendingParticipantsList::AcceptPendingParticipant(const ParticipantIdentifier& participant) {
  {
    // The inner scope releases the lock before the command is sent; holding it further would
    // deadlock in PendingParticipantChanged.
    std::lock_guard lock(m_mutex);
    if (!m_enabled) return;
  }
  SendAccept(participant);
}

void PendingParticipantsList::RejectPendingParticipant(const ParticipantIdentifier& participant) {
  {
    std::lock_guard lock(m_mutex);
    if (!m_enabled) return;
  }
  oxhelper::BCommand command = BuildCommand(Action::Reject, participant, std::wstring(), 0, std::string());
  PendingParticipantChanged(command);
}

// A list number other than 0 or 1 is ignored. Participants already waiting are not looked at
// again: they are accepted through the new entry only when the list next goes from disabled to
// enabled.
void PendingParticipantsList::AddToAllowList(std::uint32_t value, std::int32_t list) {
  std::lock_guard lock(m_allowListMutex);
  if (list == kClientNumberList) m_allowedClientNumbers.insert(value);
  if (list == kAccountIdList) m_allowedAccountIds.insert(value);
}

void PendingParticipantsList::RemoveFromAllowList(std::uint32_t value, std::int32_t list) {
  std::lock_guard lock(m_allowListMutex);
  if (list == kClientNumberList) m_allowedClientNumbers.erase(value);
  if (list == kAccountIdList) m_allowedAccountIds.erase(value);
}

bool PendingParticipantsList::IsOnAllowList(std::uint32_t value, std::int32_t list) const {
  std::lock_guard lock(m_allowListMutex);
  if (list == kClientNumberList) return m_allowedClientNumbers.count(value) != 0;
  if (list == kAccountIdList) return m_allowedAccountIds.count(value) != 0;
  return false;
}

std::vector<oxhelper::BCommand> PendingParticipantsList::GetPendingAddCommands() const {
  std::vector<oxhelper::BCommand> commands;
  std::lock_guard lock(m_mutex);
  for (const auto& [participant, entry] : m_pending) {
    if (entry.state != Action::Add) continue;
    // Building under the lock is fine because BuildCommand is static and touches no member.
    commands.push_back(BuildCommand(Action::Add, participant, entry.name, entry.accountId, entry.text));
  }
  return commands;
}

// Slots run on the thread that delivers the change, with neither of the list's locks held.
boost::signals2::connection PendingParticipantsList::ConnectAdded(const AddedSignal::slot_type& slot) {
  return m_added.connect(slot);
}

boost::signals2::connection PendingParticipantsList::ConnectRemoved(const RemovedSignal::slot_type& slot) {
  return m_removed.connect(slot);
}

boost::signals2::connection PendingParticipantsList::ConnectStateChanged(const StateChangedSignal::slot_type& slot) {
  return m_stateChanged.connect(slot);
}

}  // namespace oxclientbase
