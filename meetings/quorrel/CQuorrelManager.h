#pragma once
// The participant manager of one meeting session of the newer meeting
// generation, on either side of the application. A facade: every participant,
// stream, history and settings state, and the default rights, live behind the
// one plain mutex of its ManagerImpl, and each operation runs its step through
// one of the executors, which hold the mutex for that step only. Nothing run
// under the mutex calls an operation of the manager or a hook; hooks are
// called after the executor has returned.
//
// The class is abstract: the hooks (sending towards the meeting control,
// reacting to added, removed and changed participants, settings, rights and
// roles) are the subclasses'. The interface's rights, account, stream and
// command operations are supplied by the parts built on this facade; the
// operations here are the queries, visibility, presenter and capability
// rules and the meeting settings.

#include "core/commands/BCommand.h"
#include "core/commands/DataStream.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "meetings/MeetingSetDefaultRightsMessage.h"
#include "meetings/quorrel/CQuorrelParticipant.h"
#include "meetings/quorrel/ManagerImpl.h"
#include "participants/IBaseParticipantManager.h"
#include "participants/RightsMap.h"

#include <array>
#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace oxclientbase::quorrel {

class CQuorrelManager : public virtual IBaseParticipantManager {
 public:
  using StreamSubscription = quorrel::StreamSubscription;
  // The seven meeting settings, bit n for setting n.
  using MeetingSettingsSet = std::bitset<7>;
  // One custom right change: participant, permission, 1 granted or 0 taken away.
  struct CustomRightChange {
    ParticipantIdentifier participant;
    oxhelper::ParticipantPermission permission{};
    std::int32_t value = 0;
    bool operator==(const CustomRightChange&) const = default;
  };

  // The settings that travel in the settings record, with the record's
  // parameter, in the order a received record is applied: 96 SeeAll (3),
  // 97 Locked (5), 99 WhiteBoardActivation (6), 98 MultiChatAllowed (1),
  // 100 MultiShareAllowed (2). Settings 0 and 4 never leave the manager.
  struct SettingParameter {
    std::uint8_t parameter;
    std::int32_t setting;
  };
  static constexpr std::array<SettingParameter, 5> kSettingParameters{{{96, 3}, {97, 5}, {99, 6}, {98, 1}, {100, 2}}};
  // The record's parameter of a setting; none for 0, 4 and numbers outside 0 to 6.
  static std::optional<std::uint8_t> ParameterOfSetting(std::int32_t setting);

  CQuorrelManager(const CQuorrelManager&) = delete;
  CQuorrelManager& operator=(const CQuorrelManager&) = delete;
  ~CQuorrelManager() override;

  std::size_t GetParticipantCount() const override;
  bool IsPresenterHandingOverPossible(const ParticipantIdentifier& participant) const override;
  // The own participant has capability 12 and `participant` capability 11.
  bool CanRemoteControl(const ParticipantIdentifier& participant) const override;
  // Capabilities 5, 3, 2, 6, 10 and 7 of the own participant.
  bool CanMeetingCapability1() const override;
  bool CanMeetingCapability2() const override;
  bool CanMeetingCapability3() const override;
  bool CanMeetingCapability4() const override;
  bool CanMeetingCapability5() const override;
  bool CanMeetingCapability6() const override;
  bool CanCapability5(const ParticipantIdentifier& participant) const;
  bool CanCapability3(const ParticipantIdentifier& participant) const;
  bool CanCapability2(const ParticipantIdentifier& participant) const;
  bool CanCapability6(const ParticipantIdentifier& participant) const;
  bool CanCapability10(const ParticipantIdentifier& participant) const;
  bool CanCapability7(const ParticipantIdentifier& participant) const;
  bool IsRecordMeetingAllowed() const override;
  bool IsPresenter(const ParticipantIdentifier& participant) const override;
  bool IsOrganizer(const ParticipantIdentifier& participant) const override;
  bool IsFullyCompatible(const ParticipantIdentifier& participant) const override;
  // 2 visible, 1 not.
  std::int32_t IsParticipantVisible(const ParticipantIdentifier& participant) const override;
  bool HasParticipant(const ParticipantIdentifier& participant) const override;
  std::vector<ParticipantIdentifier> GetParticipantIdentifiers() const override;
  ParticipantIdentifierSet GetOrganizers() const override;
  ParticipantIdentifierSet GetSpectators() const override;
  // The presenter lowest in identifier order (logged when there are several);
  // the null identifier when there is none.
  ParticipantIdentifier GetPresenter() const override;
  void AllowToAllOthers(bool on) override;
  void SetMyParticipantIdentifier(const ParticipantIdentifier& identifier) override;
  ParticipantIdentifier GetMyParticipantIdentifier() const override;
  // Throws std::out_of_range for a setting outside 0 to 6.
  bool GetMeetingSetting(std::int32_t index) const override;
  void ProcessAccessControlCommand(const oxhelper::BCommand& command) override;
  bool IsMeetingOptionsPresetA() const override;
  bool IsMeetingOptionsPresetB() const override;
  void SetMeetingOptionsPreset(bool presetA, bool presetB) override;
  bool IsAudioInteractionAllowed() const override;
  std::vector<ParticipantIdentifier> GetAllVisible() const override;
  void OnMeetingOptionsChanged() override;

  // Rights. The interface's queries and grants each stand for one permission:
  // queries 1, 2, 3, 5, 6, 7, 8, 9, 10, 12, 13, then IsOrganizer twice, the two
  // assignment checks, 4 and 8 again; grants 1, 2, 3, 5 to 10, 12, 13 and 4.
  bool AllowedToVideoScope(const ParticipantIdentifier& participant) const override;
  bool AllowedToChatScope(const ParticipantIdentifier& participant) const override;
  bool AllowedToFileBoxRight2(const ParticipantIdentifier& participant) const override;
  bool AllowedToScreenVideoRight2(const ParticipantIdentifier& participant) const override;
  bool AllowedToAudioRight2(const ParticipantIdentifier& participant) const override;
  bool AllowedToAudioRight1(const ParticipantIdentifier& participant) const override;
  bool AllowedToChatRights(const ParticipantIdentifier& participant) const override;
  bool AllowedToRemoteAudioRight2(const ParticipantIdentifier& participant) const override;
  bool AllowedToRemoteAudioRight1(const ParticipantIdentifier& participant) const override;
  bool AllowedToVideoRight1(const ParticipantIdentifier& participant) const override;
  bool AllowedToVideoRight2(const ParticipantIdentifier& participant) const override;
  bool AllowedToGeneralRight5(const ParticipantIdentifier& participant) const override;
  bool AllowedToGeneralRight4(const ParticipantIdentifier& participant) const override;
  // The own participant is organizer and `participant` may become one.
  bool AllowedToAssignOrganizer(const ParticipantIdentifier& participant) const override;
  // The own participant is presenter or organizer and `participant` may become presenter.
  bool AllowedToAssignPresenter(const ParticipantIdentifier& participant) const override;
  bool AllowedToPrintRight2(const ParticipantIdentifier& participant) const override;
  bool AllowedToChatRight2(const ParticipantIdentifier& participant) const override;
  bool AllowToVideoScope(const ParticipantIdentifier& participant, bool on) override;
  // Permission 2, only where the own participant can remote control `participant`.
  bool AllowToChatScope(const ParticipantIdentifier& participant, bool on) override;
  bool AllowToFileBoxRight2(const ParticipantIdentifier& participant, bool on) override;
  bool AllowToScreenVideoRight2(const ParticipantIdentifier& participant, bool on) override;
  bool AllowToAudioRight2(const ParticipantIdentifier& participant, bool on) override;
  bool AllowToAudioRight1(const ParticipantIdentifier& participant, bool on) override;
  bool AllowToChatRights(const ParticipantIdentifier& participant, bool on) override;
  bool AllowToRemoteAudioRight2(const ParticipantIdentifier& participant, bool on) override;
  bool AllowToRemoteAudioRight1(const ParticipantIdentifier& participant, bool on) override;
  bool AllowToVideoRight1(const ParticipantIdentifier& participant, bool on) override;
  bool AllowToVideoRight2(const ParticipantIdentifier& participant, bool on) override;
  bool AllowToPrintRight2(const ParticipantIdentifier& participant, bool on) override;
  // Item 2: 0 when the own participant holds permission 2, else 2; every other item 0.
  std::int32_t GetAccessControlItem(std::int32_t whatAccess) const override;

  // Asks (RequestRightChange, after the mutex is released) for a change of a
  // participant's permission when the own participant's role lets it change
  // that permission (organizer: 1 and 6 to 13; presenter: 2 to 5) and the
  // participant's permission differs from `allow`. True when it asked.
  bool AllowTo(const ParticipantIdentifier& participant, std::int32_t permission, bool allow);
  // The effective permission; false for an unknown participant or a permission outside 0 to 13.
  bool AllowedTo(const ParticipantIdentifier& participant, std::int32_t permission) const;
  // Applies a custom rights message (type 22): per participant in identifier
  // order, permissions 1 to 13, then 0, a value 1 or 2 that flips the
  // effective permission is stored; the changes go to OnCustomRightsChanged.
  // An unknown participant is skipped with a line. 2 when some participant
  // was known, else 1. Throws CException for alterations that do not parse,
  // before anything is applied.
  std::int32_t HandleSetParticipantCustomRights(const oxhelper::BCommand& command);
  // Stores a default rights message (type 21) and recounts every
  // participant's role permissions against it, then OnMeetingDefaultRightsChanged.
  // Alterations that do not parse throw CException; nothing is then stored.
  void HandleSetDefaultRights(const oxhelper::BCommand& command);
  // `out` becomes a copy of the stored default rights message's command.
  void GetDefaultMeetingRights(oxhelper::BCommand& out) const;

  // Streams. The table operations answer 3 in synchronisation state 0, 1
  // when nothing was done, 2 when done.
  // Registers a stream of a known source whose type has a stream class.
  std::int32_t AddRegStream(const oxhelper::DataStream& stream);
  std::int32_t RemoveRegStream(std::uint32_t streamId);
  // `stream` is written only with 2: source, class, descriptor and subscribers.
  std::int32_t GetRegStream(std::uint32_t streamId, RegisteredStream& stream) const override;
  // The null identifier for an unknown stream.
  ParticipantIdentifier GetStreamSource(std::uint32_t streamId) const override;
  // The smallest id of a stream of the source in the class, 0 when none; in every state.
  std::uint32_t GetRegStreamID(const ParticipantIdentifier& source, std::int32_t streamClass) const override;
  std::int32_t GetSubscribers(std::uint32_t streamId, ParticipantIdentifierSet& subscribers) const override;
  // Applies a subscribe-stream message (type 3): its Destination, else its
  // Source, subscribes (100 true) or leaves the stream StreamID.
  std::int32_t ModifySubscription(const oxhelper::BCommand& command);
  // The participant's announced feature mask for a stream type; 0 when unknown.
  std::uint64_t GetSupportedStreamFeatures(const ParticipantIdentifier& participant,
                                           std::int64_t streamType) const override;
  // Sends a subscribe-stream message when this client supports every
  // feature the stream requires; the table changes when it comes back.
  bool CheckAndSubscribeNewStream(const oxhelper::DataStream& stream) override;
  // Sends a subscribe-stream message that leaves the stream.
  void UnsubscribeStream(std::uint32_t streamId) override;
  // Under one lock: every preparation in order, then `function` for every
  // stream in ascending id order. Neither may call the manager.
  void ExecuteForAllStreams(const std::function<void(StreamSubscription&)>& function,
                            const std::vector<std::function<void()>>& preparations);

  // Account data and roles. A participant that is not in the table: false
  // (or 0), nothing changed or sent. Changes announced through
  // SendChangeParticipant and SendChangeParticipantRoleValue are sent after
  // the mutex is released.
  // The account ids seen in the meeting; never 0.
  std::set<std::uint32_t> GetParticipantHistory() const override;
  // Writes the own participant's changed values and announces only those;
  // false before the own participant is known.
  bool SetMyAccountData(std::int32_t accountId, const std::string& accountPictureURL,
                        const std::wstring& name) override;
  bool GetParticipantAccountId(const ParticipantIdentifier& participant,
                               std::optional<std::int32_t>& accountId) const override;
  // Writes the account id and announces it (also when unchanged); it enters
  // the history when everyone sees everyone, the own participant presents or
  // organizes, or the participant does.
  bool SetParticipantAccountId(const ParticipantIdentifier& participant,
                               std::optional<std::int32_t> accountId) override;
  bool GetParticipantName(const ParticipantIdentifier& participant, std::wstring& name) const override;
  // Announces a different name; the record changes when the change comes back.
  bool SetParticipantName(const ParticipantIdentifier& participant, const std::wstring& name) override;
  bool GetAccountPictureURL(const ParticipantIdentifier& participant, std::string& url) const override;
  // Announces a different URL; true only when it was announced.
  bool SetAccountPictureURL(const ParticipantIdentifier& participant, const std::string& url) override;
  // Asks for the presenter role to be given or taken when the own participant
  // presents or organizes and the flags would change; the own presenter
  // stepping down first withdraws permission 2 wherever it can. True when
  // the change was asked for.
  bool SetPresenter(const ParticipantIdentifier& participant, bool on) override;
  // The same for the organizer role, asked by an organizer; the role flags
  // the participant would have, 0 when either participant is unknown.
  std::int32_t SetOrganizer(const ParticipantIdentifier& participant, bool on) override;

  // Meeting messages. The handlers answer 1 when nothing was carried out, 2
  // when it was, 3 in a synchronisation state that refuses the change.
  // True for a command whose Error (4) is present and not 0, or present and
  // not an int32: a bounced request of some participant, not news; logged
  // once. The dispatchers ask this before they hand over any meeting message.
  static bool IsIgnoredErrorReply(const oxhelper::BCommand& command);
  // Error replies answer 1; then by type: 1 to 6 and 18 nothing (2), 8 role
  // change, 21 default rights (2), 22 custom rights, 23 settings, 24
  // participant change, 25 the session restriction flags (2); others 1.
  std::int32_t UpdateManagerByCommand(oxhelper::BCommand& command) override;
  // A participant record message (type 4); refused in synchronisation state 0.
  std::int32_t AddParticipant(const oxhelper::BCommand& command);
  // The participant and the streams it sends; refused unless synchronised (2).
  std::int32_t RemoveParticipant(const ParticipantIdentifier& participant);
  // A role change message (type 8): OnParticipantRoleChanged for every record
  // whose roles changed, the target first, also when part of the change failed.
  std::int32_t HandleChangeParticipantRoleValue(const oxhelper::BCommand& command);
  // A participant change message (type 24) for an existing record.
  std::int32_t HandleChangeParticipant(const oxhelper::BCommand& command);
  // A settings message (type 23): its settings in the order of kSettingParameters.
  std::int32_t HandleSetMeetingSettings(const oxhelper::BCommand& command);
  // Asks the meeting control for a setting's change (a settings message); the
  // setting itself changes when the message comes back. 1 when the setting
  // already has the value or cannot travel (0, 4).
  std::int32_t SetMeetingSetting(std::int32_t index, bool on) override;
  std::int32_t SetWhiteBoardActivation(bool on);
  // Sends a settings message with the setting's parameter and the own identifier.
  void SendMeetingSettingsChangedCommand(std::int32_t setting, bool on);
  // The role flags; 0 for an unknown participant.
  std::int32_t GetParticipantType(const ParticipantIdentifier& participant) const override;
  void setShowMyDesktopStatusForParticipant(const ParticipantIdentifier& participant, std::int32_t status) override;
  // 0 for an unknown participant.
  std::int32_t getShowMyDesktopStatusForParticipant(const ParticipantIdentifier& participant) const override;
  // 0: this manager neither validates nor distributes.
  std::int32_t ValidateAndDistributeCommand(oxhelper::BCommand& command) override;
  // Ignored here.
  virtual void ReservedOperation(const oxhelper::BCommand& command);
  // The command (type 32, class 2) that reports a waiting participant's
  // change: 1 action, 2 participant, 3 name, 4 a, 5 b, 6 text when not empty.
  static void MakePendingParticipantChangedCommand(oxhelper::BCommand& out, std::int32_t action,
                                                   const ParticipantIdentifier& participant, const std::wstring& name,
                                                   std::int32_t a, std::uint32_t b, const std::string& text);

  // Sets or clears a setting; true when it changed. Throws std::out_of_range
  // for a setting outside 0 to 6.
  bool ModifyMeetingSetting(std::int32_t setting, bool on);
  void GetMeetingSettings(MeetingSettingsSet& out) const;
  // False for an unknown participant and for a capability outside 0 to 13.
  bool Can(const ParticipantIdentifier& participant, PTCT_CAPS capability) const;
  // Appends every participant sorted with `compare` (not stable); `out` is not emptied.
  void GetAllParticipantsSorted(std::vector<ParticipantIdentifier>& out,
                                const ManagerImpl::ParticipantCompare& compare) const;
  // Adds every participant to `out`.
  void GetAllParticipants(ParticipantIdentifierSet& out) const;
  // True when the participant exists and `function` answered true.
  bool ExecuteFunction(const ParticipantIdentifier& participant,
                       const std::function<bool(CQuorrelParticipant&)>& function);
  void ExecuteForAllParticipants(const std::function<void(CQuorrelParticipant&)>& function);
  void ExecuteForAllParticipants(const std::function<void(const CQuorrelParticipant&)>& function) const;

  // Hooks of the subclasses, called after the mutex is released.
  virtual void SendCommandToRouter(oxhelper::BCommand& command) = 0;
  virtual void OnAddedParticipant(const oxhelper::BCommand& command) = 0;
  virtual void OnRemovedParticipant(const ParticipantIdentifier& participant) = 0;
  virtual void OnChangedParticipant(const oxhelper::BCommand& command) = 0;
  virtual void OnMeetingSettingChanged(std::int32_t setting, bool on) = 0;
  // Never called by the manager.
  virtual void ReservedHook(std::uint32_t value) = 0;
  virtual void OnCustomRightsChanged(const std::vector<CustomRightChange>& changes) = 0;
  virtual void OnParticipantRoleChanged(const ParticipantIdentifier& participant, std::int32_t roles, bool flag) = 0;
  virtual void RequestRightChange(const ParticipantIdentifier& participant, oxhelper::ParticipantPermission permission,
                                  bool allow) = 0;
  virtual void SendChangeParticipant(const ParticipantIdentifier& participant, const std::optional<std::wstring>& name,
                                     const std::optional<std::string>& accountPictureURL,
                                     const std::optional<std::uint32_t>& accountId) = 0;
  virtual void SendChangeParticipantRoleValue(const ParticipantIdentifier& participant, std::int32_t roles) = 0;
  virtual void OnMeetingDefaultRightsChanged() = 0;

 protected:
  // The own participant's identifier; the null identifier until it is known.
  explicit CQuorrelManager(const ParticipantIdentifier& ownIdentifier);

  // Executors over the implementation; the default rights, like all state,
  // are read and written only inside them.
  template <class Function>
  decltype(auto) RunOnImpl(Function&& function) {
    return m_impl->RunOnImpl([&](ManagerImpl& impl) { return function(impl, m_defaultRights); });
  }
  template <class Function>
  decltype(auto) RunOnImplConst(Function&& function) const {
    return m_impl->RunOnImplConst([&](const ManagerImpl& impl) { return function(impl, m_defaultRights); });
  }
  template <class Function>
  bool RunOnParticipant(const ParticipantIdentifier& participant, Function&& function) {
    return m_impl->RunOnParticipant(participant, std::forward<Function>(function));
  }
  template <class Function>
  bool RunOnParticipantConst(const ParticipantIdentifier& participant, Function&& function) const {
    return m_impl->RunOnParticipantConst(participant, std::forward<Function>(function));
  }
  bool RunBinaryConditional(ManagerImpl::Combine combine, const ManagerImpl::ParticipantPredicate& ownPredicate,
                            const ParticipantIdentifier& dependent,
                            const ManagerImpl::ParticipantPredicate& dependentPredicate) const;

  // Whether the mutex is free at this moment (for the checks of tests and fuzz targets that no
  // hook runs under it).
  bool IsLockFree() const { return m_impl->IsLockFree(); }

 private:
  bool CanOwn(PTCT_CAPS capability) const;
  // Logs "%1%: not synchronized." (with `suffix` after "synchronized") for state 0.
  bool NotSynchronised(const wchar_t* name, const wchar_t* text) const;
  void SendSubscription(oxhelper::BCommand& command, bool subscribe);
  // The role flags `participant` would have with `role` set or cleared,
  // asked for (`asked`) when `mayAsk` holds for the own participant and the
  // flags change; 0 when either is unknown.
  std::int32_t RequestRole(const ParticipantIdentifier& participant, std::int32_t role, bool on,
                           const ManagerImpl::ParticipantPredicate& mayAsk, bool& asked);
  ParticipantIdentifier Own() const;
  std::vector<ParticipantIdentifier> Collect(const ManagerImpl::ParticipantPredicate& predicate) const;

  std::unique_ptr<ManagerImpl> m_impl;
  // The own identifier in its 64-bit form (ParticipantIdentifier::ToUInt64).
  std::atomic<std::uint64_t> m_ownIdentifier;
  oxhelper::MeetingSetDefaultRightsMessage m_defaultRights;
  std::atomic<bool> m_firstSessionRestriction{false};
  std::atomic<bool> m_secondSessionRestriction{false};
};

}  // namespace oxclientbase::quorrel
