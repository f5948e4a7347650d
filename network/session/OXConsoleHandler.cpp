/*
 * Collects what the console needs to know about one session and reports it in two stages. An
 * accepted request fills the fields and is announced through the record's command sender; at
 * shutdown the same fields, with the end time added, go to the master as the log record. The
 * public entry points for request, answer and shutdown only post a step to the strand, so the
 * steps run one at a time and in the order they were posted. The reporting flag gates both stages,
 * and it can also be set from outside without a request.
 */
#include "network/session/OXConsoleHandler.h"

#include <boost/asio/post.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/format.hpp>

#include <utility>

#include "core/runtime/BasicIOService.h"
#include "core/runtime/CEvent.h"
#include "core/runtime/IOXBaseClock.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "network/keepalive/CKeepAliveClientClient.h"
#include "network/keepalive/CSendCommandToMaster.h"
#include "network/routing/CreateInstantSupportJson.h"
#include "network/session/BCommandClassHandler.h"
#include "network/session/OXSessionInformation.h"
#include "network/startup/OXRouterClock.h"

namespace oxnetwork {
namespace {

// The user interface's request (per-session command 23).
constexpr std::uint8_t kRequestAccount = 1;
constexpr std::uint8_t kRequestCompany = 2;
constexpr std::uint8_t kRequestType = 3;
constexpr std::uint8_t kRequestClientGuid = 4;
constexpr std::uint8_t kRequestLocalUser = 5;
constexpr std::uint8_t kRequestBuddyId = 6;
constexpr std::uint8_t kRequestBuddyName = 7;
constexpr std::uint8_t kRequestPartnerAccount = 8;
constexpr std::uint8_t kRequestParentGroup = 9;
constexpr std::uint8_t kRequestPassedOn = 10;
// The console's answer.
constexpr std::uint8_t kResponseSessionGuid = 100;

void ConsoleLog(const boost::wformat& format, int level) {
  // A lower threshold means more output: a level 100 message is written with a threshold of 100 or
  // less, and dropped at 200.
  if (oxhelper::GetLogLevel() <= level) oxhelper::LogFormatted(format, level);
}

std::string Utf8(const std::wstring& text) { return oxhelper::WString2Utf8(text, true); }

// ISO 8601, extended: "YYYY-MM-DDTHH:MM:SS", fractions only when not 0;
// "not-a-date-time" for a time not known.
std::string IsoExtended(const boost::posix_time::ptime& time) {
  return boost::posix_time::to_iso_extended_string(time);
}

// The result has three cases that GetCurrentRouterTime tells apart for its log text: no value
// without a keep-alive client, a null pointer when the client has no router clock, and otherwise
// the clock.
std::optional<std::shared_ptr<oxclientbase::IOXBaseClock>> ProcessRouterClock() {
  const auto client = std::dynamic_pointer_cast<CKeepAliveClientClient>(
      Oxbrindle_ClientFunctions::CKeepAliveClient::GetInstance());
  if (!client) return std::nullopt;
  return std::shared_ptr<oxclientbase::IOXBaseClock>(client->GetRouterClock());
}

std::uint32_t ProcessClientId() {
  const std::shared_ptr<oxclientbase::ClientSettings> settings = oxclientbase::GetClientSettingsInstance();
  // Without settings the device ID is reported as 0.
  return settings ? static_cast<std::uint32_t>(settings->GetInt(oxhelper::GlobalSettingsKeys::ClientID)) : 0;
}

// Only empty fields are filled, so a caller can replace a single dependency. Afterwards the three
// functions and the clock field have been given a value, which is why the handler uses them
// without checking. The io field may stay null; the constructor deals with that.
ConsoleHandlerEnvironment Filled(ConsoleHandlerEnvironment environment) {
  if (!environment.routerClock) environment.routerClock = ProcessRouterClock;
  if (!environment.clock) environment.clock = oxhelper::GetSystemUtcClock();
  if (!environment.sendToMaster) {
    environment.sendToMaster = [](oxhelper::BCommand& command, std::uint32_t ownId) {
      CSendCommandToMaster::SendBCommandToMaster(command, ownId);
    };
  }
  if (!environment.clientId) environment.clientId = ProcessClientId;
  return environment;
}

// The partner members of the request, each with its leading comma (the
// fragment F).
std::string PartnerFragment(const oxhelper::BCommand& request) {
  // A value of 0 or an empty name leaves its member out. Buddy 7 and group 3 with nothing else
  // give ,"PartnerBuddyID":7,"ParentGroupID":3 and a request without partner data gives an empty
  // string.
  std::string fragment;
  if (const std::int32_t buddy = request.GetParamInt(kRequestBuddyId).second; buddy != 0) {
    fragment += ",\"PartnerBuddyID\":" + std::to_string(buddy);
  }
  if (const std::wstring name = request.GetParamString(kRequestBuddyName).second; !name.empty()) {
    // No quotes are written around the name here, whereas PlainClientData passes false to the same
    // function and writes the quotes itself. Flag and quotes have to be changed together.
    fragment += ",\"PartnerBuddyName\":" + Utf8(oxhelper::EscapeJsonString(name, true));
  }
  if (const std::int32_t account = request.GetParamInt(kRequestPartnerAccount).second; account != 0) {
    fragment += ",\"PartnerAccountID\":" + std::to_string(account);
  }
  if (const std::int32_t group = request.GetParamInt(kRequestParentGroup).second; group != 0) {
    fragment += ",\"ParentGroupID\":" + std::to_string(group);
  }
  return fragment;
}

// The additional client data of a plain session (types 1, 2 and 12).
std::string PlainClientData(const std::wstring& localSystemUser, const std::string& fragment) {
  // The fragment brings its own leading comma, so it can follow the first member directly and an
  // empty one still leaves valid JSON. User "user1" and buddy 7 give
  // {"LocalSystemUser":"user1","PartnerBuddyID":7}.
  return "{\"LocalSystemUser\":\"" + Utf8(oxhelper::EscapeJsonString(localSystemUser, false)) + "\"" + fragment + "}";
}

}  // namespace

// The strand is built from m_environment and not from the parameter, which has been moved from by
// then. This relies on m_environment being declared before m_strand in the class.
OXConsoleHandler::OXConsoleHandler(OXSessionInformation& session, ConsoleHandlerEnvironment environment)
    : IConsoleHandler(session),
      m_environment(Filled(std::move(environment))),
      m_strand(boost::asio::make_strand(m_environment.io ? *m_environment.io : oxhelper::GetIOService())) {}

OXConsoleHandler::~OXConsoleHandler() = default;

// The step captures a bare handler pointer. It stays valid because the posted function also holds
// the record, which owns the handler. Posting never runs the step inside this call, so callers
// must not expect its effect on return.
void OXConsoleHandler::OnStrand(std::function<void()> step) {
  std::shared_ptr<OXSessionInformation> record = GetSession().GetSelf();
  if (!record) return;
  boost::asio::post(m_strand, [record = std::move(record), step = std::move(step)]() { step(); });
}

void OXConsoleHandler::Received_Session_OXConsole(oxhelper::BCommand& command) {
  // The command is copied into the step, since the caller's reference need not live until the
  // strand gets to it.
  OnStrand([this, request = command]() { HandleRequest(request); });
}

void OXConsoleHandler::Received_OXConsoleLogSessionResponse(oxhelper::BCommand& command) {
  OnStrand([this, response = command]() { HandleResponse(response); });
}

void OXConsoleHandler::Shutdown() {
  // Requests posted before the shutdown are handled first, so their data is in the log record.
  OnStrand([this]() { SendLogRecord(); });
}

// The pointer starts with an empty string and is only ever replaced by a new one, so it is never
// null. Callers off the strand get an empty GUID until a request has been accepted.
std::wstring OXConsoleHandler::GetClientGuid() { return *m_publishedClientGuid.load(); }

void OXConsoleHandler::SetSessionReporting(bool on) { m_sessionReporting = on ? 1 : 0; }

bool OXConsoleHandler::IsSessionReporting() { return m_sessionReporting.load() != 0; }

void OXConsoleHandler::HandleRequest(const oxhelper::BCommand& request) {
  OXSessionInformation& session = GetSession();
  std::uint32_t account = request.GetParamUInt(kRequestAccount).second;
  std::uint32_t company = request.GetParamUInt(kRequestCompany).second;
  const std::int32_t type = request.GetParamInt(kRequestType).second;
  const std::wstring localUser = request.GetParamString(kRequestLocalUser).second;
  const std::string fragment = PartnerFragment(request);

  std::string clientData;
  if (type == 1 || type == 2 || type == 12) {
    clientData = PlainClientData(localUser, fragment);
    m_sessionReporting = 1;
  } else if (type == kTypeInstantSupport) {
    const std::uint32_t sessionCompany = session.instantSupport.company;
    // The record's company wins when it has one that differs from the request's, and its account
    // comes along. Record 5 against request 7 gives company 5. With 5 on both sides the request's
    // account is kept unless it is 0. Record 0 against request 7 keeps the request's values.
    if ((sessionCompany != 0 && sessionCompany != company) || (sessionCompany == company && account == 0)) {
      company = sessionCompany;
      account = session.instantSupport.account;
    }
    clientData = CreateInstantSupportJson(localUser, session, fragment);
    // Company 0 does not switch reporting on, but it does not switch it off either; a flag set
    // earlier still lets the request through.
    if (company != 0) m_sessionReporting = 1;
  }
  // Types not handled above arrive here with empty client data and go on only if the flag was
  // already set. Nothing has been stored yet, so a request that ends here leaves the fields of an
  // earlier one untouched.
  if (m_sessionReporting.load() == 0) return;

  m_accountId = account;
  m_companyId = company;
  m_type = type;
  m_clientGuid = request.GetParamString(kRequestClientGuid).second;
  // m_clientGuid belongs to the strand; other threads read this separate copy, which is swapped in
  // as a whole.
  m_publishedClientGuid.store(std::make_shared<const std::wstring>(m_clientGuid));
  m_additionalClientData = std::move(clientData);
  // The start time is the moment the request is handled, not the moment the session began.
  m_startTime = GetCurrentRouterTime();

  oxhelper::BCommand announcement(kAnnouncementType, kAnnouncementClass, std::shared_ptr<const oxhelper::BCommand>());
  announcement.AddParamUInt(100, m_accountId);
  announcement.AddParamUInt(101, m_companyId);
  announcement.AddParamInt(102, m_type);
  announcement.AddParamInt(105, request.GetParamInt(kRequestPassedOn).second);
  announcement.AddParamStringA(103, Utf8(m_clientGuid));
  announcement.AddParamStringA(104, m_additionalClientData);
  // If the sender slot is empty the record logs the command and drops it. The fields stay stored,
  // so the log record at shutdown is still sent.
  session.ProcessWithMember(session.oxCommandSender.get(), announcement);
  ConsoleLog(boost::wformat(L"OXConsoleHandler[%1%]::Received_Session_OXConsole(): OXSession %2% should be logged in "
                            L"OXConsole. AccountID: %3% CompanyID: %4% Type: %5% AdditionalClientData: %6%") %
                 session.remoteSessionId % session.sessionId % m_accountId % m_companyId % m_type %
                 oxhelper::Utf82WString(m_additionalClientData, true),
             100);
}

void OXConsoleHandler::HandleResponse(const oxhelper::BCommand& response) {
  m_sessionGuid = oxhelper::Utf82WString(response.GetParamStringA(kResponseSessionGuid).second, true);
  ConsoleLog(boost::wformat(L"OXConsoleHandler[%1%]::Received_OXConsoleLogSessionResponse(): SessionGUID %2% "
                            L"ClientGUID %3%") %
                 GetSession().remoteSessionId % m_sessionGuid % m_clientGuid,
             100);
}

void OXConsoleHandler::SendLogRecord() {
  // The flag is read when the step runs, so switching reporting off after an accepted request
  // suppresses the record.
  if (m_sessionReporting.load() == 0) return;
  const OXSessionInformation& session = GetSession();
  oxhelper::BCommand record(kLogRecordType, kLogRecordClass, std::shared_ptr<const oxhelper::BCommand>());
  record.AddParamUInt(2, m_accountId);
  record.AddParamUInt(3, m_companyId);
  record.AddParamInt(4, static_cast<std::int32_t>(session.localClientId));
  record.AddParamInt(5, static_cast<std::int32_t>(session.partnerClientId[1]));
  record.AddParamInt(6, m_type);
  record.AddParamStringA(7, IsoExtended(m_startTime));
  // The end time is taken here on the strand, slightly later than the call to Shutdown.
  record.AddParamStringA(8, IsoExtended(GetCurrentRouterTime()));
  record.AddParamStringA(1, Utf8(m_clientGuid));
  record.AddParamStringA(9, m_additionalClientData);
  m_environment.sendToMaster(record, m_environment.clientId());
}

boost::posix_time::ptime OXConsoleHandler::GetCurrentRouterTime() const {
  // This text remains when a clock exists but returns a special value. The other two cases
  // overwrite it, and they leave the time at its default, not-a-date-time, which leads to the same
  // fallback.
  std::wstring error = L"R-Time invalid.";
  boost::posix_time::ptime time;
  const std::optional<std::shared_ptr<oxclientbase::IOXBaseClock>> clock = m_environment.routerClock();
  if (!clock) {
    error = L"KA invalid.";
  } else if (!*clock) {
    error = L"R-Clock invalid.";
  } else {
    time = (*clock)->GetRouterTime();
  }
  if (!time.is_special()) return time;
  const boost::posix_time::ptime now = m_environment.clock->Now();
  ConsoleLog(boost::wformat(L"OXConsoleHandler::GetCurrentRouterTime(): Could not get time from router clock, error %1%") %
                 error,
             200);
  // A special value has no calendar date or time of day to take apart, so it is returned as it is.
  if (now.is_special()) return now;
  // Rebuilding the time from whole seconds drops the fraction: 12:00:05.75 becomes 12:00:05, and
  // IsoExtended then writes no fractional digits.
  return boost::posix_time::ptime(now.date(), boost::posix_time::seconds(now.time_of_day().total_seconds()));
}

}  // namespace oxnetwork
