/*
 * Asks the master for a route to a partner, a support session or a meeting, and reports an
 * unreachable router. Each request has a builder for its command, a parser for its answer and a
 * handler that parses and then runs the callback. The three route requests go through
 * SendRouteRequest, while ServerUnavailable calls CreateMasterConnect itself. Route answers start
 * with "CONNECT@" or "NOROUTE_", but the segment numbers behind that differ between the kinds, so
 * each parser keeps its own layout. For instant support the flags of the request also select the
 * layout of the answer.
 */
#include "network/master/CMasterConnectorAsio.h"

#include <memory>
#include <utility>

#include <boost/format.hpp>

#include "core/commands/BCommand.h"
#include "core/runtime/EditionFeatures.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "network/connectivity/CProxyConfiguration.h"
#include "transport/session/CProcessCommandHandlerMasterConnect.h"

namespace oxnetwork {

// The setting is read at each call, so the same record can give another address after a settings
// change. The DNS name is used when the setting is on and the answer carried one; without
// settings, or with an empty name, the plain address is returned.
std::wstring RouteAnswerFields::GetRouterAddress() const {
  const std::shared_ptr<MachineSettings> settings = GetGlobalMachineSettings();
  const bool useDnsName = settings && settings->GetBool(MachineSettingsKeys::ConnectToDNSNames);
  return useDnsName && !routerDnsName.empty() ? routerDnsName : routerAddress;
}

}  // namespace oxnetwork

namespace Oxbrindle_ClientFunctions {
namespace {

constexpr wchar_t kConnectPrefix[] = L"CONNECT@";
constexpr wchar_t kNoRoutePrefix[] = L"NOROUTE_";
// Length of both prefixes, "CONNECT@" and "NOROUTE_", without the terminating null. A prefix of
// another length would need its own constant, as the cuts below all use this one.
constexpr std::size_t kPrefixLength = 8;
constexpr wchar_t kUnexpectedRouteAnswer[] =
    L"CMasterConnectorAsio::HandleMasterResponseRequestRoute(): unexpected response: ";

// Searching backwards from position 0 tests the start of the text alone, without scanning the
// rest. A text shorter than the prefix does not match.
bool StartsWith(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

std::int32_t OwnClientId() {
  const std::shared_ptr<oxnetwork::MachineSettings> settings = oxnetwork::GetGlobalMachineSettings();
  // 0 stands for an ID that is not available because there are no settings.
  return settings ? settings->GetCachedClientID() : 0;
}

void AddTerminalServerUser(oxhelper::MasterCommand& command, std::uint32_t tsUserId) {
  // The user ID is sent when it is set and differs from the own client ID. Both are compared as
  // unsigned 32-bit values, so an ID above the signed range still matches itself. Without settings
  // the own ID is 0 and each nonzero user ID is sent.
  if (tsUserId != 0 && tsUserId != static_cast<std::uint32_t>(OwnClientId())) {
    // Keeps the 32 bits but changes the sign of large IDs: 3000000000 is passed as -1294967296.
    command.AddInt(L"TSUserID", static_cast<std::int32_t>(tsUserId));
  }
}

std::wstring CustomRouter() {
  const std::shared_ptr<oxclientbase::ClientSettings> settings = oxclientbase::GetClientSettingsInstance();
  // Empty when there are no client settings; the builders then leave out "Router".
  return settings ? settings->GetString(oxclientbase::ClientSettingsKeys::CustomRouter) : std::wstring();
}

// Takes 64 bits so that the signed and the widened unsigned numbers of the helpers below are
// logged with their true value.
void LogOutOfRange(std::int64_t value) {
  oxhelper::LogFormatted(boost::wformat(L"CMasterConnectorAsio: number out of range in route answer: %1%") % value,
                         300);
}

// A negative time-out would end the session at once: read as 0.
std::int32_t TimeoutNumber(std::int32_t value) {
  if (value >= 0) return value;
  LogOutOfRange(value);
  return 0;
}

// A small number outside 0..255 reads as 0 instead of keeping its low byte.
std::uint8_t SmallNumber(std::int64_t value) {
  // Both ends are included. 300 is logged and gives 0, where a plain cast would give 44.
  if (value >= 0 && value <= 255) return static_cast<std::uint8_t>(value);
  LogOutOfRange(value);
  return 0;
}

std::uint8_t ModeByteOf(std::int32_t undivided) {
  // The mode is the number divided by 10000, rounded down: 20005 gives 2, and 2559999 is the
  // largest input that fits, giving 255. A negative input becomes a huge unsigned number, so its
  // quotient is out of range and reads as 0.
  return SmallNumber(static_cast<std::int64_t>(static_cast<std::uint32_t>(undivided) / 10000u));
}

std::wstring RouterAddressOf(const std::wstring& text) {
  // The address runs from behind the prefix to the next underscore, or to the end if there is
  // none: "CONNECT@host7_30" has the underscore at 13 and gives the 5 characters "host7". The text
  // must already have matched the prefix, since substr throws when it starts beyond the end.
  const std::size_t end = text.find(L'_', kPrefixLength);
  return text.substr(kPrefixLength, end == std::wstring::npos ? std::wstring::npos : end - kPrefixLength);
}

void ReadRouteFields(const oxhelper::MasterResponse& response, oxnetwork::RouteAnswerFields& record) {
  // The layout shared by the route answer and the extended instant-support answer. Meeting answers
  // place the same fields in other segments and must not be read with this function.
  record.numberA = TimeoutNumber(response.GetSegmentInt(2));
  record.numberB = response.GetSegmentInt(3);
  record.numberC = response.GetSegmentInt(4);
  record.smallD = SmallNumber(response.GetSegmentInt(9));
  // Segment 6 holds the undivided number; the other small number, from segment 9, is taken as it
  // stands.
  record.smallE = ModeByteOf(response.GetSegmentInt(6));
  record.numberF = response.GetSegmentInt(10);
  record.numberG = response.GetSegmentInt(11);
  record.textH = response.GetSegment(12);
}

// "NOROUTE_" and its reason, else an answer that is logged and fails.
void ReadOtherRouteAnswer(const std::wstring& text, oxnetwork::RouteAnswerFields& record) {
  if (StartsWith(text, kNoRoutePrefix)) {
    record.status = oxnetwork::kRouteStatusNoRoute;
    // "NOROUTE_Busy" gives the reason "Busy"; the bare prefix gives an empty reason.
    record.reason = text.substr(kPrefixLength);
  } else {
    oxhelper::LogText(kUnexpectedRouteAnswer + text, 300);
    record.status = oxnetwork::kRouteStatusFailed;
  }
}

void LogFailed(const wchar_t* handler, std::int32_t code) {
  oxhelper::LogText(std::wstring(L"CMasterConnectorAsio::") + handler + L"(): MasterConnect failed. ErrorCode=" +
                        std::to_wstring(code),
                    300);
}

void SendRouteRequest(oxhelper::MasterCommand command, oxasiolib::CProcessCommandHandlerMasterConnect::ResponseCallback
                                                          answer) {
  // The final true makes these requests go encrypted and signed. Protocol and proxy are read at
  // the time of sending, and the session is not returned to the caller.
  oxasiolib::CProcessCommandHandlerMasterConnect::CreateMasterConnect(
      std::move(answer), std::move(command), CMasterConnectorAsio::CurrentConnectionProtocol(),
      oxnetwork::GetCurrentProxyOptions(), true);
}

}  // namespace

oxhelper::MasterCommand CMasterConnectorAsio::BuildRequestRoute2(const std::wstring& partnerId,
                                                                 const std::wstring& router,
                                                                 const std::wstring& controlId, std::uint32_t tsUserId,
                                                                 std::int32_t connectionMode,
                                                                 const oxhelper::IBuddy::tSmartAccess& access,
                                                                 std::int32_t actionId) {
  oxhelper::MasterCommand command;
  command.AddString(L"F", L"RequestRoute2");
  command.AddInt(L"ID1", OwnClientId());
  command.AddString(L"Client", L"OX");
  command.AddString(L"ID2", partnerId);
  // A router given by the caller wins over the custom router of the settings. If both are empty,
  // the parameter is left out.
  const std::wstring routerText = router.empty() ? CustomRouter() : router;
  if (!routerText.empty()) command.AddString(L"Router", routerText);
  const std::shared_ptr<oxnetwork::MachineSettings> settings = oxnetwork::GetGlobalMachineSettings();
  // Sent in each case, with an empty value when there are no settings, unlike the optional
  // parameters around it.
  command.AddString(L"Homeserver",
                    settings ? settings->GetString(oxhelper::GlobalSettingsKeys::Gatewayname) : std::wstring());
  // The access data goes out as a whole or not at all, decided by this one number. With 0 the
  // account, password hash and session fields are ignored even if they are filled.
  if (access.access != 0) {
    command.AddInt(L"SA_Access", access.access);
    command.AddInt(L"SA_AccountID", static_cast<std::int32_t>(access.accountId));
    command.AddInt(L"SA_TargetBuddyID", static_cast<std::int32_t>(access.targetBuddyId));
    command.AddString(L"SA_PasswordMD5HashBase64Encoded", oxhelper::Utf82WString(access.passwordHash, true));
    const auto secret = oxhelper::ByteArrayView(access.sessionSecret);
    command.AddBytes(L"SA_SessionSecret", reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size());
    command.AddInt(L"SA_SessionID", static_cast<std::int32_t>(access.sessionId));
  }
  if (!controlId.empty()) command.AddString(L"ControlID", controlId);
  AddTerminalServerUser(command, tsUserId);
  // Zero means not given for the connection mode and the action ID, so neither is sent as 0.
  if (connectionMode != 0) command.AddInt(L"ConnectionMode", connectionMode);
  if (actionId != 0) command.AddInt(L"ActionID", actionId);
  return command;
}

oxhelper::MasterCommand CMasterConnectorAsio::BuildRequestInstantSupport(
    const oxhelper::SupportSessionIdentifier& session, std::uint32_t flags, std::int32_t connectionMode,
    std::uint32_t tsUserId, const std::wstring& router) {
  oxhelper::MasterCommand command;
  command.AddString(L"F", L"RequestInstantSupport");
  command.AddString(L"SupportSessionID", session.ToString());
  command.AddInt(L"SupportSessionFlags", static_cast<std::int32_t>(flags));
  // Sent even when 0, unlike in the route request.
  command.AddInt(L"ConnectionMode", connectionMode);
  AddTerminalServerUser(command, tsUserId);
  // Uses the caller's router alone; the custom router of the settings is not consulted here.
  if (!router.empty()) command.AddString(L"Router", router);
  return command;
}

oxhelper::MasterCommand CMasterConnectorAsio::BuildConnectToMeeting(const MeetingRequest& request) {
  oxhelper::MasterCommand command;
  command.AddString(L"F", L"ConnectToMeeting");
  command.AddString(L"MeetingID", request.meetingId);
  command.AddInt(L"Flags", request.flags);
  command.AddInt(L"CFlags", oxhelper::IsEditionQuorrelIos() ? 249 : 4);
  // Bit 0 of the flags decides first: with flags 1 or 3 the salt is sent, and account data is left
  // out even if an account ID is set. The branches exclude each other, so the binary part is set
  // once at most. With the bit clear and account ID 0, neither salt nor account is sent.
  if ((request.flags & 1) != 0) {
    command.AddInt(L"Salt", request.saltNumber);
    command.SetBinary(request.salt.data(), static_cast<std::uint32_t>(request.salt.size()));
    command.AddInt(L"MeetingType", request.meetingType);
  } else if (request.accountId != 0) {
    command.AddInt(L"AccountID", request.accountId);
    command.SetBinary(request.account.data(), static_cast<std::uint32_t>(request.account.size()));
    command.AddBytes(L"AccountSessionSecret", request.accountSessionSecret.data(),
                     request.accountSessionSecret.size());
    command.AddInt(L"AccountSessionID", request.accountSessionId);
  }
  // A meeting request has no router field of its own, so the settings are the one source here.
  const std::wstring custom = CustomRouter();
  if (!custom.empty()) command.AddString(L"Router", custom);
  AddTerminalServerUser(command, request.tsUserId);
  return command;
}

oxhelper::MasterCommand CMasterConnectorAsio::BuildServerUnavailable(const std::wstring& server, std::int32_t actionId,
                                                                     std::int32_t meetingId) {
  oxhelper::MasterCommand command;
  command.AddString(L"F", L"ServerUnavailable");
  command.AddString(L"ServerIP", server);
  // Both IDs are optional and left out when 0.
  if (actionId != 0) command.AddInt(L"ActionID", actionId);
  if (meetingId != 0) command.AddInt(L"MeetingID", meetingId);
  return command;
}

void CMasterConnectorAsio::RequestRoute2(const std::wstring& partnerId, const std::wstring& router,
                                         const std::wstring& controlId, std::uint32_t tsUserId,
                                         std::int32_t connectionMode, const oxhelper::IBuddy::tSmartAccess& access,
                                         std::int32_t actionId, RequestRouteCallback callback) {
  // The command is built before sending, and the lambda captures the callback but none of the
  // reference parameters, so those need not outlive this call.
  SendRouteRequest(BuildRequestRoute2(partnerId, router, controlId, tsUserId, connectionMode, access, actionId),
                   [callback = std::move(callback)](oxhelper::MasterResponse& response) {
                     HandleMasterResponseRequestRoute(callback, response);
                   });
}

void CMasterConnectorAsio::RequestInstantSupport(const oxhelper::SupportSessionIdentifier& session,
                                                 std::uint32_t flags, std::int32_t connectionMode,
                                                 std::uint32_t tsUserId, const std::wstring& router,
                                                 RequestInstantSupportCallback callback) {
  SendRouteRequest(BuildRequestInstantSupport(session, flags, connectionMode, tsUserId, router),
                   [callback = std::move(callback), flags](oxhelper::MasterResponse& response) {
                     HandleMasterResponseRequestInstantSupport(callback, response, flags);
                   });
}

void CMasterConnectorAsio::ConnectToMeeting(const MeetingRequest& request, ConnectToMeetingCallback callback) {
  SendRouteRequest(BuildConnectToMeeting(request), [callback = std::move(callback)](oxhelper::MasterResponse& response) {
    HandleMasterResponseConnectToMeeting(callback, response);
  });
}

void CMasterConnectorAsio::ServerUnavailable(const std::wstring& server, std::int32_t actionId,
                                             std::int32_t meetingId, ServerUnavailableCallback callback) {
  // Does not use SendRouteRequest, since that passes true as the last argument and this report
  // goes plain.
  oxasiolib::CProcessCommandHandlerMasterConnect::CreateMasterConnect(
      [callback = std::move(callback)](oxhelper::MasterResponse& response) {
        HandleMasterResponseServerUnavailable(callback, response);
      },
      BuildServerUnavailable(server, actionId, meetingId), CurrentConnectionProtocol(),
      oxnetwork::GetCurrentProxyOptions(), false);
}

oxnetwork::RequestRouteResponse CMasterConnectorAsio::ParseRequestRouteResponse(
    const oxhelper::MasterResponse& response) {
  oxnetwork::RequestRouteResponse record;
  const std::wstring& text = response.text;
  // A failed request is settled before the text is looked at, so a text that comes with an error
  // code is not taken for a route.
  if (response.errorCode != 0) {
    LogFailed(L"HandleMasterResponseRequestRoute", response.errorCode);
    record.status = oxnetwork::kRouteStatusFailed;
  } else if (StartsWith(text, kConnectPrefix)) {
    record.status = oxnetwork::kRouteStatusRoute;
    record.routerAddress = RouterAddressOf(text);
    ReadRouteFields(response, record);
    record.routerDnsName = response.GetSegment(15);
    // Exactly "1" sets the flag; another number such as "2" does not, unlike the login flags,
    // where any nonzero number counts.
    record.flagI = response.GetSegment(8) == L"1";
    record.numberJ = response.GetSegmentInt(5);
    // Keeps the undivided number next to the mode taken from the same segment: 20005 gives smallE
    // 2 and numberE0 20005.
    record.numberE0 = response.GetSegmentInt(6);
    // The binary part is kept when numberJ is nonzero; otherwise it is dropped, even if the answer
    // had one.
    if (record.numberJ != 0) record.binaryTail = response.binary;
  } else {
    ReadOtherRouteAnswer(text, record);
  }
  return record;
}

oxnetwork::RequestInstantSupportResponse CMasterConnectorAsio::ParseRequestInstantSupportResponse(
    const oxhelper::MasterResponse& response, std::uint32_t flags) {
  oxnetwork::RequestInstantSupportResponse record;
  const std::wstring& text = response.text;
  // Bit 0 of the request flags selects the long answer layout, so flags 3 counts as extended and
  // flags 2 does not.
  const bool extended = (flags & 1u) != 0;
  if (response.errorCode != 0) {
    LogFailed(L"HandleMasterResponseRequestInstantSupport", response.errorCode);
    record.status = oxnetwork::kRouteStatusFailed;
  } else if (StartsWith(text, kConnectPrefix)) {
    // Decoded before any route field is read, so a refused answer leaves with the failed status
    // and no router address. An empty binary part is accepted and leaves the command field
    // untouched.
    if (!response.binary.empty()) {
      auto command = std::make_shared<oxhelper::BCommand>();
      if (!command->DeserializeComplete(oxhelper::MakeByteArrayTuple(response.binary.data(), response.binary.size()))) {
        // A broken command would otherwise connect an answer with empty data.
        oxhelper::LogText(
            L"CMasterConnectorAsio::HandleMasterResponseRequestInstantSupport(): invalid command in answer", 300);
        record.status = oxnetwork::kRouteStatusFailed;
        return record;
      }
      record.command = std::move(command);
    }
    record.status = oxnetwork::kRouteStatusRoute;
    record.routerAddress = RouterAddressOf(text);
    // Segment 4 has the same place in both layouts, so it is read outside the extended branch; the
    // extended read fills it again with the same value.
    record.numberC = response.GetSegmentInt(4);
    if (extended) {
      ReadRouteFields(response, record);
      record.flagI = response.GetSegment(8) == L"1";
    }
    // The DNS name is in segment 15 of the long layout but in segment 5 of the short one.
    record.routerDnsName = response.GetSegment(extended ? 15 : 5);
  } else {
    ReadOtherRouteAnswer(text, record);
  }
  return record;
}

oxnetwork::ConnectToMeetingResponse CMasterConnectorAsio::ParseConnectToMeetingResponse(
    const oxhelper::MasterResponse& response) {
  oxnetwork::ConnectToMeetingResponse record;
  const std::wstring& text = response.text;
  if (response.errorCode != 0) {
    oxhelper::LogFormatted(
        boost::wformat(L"CMasterConnectorAsio::HandleMasterResponseConnectToMeeting(): MasterConnect failed. ErrorCode: %1%") %
            response.errorCode,
        300);
    record.status = oxnetwork::kRouteStatusFailed;
  } else if (StartsWith(text, kConnectPrefix)) {
    record.status = oxnetwork::kRouteStatusRoute;
    const std::wstring first = response.GetSegment(1);
    // Segment 1 is cut by its own length, not by that of the whole text. The size check keeps
    // substr from throwing on a short segment, and a bare prefix gives an empty address.
    record.routerAddress = first.size() > kPrefixLength ? first.substr(kPrefixLength) : std::wstring();
    record.numberA = TimeoutNumber(response.GetSegmentInt(2));
    record.numberC = response.GetSegmentInt(4);
    // This layout differs from the route answer: smallD is in segment 3 instead of 9, and smallE
    // comes from segment 7 without the division by 10000.
    record.smallD = SmallNumber(response.GetSegmentInt(3));
    record.smallE = SmallNumber(response.GetSegmentInt(7));
    record.numberF = response.GetSegmentInt(8);
    record.numberG = response.GetSegmentInt(9);
    record.textH = response.GetSegment(11);
    record.routerDnsName = response.GetSegment(14);
    record.meetingIdentifier = oxhelper::MeetingIdentifier(response.GetSegment(5));
    record.numberK = response.GetSegmentInt(6);
    // The password salt is a 32-bit number the device drew: written back
    // unsigned it may lie above the signed range, signed below 0.
    const std::wstring salt = response.GetSegment(10);
    // The signed reading serves as the fallback of the unsigned one, so "4294967295" and "-1" both
    // end as -1, the same 32 bits. Text that is no number gives 0 through the inner default.
    record.numberL = static_cast<std::int32_t>(
        oxhelper::StringToUInt(salt, static_cast<std::uint32_t>(oxhelper::StringToInt(salt, 0))));
    record.flagM = response.GetSegment(13) == L"1";
  } else if (StartsWith(text, kNoRoutePrefix)) {
    record.status = oxnetwork::kRouteStatusNoRoute;
    record.reason = text.substr(kPrefixLength);
  } else {
    // An unknown answer is passed on whole as the reason, with a status of its own and no log
    // entry; the route and instant-support parsers log it and report a failure instead.
    record.status = oxnetwork::kRouteStatusOther;
    record.reason = text;
  }
  return record;
}

oxnetwork::ServerUnavailableResponse CMasterConnectorAsio::ParseServerUnavailableResponse(
    const oxhelper::MasterResponse& response) {
  oxnetwork::ServerUnavailableResponse record;
  if (response.errorCode != 0) {
    oxhelper::LogText(L"CmasterConnectorAsio::HandleMasterResponseServerUnavailable(): MasterConnect failed. ErrorCode=" +
                          std::to_wstring(response.errorCode),
                      300);
    record.status = 2;
  } else {
    // An answer that arrived but is not exactly "OK" gives 0, which keeps it apart from status 2
    // for a failed request.
    record.status = response.text == L"OK" ? 1 : 0;
  }
  return record;
}

void CMasterConnectorAsio::HandleMasterResponseRequestRoute(const RequestRouteCallback& callback,
                                                            const oxhelper::MasterResponse& response) {
  // Parses and logs before the callback is tested, so an empty callback loses the record but not
  // the log entries. The other handlers below work the same way.
  const oxnetwork::RequestRouteResponse record = ParseRequestRouteResponse(response);
  if (callback) callback(record);
}

void CMasterConnectorAsio::HandleMasterResponseRequestInstantSupport(const RequestInstantSupportCallback& callback,
                                                                     const oxhelper::MasterResponse& response,
                                                                     std::uint32_t flags) {
  // The flags have to be those of the request; with others, segments would be read from the wrong
  // places.
  const oxnetwork::RequestInstantSupportResponse record = ParseRequestInstantSupportResponse(response, flags);
  if (callback) callback(record);
}

void CMasterConnectorAsio::HandleMasterResponseConnectToMeeting(const ConnectToMeetingCallback& callback,
                                                                const oxhelper::MasterResponse& response) {
  const oxnetwork::ConnectToMeetingResponse record = ParseConnectToMeetingResponse(response);
  // The callback gets a reference to a local record, valid during the call; it must copy what it
  // keeps.
  if (callback) callback(record);
}

void CMasterConnectorAsio::HandleMasterResponseServerUnavailable(const ServerUnavailableCallback& callback,
                                                                 const oxhelper::MasterResponse& response) {
  const oxnetwork::ServerUnavailableResponse record = ParseServerUnavailableResponse(response);
  // The callback is optional for this report; without one the answer has no effect beyond the log
  // entry of a failed request.
  if (callback) callback(record);
}

}  // namespace Oxbrindle_ClientFunctions
