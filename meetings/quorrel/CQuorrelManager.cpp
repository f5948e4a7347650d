#include "meetings/quorrel/CQuorrelManager.h"

#include "meetings/quorrel/QuorrelLog.h"

#include <boost/format.hpp>

#include <stdexcept>

namespace oxclientbase::quorrel {

namespace {

constexpr std::int32_t kVisible = 2;
constexpr std::int32_t kNotVisible = 1;
constexpr std::int32_t kSettingCount = 7;

void CheckSetting(std::int32_t setting) {
  if (setting < 0 || setting >= kSettingCount) throw std::out_of_range("meeting setting out of range");
}

bool PresenterOrOrganizer(const CQuorrelParticipant& record) { return record.IsPresenterOrOrganizer(); }

}  // namespace

CQuorrelManager::CQuorrelManager(const ParticipantIdentifier& ownIdentifier)
    : m_impl(std::make_unique<ManagerImpl>()), m_ownIdentifier(ownIdentifier.ToUInt64()) {}

CQuorrelManager::~CQuorrelManager() = default;

ParticipantIdentifier CQuorrelManager::Own() const {
  const std::uint64_t value = m_ownIdentifier.load();
  return ParticipantIdentifier(static_cast<std::int32_t>(static_cast<std::uint32_t>(value)),
                               static_cast<std::int32_t>(static_cast<std::uint32_t>(value >> 32)));
}

bool CQuorrelManager::RunBinaryConditional(ManagerImpl::Combine combine,
                                           const ManagerImpl::ParticipantPredicate& ownPredicate,
                                           const ParticipantIdentifier& dependent,
                                           const ManagerImpl::ParticipantPredicate& dependentPredicate) const {
  return m_impl->RunBinaryConditional(combine, Own(), ownPredicate, dependent, dependentPredicate);
}

std::vector<ParticipantIdentifier> CQuorrelManager::Collect(const ManagerImpl::ParticipantPredicate& predicate) const {
  std::vector<ParticipantIdentifier> out;
  m_impl->RunOnImplConst([&](const ManagerImpl& impl) { impl.CollectParticipantsIf(out, predicate); });
  return out;
}

std::size_t CQuorrelManager::GetParticipantCount() const {
  return m_impl->RunOnImplConst([](const ManagerImpl& impl) { return impl.GetParticipantCount(); });
}

bool CQuorrelManager::IsPresenterHandingOverPossible(const ParticipantIdentifier& participant) const {
  bool possible = false;
  RunOnParticipantConst(participant, [&](const CQuorrelParticipant& record) { possible = record.MayBecomePresenter(); });
  return possible;
}

bool CQuorrelManager::CanRemoteControl(const ParticipantIdentifier& participant) const {
  return RunBinaryConditional(
      ManagerImpl::Combine::And, [](const CQuorrelParticipant& own) { return own.Can(12); }, participant,
      [](const CQuorrelParticipant& other) { return other.Can(11); });
}

bool CQuorrelManager::CanOwn(PTCT_CAPS capability) const { return Can(Own(), capability); }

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

bool CQuorrelManager::IsFullyCompatible(const ParticipantIdentifier& participant) const {
  return RunOnParticipantConst(participant, [](const CQuorrelParticipant&) {});
}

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

void CQuorrelManager::SetMeetingOptionsPreset(bool presetA, bool presetB) {
  m_firstSessionRestriction.store(presetA);
  m_secondSessionRestriction.store(presetB);
}

bool CQuorrelManager::IsAudioInteractionAllowed() const {
  bool allowed = false;
  RunOnParticipantConst(Own(), [&](const CQuorrelParticipant& own) { allowed = own.AllowedTo(6); });
  return allowed;
}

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

std::optional<std::uint8_t> CQuorrelManager::ParameterOfSetting(std::int32_t setting) {
  for (const auto& entry : kSettingParameters) {
    if (entry.setting == setting) return entry.parameter;
  }
  return std::nullopt;
}

bool CQuorrelManager::ModifyMeetingSetting(std::int32_t setting, bool on) {
  CheckSetting(setting);
  return m_impl->RunOnImpl([&](ManagerImpl& impl) { return impl.ModifyMeetingSettingBit(setting, on); });
}

void CQuorrelManager::GetMeetingSettings(MeetingSettingsSet& out) const {
  std::uint32_t word = 0;
  m_impl->RunOnImplConst([&](const ManagerImpl& impl) { impl.GetMeetingSettingsWord(word); });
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

void CQuorrelManager::GetAllParticipants(ParticipantIdentifierSet& out) const {
  m_impl->RunOnImplConst([&](const ManagerImpl& impl) {
    for (const auto& entry : impl.Participants()) out.insert(entry.first);
  });
}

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

}  // namespace oxclientbase::quorrel
