#pragma once
// The participants who asked to join a meeting and wait until they are let in
// or turned away. The list applies the changes that arrive as commands, admits
// at once those on its allow-lists, and tells its listeners of participants
// added, removed, accepted or rejected while it is enabled (while the local
// participant holds general right 7).
//
// Classic command (participant-manager command, code 236): 200 action (int32),
// 201 identifier, 202 name (wide text), 203 int32 0, 204 account id (uint32),
// 205 the text wrapped in a serialised command of type 1 (parameter 100, UTF-8).
// Meeting-generation command (class 2): 1 action, 2 identifier, 3 name,
// 4 reason, 5 account id, 6 text (UTF-8).

#include "core/commands/BCommand.h"
#include "core/runtime/ParticipantIdentifier.h"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace oxhelper::PendingParticipantChangeEnums {

enum Action : std::int32_t {
  Add = 1,
  Remove = 2,
  Accept = 3,
  Reject = 4,
};

}  // namespace oxhelper::PendingParticipantChangeEnums

namespace oxclientbase {

class IBaseParticipantManager;

struct PendingParticipant {
  std::wstring name;
  std::int32_t state = oxhelper::PendingParticipantChangeEnums::Add;  // 1 while waiting
  std::uint32_t accountId = 0;
  std::string text;

  bool operator==(const PendingParticipant&) const = default;
};

class PendingParticipantsList {
 public:
  // Most participants that wait at once; an add past it is refused.
  static constexpr std::size_t kMaxPendingParticipants = 1024;
  // Which allow-list.
  static constexpr std::int32_t kClientNumberList = 0;
  static constexpr std::int32_t kAccountIdList = 1;

  using AddedSignal = boost::signals2::signal<void(const oxhelper::ParticipantIdentifier&, const PendingParticipant&)>;
  using RemovedSignal = boost::signals2::signal<void(const oxhelper::ParticipantIdentifier&)>;
  using StateChangedSignal = boost::signals2::signal<void(const oxhelper::ParticipantIdentifier&, std::int32_t)>;

  // Empty and disabled. The owner outlives the list.
  explicit PendingParticipantsList(IBaseParticipantManager& owner);
  PendingParticipantsList(const PendingParticipantsList&) = delete;
  PendingParticipantsList& operator=(const PendingParticipantsList&) = delete;
  ~PendingParticipantsList();

  // By the command class: 6 the classic form, 2 the meeting generation's
  // (1 or 0), any other 0.
  std::int32_t ProcessPendingParticipantCommand(oxhelper::BCommand& command);
  // 1 when the list changed or an allow-listed participant was accepted, else
  // 0. Passes the command to the owner's validation first.
  std::int32_t PendingParticipantChanged(oxhelper::BCommand& command);
  // Not validated through the owner.
  bool PendingParticipantChangedFromQuorrel(const oxhelper::BCommand& command);

  // Enabling announces every waiting participant and accepts those on an
  // allow-list; disabling announces every participant as removed.
  void SetEnabled(bool enabled);
  // Both only while enabled: an accept or reject command through the owner.
  void AcceptPendingParticipant(const oxhelper::ParticipantIdentifier& participant);
  void RejectPendingParticipant(const oxhelper::ParticipantIdentifier& participant);

  void AddToAllowList(std::uint32_t value, std::int32_t list);
  void RemoveFromAllowList(std::uint32_t value, std::int32_t list);
  bool IsOnAllowList(std::uint32_t value, std::int32_t list) const;

  // A classic add command for every participant still waiting, in identifier order.
  std::vector<oxhelper::BCommand> GetPendingAddCommands() const;

  boost::signals2::connection ConnectAdded(const AddedSignal::slot_type& slot);
  boost::signals2::connection ConnectRemoved(const RemovedSignal::slot_type& slot);
  boost::signals2::connection ConnectStateChanged(const StateChangedSignal::slot_type& slot);

  // The classic command for an action.
  static oxhelper::BCommand BuildCommand(std::int32_t action, const oxhelper::ParticipantIdentifier& participant,
                                         const std::wstring& name, std::uint32_t accountId, const std::string& text);

 private:
  using Map = std::map<oxhelper::ParticipantIdentifier, PendingParticipant>;

  // The accept command through the owner, whatever the enabled state.
  void SendAccept(const oxhelper::ParticipantIdentifier& participant);
  bool IsAllowListed(const oxhelper::ParticipantIdentifier& participant, std::uint32_t accountId,
                     bool excludeZero) const;
  // Under the list lock: whether an add of the participant needs room that the map lacks.
  bool IsFullFor(const oxhelper::ParticipantIdentifier& participant) const;
  void CountRefusedAdd();

  IBaseParticipantManager& m_owner;
  mutable std::mutex m_mutex;  // the map, the enabled flag and the refusal count
  bool m_enabled = false;
  Map m_pending;
  std::size_t m_refusedAdds = 0;
  AddedSignal m_added;
  RemovedSignal m_removed;
  StateChangedSignal m_stateChanged;
  mutable std::mutex m_allowListMutex;  // never taken before m_mutex
  std::set<std::uint32_t> m_allowedClientNumbers;
  std::set<std::uint32_t> m_allowedAccountIds;
};

}  // namespace oxclientbase
