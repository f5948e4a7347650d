/*
 * Drives the login and registration exchange with a master and turns each answer into the next
 * step: open the keep-alive channel, register, log in again or wait for the retry timer. Requests
 * go out through collaborator functions, and their answers are posted to the session's strand,
 * tagged with the run that asked. A handler acts only while the session is still connecting. Both
 * handlers share the identity kept in the machine settings: a login answer can erase it and start
 * a registration, and a successful registration stores a new one and connects again.
 */
#include "network/keepalive/CKeepAliveClient.h"

#include "core/runtime/BasicIOService.h"
#include "core/runtime/Logging.h"
#include "core/runtime/MasterHostTable.h"
#include "core/runtime/StringConversion.h"
#include "core/runtime/Uuid.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MID.h"
#include "core/settings/MachineSettings.h"
#include "core/settings/OwnWendrakeID.h"
#include "network/master/CMasterConnector.h"
#include "network/master/MasterLoginClient.h"

#include <boost/format.hpp>

#include <utility>

namespace Oxbrindle_ClientFunctions {

namespace {

namespace GK = oxhelper::GlobalSettingsKeys;

std::shared_ptr<oxhelper::ISettings> KeepAliveClientMachineSettings(std::shared_ptr<oxhelper::ISettings> given) {
  if (given) return given;
  return oxnetwork::GetGlobalMachineSettings();
}

std::shared_ptr<oxhelper::ISettings> KeepAliveClientClientSettings(std::shared_ptr<oxhelper::ISettings> given) {
  if (given) return given;
  return oxclientbase::GetClientSettingsInstance();
}

}  // namespace

// The base is built first, from the parameter, before the next initialiser moves that into
// m_collaborators. The two settings then read m_collaborators and rely on it being declared ahead
// of them.
CKeepAliveClient::CKeepAliveClient(KeepAliveClientCollaborators collaborators)
    : KeepAliveSessionOutgoing(std::wstring(), 0, collaborators.io ? *collaborators.io : oxhelper::GetIOService(),
                               collaborators.timers),
      m_collaborators(std::move(collaborators)),
      m_machineSettings(KeepAliveClientMachineSettings(m_collaborators.machineSettings)),
      m_clientSettings(KeepAliveClientClientSettings(m_collaborators.clientSettings)) {
  // Filled in once here so that StartLogin and StartRegister can call the functions without
  // testing them.
  if (!m_collaborators.startLogin) {
    m_collaborators.startLogin = [](CMasterConnectorAsio::LoginCallback callback) {
      oxnetwork::MasterLoginClient::StartLogin(std::move(callback));
    };
  }
  if (!m_collaborators.registerUser) {
    m_collaborators.registerUser = [](CMasterConnectorAsio::RegisterCallback callback, std::int32_t protocol,
                                      const std::optional<oxhelper::ProxyOptions>& proxy, std::uint32_t value) {
      CMasterConnectorAsio::RegisterUser(std::move(callback), protocol, proxy, value);
    };
  }
}

CKeepAliveClient::~CKeepAliveClient() = default;

std::uint32_t CKeepAliveClient::GetClientID() const {
  return static_cast<std::uint32_t>(m_machineSettings->GetInt(GK::ClientID));
}

// Empty hooks: the code below calls them after it changes the own ID or gets a registration
// without an IC, and a subclass may override them.
void CKeepAliveClient::ClientIDChanged() {}
void CKeepAliveClient::RegisteredWithoutIC() {}
std::int32_t CKeepAliveClient::GetConnectionProtocol() { return CMasterConnectorAsio::CurrentConnectionProtocol(); }

void CKeepAliveClient::StartLogin() {
  // The wrapped handler holds a shared pointer to this client and the run number of this moment.
  // The client therefore has to be owned by a shared_ptr, and it stays alive while the request
  // holds the callback.
  m_collaborators.startLogin(OnOwnStrand<decltype(&CKeepAliveClient::HandleLoginUserAnswer), LoginUserResponse>(
      &CKeepAliveClient::HandleLoginUserAnswer));
}

void CKeepAliveClient::StartRegister(std::uint32_t value) {
  m_collaborators.registerUser(
      OnOwnStrand<decltype(&CKeepAliveClient::HandleRegisterUserAnswer), RegisterUserResponse>(
          &CKeepAliveClient::HandleRegisterUserAnswer),
      GetConnectionProtocol(), m_proxy, value);
}

// Reading also clears: after 77 is stored, the first call gives 77 and the next gives 0.
std::uint32_t CKeepAliveClient::TakeRegisterValue() { return std::exchange(m_registerValue, 0u); }

bool CKeepAliveClient::IsAnswerOfThisRun(std::uint64_t run, const wchar_t* answer) const {
  // A request made in run 3 carries 3; if a stop has raised m_run to 4 by the time its answer is
  // handled, the answer is dropped.
  if (run == m_run) return true;
  oxhelper::LogFormatted(boost::wformat(L"CKeepAliveClient: %1% of a run that a stop ended, dropped") % answer, 100);
  return false;
}

void CKeepAliveClient::RepeatRegistration() {
  // The old count picks the delay and is raised in the same step: 0 gives 1 second, 1 and above
  // give 24. The line logged below therefore counts this repeat too.
  const int seconds = m_registrationRepeats++ == 0 ? kRetryShortSeconds : kRetryLongSeconds;
  oxhelper::LogFormatted(
      boost::wformat(L"CKeepAliveClient: registration repeated %1% times in a row, next one in %2% s") %
          m_registrationRepeats % seconds,
      200);
  ScheduleReconnect(seconds);
}

void CKeepAliveClient::ConnectToKeepAliveServer(const std::string& host, std::uint16_t port) {
  SetServer(oxhelper::StringToWString(host), port);
  // The channel only: the subclass's Connect would start another login.
  ConnectKeepAlive();
}

bool CKeepAliveClient::ClearAttractionGUID(bool keepBackup) {
  const boost::uuids::uuid guid = oxhelper::StringToUuid(m_machineSettings->GetString(GK::MIDAttractionGUID));
  // With a nil GUID nothing is written, so an earlier backup and the own ID stay as they are.
  if (guid.is_nil()) return false;
  if (keepBackup) {
    m_machineSettings->SetProperty(GK::MIDAttractionGUIDBackup,
                                   SettingsValue(oxhelper::UuidToString(guid, oxhelper::kUuidFormatDashes)),
                                   false, oxhelper::ChangedByLogic);
  }
  m_machineSettings->SetProperty(GK::MIDAttractionGUID, SettingsValue(std::wstring()), false,
                                 oxhelper::ChangedByLogic);
  oxhelper::SetOwnWendrakeID(*m_machineSettings, 0, std::wstring());
  ClientIDChanged();
  return true;
}

void CKeepAliveClient::HandleLoginUserAnswer(const LoginUserResponse& answer) {
  // An answer in any other state changes nothing; it does not even use up m_justRegistered.
  if (GetState() != State_Connecting) {
    oxhelper::LogFormatted(boost::wformat(L"CKeepAliveClient::HandleLoginUserAnswer(): State is %1%") % GetState(),
                           200);
    return;
  }
  // Cleared by the first login answer acted on, whatever its status, so only the login directly
  // after a registration counts as just registered.
  const bool justRegistered = std::exchange(m_justRegistered, false);
  // A login that reached a server ends a run of repeated registrations.
  if (answer.status == 1 || answer.status == 2) m_registrationRepeats = 0;
  switch (answer.status) {
    case 0: {
      // Read before the next line erases it: with 123 stored, the own ID becomes 0, yet 123 still
      // goes into StartRegister or, for a repeat, into m_registerValue.
      const std::uint32_t remembered = oxhelper::GetOwnWendrakeID(*m_machineSettings, std::wstring());
      oxhelper::SetOwnWendrakeID(*m_machineSettings, 0, std::wstring());
      m_machineSettings->SetProperty(GK::ClientID, SettingsValue(std::int32_t{0}), false,
                                     oxhelper::ChangedByLogic);
      ClientIDChanged();
      if (justRegistered) {
        // The master does not know the ID it has just given: registering again
        // at once would loop without a pause.
        m_registerValue = remembered;
        RepeatRegistration();
        return;
      }
      StartRegister(remembered);
      return;
    }
    case 1: {
      oxhelper::LogText(L"CKeepAliveClient::HandleLoginUserAnswer(): WaitForConnect. Create KeepAliveChannel to Master.",
                        200);
      const std::wstring host =
          oxhelper::GetMasterHost(GetClientID(), m_machineSettings->GetString(GK::Gatewayname));
      ConnectToKeepAliveServer(oxhelper::WStringToString(host), kMasterKeepAlivePort);
      return;
    }
    case 2:
      // A server without a name or on a port that names no protocol would be
      // asked for again every second: such an answer counts as unknown.
      if (!answer.keepAliveHost.empty() &&
          (answer.keepAlivePort == 80 || answer.keepAlivePort == 443 || answer.keepAlivePort == 5937 ||
           answer.keepAlivePort == 5938)) {
        oxhelper::LogFormatted(boost::wformat(L"CKeepAliveClient::HandleLoginUserAnswer(): KeepAliveServer %1%:%2%") %
                                   oxhelper::StringToWString(answer.keepAliveHost) % answer.keepAlivePort,
                               200);
        ConnectToKeepAliveServer(answer.keepAliveHost, answer.keepAlivePort);
        return;
      }
      // An empty host or a port such as 8080 ends up here and takes the unknown-answer path below,
      // with a 24-second wait. The repeat count is already 0 by then, because the reset above
      // looks at the status alone.
      break;
    case 3:
      oxhelper::LogText(L"CKeepAliveClient::HandleLoginUserAnswer(): ID is blocked", 400);
      ScheduleReconnect(kRetryLongSeconds);
      return;
    case 4:
    case 5:
      // The result is ignored: the retry is due whether or not a GUID was stored. Status 6 differs
      // only in writing no backup.
      ClearAttractionGUID(true);
      ScheduleReconnect(kRetryShortSeconds);
      return;
    case 6:
      ClearAttractionGUID(false);
      ScheduleReconnect(kRetryShortSeconds);
      return;
    case 7:
    case 9:
      ScheduleReconnect(kRetryUnreachableSeconds);
      return;
    case 8:
      oxhelper::LogText(L"CKeepAliveClient::HandleLoginUserAnswer: database error", 300);
      ScheduleReconnect(kRetryLongSeconds);
      return;
    case 10:
      oxhelper::LogText(L"CKeepAliveClient::HandleLoginUserAnswer: no keep-alive servers available", 400);
      ScheduleReconnect(kRetryLongSeconds);
      return;
    case 11:
      oxhelper::LogText(L"CKeepAliveClient::HandleLoginUserAnswer: error response from master", 300);
      ScheduleReconnect(kRetryLongSeconds);
      return;
    default:
      break;
  }
  oxhelper::LogText(L"CKeepAliveClient::HandleLoginUserAnswer Unknown LoginUserAnswer: " +
                        std::to_wstring(answer.status),
                    400);
  ScheduleReconnect(kRetryLongSeconds);
}

void CKeepAliveClient::HandleRegisterUserAnswer(const RegisterUserResponse& answer) {
  // A late answer must not replace the stored identity once the session has left the connecting
  // state.
  if (GetState() != State_Connecting) {
    oxhelper::LogFormatted(
        boost::wformat(L"CKeepAliveClient::HandleRegisterUserAnswer(): State is %1%") % GetState(), 200);
    return;
  }
  // The numbers differ from those of the login answer: 3 and 4 here do what 4 and 5 do there, 5
  // does what 6 does, and 6 waits like 7 and 9.
  switch (answer.status) {
    case 1: {
      oxhelper::LogFormatted(
          boost::wformat(L"CKeepAliveClient::HandleRegisterUserAnswer(): Register successful: ClientID %1%, ClientIC %2%") %
              answer.clientId % oxhelper::MaskedForLog(std::to_wstring(answer.clientIc)),
          100);
      if (std::shared_ptr<oxhelper::MID> mid = oxhelper::MID::GetInstance()) {
        // Compared before SetVersion overwrites the old number: going from 4 to 5 clears the
        // forced update, while a second answer with 5 leaves it alone.
        if (mid->GetVersion() < answer.identifierVersion) {
          mid->ClearForceUpdate();
        }
        mid->SetVersion(answer.identifierVersion);
      }
      if (!answer.attractionIdentifier.empty()) {
        const boost::uuids::uuid guid = oxhelper::StringToUuid(answer.attractionIdentifier);
        // An empty or nil identifier leaves the stored GUID in place.
        if (!guid.is_nil()) {
          m_machineSettings->SetProperty(
              GK::MIDAttractionGUID, SettingsValue(oxhelper::UuidToString(guid, oxhelper::kUuidFormatDashes)),
              false, oxhelper::ChangedByLogic);
        }
      }
      // An IC of 0 is not written, so this branch leaves the ClientIC setting alone and calls the
      // hook instead.
      if (answer.clientIc == 0) {
        RegisteredWithoutIC();
      } else {
        m_machineSettings->SetProperty(GK::ClientIC, SettingsValue(answer.clientIc), false,
                                       oxhelper::ChangedByLogic);
      }
      oxhelper::SetOwnWendrakeID(*m_machineSettings, static_cast<std::uint32_t>(answer.clientId), std::wstring());
      ClientIDChanged();
      m_machineSettings->SetProperty(GK::ClientID, SettingsValue(answer.clientId), false,
                                     oxhelper::ChangedByLogic);
      // Set before Connect, because the answer to the login that follows reads it. The new IDs are
      // stored by then as well, so that login can use them.
      m_justRegistered = true;
      Connect();
      return;
    }
    case 2:
      CMasterConnector::CreateInitiativeGUID();
      // The value handed back is kept twice: as the own ID and in m_registerValue, where
      // TakeRegisterValue finds it when the repeat is due.
      oxhelper::SetOwnWendrakeID(*m_machineSettings, answer.handedBackValue, std::wstring());
      ClientIDChanged();
      // The next registration goes out with the new GUID after a pause.
      m_registerValue = answer.handedBackValue;
      RepeatRegistration();
      return;
    case 3:
    case 4:
      ClearAttractionGUID(true);
      ScheduleReconnect(kRetryShortSeconds);
      return;
    case 5:
      ClearAttractionGUID(false);
      ScheduleReconnect(kRetryShortSeconds);
      return;
    case 6:
      ScheduleReconnect(kRetryUnreachableSeconds);
      return;
    case 7:
      oxhelper::LogText(L"CKeepAliveClient::HandleRegisterUserAnswer: error", 400);
      ScheduleReconnect(kRetryLongSeconds);
      return;
    default:
      oxhelper::LogText(L"CKeepAliveClient::HandleRegisterUserAnswer(): Unknown RegisterUserAnswer: " +
                            std::to_wstring(answer.status),
                        400);
      ScheduleReconnect(kRetryLongSeconds);
      return;
  }
}

}  // namespace Oxbrindle_ClientFunctions
