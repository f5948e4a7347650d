/*
 * Subclasses CQuorrelManager so that tests can see what it reports and sends. Overrides that keep
 * their arguments store them first and then call Hook, which checks the mutex, notes the hook's
 * name and runs the test's callback, so the callback already finds the arguments recorded. Add,
 * Remove and SetDefaultRights go the other way and change the state through the base's RunOnImpl,
 * without calling a hook themselves. The recorded members are public and are not cleared here, so
 * a test that looks at one step has to clear them itself.
 */
#pragma once
// A manager for tests: records every hook it is called with, checking there
// that the manager's mutex is free, and adds participants straight into the
// implementation. The synchronisation state is set by the test (2 at first).

#include "core/commands/BCommand.h"
#include "core/commands/DataStream.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "meetings/MeetingSetDefaultRightsMessage.h"
#include "meetings/quorrel/CQuorrelManager.h"
#include "meetings/quorrel/ManagerImpl.h"
#include "participants/IBaseParticipantManager.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace oxtest::quorrel {

class RecordingQuorrelManager : public oxclientbase::quorrel::CQuorrelManager {
 public:
  using ParticipantIdentifier = oxhelper::ParticipantIdentifier;

  explicit RecordingQuorrelManager(const ParticipantIdentifier& own) : CQuorrelManager(own) {}

  // Uses the default rights that the manager holds, as handed over by RunOnImpl, so an earlier
  // SetDefaultRights affects the participants added afterwards. The implementation's result is
  // passed through, and false means refused.
  bool Add(const oxhelper::BCommand& command) {
    return RunOnImpl([&](oxclientbase::quorrel::ManagerImpl& impl, const oxhelper::MeetingSetDefaultRightsMessage& rights) {
      return impl.AddParticipant(command, rights);
    });
  }
  bool Remove(const ParticipantIdentifier& participant) {
    return RunOnImpl([&](oxclientbase::quorrel::ManagerImpl& impl, const oxhelper::MeetingSetDefaultRightsMessage&) {
      return impl.RemoveParticipant(participant);
    });
  }
  // Takes the rights by non-const reference and overwrites them as a whole. Records already in the
  // table are not touched here.
  void SetDefaultRights(const oxhelper::MeetingSetDefaultRightsMessage& message) {
    RunOnImpl([&](oxclientbase::quorrel::ManagerImpl&, oxhelper::MeetingSetDefaultRightsMessage& rights) {
      rights = message;
    });
  }
  // Opens the base's check to tests and to Hook.
  bool LockFree() const { return IsLockFree(); }

  struct RightRequest {
    ParticipantIdentifier participant;
    oxhelper::ParticipantPermission permission{};
    bool allow = false;
    bool operator==(const RightRequest&) const = default;
  };

  // One list for all hooks, in the order they were called. The separate argument lists below
  // cannot show how calls of different hooks followed each other.
  std::vector<std::string> hooks;
  // Stays true once set, so a test can check it once at the end for all the hooks that ran.
  bool lockedInHook = false;
  std::vector<RightRequest> rightRequests;
  std::vector<oxhelper::BCommand> sent;
  struct RoleReport {
    ParticipantIdentifier participant;
    std::int32_t roles = 0;
    bool flag = false;
    bool operator==(const RoleReport&) const = default;
  };
  std::vector<RoleReport> roleChanges;
  std::vector<std::pair<std::int32_t, bool>> settingChanges;
  // The fields stay optional, so a test can tell a value that was not passed from one passed as
  // empty or zero.
  struct ParticipantChange {
    ParticipantIdentifier participant;
    std::optional<std::wstring> name;
    std::optional<std::string> accountPictureURL;
    std::optional<std::uint32_t> accountId;
    bool operator==(const ParticipantChange&) const = default;
  };
  std::vector<ParticipantChange> participantChanges;
  std::vector<std::pair<ParticipantIdentifier, std::int32_t>> roleRequests;
  std::int32_t syncState = 2;
  // One inner list per call, which keeps visible which changes were reported together.
  std::vector<std::vector<CustomRightChange>> customChanges;
  // Run inside every hook: a test calls back into the manager from there,
  // which deadlocks if the hook was called under the mutex.
  std::function<void(RecordingQuorrelManager&)> inHook;

  // Hooks.
  void SendCommandToRouter(oxhelper::BCommand& command) override {
    // Stores a copy, because the caller passes a reference to its own command and may change or
    // destroy it after the call.
    sent.push_back(command);
    Hook("SendCommandToRouter");
  }
  // This hook and the two after it record only that they ran; a test that needs the participant
  // has to look at the manager's state.
  void OnAddedParticipant(const oxhelper::BCommand&) override { Hook("OnAddedParticipant"); }
  void OnRemovedParticipant(const ParticipantIdentifier&) override { Hook("OnRemovedParticipant"); }
  void OnChangedParticipant(const oxhelper::BCommand&) override { Hook("OnChangedParticipant"); }
  void OnMeetingSettingChanged(std::int32_t setting, bool on) override {
    settingChanges.emplace_back(setting, on);
    Hook("OnMeetingSettingChanged");
  }
  void ReservedHook(std::uint32_t) override { Hook("ReservedHook"); }
  void OnCustomRightsChanged(const std::vector<CustomRightChange>& changes) override {
    customChanges.push_back(changes);
    Hook("OnCustomRightsChanged");
  }
  void OnParticipantRoleChanged(const ParticipantIdentifier& participant, std::int32_t roles, bool flag) override {
    roleChanges.push_back({participant, roles, flag});
    Hook("OnParticipantRoleChanged");
  }
  void RequestRightChange(const ParticipantIdentifier& participant, oxhelper::ParticipantPermission permission,
                          bool allow) override {
    rightRequests.push_back({participant, permission, allow});
    Hook("RequestRightChange");
  }
  void SendChangeParticipant(const ParticipantIdentifier& participant, const std::optional<std::wstring>& name,
                             const std::optional<std::string>& accountPictureURL,
                             const std::optional<std::uint32_t>& accountId) override {
    participantChanges.push_back({participant, name, accountPictureURL, accountId});
    Hook("SendChangeParticipant");
  }
  void SendChangeParticipantRoleValue(const ParticipantIdentifier& participant, std::int32_t roles) override {
    roleRequests.emplace_back(participant, roles);
    Hook("SendChangeParticipantRoleValue");
  }
  void OnMeetingDefaultRightsChanged() override { Hook("OnMeetingDefaultRightsChanged"); }

  // The synchronisation state is the subclasses'.
  std::int32_t GetSynchronisationState() const override { return syncState; }

 private:
  // The mutex is tested before the callback runs, so the flag reflects how the manager called the
  // hook and not what the callback did. The name is also stored first, which places hooks
  // triggered by the callback after the one that caused them.
  void Hook(const char* name) {
    if (!LockFree()) lockedInHook = true;
    hooks.emplace_back(name);
    // The callback also runs for hooks that it triggers itself, so one that causes further hooks
    // needs its own stop condition or it recurses without end. The test for emptiness is needed
    // because calling an empty std::function throws.
    if (inHook) inHook(*this);
  }
};

}  // namespace oxtest::quorrel
