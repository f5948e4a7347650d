/*
 * Builds the device's information command and stores what the partner's command says. SendInfo
 * collects the answers of the virtual getters, most of which a platform subclass must supply, lets
 * the base's Fill functions write them together with the identity, and then adds a few parameters
 * itself. ReceivedInfo goes the other way: the base reads the command first, then the values kept
 * here are copied into members that the plain getters return. Both directions read the constant
 * m_record.
 */
#include "remotesupport/screen/InfoCommandHandlerDesktop.h"

#include <boost/format.hpp>

#include "app/sessions/WindowsSessionStateManager.h"
#include "core/commands/StreamType.h"
#include "core/runtime/Logging.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/ISettings.h"
#include "network/session/CConnectParam.h"
#include "participants/ICommonParticipantManager.h"

namespace oxdesktop {

namespace {

// Parameters of the information command that this handler writes or reads.
enum InfoParam : std::uint8_t {
  // These numbers identify the parameters inside the command, so both sides have to agree on them;
  // renumbering one would make lookups miss it.
  Param_Flag6 = 6,
  Param_Flag15 = 15,
  Param_Flag20 = 20,
  Param_Count26 = 26,
  Param_Text27 = 27,
  Param_Text28 = 28,
  Param_Flag34 = 34,
  Param_DisableRecording = 35,
  Param_PairA1 = 77,
  Param_PairA2 = 78,
  Param_Value79 = 79,
  Param_PairB1 = 80,
  Param_PairB2 = 81,
  // Used in both directions: SendInfo writes it as a byte, ReceivedInfo reads it as a flag.
  Param_Capability6 = 84,
};

// Access values: 2 denies.
constexpr std::int32_t kDenied = 2;
// Session types for which the displays are described.
bool DescribesDisplays(std::int32_t type) { return type == 1 || type == 9 || type == 10; }

// The first member of each lookup result is 0 when the parameter was not found. `out` is written
// only when both halves are there, so a new half is never combined with an old one.
bool ReadPair(const oxhelper::BCommand& command, std::uint8_t first, std::uint8_t second,
              InfoCommandHandlerDesktop::Pair& out) {
  const auto a = command.GetParamInt(first);
  const auto b = command.GetParamInt(second);
  if (a.first == 0 || b.first == 0) return false;
  out = {a.second, b.second};
  return true;
}

}  // namespace

// The base is initialised before m_record, so it reads connectParam before the record is moved
// from.
InfoCommandHandlerDesktop::InfoCommandHandlerDesktop(Record record)
    : InfoCommandHandlerBase(record.connectParam), m_record(std::move(record)) {}

InfoCommandHandlerDesktop::~InfoCommandHandlerDesktop() = default;

std::vector<std::int32_t> InfoCommandHandlerDesktop::GetSupportedList() const { return {0, 2, 1, 3}; }

// Without a strategy the size is 0 by 0, which counts as nothing to send.
std::pair<std::uint32_t, std::uint32_t> InfoCommandHandlerDesktop::GetDisplaySize() const {
  return m_record.strategy ? m_record.strategy->GetDisplaySize() : std::pair<std::uint32_t, std::uint32_t>{0, 0};
}

std::uint32_t InfoCommandHandlerDesktop::GetDisplayCount() const {
  return m_record.strategy ? m_record.strategy->GetDisplayCount() : 0;
}

bool InfoCommandHandlerDesktop::SendInfo(oxhelper::BCommand& command, std::int32_t sendFlag) {
  // The settings from the record win; the process-wide ones are only the fallback.
  std::shared_ptr<oxhelper::ISettings> settings = m_record.settings;
  if (!settings) settings = oxclientbase::GetClientSettingsInstance();
  if (!settings) {
    oxhelper::LogText(L"InfoCommandHandlerDesktop::SendInfo: no client settings", 300);
    return false;
  }
  // Replaces whatever the caller's command held. This comes after the settings check, so a failed
  // call leaves the command as it was.
  command = oxhelper::BCommand(kCommandType, static_cast<oxhelper::StreamType>(kStreamType));
  const std::shared_ptr<oxshared::CConnectParam>& param = m_record.connectParam;
  const std::int32_t sessionType = param ? param->GetConnectionType() : 0;
  // Passed on to both Fill functions, and it also keeps the counted texts out of the command
  // further down.
  const bool type9 = sessionType == oxshared::CConnectParam::kTypeMeeting;

  oxshared::InfoCapabilityValues values;
  values.first = GetFirstPlatformValue();
  values.second = GetPlatformCode();
  values.third = GetSecondPlatformValue();
  values.flagA = GetCapabilityByte1() != 0;
  values.flagB = GetCapabilityByte2() != 0;
  values.flagC = GetCapabilityByte3() != 0;
  values.flagD = GetCapabilityByte4() != 0;
  values.flagE = GetCapabilityByte5() != 0;
  // May the partner control this device: the session's access item, false
  // without a participant manager.
  const std::shared_ptr<oxshared::ICommonParticipantManager> participants =
      param ? param->GetParticipantManager() : nullptr;
  // The null check comes first, so no profile is asked for without a manager. With one, only the
  // value 2 gives false; 0 or 1, for example, gives true.
  values.flagF = participants && participants->GetAccessControlProfile().GetControlRemoteOX() != kDenied;
  values.supported = GetSupportedList();
  // For other session types, such as 2 or a missing connect parameter (0), the strategy is not
  // asked and the display fields keep their initial values.
  if (DescribesDisplays(sessionType)) {
    const auto [width, height] = GetDisplaySize();
    values.width = width;
    values.height = height;
    values.displayCount = GetDisplayCount();
  }
  oxshared::InfoCommandHandlerBase::FillInfoCapabilities(command, values, type9, *settings);
  oxshared::InfoCommandHandlerBase::FillInfoIdentity(command, oxshared::InfoIdentityValues{}, type9, *settings,
                                                     oxshared::WindowsSessionStateManager::GetInstance().get());
  command.AddParamByte(Param_DisableRecording,
                       settings->GetBool(oxclientbase::ClientSettingsKeys::DisableRemoteSessionRecord) ? 1 : 0);
  command.AddParamByte(Param_Capability6, GetCapabilityByte6());
  if (!type9 && m_record.countedTexts) {
    // A count of 3 adds parameters 26, 28 and 27 in that order; a count of 0 adds 27 alone.
    if (m_record.countedTexts->count > 0) {
      command.AddParamInt(Param_Count26, m_record.countedTexts->count);
      command.AddParamString(Param_Text28, m_record.countedTexts->first);
    }
    command.AddParamString(Param_Text27, m_record.countedTexts->second);
  }
  // The OR keeps flags that are already set, so 4 would become 5. Any other sendFlag leaves the
  // flags alone.
  if (sendFlag == 1) command.SetFlags(static_cast<std::uint16_t>(command.GetFlags() | kSendFlag));
  oxhelper::LogText(L"SendInfo() executed.", 100);
  return true;
}

void InfoCommandHandlerDesktop::ReceivedInfo(const oxhelper::BCommand& command) {
  InfoCommandHandlerBase::ReceivedInfo(command);
  m_infoReceived = true;
  m_partnerFlag15 = command.GetParamBool(Param_Flag15).second;
  // Unlike the other flags, which are overwritten by every command, this one keeps its earlier
  // value when the parameter is absent.
  if (const auto [found, value] = command.GetParamBool(Param_Flag20); found != 0) m_partnerFlag20 = value;
  m_partnerFlag34 = command.GetParamBool(Param_Flag34).second;
  m_partnerFlag6 = command.GetParamBool(Param_Flag6).second;
  m_partnerFlag84 = command.GetParamBool(Param_Capability6).second;
  // The result can be ignored: a missing or incomplete pair leaves the previous one in place.
  ReadPair(command, Param_PairA1, Param_PairA2, m_partnerPairA);
  ReadPair(command, Param_PairB1, Param_PairB2, m_partnerPairB);
  m_partnerValue79 = command.GetParamInt(Param_Value79).second;
  // Called after all partner values are stored, so a listener that reads the getters sees this
  // command's values.
  if (m_partnerFlag34 && m_partnerListener) m_partnerListener(1);

  const std::uint32_t partner = m_record.connectParam ? m_record.connectParam->GetPartnerClientID() : 0;
  oxhelper::LogFormatted(
      boost::wformat(L"InfoCommandHandlerDesktop::ReceivedInfo: connected to %1%, client version is %2%, OS=%3%") %
          partner % GetVersionText() % GetOSVersion(),
      100);
}

}  // namespace oxdesktop
