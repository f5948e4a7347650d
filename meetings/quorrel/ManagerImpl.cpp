/*
 * Holds the tables of a meeting: participant records, registered streams with their subscribers,
 * the setting bits and a history of account IDs. Commands are checked against the limits before a
 * table changes, and a refusal is reported as false. Running totals (record bytes, subscriptions
 * overall, per participant and by identifiers without a record) are kept beside the tables, so a
 * change to a table has to update its totals in the same call. Apart from the probe in IsLockFree
 * nothing here takes the mutex, so concurrent callers have to serialise their calls themselves.
 */
#include "meetings/quorrel/ManagerImpl.h"

#include "meetings/quorrel/QuorrelLog.h"
#include "meetings/MeetingChangeParticipantMessage.h"
#include "participants/CParticipantManagerBase.h"
#include "participants/MeetingAddParticipantMessage.h"
#include "participants/ParticipantRole.h"
#include "participants/records/MeetingAccessControl.h"

#include <boost/format.hpp>

#include <algorithm>
#include <iterator>
#include <utility>

namespace oxclientbase::quorrel {

namespace {

// What an identifier equals when a command carried none. AddParticipant and OverrideParticipant
// refuse it, so it gets no record through them.
const oxhelper::ParticipantIdentifier kNullParticipant;

// Entry 1 of the meeting access control: joining meetings is prohibited.
constexpr std::uint8_t kAccessJoinMeetings = 1;

}  // namespace

// Probes by taking the mutex and releasing it at once. The answer holds only for that moment, as
// another thread may lock right after the return.
bool ManagerImpl::IsLockFree() const {
  if (!m_mutex.try_lock()) return false;
  m_mutex.unlock();
  return true;
}

// A missing participant makes the result false for Or as well, even if the other one would satisfy
// its predicate. Neither predicate runs until both records are found.
bool ManagerImpl::FunctionExecuteBinaryConditional(Combine combine, const oxhelper::ParticipantIdentifier& main,
                                                   const ParticipantPredicate& mainPredicate,
                                                   const oxhelper::ParticipantIdentifier& dependent,
                                                   const ParticipantPredicate& dependentPredicate) const {
  static constexpr const wchar_t* kName = L"FunctionExecuteBinaryConditional";
  const auto mainRecord = m_participants.find(main);
  if (mainRecord == m_participants.end()) {
    QuorrelLog(300, boost::wformat(L"%1%  - main pid %2% not found") % kName % main);
    return false;
  }
  const auto dependentRecord = m_participants.find(dependent);
  if (dependentRecord == m_participants.end()) {
    QuorrelLog(300, boost::wformat(L"%1%  - dependent pid %2% not found") % kName % dependent);
    return false;
  }
  // Both predicates are evaluated before they are combined, so the second one runs even when the
  // first already decides the result.
  const bool first = mainPredicate(mainRecord->second);
  const bool second = dependentPredicate(dependentRecord->second);
  return combine == Combine::And ? (first && second) : (first || second);
}

bool ManagerImpl::HasParticipant(const oxhelper::ParticipantIdentifier& identifier) const {
  return m_participants.count(identifier) != 0;
}

// Replaces what the caller had in the list, unlike GetAllParticipantsSorted, which appends to it.
void ManagerImpl::CollectParticipantsIf(std::vector<oxhelper::ParticipantIdentifier>& out,
                                        const ParticipantPredicate& predicate) const {
  out.clear();
  out.reserve(m_participants.size());
  for (const auto& [identifier, record] : m_participants) {
    if (predicate(record)) out.push_back(identifier);
  }
}

// Sorts pointers instead of copying records; they are valid only while the table stays unchanged.
// The comparison must be a strict weak ordering, as std::sort requires, and records it treats as
// equal come out in no particular order.
void ManagerImpl::GetAllParticipantsSorted(std::vector<oxhelper::ParticipantIdentifier>& out,
                                           const ParticipantCompare& compare) const {
  std::vector<const CQuorrelParticipant*> records;
  records.reserve(m_participants.size());
  for (const auto& entry : m_participants) records.push_back(&entry.second);
  std::sort(records.begin(), records.end(),
            [&compare](const CQuorrelParticipant* a, const CQuorrelParticipant* b) { return compare(*a, *b); });
  out.reserve(out.size() + records.size());
  for (const CQuorrelParticipant* record : records) out.push_back(record->GetIdentifier());
}

void ManagerImpl::ForEachParticipant(const std::function<void(CQuorrelParticipant&)>& function) {
  for (auto& entry : m_participants) {
    // The callback gets a mutable record and may change lengths that RecordBytes counts, so the
    // guard spans the call. m_recordBytes has to match the records afterwards, because
    // RemoveParticipant subtracts the size a record has at that time.
    const RecountBytes recount(*this, entry.second);
    function(entry.second);
  }
}

// Counts only the parts of a record that vary in length. With a wchar_t of 4 bytes, a name of 10
// characters, a URL of 30 bytes and 2 stream features give 40 + 30 + 16 = 86.
std::size_t ManagerImpl::RecordBytes(const CQuorrelParticipant& record) {
  return record.GetName().size() * sizeof(wchar_t) + record.GetAccountPictureURL().size() +
         record.GetKnownStreamFeatureCount() * sizeof(std::uint64_t);
}

// Checks one record's new size against the limit per record and the limit over all records,
// without changing the total. "before" must already be part of m_recordBytes (0 for a new record),
// or the unsigned subtraction would wrap. With a total of 1000, a record growing from 86 to 100 is
// tested as 1014.
bool ManagerImpl::FitsRecordBudget(const wchar_t* name, const oxhelper::ParticipantIdentifier& identifier,
                                   std::size_t before, std::size_t after) const {
  // A record that shrinks or keeps its size passes whatever the totals are, so an update can
  // always reduce usage.
  if (after <= before) return true;
  if (after <= kMaxRecordBytes && m_recordBytes - before + after <= kMaxRecordTableBytes) return true;
  QuorrelLog(300, boost::wformat(L"%1% - participant %2% refused, its record would take %3% bytes (%4% over all "
                                     L"records)") %
                          name % identifier % after % (m_recordBytes - before + after));
  return false;
}

void ManagerImpl::ForEachParticipantConst(const std::function<void(const CQuorrelParticipant&)>& function) const {
  for (const auto& entry : m_participants) function(entry.second);
}

// The callback may edit the subscriber sets directly, past the counters, so these are rebuilt from
// the sets afterwards. Streams with subscribers {A, B} and {A} give a count of 3 and shares of 2
// for A and 1 for B; if B has no record, the outside count is 1. The cleared log marks let later
// share refusals be logged again.
void ManagerImpl::ForEachStream(const std::function<void(StreamSubscription&)>& function) {
  for (auto& entry : m_streams) function(entry.second);
  m_subscriptionCount = 0;
  m_subscriptionShares.clear();
  m_subscriptionShareLogged.clear();
  m_outsideSubscriptions = 0;
  m_outsideSharesLogged = false;
  for (const auto& entry : m_streams) {
    m_subscriptionCount += entry.second.subscribers.size();
    for (const auto& subscriber : entry.second.subscribers) {
      ++m_subscriptionShares[subscriber];
      if (m_participants.count(subscriber) == 0) ++m_outsideSubscriptions;
    }
  }
}

bool ManagerImpl::GetMeetingSettingBit(std::int32_t setting) const {
  // Shifting a 32-bit value by a negative count or by 32 and more is undefined, so settings
  // outside 0 to 31 read as off.
  if (setting < 0 || setting > 31) return false;
  return (m_settings >> setting & 1U) != 0;
}

// True means that the bit really changed. Setting a bit to the value it already has gives false,
// as does a setting out of range.
bool ManagerImpl::ModifyMeetingSettingBit(std::int32_t setting, bool on) {
  if (setting < 0 || setting > 31) return false;
  const std::uint32_t bit = 1U << setting;
  if (((m_settings & bit) != 0) == on) return false;
  m_settings = on ? (m_settings | bit) : (m_settings & ~bit);
  return true;
}

// Adds a participant or replaces the whole record of a known one; the streams and subscriptions of
// a known one stay as they are. All refusals come before the first change, so a refused command
// leaves the old record in place.
bool ManagerImpl::AddParticipant(const oxhelper::BCommand& command,
                                 const oxhelper::MeetingSetDefaultRightsMessage& defaultRights) {
  static constexpr const wchar_t* kName = L"AddParticipant";
  const oxhelper::MeetingAddParticipantMessage message(command);
  const auto identifier = message.GetSource();
  if (identifier == kNullParticipant) {
    QuorrelLog(300, boost::wformat(L"%1%: pid not set, bailing out") % kName);
    return false;
  }
  // Every entry that a malformed access-control record does not carry counts
  // as set, so a participant whose restrictions cannot be read stays out.
  if (CQuorrelParticipant::ReadAccessControl(command).Get(kAccessJoinMeetings) != 0) {
    QuorrelLog(300, boost::wformat(L"%1% - participant %2% is prohibited from joining a meeting") % kName % identifier);
    return false;
  }
  const auto existing = m_participants.find(identifier);
  // Only a new identifier needs a free place; a known participant can still be replaced when the
  // table is full.
  if (existing == m_participants.end() && m_participants.size() >= kMaxParticipants) {
    QuorrelLog(300, boost::wformat(L"%1% - participant table full, %2% refused") % kName % identifier);
    return false;
  }
  CQuorrelParticipant record = CQuorrelParticipant::FromAddCommand(command, defaultRights);
  const std::size_t before = existing == m_participants.end() ? 0 : RecordBytes(existing->second);
  // Measured before the record is moved into the table, since the moved-from object no longer
  // tells its size.
  const std::size_t after = RecordBytes(record);
  if (!FitsRecordBudget(kName, identifier, before, after)) return false;
  CQuorrelParticipant* stored = nullptr;
  if (existing == m_participants.end()) {
    stored = &m_participants.emplace(identifier, std::move(record)).first->second;
    // What it subscribed to before its record came is its own share now.
    if (const auto share = m_subscriptionShares.find(identifier); share != m_subscriptionShares.end()) {
      // Moves the share out of the outside count: with 5 outside subscriptions, 3 of them held by
      // this participant, 2 remain. The minimum keeps the unsigned counter from wrapping.
      m_outsideSubscriptions -= std::min(m_outsideSubscriptions, share->second);
      m_outsideSharesLogged = false;
    }
  } else {
    existing->second = std::move(record);
    stored = &existing->second;
  }
  m_recordBytes = m_recordBytes - before + after;
  QuorrelLog(100, boost::wformat(L"%1%(%2%): participant id %3% added name '%4%'") % kName %
                          static_cast<const void*>(this) % identifier % stored->GetName());
  if (GetMeetingSettingBit(ManagerImpl::kSettingSeeAll) || stored->IsOrganizer()) RecordInHistory(identifier, stored->GetAccountId());
  return true;
}

// Drops the streams the participant is the source of, even when it has no record; its own
// subscriptions to other streams go only if it has one. The result tells whether a record existed,
// not whether streams were removed.
bool ManagerImpl::RemoveParticipant(const oxhelper::ParticipantIdentifier& identifier) {
  const auto found = m_participants.find(identifier);
  for (auto stream = m_streams.begin(); stream != m_streams.end();) {
    // Taken before the body runs, because EraseStream invalidates the current iterator.
    const auto next = std::next(stream);
    if (stream->second.stream.m_sourceParticipant == identifier) {
      EraseStream(stream);
    } else if (found != m_participants.end() && stream->second.subscribers.erase(identifier) != 0) {
      // A participant that left subscribes to nothing (else one joining and
      // leaving under new identifiers would fill the table share by share).
      --m_subscriptionCount;
      ReleaseSubscriptionShare(identifier);
    }
    stream = next;
  }
  if (found == m_participants.end()) return false;
  m_recordBytes -= RecordBytes(found->second);
  // The record must go after the loop: ReleaseSubscriptionShare looks it up to tell whether a
  // subscription counts as outside, and without it would lower the outside count for subscriptions
  // never counted there.
  m_participants.erase(found);
  return true;
}

// Applies only the fields the message carries. True means the command was accepted, while
// "changed" tells whether some value differs now; a command repeating the current values returns
// true with "changed" false.
bool ManagerImpl::OverrideParticipant(const oxhelper::BCommand& command, bool& changed) {
  static constexpr const wchar_t* kName = L"OverrideParticipant";
  changed = false;
  const oxhelper::MeetingChangeParticipantMessage message(command);
  const auto target = message.GetDestination();
  if (target == kNullParticipant) {
    QuorrelLog(300, boost::wformat(L"%1% - no real pid set") % kName);
    return false;
  }
  const auto found = m_participants.find(target);
  if (found == m_participants.end()) {
    QuorrelLog(300, boost::wformat(L"%1%(%2%) - participantId %3% not found") % kName %
                            static_cast<const void*>(this) % target);
    return false;
  }
  CQuorrelParticipant& record = found->second;
  auto name = message.GetName();
  // A value equal to the current one is treated as absent, so it neither enters the size
  // calculation nor marks a change.
  if (name && *name == record.GetName()) name.reset();
  auto url = message.GetAccountPictureURL();
  if (url && *url == record.GetAccountPictureURL()) url.reset();
  const std::size_t before = RecordBytes(record);
  // The new size is worked out for name and URL together before either is applied, so a refusal
  // leaves both, and the account ID, untouched. With a wchar_t of 4 bytes, a name going from 3 to
  // 7 characters adds 28 - 12 = 16 bytes.
  std::size_t after = before;
  if (name) after = after - record.GetName().size() * sizeof(wchar_t) + name->size() * sizeof(wchar_t);
  if (url) after = after - record.GetAccountPictureURL().size() + url->size();
  if (!FitsRecordBudget(kName, target, before, after)) return false;
  m_recordBytes = m_recordBytes - before + after;
  if (name) {
    record.SetName(std::move(*name));
    changed = true;
  }
  if (url) {
    record.SetAccountPictureURL(std::move(*url));
    changed = true;
  }
  if (const auto accountId = message.GetAccountID(); accountId && record.GetAccountId() != accountId) {
    record.SetAccountId(accountId);
    changed = true;
  }
  // Presenters count here too, while AddParticipant records only organizers when the see-all
  // setting is off.
  if (changed && (GetMeetingSettingBit(ManagerImpl::kSettingSeeAll) || record.IsPresenterOrOrganizer())) {
    RecordInHistory(target, record.GetAccountId());
  }
  return true;
}

bool ManagerImpl::ChangeParticipantRoleValue(const oxhelper::MeetingChangeRoleMessage& message,
                                             const oxhelper::MeetingSetDefaultRightsMessage& defaultRights,
                                             bool& changed, std::vector<RoleChange>& roleChanges) {
  return RoleRules::ChangeParticipantRoleValue(m_participants, message, defaultRights, changed, roleChanges);
}

void ManagerImpl::RecordInHistory(const oxhelper::ParticipantIdentifier& participant,
                                  std::optional<std::uint32_t> accountId) {
  // An absent account ID and the value 0 both mean that there is nothing to record.
  if (accountId && *accountId != 0) AddToHistory(participant, *accountId);
}

// An account ID is stored once, whoever brought it first, and only that participant's share grows.
// Known IDs return before the limits are checked, so repeating them costs nothing.
void ManagerImpl::AddToHistory(const oxhelper::ParticipantIdentifier& participant, std::uint32_t accountId) {
  if (m_history.count(accountId) != 0) return;
  const auto share = m_historyShares.find(participant);
  if (share != m_historyShares.end() && share->second >= kMaxHistoryEntriesPerParticipant) {
    if (share->second == kMaxHistoryEntriesPerParticipant) {
      // Raising the share one past the limit marks the refusal as logged: at the limit N it logs
      // and becomes N + 1, and later calls return silently.
      ++share->second;
      QuorrelLog(300, boost::wformat(L"%1% - %2% brought %3% account ids into the history, further ones not "
                                         L"recorded") %
                              L"RecordInHistory" % participant % kMaxHistoryEntriesPerParticipant);
    }
    return;
  }
  if (m_history.size() >= kMaxHistoryEntries) {
    if (!m_historyFullLogged) {
      m_historyFullLogged = true;
      QuorrelLog(300, boost::wformat(L"%1% - participant history full at %2% entries, further account ids not "
                                         L"recorded") %
                              L"RecordInHistory" % kMaxHistoryEntries);
    }
    return;
  }
  m_history.insert(accountId);
  // A share entry is created only along with a stored account ID, so there are never more shares
  // than history entries.
  ++m_historyShares[participant];
}

// Takes a stream out together with its subscriptions' part in the counters. The erase comes last
// because the loop still reads the subscriber set; afterwards the iterator is invalid.
void ManagerImpl::EraseStream(std::map<std::uint32_t, StreamSubscription>::iterator stream) {
  m_subscriptionCount -= stream->second.subscribers.size();
  for (const auto& subscriber : stream->second.subscribers) ReleaseSubscriptionShare(subscriber);
  m_streams.erase(stream);
}

// The first registration of a stream ID wins: a second one is refused and leaves the stored stream
// and its subscribers as they are. A new stream starts without subscribers.
bool ManagerImpl::AddRegStream(const oxhelper::DataStream& stream) {
  if (m_streams.count(stream.m_streamId) != 0) return false;
  if (m_streams.size() >= kMaxStreams) {
    // The meeting control keeps fewer streams than this; past it the table
    // is not grown by what a peer announces.
    if (!m_streamsFullLogged) {
      m_streamsFullLogged = true;
      QuorrelLog(300, boost::wformat(L"%1%: stream table full") % L"AddRegStream");
    }
    return false;
  }
  m_streams.emplace(stream.m_streamId, StreamSubscription{stream, {}});
  return true;
}

bool ManagerImpl::RemoveRegStream(std::uint32_t streamId) {
  const auto found = m_streams.find(streamId);
  if (found == m_streams.end()) return false;
  EraseStream(found);
  return true;
}

bool ManagerImpl::GetRegStream(std::uint32_t streamId, oxhelper::DataStream& out) const {
  const auto found = m_streams.find(streamId);
  if (found == m_streams.end()) return false;
  out = found->second.stream;
  return true;
}

// The map is ordered by stream ID, so the lowest matching ID is returned if the source has several
// streams of the class; 0 stands for no match.
std::uint32_t ManagerImpl::GetRegStreamID(const oxhelper::ParticipantIdentifier& source,
                                          std::int32_t streamClass) const {
  for (const auto& [streamId, subscription] : m_streams) {
    if (subscription.stream.m_sourceParticipant == source &&
        GetStreamClassOfType(subscription.stream.m_streamType) == streamClass) {
      return streamId;
    }
  }
  return 0;
}

// Hands out a copy that later subscription changes do not affect. For an unknown stream the
// caller's set is left untouched.
bool ManagerImpl::GetSubscribers(std::uint32_t streamId, oxhelper::ParticipantIdentifierSet& out) const {
  const auto found = m_streams.find(streamId);
  if (found == m_streams.end()) return false;
  out = found->second.subscribers;
  return true;
}

// True only if the subscriber set changed. The total, the participant's share and, for an
// identifier without a record, the outside count then move together by one.
bool ManagerImpl::ModifySubscription(std::uint32_t streamId, const oxhelper::ParticipantIdentifier& identifier,
                                     bool subscribe) {
  static constexpr const wchar_t* kName = L"ModifySubscription";
  const auto found = m_streams.find(streamId);
  if (found == m_streams.end()) return false;
  auto& subscribers = found->second.subscribers;
  if (subscribe) {
    // The limits apply only to a new subscription. A repeated one skips both checks and is
    // reported below as already subscribed, even when the tables are full.
    if (subscribers.count(identifier) == 0 && !SubscriptionShareAllows(identifier, streamId)) return false;
    if (subscribers.count(identifier) == 0 && m_subscriptionCount >= kMaxSubscriptions) {
      if (!m_subscriptionsFullLogged) {
        m_subscriptionsFullLogged = true;
        QuorrelLog(300, boost::wformat(L"%1%: subscriptions full at %2%, streamID=%3%, participant %4% refused") %
                                kName % kMaxSubscriptions % streamId % identifier);
      }
      return false;
    }
    if (!subscribers.insert(identifier).second) {
      QuorrelLog(200, boost::wformat(L"%1%: streamID=%2%, participant %3% already subscribed!") % kName % streamId %
                              identifier);
      return false;
    }
    ++m_subscriptionCount;
    ++m_subscriptionShares[identifier];
    if (m_participants.count(identifier) == 0) ++m_outsideSubscriptions;
    return true;
  }
  if (subscribers.erase(identifier) == 0) {
    QuorrelLog(200, boost::wformat(L"%1% streamID=%2%, participant %3% not in set!") % kName % streamId % identifier);
    return false;
  }
  --m_subscriptionCount;
  ReleaseSubscriptionShare(identifier);
  return true;
}

// Identifiers without a participant record share one common limit, so changing identifiers does
// not gain them more room. After that the limit per identifier applies, with or without a record.
bool ManagerImpl::SubscriptionShareAllows(const oxhelper::ParticipantIdentifier& identifier, std::uint32_t streamId) {
  static constexpr const wchar_t* kName = L"ModifySubscription";
  if (m_participants.count(identifier) == 0 && m_outsideSubscriptions >= kMaxSubscriptionsOutsideTheTable) {
    if (!m_outsideSharesLogged) {
      m_outsideSharesLogged = true;
      QuorrelLog(300, boost::wformat(L"%1%: subscribers outside the participant table hold %2% subscriptions, "
                                     L"participant %3% and further ones refused, streamID=%4%") %
                              kName % kMaxSubscriptionsOutsideTheTable % identifier % streamId);
    }
    return false;
  }
  const auto share = m_subscriptionShares.find(identifier);
  if (share == m_subscriptionShares.end() || share->second < kMaxSubscriptionsPerParticipant) return true;
  // The insertion succeeds only the first time, which limits the log to one entry per participant
  // until one of its subscriptions is released.
  if (m_subscriptionShareLogged.insert(identifier).second) {
    QuorrelLog(300, boost::wformat(L"%1%: participant %2% holds %3% subscriptions, streamID=%4% and further ones "
                                   L"refused") %
                            kName % identifier % kMaxSubscriptionsPerParticipant % streamId);
  }
  return false;
}

// Undoes the share of exactly one subscription; the callers lower m_subscriptionCount themselves.
// It must run while the participant's record is still in the state the subscription was counted
// under.
void ManagerImpl::ReleaseSubscriptionShare(const oxhelper::ParticipantIdentifier& identifier) {
  const auto share = m_subscriptionShares.find(identifier);
  if (share == m_subscriptionShares.end()) return;
  // Below its share again: a later refusal is logged anew.
  m_subscriptionShareLogged.erase(identifier);
  if (m_participants.count(identifier) == 0 && m_outsideSubscriptions > 0) {
    --m_outsideSubscriptions;
    m_outsideSharesLogged = false;
  }
  // An entry that reaches zero is removed, so the map holds only identifiers that still subscribe
  // to something.
  if (--share->second == 0) m_subscriptionShares.erase(share);
}

}  // namespace oxclientbase::quorrel
