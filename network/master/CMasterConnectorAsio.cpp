/*
 * Builds and sends the login and registration requests to the master and turns each text answer
 * into a record for the caller's callback. LoginUser and RegisterUser take the command from a
 * builder slot, or the built-in one when the slot is empty, and hand it to CreateMasterConnect
 * with an answer lambda. That lambda calls the matching handler, which parses the answer and then
 * runs the callback. The two slots are shared state guarded by one mutex. A builder has to be set
 * before the request that should use it, because the command is built when the request is made.
 */
#include "network/master/CMasterConnectorAsio.h"

#include <mutex>
#include <utility>

#include <boost/format.hpp>

#include "core/runtime/Logging.h"
#include "core/runtime/NetworkUtilities.h"
#include "core/runtime/StringConversion.h"
#include "network/master/CMasterConnector.h"
#include "transport/session/CProcessCommandHandlerMasterConnect.h"

namespace Oxbrindle_ClientFunctions {

namespace {

// Guards both builder slots below. It is held while a slot is read or swapped, not while a builder
// runs.
std::mutex g_masterBuilderMutex;
CMasterConnectorAsio::CommandBuilder g_loginBuilder;
CMasterConnectorAsio::CommandBuilder g_registerBuilder;

void ReplaceMasterBuilder(CMasterConnectorAsio::CommandBuilder& slot, CMasterConnectorAsio::CommandBuilder builder) {
  // Declared before the lock, so the old builder is destroyed after the mutex is released.
  // Destroying it under the lock would deadlock if something it captured called a setter or
  // getter, because std::mutex is not recursive.
  CMasterConnectorAsio::CommandBuilder previous;
  std::lock_guard lock(g_masterBuilderMutex);
  previous = std::exchange(slot, std::move(builder));
}

}  // namespace

std::int32_t NetworkToConnectionProtocol(std::int32_t flag) {
  // Whole values are matched, not bits: a combined flag such as 3 reaches the default, is logged
  // and gives 1, the same result as flag 8.
  switch (flag) {
    case 1:
      return 2;
    case 2:
      return 8;
    case 4:
      return 4;
    case 8:
      return 1;
    default:
      oxhelper::LogFormatted(boost::wformat(L"NetworkToConnectionProtocol(): unexpected ConnectionProtocol %1%") % flag,
                             300);
      return 1;
  }
}

void CMasterConnectorAsio::SetLoginBuilder(CommandBuilder builder) { ReplaceMasterBuilder(g_loginBuilder, std::move(builder)); }

void CMasterConnectorAsio::SetRegisterBuilder(CommandBuilder builder) {
  ReplaceMasterBuilder(g_registerBuilder, std::move(builder));
}

CMasterConnectorAsio::CommandBuilder CMasterConnectorAsio::GetLoginBuilder() {
  // The return value is copied while the lock is held, so a setter on another thread cannot change
  // the slot midway.
  std::lock_guard lock(g_masterBuilderMutex);
  return g_loginBuilder;
}

CMasterConnectorAsio::CommandBuilder CMasterConnectorAsio::GetRegisterBuilder() {
  std::lock_guard lock(g_masterBuilderMutex);
  return g_registerBuilder;
}

oxhelper::MasterCommand CMasterConnectorAsio::BuildLoginCommand() {
  // Works on a copy of the slot, so the builder runs without the mutex and may itself call the
  // setters or getters. A slot replaced meanwhile affects the next command, not this one.
  const CommandBuilder builder = GetLoginBuilder();
  return builder ? builder() : CMasterConnector::BuiltInLoginUser();
}

oxhelper::MasterCommand CMasterConnectorAsio::BuildRegisterCommand() {
  const CommandBuilder builder = GetRegisterBuilder();
  return builder ? builder() : CMasterConnector::BuiltInRegisterUser();
}

CMasterConnectorAsio::LoginUserResponse CMasterConnectorAsio::ParseLoginResponse(
    const oxhelper::MasterResponse& response) {
  LoginUserResponse record;
  // Code 100 is nonzero too, so it has to be tested before the general check; in the other order
  // it would give 7 and not 11. Both early returns leave the other fields at their defaults.
  if (response.errorCode == 100) {
    oxhelper::LogText(L"CMasterConnectorAsio::HandleMasterResponseLogin(): Error response 100 from master. Response=" +
                          response.text,
                      300);
    record.status = 11;
    return record;
  }
  if (response.errorCode != 0) {
    oxhelper::LogText(L"CMasterConnectorAsio::HandleMasterResponseLogin(): MasterConnect failed. ErrorCode=" +
                          std::to_wstring(response.errorCode),
                      300);
    record.status = 7;
    return record;
  }
  const std::wstring& text = response.text;
  // The keywords are compared with the whole text, case included. Any other text, even an empty
  // one, goes to the last branch and is read as segments.
  if (text == L"UNKNOWN") {
    oxhelper::LogText(L"CMasterConnectorAsio::HandleMasterResponseLogin: ID is unknown. New register client.", 200);
    record.status = 0;
  } else if (text == L"BLOCKED") {
    record.status = 3;
  } else if (text == L"ATTGUIDVERSIONNOTSUPPORTED") {
    record.status = 5;
  } else if (text == L"INVALIDATTGUID") {
    record.status = 4;
  } else if (text == L"ATTGUIDBLOCKED") {
    record.status = 6;
  } else if (text == L"Error_NoKeepAliveServer") {
    record.status = 10;
  } else {
    // Host and port both come from segment 6. When no port can be read from it, the port is 0.
    const std::wstring endpoint = response.GetSegment(6);
    record.keepAliveHost = oxhelper::WString2Utf8(oxhelper::NormalizeIPv6Address(endpoint), true);
    record.keepAlivePort = oxhelper::ParsePortSuffix(endpoint).value_or(0);
    record.number2 = response.GetSegmentInt(2);
    record.text3 = response.GetSegment(3);
    record.gatewayName = response.GetSegment(5);
    record.keyHash = response.GetSegmentInt(7);
    record.number8 = response.GetSegmentInt(8);
    record.number9 = response.GetSegmentInt(9);
    record.vpnAddress = response.GetSegment(10);
    record.udpPingDestination1 = response.GetSegment(12);
    record.udpPingDestination2 = response.GetSegment(13);
    record.clientIdForServers = response.GetSegmentInt(15);
    record.flag16 = response.GetSegmentInt(16) != 0;
    record.number17 = response.GetSegmentInt(17);
    record.flag18 = response.GetSegmentInt(18) != 0;
    record.number19 = response.GetSegmentInt(19);
    record.text21 = response.GetSegment(21);
    const std::wstring alternatives = response.GetSegment(22);
    // An empty segment leaves the list empty without a split; "a,b" gives two entries.
    if (!alternatives.empty()) record.alternativeKeepAliveServers = oxhelper::SplitAtEvery(alternatives, L',');
    // Compared as text, so "02" does not count as "2". Any value but "1" and "2" is logged and
    // leaves the status at -1, although the fields above are already filled; callers have to check
    // the status first.
    const std::wstring whatNow = response.GetSegment(4);
    if (whatNow == L"2") {
      record.status = 2;
    } else if (whatNow == L"1") {
      record.status = 1;
    } else {
      oxhelper::LogFormatted(boost::wformat(L"CMasterConnectorAsio::HandleMasterResponseLogin: whatNow = '%1%'") %
                                 whatNow,
                             400);
    }
  }
  return record;
}

CMasterConnectorAsio::RegisterUserResponse CMasterConnectorAsio::ParseRegisterResponse(
    const oxhelper::MasterResponse& response, std::uint32_t value) {
  RegisterUserResponse record;
  // Status 7 means an error response here but a failed connection in the login record, so the two
  // sets of numbers must not be mixed.
  if (response.errorCode == 100) {
    oxhelper::LogFormatted(boost::wformat(L"CMasterConnectorAsio::HandleMasterResponseRegister: failed with error '%1%'") %
                               response.text,
                           400);
    record.status = 7;
    return record;
  }
  if (response.errorCode != 0) {
    oxhelper::LogFormatted(
        boost::wformat(L"CMasterConnectorAsio::HandleMasterResponseRegister(): MasterConnect failed. ErrorCode=%1%") %
            response.errorCode,
        300);
    record.status = 6;
    return record;
  }
  const std::wstring& text = response.text;
  if (text == L"RENEWIGUID") {
    record.status = 2;
    // The caller's value travels through the request unchanged and is handed back for this answer
    // alone; in the other cases the field stays 0.
    record.handedBackValue = value;
  } else if (text == L"ATTGUIDVERSIONNOTSUPPORTED") {
    record.status = 4;
  } else if (text == L"INVALIDATTGUID") {
    record.status = 3;
  } else if (text == L"ATTGUIDBLOCKED") {
    record.status = 5;
  } else {
    // The form is ID, optional ":" and IC, then optional "+" parts: "123:45+3+abc" gives client ID
    // 123, IC 45, version 3 and identifier "abc". Numbers that cannot be read become 0.
    const std::vector<std::wstring> parts = oxhelper::SplitAtEvery(text, L'+');
    const std::vector<std::wstring> ids = oxhelper::SplitAtEvery(parts[0], L':');
    record.clientId = oxhelper::StringToInt(ids[0], 0);
    // The IC is taken from exactly two pieces; "1:2:3" leaves it 0.
    if (ids.size() == 2) record.clientIc = oxhelper::StringToInt(ids[1], 0);
    if (parts.size() > 1) record.identifierVersion = oxhelper::StringToInt(parts[1], 0);
    if (parts.size() > 2) record.attractionIdentifier = parts[2];
    if (record.clientId < 0 || record.clientIc < 0) {
      // No device ID or IC is negative: such an answer is not stored.
      oxhelper::LogFormatted(boost::wformat(L"CMasterConnectorAsio::HandleMasterResponseRegister: client ID %1% or IC "
                                            L"out of range, answer refused") %
                                 record.clientId,
                             400);
      // A fresh record, so that none of the refused numbers reach the callback.
      RegisterUserResponse refused;
      refused.status = 7;
      return refused;
    }
    // An ID of 0 keeps the default status 0, even if other parts were read.
    if (record.clientId != 0) record.status = 1;
  }
  return record;
}

std::shared_ptr<oxasiolib::IRemoteSession> CMasterConnectorAsio::LoginUser(
    LoginCallback callback, std::int32_t protocol, const std::optional<oxhelper::ProxyOptions>& proxy) {
  // The lambda owns the callback, so the answer does not depend on this call's arguments still
  // existing.
  auto answer = [callback = std::move(callback)](oxhelper::MasterResponse& response) {
    HandleMasterResponseLogin(callback, response);
  };
  // The last argument is false, as for the plain key requests; the route requests pass true.
  return oxasiolib::CProcessCommandHandlerMasterConnect::CreateMasterConnect(std::move(answer), BuildLoginCommand(),
                                                                            protocol, proxy, false);
}

std::shared_ptr<oxasiolib::IRemoteSession> CMasterConnectorAsio::RegisterUser(
    RegisterCallback callback, std::int32_t protocol, const std::optional<oxhelper::ProxyOptions>& proxy,
    std::uint32_t value) {
  // Keeps the value with the request, since the master's answer does not carry it.
  auto answer = [callback = std::move(callback), value](oxhelper::MasterResponse& response) {
    HandleMasterResponseRegister(callback, response, value);
  };
  return oxasiolib::CProcessCommandHandlerMasterConnect::CreateMasterConnect(std::move(answer),
                                                                            BuildRegisterCommand(), protocol, proxy,
                                                                            false);
}

void CMasterConnectorAsio::HandleMasterResponseLogin(const LoginCallback& callback,
                                                     const oxhelper::MasterResponse& response) {
  // Parsing comes first and does not depend on the callback, so failures are logged even when the
  // callback is empty.
  const LoginUserResponse record = ParseLoginResponse(response);
  if (callback) callback(record);
}

void CMasterConnectorAsio::HandleMasterResponseRegister(const RegisterCallback& callback,
                                                        const oxhelper::MasterResponse& response, std::uint32_t value) {
  const RegisterUserResponse record = ParseRegisterResponse(response, value);
  // The record is a local passed by reference; a callback that needs it later must copy it.
  if (callback) callback(record);
}

}  // namespace Oxbrindle_ClientFunctions
