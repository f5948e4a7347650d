/*
 * Builds the record of one session's connection, guards its fields and turns it into a line of the
 * connection log when it is destroyed. Both factories go through Make, which constructs the
 * record, gives it a participant manager and registers it with the owner; the factories then fill
 * in what differs between them. After that, setters and getters exchange whole values, under the
 * mutex for texts and records and through atomics for numbers. The destructor consults the user's
 * settings and hands over to WriteConnectionLog, which reads the fields back through the same
 * getters.
 */
#include "network/session/CConnectParam.h"

#include "core/runtime/CEvent.h"
#include "core/runtime/CLogging.h"
#include "core/runtime/HelperFuncs.h"
#include "core/runtime/Logging.h"
#include "core/runtime/ProcessQueries.h"
#include "core/runtime/SessionTypeName.h"
#include "core/runtime/TimeUtils.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/UserSettingsInstance.h"
#include "ipc/INetworkSideChannel.h"
#include "network/session/IConnectParamOwner.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/format.hpp>

#include <iomanip>
#include <sstream>
#include <utility>

namespace oxshared {
namespace {

// Inclusive limit: a partner of major version 10 counts as legacy, one of version 11 does not.
constexpr std::int32_t kLegacyMajorVersion = 10;
// A minimum width, not a limit: longer text is written in full and pushes the later columns to the
// right.
constexpr std::size_t kLogColumnWidth = 30;
constexpr wchar_t kLogTimeFormat[] = L"%d-%m-%Y %H:%M:%S";

// The setting names for one kind of session, so that a single loader can serve both sets.
struct QualityKeys {
  const wchar_t* qualityMode;
  const wchar_t* colors;
  const wchar_t* compression;
  const wchar_t* removeWallpaper;
  const wchar_t* useHooks;
  const wchar_t* useAeroGlass;
  const wchar_t* disableGuiAnimations;
  const wchar_t* useVideoCodec;
};
// Filled by position. All members have the same type, so a swapped pair would still compile and
// load the wrong setting; keep the order of QualityKeys.
constexpr QualityKeys kRemoteControlQualityKeys{
    L"Remote_QualityMode", L"Remote_Colors",       L"Remote_Compression",          L"Remote_RemoveWallpaper",
    L"Remote_UseHooks",    L"Remote_UseAeroGlass", L"Remote_DisableGuiAnimations", L"Remote_UseVideoCodec"};
constexpr QualityKeys kMeetingQualityKeys{
    L"Pres_QualityMode", L"Pres_Colors",       L"Pres_Compression",          L"Pres_RemoveWallpaper",
    L"Pres_UseHooks",    L"Pres_UseAeroGlass", L"Pres_DisableGuiAnimations", L"Pres_UseVideoCodec"};

// A setting the GUI side holds, else the value kept.
void ReadQualityInt(const wchar_t* key, std::int32_t& value) {
  if (const auto settings = FindGuiSetting(key)) value = settings->GetInt(key);
}
void ReadQualityBool(const wchar_t* key, bool& value) {
  if (const auto settings = FindGuiSetting(key)) value = settings->GetBool(key);
}

// Starts from the struct's own defaults and overrides them key by key, so a partly configured set
// gives a mix of stored and default values.
TQualitySettingsStruct LoadQualitySettings(const QualityKeys& keys) {
  TQualitySettingsStruct quality;
  ReadQualityInt(keys.qualityMode, quality.qualityMode);
  ReadQualityInt(keys.colors, quality.colors);
  ReadQualityInt(keys.compression, quality.compression);
  ReadQualityBool(keys.removeWallpaper, quality.removeWallpaper);
  ReadQualityBool(keys.useHooks, quality.useHooks);
  ReadQualityBool(keys.useAeroGlass, quality.useAeroGlass);
  ReadQualityBool(keys.disableGuiAnimations, quality.disableGuiAnimations);
  ReadQualityBool(keys.useVideoCodec, quality.useVideoCodec);
  return quality;
}

// The present UTC time of the platform clock, in whole seconds.
boost::posix_time::ptime NowInWholeSeconds() {
  // total_seconds drops the fraction without rounding: 12:00:01.9 becomes 43201 seconds after
  // midnight, which is 12:00:01.
  const boost::posix_time::ptime now = oxhelper::GetSystemUtcClock()->Now();
  return boost::posix_time::ptime(now.date(), boost::posix_time::seconds(now.time_of_day().total_seconds()));
}

}  // namespace

// The participant manager stays empty here, because it needs a weak pointer to the record and none
// can exist until a shared_ptr holds it. Make completes that step, so a record must not be
// constructed any other way.
CConnectParam::CConnectParam(std::int32_t connectionKind)
    : m_startTime(NowInWholeSeconds()),
      m_sessionIdentifier(oxhelper::SupportSessionIdentifier()),
      m_displaySettings(std::make_shared<CConnectionSettings>(true, true)),
      m_connectionKind(connectionKind),
      m_secondSessionIdentifier(oxhelper::SupportSessionIdentifier()) {}

std::shared_ptr<CConnectParam> CConnectParam::Make(const std::shared_ptr<IConnectParamOwner>& owner,
                                                   std::int32_t connectionKind) {
  // The constructor is private, which std::make_shared could not reach, hence the plain new.
  std::shared_ptr<CConnectParam> param(new CConnectParam(connectionKind));
  std::shared_ptr<INetworkSideChannel> channel = owner ? owner->GetNetworkSideChannel() : nullptr;
  // Covers both a missing owner and an owner that has no channel to give.
  if (!channel) channel = GetProcessNetworkSideChannel();
  // The record holds its manager by shared_ptr, so the manager gets a weak pointer back. A strong
  // one kept there would form a cycle, and the destructor with its log entry would never run.
  param->m_participantManager =
      CreateCommonParticipantManager(connectionKind, std::weak_ptr<IParticipantManagerOwner>(param), channel);
  // Registered once the manager is in place. The factories set the is-client flag, partner text
  // and connection type after this call, so during registration the owner still sees their initial
  // values.
  if (owner) owner->RegisterConnectParam(param);
  return param;
}

std::shared_ptr<CConnectParam> CConnectParam::Create(const std::shared_ptr<IConnectParamOwner>& owner,
                                                     std::int32_t connectionKind, bool isClient) {
  // Checked here because Make itself accepts a null owner and would build an unregistered record.
  if (!owner) return nullptr;
  std::shared_ptr<CConnectParam> param = Make(owner, connectionKind);
  param->SetIsClient(isClient);
  return param;
}

std::shared_ptr<CConnectParam> CConnectParam::CreateWithPartner(const std::wstring& partnerText,
                                                                std::int32_t connectionType,
                                                                const std::shared_ptr<IConnectParamOwner>& owner,
                                                                std::int32_t connectionKind) {
  std::shared_ptr<CConnectParam> param = Make(owner, connectionKind);
  param->SetPartnerText(partnerText);
  // More than a store: types 1 and 9 also load the quality settings and signal them.
  param->SetConnectionType(connectionType);
  // Type 7 gives false, which also keeps the destructor from logging the connection; type 1 gives
  // true.
  param->SetIsClient(connectionType != kTypeNoLogName);
  return param;
}

// Runs on whichever thread drops the last reference. The option is read at this point, not when
// the session starts, so a change made during the session still counts.
CConnectParam::~CConnectParam() {
  const bool isClient = m_isClient.load();
  const std::shared_ptr<oxclientbase::ClientSettings> userSettings = UserSettingsInstance.Get();
  bool logOutgoing = false;
  // Without user settings the answer stays false and nothing is written.
  if (isClient && userSettings) logOutgoing = userSettings->GetBool(L"LogOutgoingConnections");
  if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(boost::wformat(L"~CConnectParam: Log outgoing connection: %1%, IsClient: %2%, "
                                          L"UserSettings available: %3%") %
                               logOutgoing % isClient % (userSettings != nullptr),
                           70);
  }
  // The result is dropped, as nobody is left to receive it. The call reaches the virtual
  // GetPartnerText, which is sound here because this class's members are still alive while its
  // destructor body runs.
  if (logOutgoing) WriteConnectionLog();
}

// The type is stored first and the settings are signalled last, so a slot that reads the record
// sees the new type and, for a meeting, the meeting flag already set. Types other than 1 and 9
// leave the flag and the quality settings as they were.
void CConnectParam::SetConnectionType(std::int32_t connectionType) {
  m_connectionType.store(connectionType);
  if (connectionType != kTypeRemoteControl && connectionType != kTypeMeeting) return;
  const TQualitySettingsStruct quality =
      LoadQualitySettings(connectionType == kTypeMeeting ? kMeetingQualityKeys : kRemoteControlQualityKeys);
  if (connectionType == kTypeMeeting) m_meeting.store(true);
  m_qualitySettings.Set(quality);
}

bool CConnectParam::IsSpecialConnectionKind() const { return m_connectionKind >= 2 && m_connectionKind <= 4; }

// The version is 0 until it is set, so a partner whose version is not yet known counts as legacy
// unless the type is 9.
bool CConnectParam::IsLegacyPartnerSession() const {
  return m_partnerMajorVersion.load() <= kLegacyMajorVersion && m_connectionType.load() != kTypeMeeting;
}

bool CConnectParam::IsAutomatedSendFileSession() const {
  std::lock_guard lock(m_mutex);
  return !m_filesToSend.empty() || m_sessionSource.load() != 0;
}

// Replaces the whole list; an empty vector clears it.
void CConnectParam::SetFilesToSend(std::vector<std::wstring> files) {
  std::lock_guard lock(m_mutex);
  m_filesToSend = std::move(files);
}

std::vector<std::wstring> CConnectParam::GetFilesToSend() const {
  std::lock_guard lock(m_mutex);
  return m_filesToSend;
}

// The three numbers are stored under one lock, so a reader cannot see the validity flag of one
// report with the minima of another.
void CConnectParam::SetCapacityReport(const BandwidthReport& report) {
  std::lock_guard lock(m_mutex);
  m_capacityReport = report;
}

void CConnectParam::SetRoundTripReport(const BandwidthReport& report) {
  std::lock_guard lock(m_mutex);
  m_roundTripReport = report;
}

BandwidthReport CConnectParam::GetCapacityReport() const {
  std::lock_guard lock(m_mutex);
  return m_capacityReport;
}

BandwidthReport CConnectParam::GetRoundTripReport() const {
  std::lock_guard lock(m_mutex);
  return m_roundTripReport;
}

// Must be called without m_mutex held: the getters used here each lock it, and std::mutex is not
// recursive.
bool CConnectParam::WriteConnectionLog() const {
  const std::wstring guid = GetLocalGUID();
  const std::uint32_t partnerId = m_partnerClientId.load();
  if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(
        boost::wformat(L"CConnectParam::WriteConnectionLog: Local_GUID: %1%, PartnerOxbrindleID: %2%") % guid %
            partnerId,
        70);
  }
  if (guid.empty()) return false;
  std::wstring partner;
  // The client ID wins over the partner text, which is used just for direct connections. With
  // neither an ID nor a direct connection there is nobody to name, and no line is written.
  if (partnerId != 0) {
    partner = std::to_wstring(partnerId);
  } else if (m_directConnection.load()) {
    partner = GetPartnerText();
  } else {
    return false;
  }
  const auto column = [](std::wostringstream& line, const std::wstring& text) {
    // The width applies to the next output only, so it is set anew for each column. A 9-character
    // ID gets 21 spaces of padding plus the 2 separators, 32 characters in all; a 40-character
    // text takes 42.
    line << std::left << std::setw(static_cast<int>(kLogColumnWidth)) << text << L"  ";
  };
  std::wostringstream line;
  // The line break leads the entry and none follows it, so the entry starts on a fresh line even
  // if the file's last line is unfinished.
  line << L"\n";
  column(line, partner);
  column(line, oxhelper::TimeUtils::Time2String(m_startTime, kLogTimeFormat, true));
  // No end time is stored; the moment of writing stands for it. From the destructor that is when
  // the last reference goes, so holding the record longer makes the logged session longer.
  column(line, oxhelper::TimeUtils::Time2String(NowInWholeSeconds(), kLogTimeFormat, true));
  column(line, oxhelper::GetUserName());
  column(line, oxhelper::SessionTypeName(m_connectionType.load(), 1));
  line << guid;
  const std::wstring directory = oxhelper::GetDefaultLogDirectory();
  if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(boost::wformat(L"CConnectParam::WriteConnectionLog: Log directory: %1%") % directory, 70);
  }
  return oxhelper::HelperFuncs::WriteToFile(directory, kConnectionLogFileName, line.str());
}

std::wstring CConnectParam::GetPartnerText() const {
  std::lock_guard lock(m_mutex);
  return m_partnerText;
}

void CConnectParam::SetPartnerText(const std::wstring& text) {
  std::lock_guard lock(m_mutex);
  m_partnerText = text;
}

// The lock covers fetching the identifier; the conversion to text runs after it is released.
std::wstring CConnectParam::GetSessionIdentifierText() const { return GetSessionIdentifier().ToString(); }

std::wstring CConnectParam::GetLocalGUID() const {
  std::lock_guard lock(m_mutex);
  return m_localGuid;
}

void CConnectParam::SetLocalGUID(const std::wstring& guid) {
  std::lock_guard lock(m_mutex);
  m_localGuid = guid;
}

std::wstring CConnectParam::GetLoginToken() const {
  std::lock_guard lock(m_mutex);
  return m_loginToken;
}

void CConnectParam::SetLoginToken(const std::wstring& token) {
  std::lock_guard lock(m_mutex);
  m_loginToken = token;
}

std::wstring CConnectParam::TakeLoginToken() {
  std::lock_guard lock(m_mutex);
  // Reading and clearing under one lock means that of two threads taking at once, one gets the
  // token and the other an empty string. A Get followed by a Set could hand it to both.
  return std::exchange(m_loginToken, std::wstring());
}

std::wstring CConnectParam::GetMeetingPasswordToken() const {
  std::lock_guard lock(m_mutex);
  return m_meetingPasswordToken;
}

void CConnectParam::SetMeetingPasswordToken(const std::wstring& token) {
  std::lock_guard lock(m_mutex);
  m_meetingPasswordToken = token;
}

std::wstring CConnectParam::TakeMeetingPasswordToken() {
  std::lock_guard lock(m_mutex);
  return std::exchange(m_meetingPasswordToken, std::wstring());
}

oxhelper::GenericSessionIdentifier CConnectParam::GetSessionIdentifier() const {
  std::lock_guard lock(m_mutex);
  return m_sessionIdentifier;
}

void CConnectParam::SetSessionIdentifier(const oxhelper::GenericSessionIdentifier& identifier) {
  std::lock_guard lock(m_mutex);
  m_sessionIdentifier = identifier;
}

oxhelper::GenericSessionIdentifier CConnectParam::GetSecondSessionIdentifier() const {
  std::lock_guard lock(m_mutex);
  return m_secondSessionIdentifier;
}

void CConnectParam::SetSecondSessionIdentifier(const oxhelper::GenericSessionIdentifier& identifier) {
  std::lock_guard lock(m_mutex);
  m_secondSessionIdentifier = identifier;
}

oxclientbase::RCAccessControl CConnectParam::GetAccessControl() const {
  std::lock_guard lock(m_mutex);
  return m_accessControl;
}

// Replaces the whole profile. Changing it by a Get and then a Set is two separate locks, so two
// threads doing that can lose one of the changes.
void CConnectParam::SetAccessControl(const oxclientbase::RCAccessControl& profile) {
  std::lock_guard lock(m_mutex);
  m_accessControl = profile;
}

oxhelper::IBuddy::tSmartAccess CConnectParam::GetSmartAccess() const {
  std::lock_guard lock(m_mutex);
  return m_smartAccess;
}

void CConnectParam::SetSmartAccess(const oxhelper::IBuddy::tSmartAccess& access) {
  std::lock_guard lock(m_mutex);
  m_smartAccess = access;
}

std::wstring CConnectParam::GetPartnerName() const {
  std::lock_guard lock(m_mutex);
  return m_partnerName;
}

void CConnectParam::SetPartnerName(const std::wstring& name) {
  std::lock_guard lock(m_mutex);
  m_partnerName = name;
}

std::wstring CConnectParam::GetConnectionInfoText8() const {
  std::lock_guard lock(m_mutex);
  return m_connectionInfoText8;
}

void CConnectParam::SetConnectionInfoText8(const std::wstring& text) {
  std::lock_guard lock(m_mutex);
  m_connectionInfoText8 = text;
}

std::wstring CConnectParam::GetConnectionInfoText9() const {
  std::lock_guard lock(m_mutex);
  return m_connectionInfoText9;
}

void CConnectParam::SetConnectionInfoText9(const std::wstring& text) {
  std::lock_guard lock(m_mutex);
  m_connectionInfoText9 = text;
}

// Values 0 and 0 without the flag give false; 1 and 2 give true, and so do 3 and 3 with the flag
// set.
bool CConnectParam::IsSubKind() const {
  std::lock_guard lock(m_mutex);
  return m_subKindFirst != m_subKindSecond || m_subKindFlag;
}

// Stored together under one lock so that IsSubKind does not compare a new value with an old one.
void CConnectParam::SetSubKind(std::int32_t firstValue, std::int32_t secondValue, bool flag) {
  std::lock_guard lock(m_mutex);
  m_subKindFirst = firstValue;
  m_subKindSecond = secondValue;
  m_subKindFlag = flag;
}

std::uint32_t CConnectParam::GetNumberField(int field) const {
  // Fields count from 1, so field 8 is slot 7. The check comes before the cast, since field 0
  // would otherwise turn into a huge index. The 0 returned for a bad field looks the same as a
  // stored 0.
  if (field < 1 || field > kNumberFields) return 0;
  return m_numberFields[static_cast<std::size_t>(field - 1)].load();
}

void CConnectParam::SetNumberField(int field, std::uint32_t value) {
  if (field < 1 || field > kNumberFields) return;
  m_numberFields[static_cast<std::size_t>(field - 1)].store(value);
}

bool CConnectParam::GetFlag(int flag) const {
  if (flag < 1 || flag > kFlags) return false;
  return m_flags[static_cast<std::size_t>(flag - 1)].load();
}

void CConnectParam::SetFlag(int flag, bool value) {
  if (flag < 1 || flag > kFlags) return;
  m_flags[static_cast<std::size_t>(flag - 1)].store(value);
}

std::wstring CConnectParam::GetTextField(int field) const {
  if (field < 1 || field > kTextFields) return {};
  // Unlike the number fields and flags, the texts are not atomic, so the slot is copied under the
  // lock; the range check needs no lock as the bounds are constants.
  std::lock_guard lock(m_mutex);
  return m_textFields[static_cast<std::size_t>(field - 1)];
}

void CConnectParam::SetTextField(int field, const std::wstring& text) {
  if (field < 1 || field > kTextFields) return;
  std::lock_guard lock(m_mutex);
  m_textFields[static_cast<std::size_t>(field - 1)] = text;
}

}  // namespace oxshared
