#pragma once
// The state behind a meeting participant manager: the participant table, the
// registered streams with their subscribers, the account ids seen in the
// meeting (the history) and the meeting settings word, behind one plain
// mutex. All access goes through the executors (RunOnImpl ... RunBinaryConditional),
// each of which holds the mutex for the whole call and releases it also when
// the function throws. The implementation operations below the executors are
// called only from inside an executor; a function run by an executor must not
// call an executor again (the mutex is not recursive) nor any hook.
//
// Bounds: at most 16,384 participants, 4,096 history entries (of which one
// participant's account ids take at most 8), 4,096 streams and 65,536
// subscriptions over all streams; what is refused past a bound is logged
// once (once per participant for its share of the history and of the
// subscriptions). A subscription is asked of its participant's share
// first: one participant holds at most 1,024, so that no participant fills
// the table alone, and the subscribers that are not in the participant
// table (a record may come late) share one such share between them, so
// that no party fills it by naming strangers; a participant that leaves
// takes its subscriptions with it. The table's own bound is the second
// line. What the
// participants announce of variable length (names, picture URLs, stream
// feature lists) takes at most 64 KiB per record and 32 MiB over the table:
// an add or a change past either is refused with a line.

#include "core/commands/BCommand.h"
#include "core/commands/DataStream.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "meetings/MeetingChangeRoleMessage.h"
#include "meetings/MeetingSetDefaultRightsMessage.h"
#include "meetings/quorrel/CQuorrelParticipant.h"
#include "meetings/quorrel/RoleRules.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace oxclientbase::quorrel {

// A registered stream: a copy of its description and its subscribers.
struct StreamSubscription {
  oxhelper::DataStream stream;
  oxhelper::ParticipantIdentifierSet subscribers;
};

class ManagerImpl {
 public:
  static constexpr std::size_t kMaxParticipants = 16384;
  static constexpr std::size_t kMaxHistoryEntries = 4096;
  // The account ids one participant may bring into the history; one that
  // announces account after account does not fill it for everyone else.
  static constexpr std::size_t kMaxHistoryEntriesPerParticipant = 8;
  static constexpr std::size_t kMaxStreams = 4096;
  static constexpr std::size_t kMaxSubscriptions = 65536;
  static constexpr std::size_t kMaxSubscriptionsPerParticipant = 1024;
  // Of the subscribers not in the participant table, all together.
  static constexpr std::size_t kMaxSubscriptionsOutsideTheTable = kMaxSubscriptionsPerParticipant;
  // The bytes of a record's name, picture URL and stream features.
  static constexpr std::size_t kMaxRecordBytes = 64 * 1024;
  static constexpr std::size_t kMaxRecordTableBytes = 32 * 1024 * 1024;
  // Meeting setting 3, SeeAll: every participant sees every other one.
  static constexpr std::int32_t kSettingSeeAll = 3;

  enum class Combine { And, Or };

  using ParticipantPredicate = std::function<bool(const CQuorrelParticipant&)>;
  using ParticipantCompare = std::function<bool(const CQuorrelParticipant&, const CQuorrelParticipant&)>;

  ManagerImpl() = default;
  ManagerImpl(const ManagerImpl&) = delete;
  ManagerImpl& operator=(const ManagerImpl&) = delete;

  // Executors.
  template <class Function>
  decltype(auto) RunOnImpl(Function&& function) {
    std::lock_guard lock(m_mutex);
    return std::forward<Function>(function)(*this);
  }
  template <class Function>
  decltype(auto) RunOnImplConst(Function&& function) const {
    std::lock_guard lock(m_mutex);
    return std::forward<Function>(function)(static_cast<const ManagerImpl&>(*this));
  }
  // False, without running the function, for an unknown identifier.
  template <class Function>
  bool RunOnParticipant(const oxhelper::ParticipantIdentifier& identifier, Function&& function) {
    std::lock_guard lock(m_mutex);
    return ExecuteOnParticipant(identifier, std::forward<Function>(function));
  }
  template <class Function>
  bool RunOnParticipantConst(const oxhelper::ParticipantIdentifier& identifier, Function&& function) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_participants.find(identifier);
    if (found == m_participants.end()) return false;
    std::forward<Function>(function)(static_cast<const CQuorrelParticipant&>(found->second));
    return true;
  }
  bool RunBinaryConditional(Combine combine, const oxhelper::ParticipantIdentifier& main,
                            const ParticipantPredicate& mainPredicate, const oxhelper::ParticipantIdentifier& dependent,
                            const ParticipantPredicate& dependentPredicate) const {
    std::lock_guard lock(m_mutex);
    return FunctionExecuteBinaryConditional(combine, main, mainPredicate, dependent, dependentPredicate);
  }

  // True when the mutex is free at the moment of the call (for tests that
  // check that hooks run unlocked).
  bool IsLockFree() const;

  // Implementation operations (inside an executor only).
  template <class Function>
  bool ExecuteOnParticipant(const oxhelper::ParticipantIdentifier& identifier, Function&& function) {
    const auto found = m_participants.find(identifier);
    if (found == m_participants.end()) return false;
    const RecountBytes recount(*this, found->second);
    std::forward<Function>(function)(found->second);
    return true;
  }
  // Both predicates are evaluated, main first, when both participants are
  // known; a missing one is logged and answers false.
  bool FunctionExecuteBinaryConditional(Combine combine, const oxhelper::ParticipantIdentifier& main,
                                        const ParticipantPredicate& mainPredicate,
                                        const oxhelper::ParticipantIdentifier& dependent,
                                        const ParticipantPredicate& dependentPredicate) const;
  bool HasParticipant(const oxhelper::ParticipantIdentifier& identifier) const;
  std::size_t GetParticipantCount() const { return m_participants.size(); }
  // The bytes of every record's name, picture URL and stream features.
  std::size_t GetRecordTableBytes() const { return m_recordBytes; }
  static std::size_t RecordBytes(const CQuorrelParticipant& record);
  // Empties `out`, then appends the identifiers that satisfy the predicate in table order.
  void CollectParticipantsIf(std::vector<oxhelper::ParticipantIdentifier>& out,
                             const ParticipantPredicate& predicate) const;
  // Appends every identifier, sorted with `compare`; `out` is not emptied.
  void GetAllParticipantsSorted(std::vector<oxhelper::ParticipantIdentifier>& out,
                                const ParticipantCompare& compare) const;
  void ForEachParticipant(const std::function<void(CQuorrelParticipant&)>& function);
  void ForEachParticipantConst(const std::function<void(const CQuorrelParticipant&)>& function) const;
  // The function may change the subscriber sets; the subscription count is taken again afterwards.
  void ForEachStream(const std::function<void(StreamSubscription&)>& function);
  void GetMeetingSettingsWord(std::uint32_t& out) const { out = m_settings; }
  // Bit `setting` of the settings word; false outside 0 to 31.
  bool GetMeetingSettingBit(std::int32_t setting) const;
  // Sets or clears the bit; true when it changed.
  bool ModifyMeetingSettingBit(std::int32_t setting, bool on);
  const std::set<std::uint32_t>& GetParticipantHistory() const { return m_history; }

  // Builds the record of a participant record message and inserts it or
  // replaces the record of its identifier. False for a null identifier, a
  // participant prohibited from joining, a full table, or a record past the
  // bounds of its bytes. Default rights that do not parse throw CException
  // before the table changes.
  bool AddParticipant(const oxhelper::BCommand& command, const oxhelper::MeetingSetDefaultRightsMessage& defaultRights);
  // Removes the participant's streams (also when it has no record) and its record.
  bool RemoveParticipant(const oxhelper::ParticipantIdentifier& identifier);
  // Applies a participant change message (type 24) to the record of its
  // Destination; true when that record exists and the change keeps the
  // record within the bounds of its bytes (else nothing changes).
  bool OverrideParticipant(const oxhelper::BCommand& command, bool& changed);
  bool ChangeParticipantRoleValue(const oxhelper::MeetingChangeRoleMessage& message,
                                  const oxhelper::MeetingSetDefaultRightsMessage& defaultRights, bool& changed,
                                  std::vector<RoleChange>& roleChanges);
  // Records the participant's account id (not 0), charged to its share.
  void RecordInHistory(const oxhelper::ParticipantIdentifier& participant, std::optional<std::uint32_t> accountId);

  // False when the id is registered already or the table is full.
  bool AddRegStream(const oxhelper::DataStream& stream);
  bool RemoveRegStream(std::uint32_t streamId);
  bool GetRegStream(std::uint32_t streamId, oxhelper::DataStream& out) const;
  // The smallest id of a stream of that source whose type maps to the stream
  // class; 0 when none.
  std::uint32_t GetRegStreamID(const oxhelper::ParticipantIdentifier& source, std::int32_t streamClass) const;
  bool GetSubscribers(std::uint32_t streamId, oxhelper::ParticipantIdentifierSet& out) const;
  // False for an unknown stream, for no change, for a subscriber past its
  // share, and for a subscription past the bound.
  bool ModifySubscription(std::uint32_t streamId, const oxhelper::ParticipantIdentifier& identifier, bool subscribe);

  // The tables, for the checks of tests and fuzz targets (inside an executor only).
  const QuorrelParticipantTable& Participants() const { return m_participants; }
  const std::map<std::uint32_t, StreamSubscription>& Streams() const { return m_streams; }

 private:
  // Takes a record's bytes again when it goes, also when the function that
  // changed the record threw.
  class RecountBytes {
   public:
    RecountBytes(ManagerImpl& impl, const CQuorrelParticipant& record)
        : m_impl(impl), m_record(record), m_before(RecordBytes(record)) {}
    RecountBytes(const RecountBytes&) = delete;
    RecountBytes& operator=(const RecountBytes&) = delete;
    ~RecountBytes() { m_impl.m_recordBytes = m_impl.m_recordBytes - m_before + RecordBytes(m_record); }

   private:
    ManagerImpl& m_impl;
    const CQuorrelParticipant& m_record;
    std::size_t m_before;
  };

  // False, with a line naming the participant, when a record of `after`
  // bytes in place of one of `before` is past either bound.
  bool FitsRecordBudget(const wchar_t* name, const oxhelper::ParticipantIdentifier& identifier, std::size_t before,
                        std::size_t after) const;
  void AddToHistory(const oxhelper::ParticipantIdentifier& participant, std::uint32_t accountId);
  void EraseStream(std::map<std::uint32_t, StreamSubscription>::iterator stream);
  // Whether the participant may hold one more subscription (logged once when not).
  bool SubscriptionShareAllows(const oxhelper::ParticipantIdentifier& identifier, std::uint32_t streamId);
  void ReleaseSubscriptionShare(const oxhelper::ParticipantIdentifier& identifier);

  std::set<std::uint32_t> m_history;
  mutable std::mutex m_mutex;
  QuorrelParticipantTable m_participants;
  std::map<std::uint32_t, StreamSubscription> m_streams;
  std::uint32_t m_settings = 0;
  bool m_historyFullLogged = false;
  // Per participant, the account ids it brought into the history (one more
  // once its refusal was logged); it has no more entries than the history.
  std::map<oxhelper::ParticipantIdentifier, std::size_t> m_historyShares;
  std::size_t m_subscriptionCount = 0;
  // Per subscriber, the subscriptions it holds; the subscribers whose refusal was logged.
  std::map<oxhelper::ParticipantIdentifier, std::size_t> m_subscriptionShares;
  std::set<oxhelper::ParticipantIdentifier> m_subscriptionShareLogged;
  // The subscriptions of subscribers not in the participant table; whether
  // their refusal was logged (anew once they are below their share).
  std::size_t m_outsideSubscriptions = 0;
  bool m_outsideSharesLogged = false;
  std::size_t m_recordBytes = 0;
  bool m_streamsFullLogged = false;
  bool m_subscriptionsFullLogged = false;
};

}  // namespace oxclientbase::quorrel
