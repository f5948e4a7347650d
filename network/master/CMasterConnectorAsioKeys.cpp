/*
 * Sends the requests that fetch a partner's public or signature key, upload an own key and report
 * reachability. The two fetches share one path: SendKeyRequest builds the command, sends it, and
 * passes the answer through the given parser to the callback. SetKey and PingClient build their
 * own commands and judge the answer inside their lambdas. Apart from SetKey, which is given
 * protocol and proxy, the requests read both from the current settings each time they are sent.
 */
#include "network/master/CMasterConnectorAsio.h"

#include "core/runtime/Logging.h"
#include "core/settings/MachineSettings.h"
#include "network/connectivity/CProxyConfiguration.h"
#include "transport/session/CProcessCommandHandlerMasterConnect.h"

#include <boost/format.hpp>

#include <memory>
#include <utility>

namespace Oxbrindle_ClientFunctions {
namespace {

oxhelper::MasterCommand KeyRequestCommand(const wchar_t* function, std::int32_t clientId) {
  oxhelper::MasterCommand command;
  command.AddString(L"F", function);
  command.AddInt(L"ClientID", clientId);
  return command;
}

// Status 3 (logged) for a failed request, 1 and the binary part for "OK", else 2.
template <class Record>
Record ParseKeyAnswer(const oxhelper::MasterResponse& response, const wchar_t* handler) {
  // The record type needs a status and a key field; the handler name is used for the log text
  // alone. The key is filled for status 1 and keeps its default otherwise, so callers must check
  // the status before using it.
  Record record;
  if (response.errorCode != 0) {
    oxhelper::LogText(std::wstring(L"CmasterConnectorAsio::") + handler + L"(): MasterConnect failed. ErrorCode=" +
                          std::to_wstring(response.errorCode),
                      300);
    record.status = 3;
  } else if (response.text == L"OK") {
    record.status = 1;
    record.key = response.binary;
  } else {
    record.status = 2;
  }
  return record;
}

// The record type follows from the parser, so the callback must accept what that parser returns.
// Parsing happens before the callback is tested, which keeps the error log for an empty callback.
template <class Callback, class Parse>
void SendKeyRequest(const wchar_t* function, std::int32_t partnerClientId, Callback callback, Parse parse) {
  auto answer = [callback = std::move(callback), parse](oxhelper::MasterResponse& response) {
    const auto record = parse(response);
    if (callback) callback(record);
  };
  // The returned session is not passed on, so callers of the key fetches get no handle to the
  // request.
  oxasiolib::CProcessCommandHandlerMasterConnect::CreateMasterConnect(
      std::move(answer), KeyRequestCommand(function, partnerClientId), CMasterConnectorAsio::CurrentConnectionProtocol(),
      oxnetwork::GetCurrentProxyOptions(), false);
}

}  // namespace

std::int32_t CMasterConnectorAsio::CurrentConnectionProtocol() {
  // The local shared pointer keeps the settings alive during the read. Missing settings give 1
  // without a log entry, while an unknown setting is logged by the mapping; a setting of 2 gives
  // 8.
  const std::shared_ptr<oxnetwork::MachineSettings> settings = oxnetwork::GetGlobalMachineSettings();
  return settings ? NetworkToConnectionProtocol(settings->GetInt(oxnetwork::MachineSettingsKeys::ConnectionProtocol))
                  : 1;
}

oxnetwork::GetPublicKeyResponse CMasterConnectorAsio::ParseGetPublicKeyResponse(
    const oxhelper::MasterResponse& response) {
  return ParseKeyAnswer<oxnetwork::GetPublicKeyResponse>(response, L"HandleMasterResponseGetPublicKey");
}

oxnetwork::GetSignatureKeyResponse CMasterConnectorAsio::ParseGetSignatureKeyResponse(
    const oxhelper::MasterResponse& response) {
  return ParseKeyAnswer<oxnetwork::GetSignatureKeyResponse>(response, L"HandleMasterResponseGetSignatureKey");
}

void CMasterConnectorAsio::GetPublicKey(GetPublicKeyCallback callback, std::int32_t partnerClientId) {
  // The function name sent as "F" and the parser must belong together, since the parser fixes the
  // record type handed to the callback.
  SendKeyRequest(L"GetPublicKey", partnerClientId, std::move(callback), &ParseGetPublicKeyResponse);
}

void CMasterConnectorAsio::GetSignatureKey(GetSignatureKeyCallback callback, std::int32_t partnerClientId) {
  SendKeyRequest(L"GetSignatureKey", partnerClientId, std::move(callback), &ParseGetSignatureKeyResponse);
}

void CMasterConnectorAsio::PingClient(const std::wstring& httpIn, const std::wstring& tcpIn) {
  oxhelper::MasterCommand command;
  command.AddString(L"F", L"PingClient");
  const std::shared_ptr<oxnetwork::MachineSettings> settings = oxnetwork::GetGlobalMachineSettings();
  // Without settings the report is still sent, with ID 0.
  command.AddInt(L"ID", settings ? settings->GetCachedClientID() : 0);
  command.AddString(L"HTTPIN", httpIn);
  command.AddString(L"TCPIN", tcpIn);
  auto answer = [](oxhelper::MasterResponse& response) {
    // Success is silent. An answer with error 0 but a text other than "OK" is logged as well, then
    // showing error 0.
    if (response.errorCode == 0 && response.text == L"OK") return;
    oxhelper::LogFormatted(boost::wformat(L"CMasterConnectorAsioClient::HandleMasterResponse: error %1% (response = %2%)") %
                               response.errorCode % response.text,
                           200);
  };
  oxasiolib::CProcessCommandHandlerMasterConnect::CreateMasterConnect(
      std::move(answer), std::move(command), CurrentConnectionProtocol(), oxnetwork::GetCurrentProxyOptions(), false);
}

void CMasterConnectorAsio::SetKey(bool signatureKey, const std::vector<std::uint8_t>& exported,
                                  SetKeyCallback callback, std::int32_t protocol,
                                  const std::optional<oxhelper::ProxyOptions>& proxy) {
  oxhelper::MasterCommand command;
  command.AddString(L"F", signatureKey ? L"SetSignatureKey" : L"SetPublicKey");
  command.SetBinary(exported.data(), static_cast<std::uint32_t>(exported.size()));
  auto answer = [callback = std::move(callback)](oxhelper::MasterResponse& response) {
    // The condition covers both tests, as && binds tighter than the conditional operator. Unlike
    // the key fetches there is no status 2: error 0 with any text but "OK" gives 3.
    const std::int32_t status = response.errorCode == 0 && response.text == L"OK" ? 1 : 3;
    if (callback) callback(status);
  };
  // Protocol and proxy are the caller's, so an upload can use another way than the one the current
  // settings name.
  oxasiolib::CProcessCommandHandlerMasterConnect::CreateMasterConnect(std::move(answer), std::move(command), protocol,
                                                                      proxy, false);
}

}  // namespace Oxbrindle_ClientFunctions
