/*
 * Exchanges the information command with the partner. ReceivedInfo spreads an incoming command
 * over the shared connection parameters and this object's members, SetStateFromEvent updates the
 * logon and lock states between commands, and the Check methods combine stored flags with the
 * current meeting options. FillInfoCapabilities and FillInfoIdentity write this side's half from
 * settings and the values passed in. SetOwner must have been called with an object before
 * ReceivedInfo, which otherwise ignores the command.
 */
#include "app/sessions/InfoCommandHandlerBase.h"

#include "app/sessions/IWindowsSessionState.h"
#include "core/runtime/Edition.h"
#include "core/runtime/EditionFeatures.h"
#include "core/runtime/LoadLocalizedString.h"
#include "core/runtime/PlatformDescriptors.h"
#include "core/runtime/PropertyFlags.h"
#include "core/runtime/PropertyHandler.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/ISettings.h"
#include "core/settings/UserSettingsKeys.h"
#include "network/session/CConnectParam.h"
#include "network/session/CConnectionHandler.h"
#include "participants/ICommonParticipantManager.h"

#include <utility>

namespace oxshared {
namespace {

namespace Keys = oxclientbase::ClientSettingsKeys;

// Parameters of the information command.
enum InfoParam : std::uint8_t {
  // These numbers travel in the command and serve both reading and writing, so changing one breaks
  // the exchange with partners that use the old number.
  Param_Id = 0,
  Param_UserName = 5,
  Param_Flag7 = 7,
  Param_Flag8 = 8,
  Param_VersionText = 13,
  Param_Flag14 = 14,
  Param_Flag15 = 15,
  Param_Flag16 = 16,
  Param_Flag17 = 17,
  Param_Flag18 = 18,
  Param_OS = 19,
  Param_Flag20 = 20,
  Param_Flag21 = 21,
  Param_Flag23 = 23,
  Param_Value25 = 25,
  Param_Value26 = 26,
  Param_Text27 = 27,
  Param_Text28 = 28,
  Param_Flag29 = 29,
  Param_Flag30 = 30,
  Param_Flag31 = 31,
  Param_IdentityFlag = 34,
  Param_Flag36 = 36,
  Param_Flag37 = 37,
  Param_IdentitySecondText = 38,
  Param_IdentityFirstText = 39,
  Param_Flag40 = 40,
  Param_LogonState = 41,
  Param_LockState = 42,
  Param_Flag44 = 44,
  Param_ServerId = 45,
  Param_MultiUser = 46,
  Param_Flag47 = 47,
  Param_Flag50 = 50,
  Param_Flag57 = 57,
  Param_Value58 = 58,
  Param_SecondNumber = 60,
  Param_Value61 = 61,
  Param_Value62 = 62,
  Param_Flag64 = 64,
  Param_AutoLock = 65,
  Param_FirstNumber = 66,
  Param_Flag68 = 68,
  Param_ThirdNumber = 69,
  Param_Flag70 = 70,
  Param_Value71 = 71,
  Param_Text72 = 72,
  Param_Flag73 = 73,
  Param_Value74 = 74,
  Param_Width = 75,
  Param_Height = 76,
  Param_DisplayCount = 79,
  Param_Supported = 82,
  Param_Flag83 = 83,
  Param_Flag84 = 84,
  Param_Flag85 = 85,
  Param_Flag87 = 87,
  Param_Flag88 = 88,
  Param_Flag89 = 89,
};

// Event numbers understood by SetStateFromEvent: 5 and 6 drive the logon state, 7 and 8 the lock
// state.
constexpr std::int32_t kLogon = 5;
constexpr std::int32_t kLogoff = 6;
constexpr std::int32_t kLock = 7;
constexpr std::int32_t kUnlock = 8;

// Leaves the flag as it was when the parameter is absent, so a partial command changes only what
// it carries. Sending false and sending nothing therefore differ.
void ReadFlag(const oxhelper::BCommand& command, std::uint8_t id, bool& flag) {
  const auto [found, value] = command.GetParamBool(id);
  if (found != 0) flag = value;
}

}  // namespace

InfoCommandHandlerBase::InfoCommandHandlerBase(std::shared_ptr<CConnectParam> connectParam)
    : m_connectParam(std::move(connectParam)) {}

InfoCommandHandlerBase::~InfoCommandHandlerBase() = default;

void InfoCommandHandlerBase::SetOwner(std::shared_ptr<oxhelper::PropertyHandler> owner) { m_owner = std::move(owner); }

void InfoCommandHandlerBase::SetListener(std::shared_ptr<CGeneralSocket> socket) { m_listener = std::move(socket); }

void InfoCommandHandlerBase::ReceivedInfo(const oxhelper::BCommand& command) {
  // Nothing is stored unless both objects are there, not even the values that would go only into
  // members.
  if (!m_connectParam || !m_owner) return;
  CConnectParam& param = *m_connectParam;

  if (const auto [found, id] = command.GetParamInt(Param_Id); found != 0) {
    param.SetPartnerClientID(static_cast<std::uint32_t>(id));
    // The property is only ever set here: a later command with a different ID doesn't clear it.
    if (id == kBrowserClientId) {
      m_owner->SetProperty(kBrowserPartnerProperty, std::int32_t{1}, true, oxhelper::ChangedByLogic);
    }
  }
  if (const auto [found, serverId] = command.GetParamInt(Param_ServerId); found != 0) {
    param.SetPartnerServerID(serverId);
  }
  if (const auto [found, multiUser] = command.GetParamBool(Param_MultiUser); found != 0) {
    param.SetPartnerMultiUser(multiUser);
  }

  const auto text27 = command.GetParamString(Param_Text27);
  const auto text28 = command.GetParamString(Param_Text28);
  // The two texts are replaced as a pair when parameter 26 or 27 is present, and whichever text is
  // missing becomes empty. A command with 28 alone leaves both members untouched, though it still
  // changes the partner name below.
  if (command.GetParamInt(Param_Value26).first != 0 || text27.first != 0) {
    m_text27 = text27.second;
    m_text28 = text28.second;
  }
  // Parameter 28 wins over the user name by being present, even when its text is empty; the user
  // name is used only when 28 is absent.
  if (text28.first != 0) {
    param.SetPartnerName(text28.second);
  } else if (const auto userName = command.GetParamString(Param_UserName); userName.first != 0) {
    param.SetPartnerName(userName.second);
  }

  if (const auto [found, os] = command.GetParamInt(Param_OS); found != 0) m_osVersion = os;
  if (const auto [found, text] = command.GetParamString(Param_VersionText); found != 0) m_versionText = text;
  if (const auto [found, text] = command.GetParamString(Param_Text72); found != 0) m_text72 = text;

  ReadFlag(command, Param_Flag29, m_flag29);
  ReadFlag(command, Param_Flag30, m_flag30);
  ReadFlag(command, Param_Flag31, m_flag31);
  ReadFlag(command, Param_Flag47, m_flag47);
  ReadFlag(command, Param_Flag83, m_flag83);
  ReadFlag(command, Param_Flag84, m_flag84);
  ReadFlag(command, Param_Flag85, m_flag85);
  ReadFlag(command, Param_Flag89, m_flag89);

  // One number feeds two flags: 1 sets both, 2 sets only the first, and 0 or a negative number
  // clears both. Without the parameter both keep their values.
  if (const auto [found, value] = command.GetParamInt(Param_Value58); found != 0) {
    m_flag58AboveZero = value > 0;
    m_flag58EqualsOne = value == 1;
  }

  const auto value61 = command.GetParamInt(Param_Value61);
  const auto value62 = command.GetParamInt(Param_Value62);
  // Valid only as a pair. Unlike the other members, these don't survive a command that lacks them:
  // if 61 comes with 7 but 62 is missing, both become -1, whatever an earlier command brought.
  if (value61.first != 0 && value62.first != 0) {
    m_value61 = value61.second;
    m_value62 = value62.second;
  } else {
    m_value61 = -1;
    m_value62 = -1;
  }

  // Shares its member with SetStateFromEvent, as the lock state does, so whichever of the command
  // and the event comes last decides.
  if (const auto [found, state] = command.GetParamInt(Param_LogonState); found != 0) {
    m_logonState = static_cast<windowssessionevent::WindowsSessionEventValues>(state);
  }
  if (const auto [found, state] = command.GetParamInt(Param_LockState); found != 0) {
    m_lockState = static_cast<windowssessionevent::WindowsSessionEventValues>(state);
  }
  // Width and height are taken separately, so a command carrying one of them leaves the other at
  // its earlier value.
  if (const auto [found, width] = command.GetParamUInt(Param_Width); found != 0) m_width = width;
  if (const auto [found, height] = command.GetParamUInt(Param_Height); found != 0) m_height = height;
}

// Each event changes one of the two states and leaves the other alone: a lock doesn't alter the
// logon state. Numbers outside 5 to 8 change nothing.
void InfoCommandHandlerBase::SetStateFromEvent(std::int32_t eventNumber) {
  switch (eventNumber) {
    case kLogon:
      m_logonState = windowssessionevent::Entered;
      break;
    case kLogoff:
      m_logonState = windowssessionevent::Left;
      break;
    case kLock:
      m_lockState = windowssessionevent::Entered;
      break;
    case kUnlock:
      m_lockState = windowssessionevent::Left;
      break;
    default:
      break;
  }
}

// Asks the participant manager afresh on each call, so the Check methods follow a change of the
// meeting options without a new command. With no connection parameters or no manager, the default
// modes are returned.
InfoCommandHandlerBase::MeetingModes InfoCommandHandlerBase::GetMeetingModes() const {
  const std::shared_ptr<ICommonParticipantManager> manager =
      m_connectParam ? m_connectParam->GetParticipantManager() : nullptr;
  if (!manager) return {};
  return {manager->IsMeetingOptionsPresetA(), manager->IsMeetingOptionsPresetB()};
}

bool InfoCommandHandlerBase::IsConnectionType9() const {
  return m_connectParam && m_connectParam->GetConnectionType() == CConnectParam::kTypeMeeting;
}

// Either preset makes the answer true whatever the partner sent; m_flag29 decides only when both
// are off.
bool InfoCommandHandlerBase::CheckFlag29() const {
  const MeetingModes modes = GetMeetingModes();
  return modes.a || modes.b || m_flag29;
}

// Differs from CheckFlag29 in that a connection of type 9 is enough by itself, even with both
// presets off and the partner's flag false.
bool InfoCommandHandlerBase::CheckFlag30() const {
  const MeetingModes modes = GetMeetingModes();
  return modes.a || modes.b || IsConnectionType9() || m_flag30;
}

// Only preset A overrides here. With A off and B on, the answer is the partner's own flag, where
// CheckFlag29 would give true.
bool InfoCommandHandlerBase::CheckFlag31() const { return GetMeetingModes().a || m_flag31; }

bool InfoCommandHandlerBase::CheckFlag47() const {
  const MeetingModes modes = GetMeetingModes();
  return modes.a || modes.b || m_flag47;
}

std::wstring InfoCommandHandlerBase::GetRemotePartnerName(const IConnectionHandler* session,
                                                          const oxhelper::ParticipantIdentifier& participant,
                                                          std::int32_t length) {
  // A missing session and a missing manager end the same way, in the localized text for an unknown
  // partner, so callers may pass a null session.
  const std::shared_ptr<ICommonParticipantManager> manager = session ? session->GetParticipantManager() : nullptr;
  if (!manager) return oxhelper::LoadLocalizedString(std::wstring_view(L"IDS_UNKNOWN_REMOTE_PARTNER_NAME"));
  return manager->GetParticipantDisplayName(participant, length);
}

// The form without a participant leaves it to the manager which partner's name to give.
std::wstring InfoCommandHandlerBase::GetRemotePartnerName(const IConnectionHandler* session, std::int32_t length) {
  const std::shared_ptr<ICommonParticipantManager> manager = session ? session->GetParticipantManager() : nullptr;
  if (!manager) return oxhelper::LoadLocalizedString(std::wstring_view(L"IDS_UNKNOWN_REMOTE_PARTNER_NAME"));
  return manager->GetPartnerDisplayName(length);
}

// Mixes fixed answers, edition checks and the caller's values. Parameters a partner must see as
// off are sent as false and not left out, because a receiver that reads flags as ReadFlag does
// would keep an earlier true.
void InfoCommandHandlerBase::FillInfoCapabilities(oxhelper::BCommand& command, const InfoCapabilityValues& values,
                                                  bool connectionTypeIs9, const oxhelper::ISettings& settings) {
  command.AddParamBool(Param_Flag15, true);
  command.AddParamBool(Param_Flag20, true);
  command.AddParamBool(Param_Flag29, true);
  command.AddParamBool(Param_Flag30, oxhelper::EditionInfoParam30Enabled());
  command.AddParamBool(Param_Flag31, false);
  command.AddParamBool(Param_Flag47, false);
  // A receiver running ReceivedInfo clears both of its flags for parameter 58 on this 0.
  command.AddParamInt(Param_Value58, 0);
  command.AddParamInt(Param_Value71, -1);
  command.AddParamBool(Param_Flag73, false);
  command.AddParamBool(Param_Flag85, !oxhelper::IsEditionIn20_21_23_25_27());
  command.AddParamBool(Param_Flag87, false);
  command.AddParamBool(Param_Flag89, false);
  command.AddParamInt(Param_Value25, 1);
  command.AddParamInt(Param_SecondNumber, values.second);
  command.AddParamInt(Param_FirstNumber, values.first);
  command.AddParamInt(Param_ThirdNumber, values.third);

  // Type 9 gets a reduced set. Parameter 70 is in both branches, so it is sent for every type; a
  // parameter added to the else branch alone never reaches a partner on a type 9 connection.
  if (connectionTypeIs9) {
    command.AddParamBool(Param_Flag70, values.flagE);
  } else {
    command.AddParamBool(Param_Flag18, false);
    command.AddParamBool(Param_Flag16, false);
    command.AddParamBool(Param_Flag17, false);
    // True only when both values are set; B without F is announced as false.
    command.AddParamBool(Param_Flag7, values.flagB && values.flagF);
    command.AddParamBool(Param_Flag40, false);
    command.AddParamBool(Param_Flag57, false);
    command.AddParamBool(Param_Flag8, values.flagA);
    command.AddParamBool(Param_Flag44, values.flagC);
    command.AddParamBool(Param_AutoLock, settings.GetBool(Keys::AutoLockOnSessionEnd));
    command.AddParamBool(Param_Flag68, values.flagD);
    command.AddParamBool(Param_Flag70, values.flagE);
    for (const std::uint8_t id :
         {Param_Flag14, Param_Flag36, Param_Flag37, Param_Flag23, Param_Flag21, Param_Flag50, Param_Flag64}) {
      command.AddParamBool(id, false);
    }
  }

  // The size goes out whole or not at all: 1170 by 0 sends neither number. ReceivedInfo on the
  // other side then keeps the size it knew instead of taking a zero.
  if (values.width != 0 && values.height != 0) {
    command.AddParamUInt(Param_Width, values.width);
    command.AddParamUInt(Param_Height, values.height);
  }
  // A count of 0 is left out, so the partner can tell an unknown count from a real one by the
  // parameter's absence.
  if (values.displayCount != 0) command.AddParamUInt(Param_DisplayCount, values.displayCount);
  if (!connectionTypeIs9) command.AddParamVectorOfInt(Param_Supported, values.supported);
  command.AddParamBool(Param_Flag88, false);
}

// Reads the settings at each call, so a changed user name shows in the next command filled. The
// session state is optional and may be null.
void InfoCommandHandlerBase::FillInfoIdentity(oxhelper::BCommand& command, const InfoIdentityValues& values,
                                              bool connectionTypeIs9, const oxhelper::ISettings& settings,
                                              IWindowsSessionState* sessionState) {
  command.AddParamInt(Param_Id, settings.GetInt(Keys::ClientIdOfSession));
  command.AddParamInt(Param_ServerId, settings.GetInt(Keys::ClientIDOfServer));
  command.AddParamBool(Param_MultiUser, settings.GetBool(Keys::MultiUserSupportActivated));
  // The user name comes from a different setting in the meeting edition; the parameter number
  // stays the same, so the partner doesn't see which one was used.
  command.AddParamString(
      Param_UserName, settings.GetString(oxhelper::IsEditionMeetingApp() ? oxshared::UserSettingsKeys::Meeting_UserName
                                                                         : oxshared::UserSettingsKeys::Username));
  command.AddParamString(Param_VersionText, settings.GetString(oxhelper::GlobalSettingsKeys::Version));
  const std::vector<std::wstring> updateVersion = settings.GetStringVector(Keys::UpdateVersion);
  // Only the first entry of the list is sent. The test is needed because front() on an empty
  // vector is undefined; the partner's stored text then stays as it was.
  if (!updateVersion.empty()) command.AddParamString(Param_Text72, updateVersion.front());
  command.AddParamInt(Param_OS, static_cast<std::int32_t>(oxhelper::GetIOSVersion()));
  command.AddParamString(Param_IdentitySecondText, values.secondText);
  command.AddParamString(Param_IdentityFirstText, values.firstText);
  command.AddParamBool(Param_IdentityFlag, values.flag);
  command.AddParamInt(Param_LogonState, sessionState ? sessionState->GetWindowsSessionId() : 0);
  // On a type 9 connection the lock state is omitted, not sent as 0, so a receiver's stored state
  // isn't overwritten.
  if (!connectionTypeIs9) {
    command.AddParamInt(Param_LockState, sessionState ? sessionState->getWindowsSessionLocked() : 0);
  }
  command.AddParamInt(Param_Value74, 3);
}

}  // namespace oxshared
