/*
 * The recording overrides go through two private steps: Callout tries the manager's mutex from
 * another thread and counts failures, then Record appends to a vector guarded by recordMutex_.
 * Tests compare the copies returned by Validated, Sent and Hooks with what they expect and read
 * the failures from CalloutsUnderLock. The two access control overrides do nothing and leave no
 * trace. A hook becomes one line of text, so kind, arguments and order can be compared in a single
 * vector.
 */
#pragma once
// A participant manager for tests: it answers the validation with a scripted
// value, records what it validated and sent and every hook it heard, and
// checks that no hook, validation or send runs while the manager's mutex is
// held (another thread tries the mutex).

#include "core/commands/BCommand.h"
#include "participants/CParticipantManagerBase.h"
#include "tests/support/MutexProbe.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace oxtest {

class TestParticipantManager : public oxclientbase::CParticipantManagerBase {
 public:
  using ParticipantIdentifier = oxhelper::ParticipantIdentifier;

  explicit TestParticipantManager(std::int32_t synchronisationState = 2)
      : CParticipantManagerBase(synchronisationState) {}

  using CParticipantManagerBase::GetPendingParticipantsList;
  using CParticipantManagerBase::GetTablesLocked;
  using CParticipantManagerBase::MakeManagerCommand;
  using CParticipantManagerBase::m_mutex;
  using CParticipantManagerBase::m_synchronisationState;

  // The answer of ValidateAndDistributeCommand.
  std::atomic<std::int32_t> validation{1};
  // Off for tests that feed many commands.
  bool recordCallouts = true;

  // The three readers return copies taken under recordMutex_, so a test can look while other
  // threads still record. Sent copies pointers: the commands behind them are the same objects the
  // manager handed over.
  std::vector<oxhelper::BCommand> Validated() const { return Locked(validated_); }
  std::vector<std::shared_ptr<oxhelper::BCommand>> Sent() const { return Locked(sent_); }
  std::vector<std::wstring> Hooks() const { return Locked(hooks_); }
  // Leaves calloutsUnderLock_ alone, so that count runs over the object's whole life and failures
  // from before a clear still show.
  void ClearRecords() {
    std::lock_guard lock(recordMutex_);
    validated_.clear();
    sent_.clear();
    hooks_.clear();
  }
  int CalloutsUnderLock() const { return calloutsUnderLock_; }

  std::int32_t ValidateAndDistributeCommand(oxhelper::BCommand& command) override {
    Callout();
    if (recordCallouts) Record(validated_, command);
    return validation;
  }
  void ProcessAccessControlCommand(const oxhelper::BCommand&) override {}
  // Sent commands are recorded even with recordCallouts off; just the mutex check is skipped then.
  void SendManagerCommand(const std::shared_ptr<oxhelper::BCommand>& command) override {
    Callout();
    Record(sent_, command);
  }
  void DistributeAccessControl(const oxhelper::BCommand&, std::int32_t) override {}

  void OnParticipantAdded(const ParticipantIdentifier& participant) override {
    Hook(L"Added " + participant.ToString());
  }
  void OnParticipantRoleChanged(const ParticipantIdentifier& participant, std::int32_t oldRoles,
                                std::int32_t newRoles) override {
    Hook(L"Role " + participant.ToString() + L" " + std::to_wstring(oldRoles) + L"->" + std::to_wstring(newRoles));
  }
  void OnParticipantChanged(const ParticipantIdentifier& participant, const oxhelper::CParticipant& record) override {
    Hook(L"Changed " + participant.ToString() + L" " + record.GetIdentifier().ToString());
  }
  // to_wstring turns the bool into 1 or 0, so index 3 switched on reads "Setting 3 1".
  void OnMeetingSettingChanged(std::int32_t index, bool value) override {
    Hook(L"Setting " + std::to_wstring(index) + L" " + std::to_wstring(value));
  }
  // Runs the base implementation too, and runs it first, so a hook raised from within it would be
  // listed before this entry.
  void OnGeneralRightChanged(const ParticipantIdentifier& participant, std::int32_t rightType, bool value) override {
    CParticipantManagerBase::OnGeneralRightChanged(participant, rightType, value);
    Hook(L"General " + participant.ToString() + L" " + std::to_wstring(rightType) + L" " + std::to_wstring(value));
  }
  void OnStreamRightsChanged(const ParticipantIdentifier& participant, std::int32_t streamType,
                             std::int32_t rights) override {
    Hook(L"Rights " + participant.ToString() + L" " + std::to_wstring(streamType) + L" " + std::to_wstring(rights));
  }
  // Records the size of the set, not its members: for participant P, "Scope P 3 1 2" means stream
  // type 3, kind 1 and two participants.
  void OnRightScopeChanged(const ParticipantIdentifier& participant, std::int32_t streamType, std::int32_t kind,
                           const oxhelper::ParticipantIdentifierSet& participants) override {
    Hook(L"Scope " + participant.ToString() + L" " + std::to_wstring(streamType) + L" " + std::to_wstring(kind) +
         L" " + std::to_wstring(participants.size()));
  }
  void OnKeyedRightScopeChanged(const ParticipantIdentifier& participant, std::int32_t streamType, std::int32_t key,
                                std::int32_t kind, const oxhelper::ParticipantIdentifierSet& participants) override {
    Hook(L"KeyedScope " + participant.ToString() + L" " + std::to_wstring(streamType) + L" " + std::to_wstring(key) +
         L" " + std::to_wstring(kind) + L" " + std::to_wstring(participants.size()));
  }
  void OnMeetingOptionsChanged() override { Hook(L"Options"); }

 private:
  template <class T>
  std::vector<T> Locked(const std::vector<T>& records) const {
    std::lock_guard lock(recordMutex_);
    return records;
  }
  template <class T>
  void Record(std::vector<T>& records, const T& value) {
    std::lock_guard lock(recordMutex_);
    records.push_back(value);
  }
  void Hook(const std::wstring& text) {
    Callout();
    if (recordCallouts) Record(hooks_, text);
  }
  // The manager's mutex must be free whenever it calls out: another thread
  // tries it (trying a mutex that the calling thread holds is not allowed).
  void Callout() {
    // A plain bool read without a lock, so set it before other threads call into the manager. With
    // it off, CalloutsUnderLock stays where it was.
    if (!recordCallouts) return;
    // Counts instead of failing on the spot, so the callout goes on and the test judges the total.
    if (!IsFreeForAnotherThread(m_mutex)) ++calloutsUnderLock_;
  }

  // Separate from the manager's mutex, which has to stay free during callouts; mutable so that the
  // const readers can lock it. It guards the three vectors, while the counter is atomic because
  // Callout raises it outside this lock.
  mutable std::mutex recordMutex_;
  std::vector<oxhelper::BCommand> validated_;
  std::vector<std::shared_ptr<oxhelper::BCommand>> sent_;
  std::vector<std::wstring> hooks_;
  std::atomic<int> calloutsUnderLock_{0};
};

}  // namespace oxtest
