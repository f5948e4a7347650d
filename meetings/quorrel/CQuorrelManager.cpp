/*
 * Answers questions about a meeting's participants, rights, settings and streams from the local
 * records in m_impl, and asks for changes by sending commands. The two directions are separate:
 * AllowTo, SetMeetingSetting and RequestRole check roles or current values and issue a request,
 * while UpdateManagerByCommand takes commands in, alters the records and then calls the On...
 * notifications. The account setters also write a record directly. Lookups such as Can and
 * AllowedTo start from false, which stands when the participant has no record. The own identifier
 * is held apart from the records and decides whose rights count for a request.
 */
#include "meetings/quorrel/CQuorrelManager.h"

#include "core/commands/MeetingBCommand.h"
#include "meetings/MeetingMessageType.h"
#include "meetings/CMeetingSettings.h"
#include "meetings/MeetingChangeRoleMessage.h"
#include "meetings/MeetingSetCustomRightsMessage.h"
#include "meetings/MeetingSetSettingsMessage.h"
#include "participants/CParticipantManagerBase.h"
#include "participants/MeetingMessage.h"
#include "participants/ParticipantRole.h"
#include "participants/StreamFeatures.h"
#include "meetings/quorrel/QuorrelLog.h"
#include "meetings/quorrel/RoleRules.h"

#include <boost/format.hpp>

#include <stdexcept>

namespace oxclientbase::quorrel {

namespace {

// Both answers are non-zero, so a caller must compare with the value instead of testing it as a
// bool.
constexpr std::int32_t kVisible = 2;
constexpr std::int32_t kNotVisible = 1;
constexpr std::int32_t kSettingCount = 7;

// Settings are numbered 0 to 6; -1 or 7 throws std::out_of_range before the number reaches the bit
// functions of the records.
void CheckSetting(std::int32_t setting) {
  if (setting < 0 || setting >= kSettingCount) throw std::out_of_range("meeting setting out of range");
}

// A named function because it serves several binary checks: both sides of IsParticipantVisible and
// the asking side of the presenter role checks.
bool PresenterOrOrganizer(const CQuorrelParticipant& record) { return record.IsPresenterOrOrganizer(); }

// Who may change a permission: an organizer 1 and 6 to 13, a presenter 2 to 5.
bool OrganizerChangeable(std::int32_t permission) {
  // Together with the range below this splits 1 to 13 between the two roles without overlap:
  // permission 6 needs an organizer, permission 4 a presenter, and 0 or 14 fits neither, which is
  // how AllowTo refuses unknown numbers.
  return permission == 1 || (permission >= 6 && permission <= 13);
}
bool PresenterChangeable(std::int32_t permission) { return permission >= 2 && permission <= 5; }

// The order in which a custom rights message's permissions are applied and reported.
constexpr std::array<std::int32_t, 14> kCustomRightsOrder{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0};

constexpr std::uint8_t kMeetingClass = 6;
// Parameter 100 has two meanings, depending on the command: the subscribe flag in a stream
// subscription and the meeting type in a change of the meeting type. Read it only once the command
// type is known.
constexpr std::uint8_t kParamSubscribe = 100;
constexpr std::uint8_t kParamMeetingType = 100;
constexpr std::int32_t kSettingWhiteBoard = 6;

constexpr std::uint8_t kPendingChangedType = 32;
constexpr std::uint8_t kSessionClass = 2;

// Used by GetAccessControlItem, where 0 means allowed and 2 denied, so its result must not be read
// as a bool.
constexpr std::int32_t kAccessItemRemoteInput = 2;
constexpr std::int32_t kAccessAllowed = 0;
constexpr std::int32_t kAccessDenied = 2;

}  // namespace

// The identifier is kept as one 64-bit number, so that SetMyParticipantIdentifier can replace it
// later in a single store.
CQuorrelManager::CQuorrelManager(const ParticipantIdentifier& ownIdentifier)
    : m_impl(std::make_unique<ManagerImpl>()), m_ownIdentifier(ownIdentifier.ToUInt64()) {}

CQuorrelManager::~CQuorrelManager() = default;

ParticipantIdentifier CQuorrelManager::Own() const {
  // Loaded once, so both halves belong to the same identifier even if another one is stored
  // meanwhile. The low 32 bits are the first constructor argument and the high 32 bits the second:
  // 0x0000000500000007 gives (7, 5).
  const std::uint64_t value = m_ownIdentifier.load();
  return ParticipantIdentifier(static_cast<std::int32_t>(static_cast<std::uint32_t>(value)),
                               static_cast<std::int32_t>(static_cast<std::uint32_t>(value >> 32)));
}

// Fixes the first side of a test on two participants to the own participant: ownPredicate gets the
// own record, dependentPredicate the other one's, and combine says how the two answers are joined.
bool CQuorrelManager::RunBinaryConditional(ManagerImpl::Combine combine,
                                           const ManagerImpl::ParticipantPredicate& ownPredicate,
                                           const ParticipantIdentifier& dependent,
                                           const ManagerImpl::ParticipantPredicate& dependentPredicate) const {
  return m_impl->RunBinaryConditional(combine, Own(), ownPredicate, dependent, dependentPredicate);
}

// Gathers the identifiers in one RunOnImplConst call and returns a copy. Callers such as
// GetPresenter evaluate the list afterwards, so a listed participant may have been removed by
// then.
std::vector<ParticipantIdentifier> CQuorrelManager::Collect(const ManagerImpl::ParticipantPredicate& predicate) const {
  std::vector<ParticipantIdentifier> out;
  m_impl->RunOnImplConst([&](const ManagerImpl& impl) { impl.CollectParticipantsIf(out, predicate); });
  return out;
}

std::size_t CQuorrelManager::GetParticipantCount() const {
  return m_impl->RunOnImplConst([](const ManagerImpl& impl) { return impl.GetParticipantCount(); });
}

// Looks only at the other participant's record; whether the own participant may hand the role over
// is part of AllowedToAssignPresenter.
bool CQuorrelManager::IsPresenterHandingOverPossible(const ParticipantIdentifier& participant) const {
  bool possible = false;
  RunOnParticipantConst(participant, [&](const CQuorrelParticipant& record) { possible = record.MayBecomePresenter(); });
  return possible;
}

// Needs both ends: the own record must have capability 12 and the other participant's record
// capability 11.
bool CQuorrelManager::CanRemoteControl(const ParticipantIdentifier& participant) const {
  return RunBinaryConditional(
      ManagerImpl::Combine::And, [](const CQuorrelParticipant& own) { return own.Can(12); }, participant,
      [](const CQuorrelParticipant& other) { return other.Can(11); });
}

bool CQuorrelManager::CanOwn(PTCT_CAPS capability) const { return Can(Own(), capability); }

// The number in these names is not the capability asked for: CanMeetingCapability1 asks for 5,
// CanMeetingCapability2 for 3 and CanMeetingCapability5 for 10. The CanCapability methods after
// them do ask for the number in their name.
bool CQuorrelManager::CanMeetingCapability1() const { return CanOwn(PTCT_CAPS{5}); }
bool CQuorrelManager::CanMeetingCapability2() const { return CanOwn(PTCT_CAPS{3}); }
bool CQuorrelManager::CanMeetingCapability3() const { return CanOwn(PTCT_CAPS{2}); }
bool CQuorrelManager::CanMeetingCapability4() const { return CanOwn(PTCT_CAPS{6}); }
bool CQuorrelManager::CanMeetingCapability5() const { return CanOwn(PTCT_CAPS{10}); }
bool CQuorrelManager::CanMeetingCapability6() const { return CanOwn(PTCT_CAPS{7}); }
bool CQuorrelManager::CanCapability5(const ParticipantIdentifier& participant) const { return Can(participant, PTCT_CAPS{5}); }
bool CQuorrelManager::CanCapability3(const ParticipantIdentifier& participant) const { return Can(participant, PTCT_CAPS{3}); }
bool CQuorrelManager::CanCapability2(const ParticipantIdentifier& participant) const { return Can(participant, PTCT_CAPS{2}); }
bool CQuorrelManager::CanCapability6(const ParticipantIdentifier& participant) const { return Can(participant, PTCT_CAPS{6}); }
bool CQuorrelManager::CanCapability10(const ParticipantIdentifier& participant) const {
  return Can(participant, PTCT_CAPS{10});
}
bool CQuorrelManager::CanCapability7(const ParticipantIdentifier& participant) const { return Can(participant, PTCT_CAPS{7}); }

// Needs the presenter role and permission 11 together. This 11 goes to AllowedTo and is a
// permission; the 11 in CanRemoteControl goes to Can and is a capability.
bool CQuorrelManager::IsRecordMeetingAllowed() const {
  bool allowed = false;
  RunOnParticipantConst(Own(), [&](const CQuorrelParticipant& own) {
    allowed = own.IsPresenter() && own.AllowedTo(11);
  });
  return allowed;
}

bool CQuorrelManager::IsPresenter(const ParticipantIdentifier& participant) const {
  bool presenter = false;
  RunOnParticipantConst(participant, [&](const CQuorrelParticipant& record) { presenter = record.IsPresenter(); });
  return presenter;
}

bool CQuorrelManager::IsOrganizer(const ParticipantIdentifier& participant) const {
  bool organizer = false;
  RunOnParticipantConst(participant, [&](const CQuorrelParticipant& record) { organizer = record.IsOrganizer(); });
  return organizer;
}

// The empty function does nothing with the record: the answer is just whether
// RunOnParticipantConst found one for the participant.
bool CQuorrelManager::IsFullyCompatible(const ParticipantIdentifier& participant) const {
  return RunOnParticipantConst(participant, [](const CQuorrelParticipant&) {});
}

// The order of the tests matters. The zero identifier is turned away first, so it does not pass as
// the own participant while no own identifier is set. The own participant is visible even without
// a record. With the see-all setting a record is enough; without it, one of the two must be
// presenter or organizer.
std::int32_t CQuorrelManager::IsParticipantVisible(const ParticipantIdentifier& participant) const {
  if (participant == ParticipantIdentifier()) return kNotVisible;
  if (participant == Own()) return kVisible;
  if (GetMeetingSetting(ManagerImpl::kSettingSeeAll)) return HasParticipant(participant) ? kVisible : kNotVisible;
  return RunBinaryConditional(ManagerImpl::Combine::Or, PresenterOrOrganizer, participant, PresenterOrOrganizer)
             ? kVisible
             : kNotVisible;
}

bool CQuorrelManager::HasParticipant(const ParticipantIdentifier& participant) const {
  return m_impl->RunOnImplConst([&](const ManagerImpl& impl) { return impl.HasParticipant(participant); });
}

// Leaves out records that carry no identifier. GetAllParticipants makes no such test, as it takes
// the keys of the participant map.
std::vector<ParticipantIdentifier> CQuorrelManager::GetParticipantIdentifiers() const {
  return Collect([](const CQuorrelParticipant& record) { return record.HasIdentifier(); });
}

ParticipantIdentifierSet CQuorrelManager::GetOrganizers() const {
  const auto list = Collect([](const CQuorrelParticipant& record) { return record.IsOrganizer(); });
  return ParticipantIdentifierSet(list.begin(), list.end());
}

ParticipantIdentifierSet CQuorrelManager::GetSpectators() const {
  const auto list = Collect([](const CQuorrelParticipant& record) { return record.IsNeitherPresenterNorOrganizer(); });
  return ParticipantIdentifierSet(list.begin(), list.end());
}

// Returns the zero identifier when nobody is presenter. With several presenters the first one
// collected is returned and the first two are named in the log, so the caller still gets an answer
// to work with.
ParticipantIdentifier CQuorrelManager::GetPresenter() const {
  static constexpr const wchar_t* kName = L"GetPresenter";
  const auto presenters = Collect([](const CQuorrelParticipant& record) { return record.IsPresenter(); });
  if (presenters.empty()) {
    QuorrelLog(200, boost::wformat(L"%1% - no presenter(s) set") % kName);
    return ParticipantIdentifier();
  }
  if (presenters.size() > 1) {
    QuorrelLog(300, boost::wformat(L"%1% - more than one presenter: %2% and %3%") % kName % presenters[0] %
                               presenters[1]);
  }
  return presenters.front();
}

void CQuorrelManager::AllowToAllOthers(bool) {
  QuorrelLog(300, boost::wformat(L"%1% - not supported in meetings") % L"AllowToAllOthers");
}

// Own is read anew for each question, so later checks use the new identifier at once; the
// participant records are not touched.
void CQuorrelManager::SetMyParticipantIdentifier(const ParticipantIdentifier& identifier) {
  m_ownIdentifier.store(identifier.ToUInt64());
}

ParticipantIdentifier CQuorrelManager::GetMyParticipantIdentifier() const { return Own(); }

bool CQuorrelManager::GetMeetingSetting(std::int32_t index) const {
  CheckSetting(index);
  return m_impl->RunOnImplConst([&](const ManagerImpl& impl) { return impl.GetMeetingSettingBit(index); });
}

void CQuorrelManager::ProcessAccessControlCommand(const oxhelper::BCommand&) {
  QuorrelLog(300, boost::wformat(L"%1% - not supported in meetings") % L"ProcessAccessControlCommand");
}

bool CQuorrelManager::IsMeetingOptionsPresetA() const { return m_firstSessionRestriction.load(); }

bool CQuorrelManager::IsMeetingOptionsPresetB() const { return m_secondSessionRestriction.load(); }

// A change of the meeting type arriving in UpdateManagerByCommand overwrites both flags, so values
// set here last only until then. Here both can be true; there at most one is, for type 3 the first
// and for type 4 the second.
void CQuorrelManager::SetMeetingOptionsPreset(bool presetA, bool presetB) {
  m_firstSessionRestriction.store(presetA);
  m_secondSessionRestriction.store(presetB);
}

bool CQuorrelManager::IsAudioInteractionAllowed() const {
  bool allowed = false;
  RunOnParticipantConst(Own(), [&](const CQuorrelParticipant& own) { allowed = own.AllowedTo(6); });
  return allowed;
}

// The own role is looked up only when the see-all setting is off. A presenter or organizer then
// still gets everybody, while a plain participant gets just the presenters and organizers. Its own
// identifier is not in that list, although IsParticipantVisible answers kVisible for it.
std::vector<ParticipantIdentifier> CQuorrelManager::GetAllVisible() const {
  bool seeAll = GetMeetingSetting(ManagerImpl::kSettingSeeAll);
  if (!seeAll) {
    RunOnParticipantConst(Own(),
                          [&](const CQuorrelParticipant& own) { seeAll = own.IsPresenterOrOrganizer(); });
  }
  return Collect([seeAll](const CQuorrelParticipant& record) { return seeAll || record.IsPresenterOrOrganizer(); });
}

void CQuorrelManager::OnMeetingOptionsChanged() {
  QuorrelLog(300, boost::wformat(L"%1% - not supported in meetings") % L"OnMeetingOptionsChanged");
}

// Searches the same table that HandleSetMeetingSettings walks, so a setting is sent and received
// under one parameter. An empty result is a normal answer for a setting that the message cannot
// carry.
std::optional<std::uint8_t> CQuorrelManager::ParameterOfSetting(std::int32_t setting) {
  for (const auto& entry : kSettingParameters) {
    if (entry.setting == setting) return entry.parameter;
  }
  return std::nullopt;
}

// The answer tells whether the bit changed, not whether the setting is on;
// HandleSetMeetingSettings reports a setting only when it gets true here. This writes the local
// record alone and sends nothing.
bool CQuorrelManager::ModifyMeetingSetting(std::int32_t setting, bool on) {
  CheckSetting(setting);
  return m_impl->RunOnImpl([&](ManagerImpl& impl) { return impl.ModifyMeetingSettingBit(setting, on); });
}

void CQuorrelManager::GetMeetingSettings(MeetingSettingsSet& out) const {
  std::uint32_t word = 0;
  m_impl->RunOnImplConst([&](const ManagerImpl& impl) { impl.GetMeetingSettingsWord(word); });
  // The mask keeps bits 0 to 6, one for each setting number that CheckSetting accepts, so the two
  // must be changed together. A word of 0x85 becomes 0x05, which is settings 0 and 2.
  out = MeetingSettingsSet(word & 0x7FU);
}

bool CQuorrelManager::Can(const ParticipantIdentifier& participant, PTCT_CAPS capability) const {
  bool can = false;
  RunOnParticipantConst(participant, [&](const CQuorrelParticipant& record) { can = record.Can(capability); });
  return can;
}

void CQuorrelManager::GetAllParticipantsSorted(std::vector<ParticipantIdentifier>& out,
                                               const ManagerImpl::ParticipantCompare& compare) const {
  m_impl->RunOnImplConst([&](const ManagerImpl& impl) { impl.GetAllParticipantsSorted(out, compare); });
}

// Adds to the set and does not clear it, so identifiers the caller already has in it stay.
void CQuorrelManager::GetAllParticipants(ParticipantIdentifierSet& out) const {
  m_impl->RunOnImplConst([&](const ManagerImpl& impl) {
    for (const auto& entry : impl.Participants()) out.insert(entry.first);
  });
}

// False has two causes that the caller cannot tell apart: the participant has no record and the
// function never ran, or it ran and answered false.
bool CQuorrelManager::ExecuteFunction(const ParticipantIdentifier& participant,
                                      const std::function<bool(CQuorrelParticipant&)>& function) {
  bool answer = false;
  RunOnParticipant(participant, [&](CQuorrelParticipant& record) { answer = function(record); });
  return answer;
}

void CQuorrelManager::ExecuteForAllParticipants(const std::function<void(CQuorrelParticipant&)>& function) {
  m_impl->RunOnImpl([&](ManagerImpl& impl) { impl.ForEachParticipant(function); });
}

void CQuorrelManager::ExecuteForAllParticipants(const std::function<void(const CQuorrelParticipant&)>& function) const {
  m_impl->RunOnImplConst([&](const ManagerImpl& impl) { impl.ForEachParticipantConst(function); });
}

bool CQuorrelManager::AllowedTo(const ParticipantIdentifier& participant, std::int32_t permission) const {
  bool allowed = false;
  RunOnParticipantConst(participant,
                        [&](const CQuorrelParticipant& record) { allowed = record.AllowedTo(permission); });
  return allowed;
}

// Tests in this order: the permission number, the own participant's right to change it, whether
// the participant is known, and whether its current answer differs. True means that a request was
// issued; the record is not written here.
bool CQuorrelManager::AllowTo(const ParticipantIdentifier& participant, std::int32_t permission, bool allow) {
  static constexpr const wchar_t* kName = L"AllowTo";
  // This only logs. A number outside 1 to 13 is in neither changeable range, so the entitlement
  // test below refuses it and adds a second log line.
  if (permission < 1 || permission > 13) {
    QuorrelLog(300, boost::wformat(L"%1% - unknown permission %2%") % kName % permission);
  }
  const ParticipantIdentifier own = Own();
  // The role must fit the permission: an organizer who is not presenter cannot change permission
  // 3, and a presenter who is not organizer cannot change permission 7. Somebody with both roles
  // can change 1 to 13.
  const bool entitled = (OrganizerChangeable(permission) && IsOrganizer(own)) ||
                        (PresenterChangeable(permission) && IsPresenter(own));
  if (!entitled) {
    QuorrelLog(300, boost::wformat(L"%1% - not an organizer/presenter, can't change right %2%") % kName % permission);
    return false;
  }
  // Stays false for an unknown participant as well, so the result of the lookup itself is what
  // separates that case from a permission that already has the wanted value.
  bool needed = false;
  if (!RunOnParticipantConst(participant, [&](const CQuorrelParticipant& record) {
        needed = allow != record.AllowedTo(permission);
      })) {
    return false;
  }
  if (!needed) return false;
  RequestRightChange(participant, oxhelper::ParticipantPermission{permission}, allow);
  return true;
}

// These wrappers tie a name to one permission number, and the names do not show which. Permission
// 8 is behind both AllowedToChatRights and AllowedToChatRight2; permission 11 has no wrapper and
// is asked for directly in IsRecordMeetingAllowed.
bool CQuorrelManager::AllowedToVideoScope(const ParticipantIdentifier& p) const { return AllowedTo(p, 1); }
bool CQuorrelManager::AllowedToChatScope(const ParticipantIdentifier& p) const { return AllowedTo(p, 2); }
bool CQuorrelManager::AllowedToFileBoxRight2(const ParticipantIdentifier& p) const { return AllowedTo(p, 3); }
bool CQuorrelManager::AllowedToScreenVideoRight2(const ParticipantIdentifier& p) const { return AllowedTo(p, 5); }
bool CQuorrelManager::AllowedToAudioRight2(const ParticipantIdentifier& p) const { return AllowedTo(p, 6); }
bool CQuorrelManager::AllowedToAudioRight1(const ParticipantIdentifier& p) const { return AllowedTo(p, 7); }
bool CQuorrelManager::AllowedToChatRights(const ParticipantIdentifier& p) const { return AllowedTo(p, 8); }
bool CQuorrelManager::AllowedToRemoteAudioRight2(const ParticipantIdentifier& p) const { return AllowedTo(p, 9); }
bool CQuorrelManager::AllowedToRemoteAudioRight1(const ParticipantIdentifier& p) const { return AllowedTo(p, 10); }
bool CQuorrelManager::AllowedToVideoRight1(const ParticipantIdentifier& p) const { return AllowedTo(p, 12); }
bool CQuorrelManager::AllowedToVideoRight2(const ParticipantIdentifier& p) const { return AllowedTo(p, 13); }
// This one and the next follow the organizer role and no permission number, so AllowTo cannot
// grant or revoke them.
bool CQuorrelManager::AllowedToGeneralRight5(const ParticipantIdentifier& p) const { return IsOrganizer(p); }
bool CQuorrelManager::AllowedToGeneralRight4(const ParticipantIdentifier& p) const { return IsOrganizer(p); }
bool CQuorrelManager::AllowedToPrintRight2(const ParticipantIdentifier& p) const { return AllowedTo(p, 4); }
bool CQuorrelManager::AllowedToChatRight2(const ParticipantIdentifier& p) const { return AllowedTo(p, 8); }

bool CQuorrelManager::AllowedToAssignOrganizer(const ParticipantIdentifier& participant) const {
  return RunBinaryConditional(
      ManagerImpl::Combine::And, [](const CQuorrelParticipant& own) { return own.IsOrganizer(); }, participant,
      [](const CQuorrelParticipant& other) { return other.MayBecomeOrganizer(); });
}

// A presenter may hand on the presenter role as well as an organizer can, while the organizer role
// above takes an organizer. SetPresenter and SetOrganizer apply the same tests to the own side.
bool CQuorrelManager::AllowedToAssignPresenter(const ParticipantIdentifier& participant) const {
  return RunBinaryConditional(ManagerImpl::Combine::And, PresenterOrOrganizer, participant,
                              [](const CQuorrelParticipant& other) { return other.MayBecomePresenter(); });
}

bool CQuorrelManager::AllowToVideoScope(const ParticipantIdentifier& p, bool on) { return AllowTo(p, 1, on); }
// The capability test comes first and applies to switching off too: for a participant without
// capability 11, no request is issued in either direction.
bool CQuorrelManager::AllowToChatScope(const ParticipantIdentifier& p, bool on) {
  return CanRemoteControl(p) && AllowTo(p, 2, on);
}
bool CQuorrelManager::AllowToFileBoxRight2(const ParticipantIdentifier& p, bool on) { return AllowTo(p, 3, on); }
bool CQuorrelManager::AllowToScreenVideoRight2(const ParticipantIdentifier& p, bool on) { return AllowTo(p, 5, on); }
bool CQuorrelManager::AllowToAudioRight2(const ParticipantIdentifier& p, bool on) { return AllowTo(p, 6, on); }
bool CQuorrelManager::AllowToAudioRight1(const ParticipantIdentifier& p, bool on) { return AllowTo(p, 7, on); }
bool CQuorrelManager::AllowToChatRights(const ParticipantIdentifier& p, bool on) { return AllowTo(p, 8, on); }
bool CQuorrelManager::AllowToRemoteAudioRight2(const ParticipantIdentifier& p, bool on) { return AllowTo(p, 9, on); }
bool CQuorrelManager::AllowToRemoteAudioRight1(const ParticipantIdentifier& p, bool on) { return AllowTo(p, 10, on); }
bool CQuorrelManager::AllowToVideoRight1(const ParticipantIdentifier& p, bool on) { return AllowTo(p, 12, on); }
bool CQuorrelManager::AllowToVideoRight2(const ParticipantIdentifier& p, bool on) { return AllowTo(p, 13, on); }
bool CQuorrelManager::AllowToPrintRight2(const ParticipantIdentifier& p, bool on) { return AllowTo(p, 4, on); }

// Only item 2 is looked up, as permission 2 of the own participant; other item numbers are
// answered as allowed. An own participant without a record is denied item 2, since AllowedTo then
// gives false.
std::int32_t CQuorrelManager::GetAccessControlItem(std::int32_t whatAccess) const {
  if (whatAccess != kAccessItemRemoteInput) return kAccessAllowed;
  return AllowedToChatScope(Own()) ? kAccessAllowed : kAccessDenied;
}

// Applies a custom rights message to the records and collects the real changes for one
// notification. If a participant holds 2 but neither 5 nor 7, and the message revokes 2 and 5 and
// grants 7, the list gets 2 with 0 and 7 with 1; revoking 5 changes nothing and is not listed.
std::int32_t CQuorrelManager::HandleSetParticipantCustomRights(const oxhelper::BCommand& command) {
  static constexpr const wchar_t* kName = L"HandleSetParticipantCustomRights";
  // Parsed completely before the first record is touched, so alterations that cannot be read throw
  // while the rights are still as they were.
  const auto alterations = oxhelper::MeetingSetCustomRightsMessage(command).GetAlterations();
  std::vector<CustomRightChange> changes;
  bool anyKnown = false;
  for (const auto& entry : alterations) {
    const ParticipantIdentifier& participant = entry.first;
    const oxhelper::RightsMap& rights = entry.second;
    const bool known = RunOnParticipant(participant, [&](CQuorrelParticipant& record) {
      for (const std::int32_t k : kCustomRightsOrder) {
        const auto value = oxhelper::FindPermissionValue(rights, oxhelper::ParticipantPermission{k});
        if (!value) continue;
        // Compared with what the record answers now, so that a grant already held or a revocation
        // of something not held is neither stored nor reported.
        const bool holds = record.AllowedTo(k);
        if (*value == oxhelper::Permission_Revoked && holds) {
          record.SetCustomPermission(k, false);
          changes.push_back({participant, oxhelper::ParticipantPermission{k}, 0});
        } else if (*value == oxhelper::Permission_Granted && !holds) {
          record.SetCustomPermission(k, true);
          changes.push_back({participant, oxhelper::ParticipantPermission{k}, 1});
        }
      }
    });
    if (!known) {
      // Skipped, not a reason to drop the others: every manager that gets the
      // message applies the same entries and stays in step.
      QuorrelLog(300, boost::wformat(L"%1% - no pid %2%") % kName % participant);
      continue;
    }
    anyKnown = true;
  }
  // Called once, after the loop over the records has ended, with the changes of all participants;
  // a message that changes nothing causes no call.
  if (!changes.empty()) OnCustomRightsChanged(changes);
  // Success depends on known participants, not on changes: a message that repeats held rights for
  // a known participant is done, one without entries or with unknown participants alone has
  // failed.
  return anyKnown ? PMResult_Done : PMResult_Failed;
}

// Storing the message and recounting the records happen in one RunOnImpl call, so the stored
// rights and the permissions counted from them change together. The notification follows after
// that call.
void CQuorrelManager::HandleSetDefaultRights(const oxhelper::BCommand& command) {
  oxhelper::MeetingSetDefaultRightsMessage message(command);
  // Read before it is stored: rights that do not parse are neither kept nor
  // counted, so later joins and role changes still count against readable ones.
  (void)message.GetAlterations();
  RunOnImpl([&](ManagerImpl& impl, oxhelper::MeetingSetDefaultRightsMessage& rights) {
    rights = message;
    impl.ForEachParticipant([&](CQuorrelParticipant& record) { RoleRules::RecountRolePermissions(record, rights); });
  });
  OnMeetingDefaultRightsChanged();
}

// Hands out the command of the stored message, the same message that AddParticipant and role
// changes pass on as the default rights.
void CQuorrelManager::GetDefaultMeetingRights(oxhelper::BCommand& out) const {
  RunOnImplConst([&](const ManagerImpl&, const oxhelper::MeetingSetDefaultRightsMessage& rights) {
    out = rights.GetCommand();
  });
}

// True tells the caller to stop and return PMResult_WrongSyncState. The text must use %1% and no
// other placeholder, because boost::format throws when the number of arguments does not match.
bool CQuorrelManager::NotSynchronised(const wchar_t* name, const wchar_t* text) const {
  if (GetSynchronisationState() != SyncState_NotSynchronised) return false;
  QuorrelLog(200, boost::wformat(text) % name);
  return true;
}

// Registers a stream once its source and type have been checked. The zero source is tested before
// the lookup, so it gets its own log line and is not reported as an unknown participant.
std::int32_t CQuorrelManager::AddRegStream(const oxhelper::DataStream& stream) {
  static constexpr const wchar_t* kName = L"AddRegStream";
  if (NotSynchronised(kName, L"%1%: not synchronized.")) return PMResult_WrongSyncState;
  if (stream.m_sourceParticipant == ParticipantIdentifier()) {
    QuorrelLog(300, boost::wformat(L"%1% :Invalid stream participant source id.") % kName);
    return PMResult_Failed;
  }
  if (!HasParticipant(stream.m_sourceParticipant)) {
    QuorrelLog(300, boost::wformat(L"%1% :participant source %2% unknown.") % kName % stream.m_sourceParticipant);
    return PMResult_Failed;
  }
  // Class 0 stands for a type that belongs to no stream class; such a stream is refused here,
  // before the table of streams is touched.
  if (GetStreamClassOfType(stream.m_streamType) == 0) {
    QuorrelLog(300, boost::wformat(L"%1%: Invalid stream type.") % kName);
    return PMResult_Failed;
  }
  enum class Outcome { Added, Exists, Full };
  // The test for a duplicate id and the insertion share one RunOnImpl call, and the outcome is
  // logged after it. Testing the id first is what separates a duplicate from a stream that
  // AddRegStream itself turned down.
  const Outcome outcome = m_impl->RunOnImpl([&](ManagerImpl& impl) {
    if (impl.Streams().count(stream.m_streamId) != 0) return Outcome::Exists;
    return impl.AddRegStream(stream) ? Outcome::Added : Outcome::Full;
  });
  switch (outcome) {
    case Outcome::Added:
      QuorrelLog(70, boost::wformat(L"%1%: source=%2%, streamID=%3%, type=%4% added") % kName %
                         stream.m_sourceParticipant % stream.m_streamId % stream.m_streamType);
      return PMResult_Done;
    case Outcome::Exists:
      QuorrelLog(200, boost::wformat(L"%1%: streamId = %2% already exists") % kName % stream.m_streamId);
      return PMResult_Failed;
    // The refusal by the records writes no log line here and ends in the common failure below.
    case Outcome::Full:
      break;
  }
  return PMResult_Failed;
}

std::int32_t CQuorrelManager::RemoveRegStream(std::uint32_t streamId) {
  static constexpr const wchar_t* kName = L"RemoveRegStream";
  if (NotSynchronised(kName, L"%1%: not synchronized.")) return PMResult_WrongSyncState;
  if (m_impl->RunOnImpl([&](ManagerImpl& impl) { return impl.RemoveRegStream(streamId); })) {
    QuorrelLog(70, boost::wformat(L"%1%: streamId = %2% removed") % kName % streamId);
    return PMResult_Done;
  }
  QuorrelLog(200, boost::wformat(L"%1%: streamId = %2% doesn't exist") % kName % streamId);
  return PMResult_Failed;
}

// The result is filled only when the stream is found; with any other return value the caller's
// object is unchanged. The fields are copied, so they do not follow later subscriptions.
std::int32_t CQuorrelManager::GetRegStream(std::uint32_t streamId, RegisteredStream& stream) const {
  if (NotSynchronised(L"GetRegStream", L"%1%: not synchronized ")) return PMResult_WrongSyncState;
  const bool found = m_impl->RunOnImplConst([&](const ManagerImpl& impl) {
    const auto entry = impl.Streams().find(streamId);
    if (entry == impl.Streams().end()) return false;
    stream.source = entry->second.stream.m_sourceParticipant;
    stream.streamClass = GetStreamClassOfType(entry->second.stream.m_streamType);
    stream.stream = entry->second.stream;
    stream.subscribers = entry->second.subscribers;
    return true;
  });
  return found ? PMResult_Done : PMResult_Failed;
}

// The zero identifier covers two cases, an unknown stream and a manager that is not synchronised.
// A registered stream cannot have it as its source, since AddRegStream refuses that.
ParticipantIdentifier CQuorrelManager::GetStreamSource(std::uint32_t streamId) const {
  RegisteredStream stream;
  return GetRegStream(streamId, stream) == PMResult_Done ? stream.source : ParticipantIdentifier();
}

// Asks the records without looking at the synchronisation state, unlike GetRegStream and
// GetSubscribers.
std::uint32_t CQuorrelManager::GetRegStreamID(const ParticipantIdentifier& source, std::int32_t streamClass) const {
  return m_impl->RunOnImplConst([&](const ManagerImpl& impl) { return impl.GetRegStreamID(source, streamClass); });
}

std::int32_t CQuorrelManager::GetSubscribers(std::uint32_t streamId, ParticipantIdentifierSet& subscribers) const {
  // The same test as NotSynchronised makes, but without its log line.
  if (GetSynchronisationState() == SyncState_NotSynchronised) return PMResult_WrongSyncState;
  const bool found =
      m_impl->RunOnImplConst([&](const ManagerImpl& impl) { return impl.GetSubscribers(streamId, subscribers); });
  return found ? PMResult_Done : PMResult_Failed;
}

// Changes one participant's subscription to one stream as the command describes it.
// PMResult_Failed covers a refusal by ManagerImpl::ModifySubscription, whose reason is not passed
// on.
std::int32_t CQuorrelManager::ModifySubscription(const oxhelper::BCommand& command) {
  static constexpr const wchar_t* kName = L"ModifySubscription";
  if (NotSynchronised(kName, L"%1%: Not synchronized.")) return PMResult_WrongSyncState;
  // The wire holds the id as an int32; the cast brings back ids above 2^31 - 1, so -1 on the wire
  // is stream 4294967295.
  const auto streamId = static_cast<std::uint32_t>(command.GetParamInt(oxhelper::MeetingMessage::kParamStreamID).second);
  // Destination wins over Source. With Source 5 and Destination 7 the subscription of 7 changes;
  // without Destination it is that of 5, the sender itself.
  const ParticipantIdentifier participant =
      command.HasParam(oxhelper::MeetingMessage::kParamDestination)
          ? oxhelper::GetParamParticipantIdentifier(command, oxhelper::MeetingMessage::kParamDestination)
          : oxhelper::GetParamParticipantIdentifier(command, oxhelper::MeetingMessage::kParamSource);
  const bool subscribe = command.GetParamBool(kParamSubscribe).second;
  QuorrelLog(70, boost::wformat(L"%1%: participant=%2%, streamID=%3%, enable=%4%") % kName % participant % streamId %
                     subscribe);
  const bool changed = m_impl->RunOnImpl(
      [&](ManagerImpl& impl) { return impl.ModifySubscription(streamId, participant, subscribe); });
  return changed ? PMResult_Done : PMResult_Failed;
}

// An unknown participant gives 0, the same answer as a participant without features for that type.
std::uint64_t CQuorrelManager::GetSupportedStreamFeatures(const ParticipantIdentifier& participant,
                                                          std::int64_t streamType) const {
  std::uint64_t features = 0;
  RunOnParticipantConst(participant,
                        [&](const CQuorrelParticipant& record) { features = record.GetStreamFeatures(streamType); });
  return features;
}

// Completes and sends a command whose type and stream id the caller has already set. The error
// parameter is 0, the value that IsIgnoredErrorReply takes as no error.
void CQuorrelManager::SendSubscription(oxhelper::BCommand& command, bool subscribe) {
  command.SetCommandClass(kMeetingClass);
  command.AddParamInt(oxhelper::MeetingMessage::kParamError, 0);
  command.AddParamBool(kParamSubscribe, subscribe);
  SendCommandToRouter(command);
}

// Asks for a subscription only if the features the stream requires are available locally. True
// means that the request was sent; the subscription is not entered in the local records here.
bool CQuorrelManager::CheckAndSubscribeNewStream(const oxhelper::DataStream& stream) {
  static constexpr const wchar_t* kName = L"CheckAndSubscribeNewStream";
  // Despite the name of the function, the result is used as a set of feature bits, not as a yes or
  // no.
  const std::uint64_t supported = oxhelper::IsStreamTypeSupported(stream.m_streamType);
  const std::uint64_t required = stream.m_features;
  // Each required bit must be among the supported ones. Required 6 with supported 3 gives 6 & 3 =
  // 2, which is not 6, so the stream is refused; required 2 passes, and a stream that requires
  // nothing passes with any support.
  if ((required & supported) != required) {
    QuorrelLog(100, boost::wformat(L"%1%(): Stream requires unsupported features! streamID=%2% type=%3% "
                                   L"required=%4% supported=%5%") %
                        kName % stream.m_streamId % stream.m_streamType % required % supported);
    return false;
  }
  QuorrelLog(100, boost::wformat(L"%1%: Subscribe stream now streamID=%2% type=%3% required=%4% supported=%5%") %
                      kName % stream.m_streamId % stream.m_streamType % required % supported);
  oxhelper::BCommand command(oxhelper::MeetingMessage_SubscribeStream);
  command.AddParamInt(oxhelper::MeetingMessage::kParamStreamID, static_cast<std::int32_t>(stream.m_streamId));
  SendSubscription(command, true);
  return true;
}

// Sends the same command type as a subscription; the flag that SendSubscription adds is what makes
// it the opposite. Whether the stream is registered is not tested here.
void CQuorrelManager::UnsubscribeStream(std::uint32_t streamId) {
  oxhelper::BCommand command(oxhelper::MeetingMessage_SubscribeStream);
  command.AddParamUInt(oxhelper::MeetingMessage::kParamStreamID, streamId);
  SendSubscription(command, false);
}

// The preparations run in their given order inside the same RunOnImpl call, before the first
// stream is visited, so they can reset whatever the function collects. They also run when there
// are no streams.
void CQuorrelManager::ExecuteForAllStreams(const std::function<void(StreamSubscription&)>& function,
                                           const std::vector<std::function<void()>>& preparations) {
  m_impl->RunOnImpl([&](ManagerImpl& impl) {
    for (const auto& preparation : preparations) preparation();
    impl.ForEachStream(function);
  });
}

// Separates error replies from news before UpdateManagerByCommand acts on them. A command without
// the error parameter, or with error 0, is news; a non-zero or unreadable error makes it a reply
// that must not change the records.
bool CQuorrelManager::IsIgnoredErrorReply(const oxhelper::BCommand& command) {
  if (!command.HasParam(oxhelper::MeetingMessage::kParamError)) return false;
  const auto [width, error] = command.GetParamInt(oxhelper::MeetingMessage::kParamError);
  if (width == 0) {
    // Present but not an int32: it cannot be read as 0, so the message is
    // not taken for news.
    QuorrelLog(200, boost::wformat(L"%1% - cmd %2% with an unreadable error ignored") % L"IsIgnoredErrorReply" %
                        static_cast<int>(command.GetCommandType()));
    return true;
  }
  if (error == 0) return false;
  QuorrelLog(200, boost::wformat(L"%1% - cmd %2% with error %3% ignored") % L"IsIgnoredErrorReply" %
                      static_cast<int>(command.GetCommandType()) % error);
  return true;
}

// Entry point for incoming commands: picks the handler by command type and returns its result. The
// error test comes first, so a rejected request that is sent back is not applied as if it had been
// accepted.
std::int32_t CQuorrelManager::UpdateManagerByCommand(oxhelper::BCommand& command) {
  if (IsIgnoredErrorReply(command)) return PMResult_Failed;
  const std::uint8_t type = command.GetCommandType();
  switch (type) {
    // These types are accepted without any change to the records, so they do not end in the log
    // line for unhandled commands.
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 18:
      return PMResult_Done;
    case oxhelper::MeetingMessage_ChangeRole:
      return HandleChangeParticipantRoleValue(command);
    case oxhelper::MeetingMessage_SetDefaultRights:
      HandleSetDefaultRights(command);
      return PMResult_Done;
    case oxhelper::MeetingMessage_SetCustomRights:
      return HandleSetParticipantCustomRights(command);
    case oxhelper::MeetingMessage_SetSettings:
      return HandleSetMeetingSettings(command);
    case oxhelper::MeetingMessage_ChangeParticipant:
      return HandleChangeParticipant(command);
    case oxhelper::MeetingMessage_ChangeMeetingType: {
      // The two flags are set from the type each time, so they cannot both be true afterwards:
      // type 3 gives true and false, type 4 false and true, and another type clears both.
      const std::int32_t meetingType = command.GetParamInt(kParamMeetingType).second;
      m_firstSessionRestriction.store(meetingType == 3);
      m_secondSessionRestriction.store(meetingType == 4);
      return PMResult_Done;
    }
    default:
      QuorrelLog(300, boost::wformat(L"%1%(%2%) - unhandled cmd %3%") % L"UpdateManagerByCommand" %
                          static_cast<const void*>(this) % static_cast<int>(type));
      return PMResult_Failed;
  }
}

// The new record is made together with the stored default rights in one RunOnImpl call. The
// notification follows only after the record is stored, so a listener that asks the manager finds
// the participant.
std::int32_t CQuorrelManager::AddParticipant(const oxhelper::BCommand& command) {
  if (NotSynchronised(L"AddParticipant", L"%1%: not synchronized.")) return PMResult_WrongSyncState;
  const bool stored = RunOnImpl([&](ManagerImpl& impl, const oxhelper::MeetingSetDefaultRightsMessage& rights) {
    return impl.AddParticipant(command, rights);
  });
  if (!stored) return PMResult_Failed;
  OnAddedParticipant(command);
  return PMResult_Done;
}

std::int32_t CQuorrelManager::RemoveParticipant(const ParticipantIdentifier& participant) {
  static constexpr const wchar_t* kName = L"RemoveParticipant";
  // Stricter than NotSynchronised: removal needs the synchronised state itself, while
  // AddParticipant is refused only in the not synchronised one. A state that is neither lets a
  // participant be added but not removed.
  if (GetSynchronisationState() != SyncState_Synchronised) {
    QuorrelLog(200, boost::wformat(L"%1%: not synchronized.") % kName);
    return PMResult_WrongSyncState;
  }
  if (!m_impl->RunOnImpl([&](ManagerImpl& impl) { return impl.RemoveParticipant(participant); })) {
    QuorrelLog(200, boost::wformat(L"%1% Participant %2% was already removed") % kName % participant);
    return PMResult_Failed;
  }
  QuorrelLog(100, boost::wformat(L"%1% pid %2% removed") % kName % participant);
  // Comes after the removal, so a listener that asks for the participant no longer finds its
  // record.
  OnRemovedParticipant(participant);
  return PMResult_Done;
}

// The records fill roleChanges inside the RunOnImpl call and the notifications are made after it.
// The result is independent of them: PMResult_Failed can come together with reported role changes.
std::int32_t CQuorrelManager::HandleChangeParticipantRoleValue(const oxhelper::BCommand& command) {
  const oxhelper::MeetingChangeRoleMessage message(command);
  bool changed = false;
  std::vector<RoleChange> roleChanges;
  const bool done = RunOnImpl([&](ManagerImpl& impl, const oxhelper::MeetingSetDefaultRightsMessage& rights) {
    return impl.ChangeParticipantRoleValue(message, rights, changed, roleChanges);
  });
  // Every record whose roles changed is reported, also when another part of
  // the change failed: the user interface must not show roles the manager
  // no longer holds.
  for (const auto& [participant, roles] : roleChanges) OnParticipantRoleChanged(participant, roles, false);
  return done ? PMResult_Done : PMResult_Failed;
}

std::int32_t CQuorrelManager::HandleChangeParticipant(const oxhelper::BCommand& command) {
  bool changed = false;
  if (!m_impl->RunOnImpl([&](ManagerImpl& impl) { return impl.OverrideParticipant(command, changed); })) {
    return PMResult_Failed;
  }
  OnChangedParticipant(command);
  return PMResult_Done;
}

// Walks the table of known settings and not the message, so parameters of the record that are not
// in the table are ignored. An empty or unreadable record has no values and ends as
// PMResult_Failed.
std::int32_t CQuorrelManager::HandleSetMeetingSettings(const oxhelper::BCommand& command) {
  const oxhelper::CMeetingSettings settings = oxhelper::MeetingSetSettingsMessage(command).GetNewSettings();
  bool anyChanged = false;
  for (const auto& entry : kSettingParameters) {
    const auto value = settings.GetValue(entry.parameter);
    if (!value) continue;
    // The bit is stored before its notification. A value equal to the current one is skipped, so a
    // message that only repeats the current settings reports nothing and returns PMResult_Failed.
    if (!ModifyMeetingSetting(entry.setting, *value)) continue;
    anyChanged = true;
    OnMeetingSettingChanged(entry.setting, *value);
  }
  return anyChanged ? PMResult_Done : PMResult_Failed;
}

// Asks for a change and does not store it: the local bit changes when a settings message comes in
// through HandleSetMeetingSettings. Until then GetMeetingSetting gives the old value, and a second
// call sends the request again. An index outside 0 to 6 throws in GetMeetingSetting.
std::int32_t CQuorrelManager::SetMeetingSetting(std::int32_t index, bool on) {
  static constexpr const wchar_t* kName = L"SetMeetingSetting";
  const bool current = GetMeetingSetting(index);
  if (current == on) {
    QuorrelLog(200, boost::wformat(L"%1% - setting %2% unchanged, value %3%") % kName % index % on);
    return PMResult_Failed;
  }
  // Settings 0 and 4 have no place in the settings message: nothing can be
  // asked for, so nothing is reported as carried out.
  if (!ParameterOfSetting(index)) {
    // Sends nothing in this case: the method finds no parameter either and only writes its log
    // line about the unknown setting.
    SendMeetingSettingsChangedCommand(index, on);
    return PMResult_Failed;
  }
  QuorrelLog(100, boost::wformat(L"%1% - changing setting %2% to %3%") % kName % index % on);
  SendMeetingSettingsChangedCommand(index, on);
  return PMResult_Done;
}

std::int32_t CQuorrelManager::SetWhiteBoardActivation(bool on) { return SetMeetingSetting(kSettingWhiteBoard, on); }

void CQuorrelManager::SendMeetingSettingsChangedCommand(std::int32_t setting, bool on) {
  const auto parameter = ParameterOfSetting(setting);
  if (!parameter) {
    QuorrelLog(300, boost::wformat(L"%1% - unknown setting %2%") % L"SendMeetingSettingsChangedCommand" % setting);
    return;
  }
  // The record carries only the one setting to change. The processor at the meeting control merges
  // parameter by parameter, so the settings left out here keep their values there.
  oxhelper::CMeetingSettings settings;
  settings.SetValue(*parameter, on);
  settings.SetSource(Own());
  oxhelper::MeetingSetSettingsMessage message;
  message.SetNewSettings(settings);
  oxhelper::BCommand command = message.GetCommand();
  SendCommandToRouter(command);
}

// Returns the role bits of the record, not a single type; 0 means no role or no record.
std::int32_t CQuorrelManager::GetParticipantType(const ParticipantIdentifier& participant) const {
  std::int32_t roles = 0;
  RunOnParticipantConst(participant, [&](const CQuorrelParticipant& record) { roles = record.GetRoles(); });
  return roles;
}

void CQuorrelManager::setShowMyDesktopStatusForParticipant(const ParticipantIdentifier& participant,
                                                           std::int32_t status) {
  // Without a record for the participant the status is dropped, and the getter below answers 0.
  RunOnParticipant(participant, [&](CQuorrelParticipant& record) { record.SetShowMyDesktopStatus(status); });
}

std::int32_t CQuorrelManager::getShowMyDesktopStatusForParticipant(const ParticipantIdentifier& participant) const {
  std::int32_t status = 0;
  RunOnParticipantConst(participant,
                        [&](const CQuorrelParticipant& record) { status = record.GetShowMyDesktopStatus(); });
  return status;
}

std::int32_t CQuorrelManager::ValidateAndDistributeCommand(oxhelper::BCommand&) { return 0; }

void CQuorrelManager::ReservedOperation(const oxhelper::BCommand&) {}

// Parameters 1 to 5 are written in each case, 6 only for a text that is not empty, so a reader
// must be ready for its absence. The result is assigned at the end and replaces whatever the
// caller's command held.
void CQuorrelManager::MakePendingParticipantChangedCommand(oxhelper::BCommand& out, std::int32_t action,
                                                           const ParticipantIdentifier& participant,
                                                           const std::wstring& name, std::int32_t a, std::uint32_t b,
                                                           const std::string& text) {
  oxhelper::BCommand command(kPendingChangedType);
  command.SetCommandClass(kSessionClass);
  command.AddParamInt(1, action);
  oxhelper::SetParamParticipantIdentifier(command, 2, participant);
  command.AddParamString(3, name);
  command.AddParamInt(4, a);
  command.AddParamUInt(5, b);
  if (!text.empty()) command.AddParamStringA(6, text);
  out = command;
}

std::set<std::uint32_t> CQuorrelManager::GetParticipantHistory() const {
  return m_impl->RunOnImplConst([](const ManagerImpl& impl) { return impl.GetParticipantHistory(); });
}

// Writes the own record first and then sends only the fields that differed, so a call with
// unchanged data causes no message. The result tells whether the own participant has a record, not
// whether something changed; without an own identifier it is false at once.
bool CQuorrelManager::SetMyAccountData(std::int32_t accountId, const std::string& accountPictureURL,
                                       const std::wstring& name) {
  const ParticipantIdentifier own = Own();
  if (own == ParticipantIdentifier()) return false;
  const auto account = static_cast<std::uint32_t>(accountId);
  std::optional<std::uint32_t> changedAccount;
  std::optional<std::string> changedURL;
  std::optional<std::wstring> changedName;
  const bool known = RunOnParticipant(own, [&](CQuorrelParticipant& record) {
    // The stored id is optional, and an empty optional differs from any number, so a first account
    // id of 0 is also stored and sent.
    if (record.GetAccountId() != account) {
      record.SetAccountId(account);
      changedAccount = account;
    }
    if (record.GetAccountPictureURL() != accountPictureURL) {
      record.SetAccountPictureURL(accountPictureURL);
      changedURL = accountPictureURL;
    }
    if (record.GetName() != name) {
      record.SetName(name);
      changedName = name;
    }
  });
  if (known && (changedAccount || changedURL || changedName)) {
    SendChangeParticipant(own, changedName, changedURL, changedAccount);
  }
  return known;
}

// Two answers in one: the return value says whether the participant has a record, the optional
// whether that record has an account id. For an unknown participant the caller's optional is left
// as it was.
bool CQuorrelManager::GetParticipantAccountId(const ParticipantIdentifier& participant,
                                              std::optional<std::int32_t>& accountId) const {
  return RunOnParticipantConst(participant, [&](const CQuorrelParticipant& record) {
    const auto& stored = record.GetAccountId();
    accountId = stored ? std::optional<std::int32_t>(static_cast<std::int32_t>(*stored)) : std::nullopt;
  });
}

// Stores the id, enters it in the history if allowed, and sends the change. Unlike
// SetMyAccountData it does not compare with the old value, so each call for a known participant
// sends a message.
bool CQuorrelManager::SetParticipantAccountId(const ParticipantIdentifier& participant,
                                              std::optional<std::int32_t> accountId) {
  const std::optional<std::uint32_t> account =
      accountId ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*accountId)) : std::nullopt;
  const ParticipantIdentifier own = Own();
  // Worked out before the RunOnImpl call below, because these three questions each make a lookup
  // in the manager themselves.
  const bool record = GetMeetingSetting(ManagerImpl::kSettingSeeAll) || IsPresenter(own) || IsOrganizer(own);
  const bool known = m_impl->RunOnImpl([&](ManagerImpl& impl) {
    bool inHistory = false;
    const bool found = impl.ExecuteOnParticipant(participant, [&](CQuorrelParticipant& entry) {
      entry.SetAccountId(account);
      // The history gets the entry if the own side may see everybody or the participant is itself
      // presenter or organizer. For a plain own participant without the see-all setting, an
      // organizer's id is recorded and another plain participant's is not.
      inHistory = record || entry.IsPresenterOrOrganizer();
    });
    // The flag can be true only if the record was found, so an unknown participant never enters
    // the history.
    if (inHistory) impl.RecordInHistory(participant, account);
    return found;
  });
  if (known) SendChangeParticipant(participant, std::nullopt, std::nullopt, account);
  return known;
}

bool CQuorrelManager::GetParticipantName(const ParticipantIdentifier& participant, std::wstring& name) const {
  return RunOnParticipantConst(participant, [&](const CQuorrelParticipant& record) { name = record.GetName(); });
}

// Only asks for the new name: the record keeps the old one here, while SetMyAccountData writes it
// directly. The result is true for a known participant even when the name is the same and nothing
// is sent.
bool CQuorrelManager::SetParticipantName(const ParticipantIdentifier& participant, const std::wstring& name) {
  bool differs = false;
  const bool known = RunOnParticipantConst(participant,
                                           [&](const CQuorrelParticipant& record) { differs = record.GetName() != name; });
  if (known && differs) SendChangeParticipant(participant, name, std::nullopt, std::nullopt);
  return known;
}

bool CQuorrelManager::GetAccountPictureURL(const ParticipantIdentifier& participant, std::string& url) const {
  return RunOnParticipantConst(participant,
                               [&](const CQuorrelParticipant& record) { url = record.GetAccountPictureURL(); });
}

// True means here that a change was sent; an unknown participant and an unchanged address both
// give false. SetParticipantName differs, as it answers true for an unchanged value.
bool CQuorrelManager::SetAccountPictureURL(const ParticipantIdentifier& participant, const std::string& url) {
  bool differs = false;
  const bool known = RunOnParticipantConst(
      participant, [&](const CQuorrelParticipant& record) { differs = record.GetAccountPictureURL() != url; });
  if (!known || !differs) return false;
  SendChangeParticipant(participant, std::nullopt, url, std::nullopt);
  return true;
}

// Works out the role bits a participant would have and asks for them if they differ and the own
// participant passes mayAsk. The records are not changed here. The bits are returned and asked
// tells whether a request went out; without one, the result can still be the 0 it starts from.
std::int32_t CQuorrelManager::RequestRole(const ParticipantIdentifier& participant, std::int32_t role, bool on,
                                          const ManagerImpl::ParticipantPredicate& mayAsk, bool& asked) {
  std::int32_t newRoles = 0;
  const bool ask = RunBinaryConditional(ManagerImpl::Combine::And, mayAsk, participant,
                                        [&](const CQuorrelParticipant& record) {
                                          const std::int32_t oldRoles = record.GetRoles();
                                          // Only the given role's bit is touched. Roles 5 with
                                          // role 2 switched on become 7, with role 4 switched off
                                          // they become 1; role 1 switched on leaves 5, so nothing
                                          // is asked.
                                          newRoles = on ? (oldRoles | role) : (oldRoles & ~role);
                                          return newRoles != oldRoles;
                                        });
  asked = ask;
  if (!ask) return newRoles;
  if (role == oxhelper::Role_Presenter && !on && participant == Own()) {
    // The presenter stepping down first takes back remote input wherever it
    // granted it.
    std::vector<ParticipantIdentifier> holders;
    // The holders are collected first and handled after the traversal, because AllowToChatScope
    // looks up and checks participants in the manager itself.
    ExecuteForAllParticipants([&](CQuorrelParticipant& record) {
      if (record.AllowedTo(2)) holders.push_back(record.GetIdentifier());
    });
    for (const auto& holder : holders) AllowToChatScope(holder, false);
  }
  // Sent after the revocations: AllowTo lets only a presenter change permission 2, so the own
  // participant must still have the role while they are requested.
  SendChangeParticipantRoleValue(participant, newRoles);
  return newRoles;
}

// Returns whether a request was sent, so false also covers a participant that already has the
// wanted state.
bool CQuorrelManager::SetPresenter(const ParticipantIdentifier& participant, bool on) {
  bool asked = false;
  RequestRole(participant, oxhelper::Role_Presenter, on, PresenterOrOrganizer, asked);
  return asked;
}

// Returns the role bits and drops the asked flag, so the caller does not learn from the result
// whether a request was sent. Only an organizer passes the test on the own side, also for giving
// up the role.
std::int32_t CQuorrelManager::SetOrganizer(const ParticipantIdentifier& participant, bool on) {
  bool asked = false;
  return RequestRole(
      participant, oxhelper::Role_Organizer, on, [](const CQuorrelParticipant& own) { return own.IsOrganizer(); },
      asked);
}

}  // namespace oxclientbase::quorrel
