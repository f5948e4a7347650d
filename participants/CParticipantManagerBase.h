#pragma once
// The participant manager that the classic managers share: the participant
// tables of a session behind one mutex, changed in a single way. Every change,
// local or received, is a participant-manager command (type 11, class 6) that
// is first handed to the derived manager's ValidateAndDistributeCommand, which
// passes it on as that manager requires, and that is applied to the tables only
// when that operation answers 1. Local setters build such a command and apply it
// through the same path as a command received from a peer. After a change the
// base calls a notification hook (empty here) that derived managers turn into
// events. Queries read the tables and hand out copies.
//
// Participant-manager command: 100 the code (one byte), 101 the command state
// (1 created locally), 4 the error (0), and the code's parameters:
//   236 pending participant change (PendingParticipantsList)
//   237 meeting options: 205 uint32
//   238 default participant name: 200 wide text, 201 int32 counter
//   239 interaction defaults: 191 to 198
//   241, 243 handled by the derived managers
//   244 access control: 170 participant, 171 MeetingAccessControl
//   245 meeting setting: 160 index (int32), 161 bool
//   247 general right: 150 participant, 151 type (int32), 152 bool
//   249 keyed right scope: 140 participant, 141 stream type, 142 key,
//       143 scope kind (int32 each), 145 identifier set (absent when empty)
//   250 right scope: 130 participant, 132 stream type, 133 scope kind,
//       135 identifier set (absent when empty)
//   252 change participant: 120 participant, 121 role flags, 123 visible,
//       124 name (at most 50 characters), 125 desktop-sharing status,
//       126 stream features, 127 compatibility flags, 128 account id (only
//       with one), 129 account picture URL
//   254 stream rights: 113 participant, 110 stream type, 111 right bits
//
// Threads: one std::mutex guards the tables. No operation calls a virtual
// operation (validation, hooks, sending) or another locking operation while it
// holds it, but ValidateAndDistributeLocked, which only queues. Derived
// managers take the mutex and read the tables only through the protected
// helpers below, which expect it held and call nothing virtual; they call no
// public operation of the base while they hold it.
//
// A change is validated and applied by ValidateAndApply: a manager that
// validates under the mutex (ValidateAndDistributeLocked) distributes and
// applies the change in one critical section, so that a transfer of the
// state that it queues under the mutex either holds the change or comes
// before its distribution. The pending participants list applies its changes
// the same way (the list's mutex is taken after this one).
//
// Caps on the tables that commands feed: a command that would grow a full
// table answers 1 and is counted in a level-300 line of that table; the cap is
// looked at before the command is validated (nothing refused is distributed)
// and again when it is applied. The history drops its oldest entry of a
// participant that is no longer current instead.

#include "authentication/records/RCAccessControl.h"
#include "core/commands/BCommand.h"
#include "core/commands/DataStream.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "participants/CParticipant.h"
#include "participants/IBaseParticipantManager.h"
#include "participants/PendingParticipantsList.h"
#include "participants/records/CInteractionDefaults.h"
#include "participants/records/MeetingAccessControl.h"

#include <array>
#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace oxclientbase {

// The stream class of a stream type (1 to 26; 0 for any other type).
std::int32_t GetStreamClassOfType(std::int64_t streamType);

// Who is within a participant's right scope for a stream type.
enum RightScopeKind : std::int32_t {
  Scope_Nobody = 0,
  Scope_Presenters = 1,
  Scope_Owner = 2,
  Scope_AllButOwner = 3,
  Scope_InSet = 4,
  Scope_Everyone = 6,
};

struct RightScope {
  std::int32_t kind = Scope_Nobody;
  ParticipantIdentifierSet participants;

  bool operator==(const RightScope&) const = default;
};

// Codes of the participant-manager commands.
namespace PMCode {
inline constexpr std::uint8_t PendingParticipant = 236;
inline constexpr std::uint8_t MeetingOptions = 237;
inline constexpr std::uint8_t DefaultParticipantName = 238;
inline constexpr std::uint8_t InteractionDefaults = 239;
inline constexpr std::uint8_t Command241 = 241;
inline constexpr std::uint8_t Command243 = 243;
inline constexpr std::uint8_t AccessControl = 244;
inline constexpr std::uint8_t MeetingSetting = 245;
inline constexpr std::uint8_t GeneralRight = 247;
inline constexpr std::uint8_t KeyedRightScope = 249;
inline constexpr std::uint8_t RightScope = 250;
inline constexpr std::uint8_t ChangeParticipant = 252;
inline constexpr std::uint8_t StreamRights = 254;
}  // namespace PMCode

// Parameters of the participant-manager commands: of every one, then by code.
namespace PMParam {
inline constexpr std::uint8_t Error = 4;
inline constexpr std::uint8_t Code = 100;
inline constexpr std::uint8_t State = 101;
// 237, 238
inline constexpr std::uint8_t MeetingOptions = 205;
inline constexpr std::uint8_t DefaultName = 200;
inline constexpr std::uint8_t DefaultNameCounter = 201;
// 244
inline constexpr std::uint8_t AccessParticipant = 170;
inline constexpr std::uint8_t AccessControl = 171;
// 245
inline constexpr std::uint8_t SettingIndex = 160;
inline constexpr std::uint8_t SettingValue = 161;
// 247
inline constexpr std::uint8_t GeneralParticipant = 150;
inline constexpr std::uint8_t GeneralType = 151;
inline constexpr std::uint8_t GeneralValue = 152;
// 249
inline constexpr std::uint8_t KeyedParticipant = 140;
inline constexpr std::uint8_t KeyedStreamType = 141;
inline constexpr std::uint8_t KeyedKey = 142;
inline constexpr std::uint8_t KeyedKind = 143;
inline constexpr std::uint8_t KeyedSet = 145;
// 250
inline constexpr std::uint8_t ScopeParticipant = 130;
inline constexpr std::uint8_t ScopeStreamType = 132;
inline constexpr std::uint8_t ScopeKind = 133;
inline constexpr std::uint8_t ScopeSet = 135;
// 252
inline constexpr std::uint8_t ChangeParticipant = 120;
inline constexpr std::uint8_t ChangeRoles = 121;
inline constexpr std::uint8_t ChangeVisible = 123;
inline constexpr std::uint8_t ChangeName = 124;
inline constexpr std::uint8_t ChangeDesktopStatus = 125;
inline constexpr std::uint8_t ChangeFeatures = 126;
inline constexpr std::uint8_t ChangeCompatibility = 127;
inline constexpr std::uint8_t ChangeAccountId = 128;
inline constexpr std::uint8_t ChangePictureURL = 129;
// 254
inline constexpr std::uint8_t RightsParticipant = 113;
inline constexpr std::uint8_t RightsStreamType = 110;
inline constexpr std::uint8_t RightsBits = 111;
}  // namespace PMParam

class CParticipantManagerBase : public virtual IBaseParticipantManager {
 public:
  static constexpr std::uint8_t kCommandType = 11;
  static constexpr std::size_t kMeetingSettingCount = 7;
  static constexpr std::size_t kMaxNameLength = 50;

  static constexpr std::size_t kMaxParticipants = 1024;
  static constexpr std::size_t kMaxHistory = 4096;
  static constexpr std::size_t kMaxStreams = 4096;
  static constexpr std::size_t kMaxSubscribersPerStream = 1024;
  static constexpr std::size_t kMaxAccessControls = 1024;
  static constexpr std::size_t kMaxScopeSetSize = 1024;
  static constexpr std::size_t kMaxRightEntries = 65536;  // each of the rights, scope and general-right tables

  using StreamRightKey = std::pair<ParticipantIdentifier, std::int32_t>;                 // participant, stream type
  using KeyedScopeKey = std::tuple<ParticipantIdentifier, std::int32_t, std::int32_t>;  // ..., key
  using GeneralRightKey = std::pair<ParticipantIdentifier, std::int32_t>;                // participant, right type

  struct Tables {
    std::map<ParticipantIdentifier, std::shared_ptr<oxhelper::CParticipant>> participants;
    // Every participant ever added (up to the cap); removal keeps the entry.
    std::map<ParticipantIdentifier, std::shared_ptr<oxhelper::CParticipant>> history;
    std::map<ParticipantIdentifier, MeetingAccessControl> accessControls;
    std::map<std::uint32_t, RegisteredStream> streams;
    std::map<StreamRightKey, std::int32_t> streamRights;
    std::map<StreamRightKey, RightScope> rightScopes;
    std::map<KeyedScopeKey, RightScope> keyedRightScopes;
    std::map<GeneralRightKey, bool> generalRights;
    std::bitset<kMeetingSettingCount> meetingSettings;
    CInteractionDefaults interactionDefaults{0};
    std::uint32_t meetingOptions = 127;
    std::wstring defaultParticipantName;
    std::int32_t defaultNameCounter = 0;
    ParticipantIdentifier me;
    RCAccessControl accessControlProfile{RCAccessControl::FullAccess};
    std::int32_t accessControlPriority = 0;
  };

  explicit CParticipantManagerBase(std::int32_t synchronisationState);
  CParticipantManagerBase(const CParticipantManagerBase&) = delete;
  CParticipantManagerBase& operator=(const CParticipantManagerBase&) = delete;
  ~CParticipantManagerBase() override;

  // IBaseParticipantManager.
  std::size_t GetParticipantCount() const override;
  std::set<std::uint32_t> GetParticipantHistory() const override;
  bool IsPresenterHandingOverPossible(const ParticipantIdentifier& participant) const override;
  bool CanRemoteControl(const ParticipantIdentifier& participant) const override;
  bool CanMeetingCapability1() const override { return true; }
  bool CanMeetingCapability2() const override { return true; }
  bool CanMeetingCapability3() const override { return true; }
  bool CanMeetingCapability4() const override { return true; }
  bool CanMeetingCapability5() const override { return true; }
  bool CanMeetingCapability6() const override { return true; }
  bool IsRecordMeetingAllowed() const override;
  bool IsPresenter(const ParticipantIdentifier& participant) const override;
  bool IsOrganizer(const ParticipantIdentifier& participant) const override;
  bool IsFullyCompatible(const ParticipantIdentifier& participant) const override;
  std::int32_t IsParticipantVisible(const ParticipantIdentifier& participant) const override;
  bool HasParticipant(const ParticipantIdentifier& participant) const override;
  std::vector<ParticipantIdentifier> GetParticipantIdentifiers() const override;
  bool SetMyAccountData(std::int32_t accountId, const std::string& accountPictureURL,
                        const std::wstring& name) override;
  ParticipantIdentifierSet GetOrganizers() const override;
  ParticipantIdentifierSet GetSpectators() const override;
  ParticipantIdentifier GetPresenter() const override;
  bool GetParticipantAccountId(const ParticipantIdentifier& participant,
                               std::optional<std::int32_t>& accountId) const override;
  bool SetParticipantAccountId(const ParticipantIdentifier& participant,
                               std::optional<std::int32_t> accountId) override;
  bool GetParticipantName(const ParticipantIdentifier& participant, std::wstring& name) const override;
  bool SetParticipantName(const ParticipantIdentifier& participant, const std::wstring& name) override;
  bool GetAccountPictureURL(const ParticipantIdentifier& participant, std::string& url) const override;
  bool SetAccountPictureURL(const ParticipantIdentifier& participant, const std::string& url) override;
  bool SetPresenter(const ParticipantIdentifier& participant, bool on) override;
  std::int32_t SetOrganizer(const ParticipantIdentifier& participant, bool on) override;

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
  bool AllowedToAssignOrganizer(const ParticipantIdentifier& participant) const override;
  bool AllowedToAssignPresenter(const ParticipantIdentifier& participant) const override;
  bool AllowedToPrintRight2(const ParticipantIdentifier& participant) const override;
  bool AllowedToChatRight2(const ParticipantIdentifier& participant) const override;

  bool AllowToVideoScope(const ParticipantIdentifier& participant, bool on) override;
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
  void AllowToAllOthers(bool on) override;

  std::int32_t GetParticipantType(const ParticipantIdentifier& participant) const override;
  std::uint64_t GetSupportedStreamFeatures(const ParticipantIdentifier& participant,
                                           std::int64_t streamType) const override;
  std::int32_t GetRegStream(std::uint32_t streamId, RegisteredStream& stream) const override;
  ParticipantIdentifier GetStreamSource(std::uint32_t streamId) const override;
  std::uint32_t GetRegStreamID(const ParticipantIdentifier& source, std::int32_t streamClass) const override;
  std::int32_t GetSubscribers(std::uint32_t streamId, ParticipantIdentifierSet& subscribers) const override;
  void SetMyParticipantIdentifier(const ParticipantIdentifier& identifier) override;
  ParticipantIdentifier GetMyParticipantIdentifier() const override;
  bool GetMeetingSetting(std::int32_t index) const override;
  std::int32_t SetMeetingSetting(std::int32_t index, bool on) override;
  void setShowMyDesktopStatusForParticipant(const ParticipantIdentifier& participant, std::int32_t status) override;
  std::int32_t getShowMyDesktopStatusForParticipant(const ParticipantIdentifier& participant) const override;
  std::int32_t GetAccessControlItem(std::int32_t whatAccess) const override;
  std::int32_t UpdateManagerByCommand(oxhelper::BCommand& command) override;
  // `apply` runs with m_mutex held.
  std::int32_t ValidateAndApply(oxhelper::BCommand& command, const std::function<void()>& apply) override;
  std::int32_t GetSynchronisationState() const override;
  bool CheckAndSubscribeNewStream(const oxhelper::DataStream& stream) override;
  void UnsubscribeStream(std::uint32_t streamId) override;
  bool IsMeetingOptionsPresetA() const override;
  bool IsMeetingOptionsPresetB() const override;
  void SetMeetingOptionsPreset(bool presetA, bool presetB) override;
  bool IsAudioInteractionAllowed() const override;
  std::vector<ParticipantIdentifier> GetAllVisible() const override;
  void OnMeetingOptionsChanged() override {}

  // The base's own operations that derived managers override.
  virtual bool SetParticipantType(const ParticipantIdentifier& participant, std::int32_t roles);
  virtual std::int32_t ProcessCommand241(oxhelper::BCommand& command);
  virtual void OnStreamRightsChanged(const ParticipantIdentifier& participant, std::int32_t streamType,
                                     std::int32_t rights) {}
  // Code 252.
  virtual std::int32_t ProcessChangeParticipant(oxhelper::BCommand& command);
  virtual void OnParticipantChanged(const ParticipantIdentifier& participant, const oxhelper::CParticipant& record) {}
  // Here: my general right 7 enables or disables the pending participants list.
  virtual void OnGeneralRightChanged(const ParticipantIdentifier& participant, std::int32_t rightType, bool value);
  virtual void OnMeetingSettingChanged(std::int32_t index, bool value) {}
  virtual void OnParticipantRoleChanged(const ParticipantIdentifier& participant, std::int32_t oldRoles,
                                        std::int32_t newRoles) {}
  virtual std::int32_t ProcessCommand243(oxhelper::BCommand& command);
  // Here: true for a current participant (the derived managers give the
  // default rights of the role); else false with a level-400 line.
  virtual bool AddRightsOfParticipantDefault(const ParticipantIdentifier& participant, std::int32_t role);
  virtual void OnParticipantAdded(const ParticipantIdentifier& participant) {}
  virtual void SendManagerCommand(const std::shared_ptr<oxhelper::BCommand>& command) = 0;
  virtual void DistributeAccessControl(const oxhelper::BCommand& profileCommand, std::int32_t priority) = 0;
  // The profile replaces the session profile when its priority is at least the stored one.
  virtual void SetAccessControl(const RCAccessControl& profile, std::int32_t priority);
  virtual void SetMeetingOptions(std::uint32_t options);
  virtual void OnRightScopeChanged(const ParticipantIdentifier& participant, std::int32_t streamType,
                                   std::int32_t kind, const ParticipantIdentifierSet& participants) {}
  virtual void OnKeyedRightScopeChanged(const ParticipantIdentifier& participant, std::int32_t streamType,
                                        std::int32_t key, std::int32_t kind,
                                        const ParticipantIdentifierSet& participants) {}

  // Operations for the derived managers.
  std::int32_t AddRegStream(const oxhelper::DataStream& stream);
  std::int32_t RemoveRegStream(std::uint32_t streamId);
  // A subscription command: 3 stream id, 2 (else 1) the participant, 100 subscribe.
  std::int32_t ModifySubscriber(const oxhelper::BCommand& command);
  std::int32_t RemoveParticipant(const ParticipantIdentifier& participant);
  // A copy of the current record, or a record of (0, 0).
  oxhelper::CParticipant GetParticipant(const ParticipantIdentifier& participant) const;
  oxhelper::CParticipant GetMyParticipant() const;
  bool ChangeRole(const ParticipantIdentifier& participant, std::int32_t roles, bool add);
  // Code 252 from the record, applied through ProcessChangeParticipant.
  std::int32_t SendChangeParticipant(const ParticipantIdentifier& participant, const oxhelper::CParticipant& record);
  std::int32_t AddStreamRights(const ParticipantIdentifier& participant, std::int32_t streamType, std::int32_t rights);
  std::int32_t RemoveStreamRights(const ParticipantIdentifier& participant, std::int32_t streamType,
                                  std::int32_t rights);
  // Code 250 with the union of the stored set and the given one.
  std::int32_t SetRightScope(const ParticipantIdentifier& participant, std::int32_t streamType, std::int32_t kind,
                             const ParticipantIdentifierSet& participants);
  std::int32_t ClearRightScope(const ParticipantIdentifier& participant, std::int32_t streamType);
  std::int32_t SetKeyedRightScope(const ParticipantIdentifier& participant, std::int32_t streamType, std::int32_t key,
                                  std::int32_t kind, const ParticipantIdentifierSet& participants);
  std::int32_t SetGeneralRight(const ParticipantIdentifier& participant, std::int32_t rightType, bool value);
  std::int32_t SetAccessControlOfParticipant(const ParticipantIdentifier& participant,
                                             const MeetingAccessControl& accessControl);
  std::int32_t SetInteractionDefaults(const CInteractionDefaults& defaults);
  std::int32_t SetDefaultParticipantName(const std::wstring& name, std::int32_t counter);
  bool HasStreamRights(const ParticipantIdentifier& participant, std::int32_t streamType, std::int32_t rights) const;
  std::int32_t GetStreamRights(const ParticipantIdentifier& participant, std::int32_t streamType) const;
  bool IsInRightScope(const ParticipantIdentifier& owner, const ParticipantIdentifier& other,
                      std::int32_t streamType) const;
  bool IsVisibleToMe(const ParticipantIdentifier& participant) const;
  RCAccessControl GetAccessControlProfile() const;

 protected:
  // A participant-manager command of the code in state 1 with error 0.
  static oxhelper::BCommand MakeManagerCommand(std::uint8_t code);
  // The fields of code 252 (120 to 129) from a participant's record.
  static void WriteChangeParticipantFields(oxhelper::BCommand& command, const oxhelper::CParticipant& record);

  PendingParticipantsList& GetPendingParticipantsList() { return m_pendingParticipants; }

  // Validation and distribution in the critical section that applies the
  // change, m_mutex held: it may only queue what it distributes (it calls
  // nothing out and takes no other lock). Nothing: this manager validates
  // without the mutex, by ValidateAndDistributeCommand.
  virtual std::optional<std::int32_t> ValidateAndDistributeLocked(oxhelper::BCommand&) { return std::nullopt; }
  // Without m_mutex, after ValidateAndDistributeLocked: delivers what it queued.
  virtual void DeliverDistributed() {}

  // These expect m_mutex held and call nothing virtual.
  const Tables& GetTablesLocked() const { return m_tables; }
  std::map<std::uint32_t, RegisteredStream> CopyRegStreamsLocked() const { return m_tables.streams; }
  // Null for an unknown stream.
  const ParticipantIdentifierSet* FindSubscribersLocked(std::uint32_t streamId) const;
  // Null for a participant that is not current.
  std::shared_ptr<oxhelper::CParticipant> FindParticipantLocked(const ParticipantIdentifier& participant) const;
  const MeetingAccessControl* FindAccessControlLocked(const ParticipantIdentifier& participant) const;
  bool HasStreamRightsLocked(const ParticipantIdentifier& participant, std::int32_t streamType,
                             std::int32_t rights) const;
  std::int32_t GetStreamRightsLocked(const ParticipantIdentifier& participant, std::int32_t streamType) const;
  // Values a derived manager sets itself, without a command (before it takes
  // part in the distribution of changes); they expect m_mutex held as well.
  void SetMeetingOptionsLocked(std::uint32_t options) { m_tables.meetingOptions = options; }
  void SetDefaultParticipantNameLocked(const std::wstring& name) { m_tables.defaultParticipantName = name; }

  // Guards the tables; never held while calling out.
  mutable std::mutex m_mutex;
  // 0 not synchronised, 1 running, 2 synchronised; the derived managers move it.
  std::atomic<std::int32_t> m_synchronisationState;

 private:
  enum class CapTable : std::size_t {
    Participants,
    History,
    Streams,
    Subscribers,
    AccessControls,
    ScopeSet,
    StreamRights,
    RightScopes,
    KeyedRightScopes,
    GeneralRights,
    Count,
  };

  std::int32_t HandleMeetingOptions(oxhelper::BCommand& command);
  std::int32_t HandleDefaultParticipantName(oxhelper::BCommand& command);
  std::int32_t HandleInteractionDefaults(oxhelper::BCommand& command);
  std::int32_t HandleAccessControl(oxhelper::BCommand& command);
  std::int32_t HandleMeetingSetting(oxhelper::BCommand& command);
  std::int32_t HandleGeneralRight(oxhelper::BCommand& command);
  std::int32_t HandleKeyedRightScope(oxhelper::BCommand& command);
  std::int32_t HandleRightScope(oxhelper::BCommand& command);
  std::int32_t HandleStreamRights(oxhelper::BCommand& command);

  // Counts a refusal (or, for the history, a drop) in the table's line.
  void CountCapped(CapTable table);
  // The identifier set of a scope command; none (after a level-300 line) when
  // it is malformed or larger than a scope set may be.
  std::optional<ParticipantIdentifierSet> ReadScopeSet(const oxhelper::BCommand& command, std::uint8_t id,
                                                       std::uint8_t code);
  template <class Map, class Key>
  bool IsFullLocked(const Map& map, const Key& key, std::size_t cap) const {
    return map.size() >= cap && map.find(key) == map.end();
  }
  // Looks under the lock; counts the refusal when full.
  template <class Map, class Key>
  bool PeekFull(const Map& map, const Key& key, std::size_t cap, CapTable table) {
    bool full = false;
    {
      std::lock_guard lock(m_mutex);
      full = IsFullLocked(map, key, cap);
    }
    if (full) CountCapped(table);
    return full;
  }
  // Inserts or refreshes the history entry; drops the oldest entry of a
  // participant that is not current when the history is full. Returns whether one was dropped.
  bool AddToHistoryLocked(const ParticipantIdentifier& participant,
                          const std::shared_ptr<oxhelper::CParticipant>& record);
  bool IsInRightScopeLocked(const ParticipantIdentifier& owner, const ParticipantIdentifier& other,
                            std::int32_t streamType) const;
  bool IsPresenterLocked(const ParticipantIdentifier& participant) const;
  bool IsOrganizerLocked(const ParticipantIdentifier& participant) const;
  bool GeneralRightLocked(const ParticipantIdentifier& participant, std::int32_t rightType) const;
  bool IsVisibleLocked(const ParticipantIdentifier& participant, const oxhelper::CParticipant& record) const;
  bool ChangeRoleTo(const ParticipantIdentifier& participant, std::int32_t roles, bool add, bool replace);
  bool RightsCheck(const ParticipantIdentifier& participant, std::int32_t streamType, std::int32_t rights,
                   bool presenterSuffices) const;
  bool RightsChange(const ParticipantIdentifier& participant, std::int32_t streamType, std::int32_t rights, bool on);

  Tables m_tables;
  // Ages of the history entries, to find the oldest.
  std::map<ParticipantIdentifier, std::uint64_t> m_historyAge;
  std::map<std::uint64_t, ParticipantIdentifier> m_historyByAge;
  std::uint64_t m_nextHistoryAge = 0;
  std::array<std::atomic<std::size_t>, static_cast<std::size_t>(CapTable::Count)> m_capped{};
  PendingParticipantsList m_pendingParticipants;
};

}  // namespace oxclientbase
