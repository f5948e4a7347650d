#pragma once
// The interface of every participant manager of a session or meeting: who
// takes part, in which roles and with which rights, which data streams each
// participant has registered and who subscribes to them. The classic managers
// share CParticipantManagerBase; the interface is a virtual base of the
// managers that reach it through a second interface as well.
//
// Result codes of the table operations: 1 refused, failed or not found,
// 2 done, 3 wrong synchronisation state.

#include "core/commands/BCommand.h"
#include "core/commands/DataStream.h"
#include "core/runtime/ParticipantIdentifier.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace oxclientbase {

using oxhelper::ParticipantIdentifier;
using oxhelper::ParticipantIdentifierSet;

enum ParticipantManagerResult : std::int32_t {
  PMResult_Failed = 1,
  PMResult_Done = 2,
  PMResult_WrongSyncState = 3,
};

enum SynchronisationState : std::int32_t {
  SyncState_NotSynchronised = 0,
  SyncState_Running = 1,
  SyncState_Synchronised = 2,
};

// A registered data stream: its source, its stream class, the stream's record
// as it was registered, and the participants that subscribe to it.
struct RegisteredStream {
  ParticipantIdentifier source;
  std::int32_t streamClass = 0;
  oxhelper::DataStream stream;
  ParticipantIdentifierSet subscribers;
};

class IBaseParticipantManager {
 public:
  virtual ~IBaseParticipantManager();

  virtual std::size_t GetParticipantCount() const = 0;
  // The account id (0 without one) of every participant ever added that is visible.
  virtual std::set<std::uint32_t> GetParticipantHistory() const = 0;
  virtual bool IsPresenterHandingOverPossible(const ParticipantIdentifier& participant) const = 0;
  virtual bool CanRemoteControl(const ParticipantIdentifier& participant) const = 0;
  // Six capability queries that the classic managers answer with true.
  virtual bool CanMeetingCapability1() const = 0;
  virtual bool CanMeetingCapability2() const = 0;
  virtual bool CanMeetingCapability3() const = 0;
  virtual bool CanMeetingCapability4() const = 0;
  virtual bool CanMeetingCapability5() const = 0;
  virtual bool CanMeetingCapability6() const = 0;
  virtual bool IsRecordMeetingAllowed() const = 0;
  virtual bool IsPresenter(const ParticipantIdentifier& participant) const = 0;
  virtual bool IsOrganizer(const ParticipantIdentifier& participant) const = 0;
  virtual bool IsFullyCompatible(const ParticipantIdentifier& participant) const = 0;
  // 1 not visible, 2 visible.
  virtual std::int32_t IsParticipantVisible(const ParticipantIdentifier& participant) const = 0;
  virtual bool HasParticipant(const ParticipantIdentifier& participant) const = 0;
  virtual std::vector<ParticipantIdentifier> GetParticipantIdentifiers() const = 0;
  virtual bool SetMyAccountData(std::int32_t accountId, const std::string& accountPictureURL,
                                const std::wstring& name) = 0;
  virtual ParticipantIdentifierSet GetOrganizers() const = 0;
  virtual ParticipantIdentifierSet GetSpectators() const = 0;
  virtual ParticipantIdentifier GetPresenter() const = 0;
  virtual bool GetParticipantAccountId(const ParticipantIdentifier& participant,
                                       std::optional<std::int32_t>& accountId) const = 0;
  virtual bool SetParticipantAccountId(const ParticipantIdentifier& participant,
                                       std::optional<std::int32_t> accountId) = 0;
  virtual bool GetParticipantName(const ParticipantIdentifier& participant, std::wstring& name) const = 0;
  virtual bool SetParticipantName(const ParticipantIdentifier& participant, const std::wstring& name) = 0;
  virtual bool GetAccountPictureURL(const ParticipantIdentifier& participant, std::string& url) const = 0;
  virtual bool SetAccountPictureURL(const ParticipantIdentifier& participant, const std::string& url) = 0;
  virtual bool SetPresenter(const ParticipantIdentifier& participant, bool on) = 0;
  // 4 when the role changed, else 0.
  virtual std::int32_t SetOrganizer(const ParticipantIdentifier& participant, bool on) = 0;

  // Right checks.
  virtual bool AllowedToVideoScope(const ParticipantIdentifier& participant) const = 0;
  virtual bool AllowedToChatScope(const ParticipantIdentifier& participant) const = 0;
  virtual bool AllowedToFileBoxRight2(const ParticipantIdentifier& participant) const = 0;
  virtual bool AllowedToScreenVideoRight2(const ParticipantIdentifier& participant) const = 0;
  virtual bool AllowedToAudioRight2(const ParticipantIdentifier& participant) const = 0;
  virtual bool AllowedToAudioRight1(const ParticipantIdentifier& participant) const = 0;
  virtual bool AllowedToChatRights(const ParticipantIdentifier& participant) const = 0;
  virtual bool AllowedToRemoteAudioRight2(const ParticipantIdentifier& participant) const = 0;
  virtual bool AllowedToRemoteAudioRight1(const ParticipantIdentifier& participant) const = 0;
  virtual bool AllowedToVideoRight1(const ParticipantIdentifier& participant) const = 0;
  virtual bool AllowedToVideoRight2(const ParticipantIdentifier& participant) const = 0;
  virtual bool AllowedToGeneralRight5(const ParticipantIdentifier& participant) const = 0;
  virtual bool AllowedToGeneralRight4(const ParticipantIdentifier& participant) const = 0;
  virtual bool AllowedToAssignOrganizer(const ParticipantIdentifier& participant) const = 0;
  virtual bool AllowedToAssignPresenter(const ParticipantIdentifier& participant) const = 0;
  virtual bool AllowedToPrintRight2(const ParticipantIdentifier& participant) const = 0;
  virtual bool AllowedToChatRight2(const ParticipantIdentifier& participant) const = 0;

  // Right changes: true when the change was applied.
  virtual bool AllowToVideoScope(const ParticipantIdentifier& participant, bool on) = 0;
  virtual bool AllowToChatScope(const ParticipantIdentifier& participant, bool on) = 0;
  virtual bool AllowToFileBoxRight2(const ParticipantIdentifier& participant, bool on) = 0;
  virtual bool AllowToScreenVideoRight2(const ParticipantIdentifier& participant, bool on) = 0;
  virtual bool AllowToAudioRight2(const ParticipantIdentifier& participant, bool on) = 0;
  virtual bool AllowToAudioRight1(const ParticipantIdentifier& participant, bool on) = 0;
  virtual bool AllowToChatRights(const ParticipantIdentifier& participant, bool on) = 0;
  virtual bool AllowToRemoteAudioRight2(const ParticipantIdentifier& participant, bool on) = 0;
  virtual bool AllowToRemoteAudioRight1(const ParticipantIdentifier& participant, bool on) = 0;
  virtual bool AllowToVideoRight1(const ParticipantIdentifier& participant, bool on) = 0;
  virtual bool AllowToVideoRight2(const ParticipantIdentifier& participant, bool on) = 0;
  virtual bool AllowToPrintRight2(const ParticipantIdentifier& participant, bool on) = 0;
  virtual void AllowToAllOthers(bool on) = 0;

  // Every change passes through here before it is applied, and is applied
  // only when the answer is 1. The manager may change the command (its state,
  // its addressing) before it is applied.
  virtual std::int32_t ValidateAndDistributeCommand(oxhelper::BCommand& command) = 0;
  // A change's whole way: validated as by ValidateAndDistributeCommand and,
  // when the answer is 1, applied by `apply`; the answer is the validation's.
  // Here one follows the other; a manager that distributes in the critical
  // section of its tables applies the change in that same section (and calls
  // `apply` with its lock held), so that no transfer of its state queued by
  // another thread falls between a change's distribution and its application.
  virtual std::int32_t ValidateAndApply(oxhelper::BCommand& command, const std::function<void()>& apply);
  // The role flags; 0 without a valid record.
  virtual std::int32_t GetParticipantType(const ParticipantIdentifier& participant) const = 0;
  virtual std::uint64_t GetSupportedStreamFeatures(const ParticipantIdentifier& participant,
                                                   std::int64_t streamType) const = 0;
  virtual std::int32_t GetRegStream(std::uint32_t streamId, RegisteredStream& stream) const = 0;
  virtual ParticipantIdentifier GetStreamSource(std::uint32_t streamId) const = 0;
  // 0 when no stream of that source and class is registered.
  virtual std::uint32_t GetRegStreamID(const ParticipantIdentifier& source, std::int32_t streamClass) const = 0;
  virtual std::int32_t GetSubscribers(std::uint32_t streamId, ParticipantIdentifierSet& subscribers) const = 0;
  virtual void SetMyParticipantIdentifier(const ParticipantIdentifier& identifier) = 0;
  virtual ParticipantIdentifier GetMyParticipantIdentifier() const = 0;
  // Throws std::out_of_range for an index outside 0 to 6.
  virtual bool GetMeetingSetting(std::int32_t index) const = 0;
  virtual std::int32_t SetMeetingSetting(std::int32_t index, bool on) = 0;
  virtual void setShowMyDesktopStatusForParticipant(const ParticipantIdentifier& participant,
                                                    std::int32_t status) = 0;
  // 2 for an unknown participant.
  virtual std::int32_t getShowMyDesktopStatusForParticipant(const ParticipantIdentifier& participant) const = 0;
  virtual std::int32_t GetAccessControlItem(std::int32_t whatAccess) const = 0;
  virtual void ProcessAccessControlCommand(const oxhelper::BCommand& command) = 0;
  virtual std::int32_t UpdateManagerByCommand(oxhelper::BCommand& command) = 0;
  virtual std::int32_t GetSynchronisationState() const = 0;
  virtual bool CheckAndSubscribeNewStream(const oxhelper::DataStream& stream) = 0;
  virtual void UnsubscribeStream(std::uint32_t streamId) = 0;
  virtual bool IsMeetingOptionsPresetA() const = 0;
  virtual bool IsMeetingOptionsPresetB() const = 0;
  virtual void SetMeetingOptionsPreset(bool presetA, bool presetB) = 0;
  virtual bool IsAudioInteractionAllowed() const = 0;
  virtual std::vector<ParticipantIdentifier> GetAllVisible() const = 0;
  virtual void OnMeetingOptionsChanged() = 0;
};

}  // namespace oxclientbase
