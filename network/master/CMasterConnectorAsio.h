#pragma once
// The master requests of the login and the registration, their answer
// records and answer handlers, the two request-builder slots and the mapping
// of the "ConnectionProtocol" setting to the connection layer's protocols.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/ProxyOptions.h"
#include "network/master/MasterKeyResponses.h"
#include "network/master/RouteResponses.h"
#include "network/routing/RouteRecords.h"
#include "network/records/MasterCommand.h"
#include "network/records/MasterResponse.h"

namespace oxasiolib {
class IRemoteSession;
}

namespace Oxbrindle_ClientFunctions {

// The connection protocol for a network protocol flag: 1 HTTP gives 2, 2 the
// fast HTTP variant 8, 4 port 443 gives 4, 8 TCP gives 1; anything else is
// logged and gives 1.
std::int32_t NetworkToConnectionProtocol(std::int32_t flag);

class CMasterConnectorAsio {
 public:
  struct LoginUserResponse {
    // 0 unknown ID, 1 keep-alive channel to the master, 2 to the given server,
    // 3 blocked, 4 attraction GUID invalid, 5 its version not supported, 6 it
    // is blocked, 7 master connect failed, 10 no keep-alive server, 11 error
    // response, -1 anything else.
    std::int32_t status = -1;
    std::string keepAliveHost;
    std::uint16_t keepAlivePort = 0;
    std::int32_t number2 = 0;
    std::wstring text3;
    std::wstring gatewayName;
    std::int32_t keyHash = 0;
    std::int32_t number8 = 0;
    std::int32_t number9 = 0;
    std::wstring vpnAddress;
    std::wstring udpPingDestination1;
    std::wstring udpPingDestination2;
    std::int32_t clientIdForServers = 0;
    bool flag16 = false;
    std::int32_t number17 = 0;
    bool flag18 = false;
    std::int32_t number19 = 0;
    std::wstring text21;
    std::vector<std::wstring> alternativeKeepAliveServers;
  };

  struct RegisterUserResponse {
    // 0 no ID in the answer, 1 registered, 2 renew the initiative GUID, 3
    // attraction GUID invalid, 4 its version not supported, 5 it is blocked,
    // 6 master connect failed, 7 error response.
    std::int32_t status = 0;
    std::int32_t clientId = 0;
    std::int32_t clientIc = 0;
    std::int32_t identifierVersion = 0;
    std::wstring attractionIdentifier;
    std::uint32_t handedBackValue = 0;
  };

  using LoginCallback = std::function<void(const LoginUserResponse&)>;
  using RegisterCallback = std::function<void(const RegisterUserResponse&)>;
  using CommandBuilder = std::function<oxhelper::MasterCommand()>;

  CMasterConnectorAsio() = delete;

  // The request-builder slots; an empty function empties a slot.
  static void SetLoginBuilder(CommandBuilder builder);
  static void SetRegisterBuilder(CommandBuilder builder);
  static CommandBuilder GetLoginBuilder();
  static CommandBuilder GetRegisterBuilder();
  // The command of the slot, else the built-in list.
  static oxhelper::MasterCommand BuildLoginCommand();
  static oxhelper::MasterCommand BuildRegisterCommand();

  // Sends the login (registration) over a master connection of the protocol;
  // the callback runs once with the answer record. Returns the session of the
  // request (empty when no connection could be made).
  static std::shared_ptr<oxasiolib::IRemoteSession> LoginUser(LoginCallback callback, std::int32_t protocol,
                                                               const std::optional<oxhelper::ProxyOptions>& proxy);
  static std::shared_ptr<oxasiolib::IRemoteSession> RegisterUser(RegisterCallback callback, std::int32_t protocol,
                                                                  const std::optional<oxhelper::ProxyOptions>& proxy,
                                                                  std::uint32_t value);

  // The answers read into their records (logging as the handlers do).
  static LoginUserResponse ParseLoginResponse(const oxhelper::MasterResponse& response);
  static RegisterUserResponse ParseRegisterResponse(const oxhelper::MasterResponse& response, std::uint32_t value);

  static void HandleMasterResponseLogin(const LoginCallback& callback, const oxhelper::MasterResponse& response);
  static void HandleMasterResponseRegister(const RegisterCallback& callback, const oxhelper::MasterResponse& response,
                                           std::uint32_t value);

  // Key, ping and key-upload requests (CMasterConnectorAsioKeys.cpp). They go
  // plain over the protocol of "ConnectionProtocol" and the current proxy
  // options unless given; every callback runs once.
  using GetPublicKeyCallback = std::function<void(const oxnetwork::GetPublicKeyResponse&)>;
  using GetSignatureKeyCallback = std::function<void(const oxnetwork::GetSignatureKeyResponse&)>;
  using SetKeyCallback = std::function<void(std::int32_t status)>;
  static void GetPublicKey(GetPublicKeyCallback callback, std::int32_t partnerClientId);
  static void GetSignatureKey(GetSignatureKeyCallback callback, std::int32_t partnerClientId);
  // Reachability report; the answer is only logged.
  static void PingClient(const std::wstring& httpIn, const std::wstring& tcpIn);
  // Uploads one exported key ("SetPublicKey" or "SetSignatureKey"); status 1
  // for the answer "OK", else 3.
  static void SetKey(bool signatureKey, const std::vector<std::uint8_t>& exported, SetKeyCallback callback,
                     std::int32_t protocol, const std::optional<oxhelper::ProxyOptions>& proxy);
  static oxnetwork::GetPublicKeyResponse ParseGetPublicKeyResponse(const oxhelper::MasterResponse& response);
  static oxnetwork::GetSignatureKeyResponse ParseGetSignatureKeyResponse(const oxhelper::MasterResponse& response);
  // NetworkToConnectionProtocol of the published "ConnectionProtocol" (1 without settings).
  static std::int32_t CurrentConnectionProtocol();

  // Route, instant-support and meeting requests and the report of an
  // unreachable router (CMasterConnectorAsioRoutes.cpp). The three route
  // requests go encrypted and signed, "ServerUnavailable" plain; every
  // callback runs exactly once (ServerUnavailable's only when given).
  using RequestRouteCallback = std::function<void(const oxnetwork::RequestRouteResponse&)>;
  using RequestInstantSupportCallback = std::function<void(const oxnetwork::RequestInstantSupportResponse&)>;
  using ConnectToMeetingCallback = std::function<void(const oxnetwork::ConnectToMeetingResponse&)>;
  using ServerUnavailableCallback = std::function<void(const oxnetwork::ServerUnavailableResponse&)>;

  struct MeetingRequest {
    std::wstring meetingId;
    std::int32_t flags = 0;
    std::int32_t accountId = 0;
    std::int32_t accountSessionId = 0;
    std::vector<std::uint8_t> accountSessionSecret;
    std::vector<std::uint8_t> account;
    std::vector<std::uint8_t> salt;
    std::int32_t saltNumber = 0;
    std::uint32_t tsUserId = 0;
    std::int32_t meetingType = 0;
  };

  static oxhelper::MasterCommand BuildRequestRoute2(const std::wstring& partnerId, const std::wstring& router,
                                                    const std::wstring& controlId, std::uint32_t tsUserId,
                                                    std::int32_t connectionMode,
                                                    const oxhelper::IBuddy::tSmartAccess& access,
                                                    std::int32_t actionId);
  static oxhelper::MasterCommand BuildRequestInstantSupport(const oxhelper::SupportSessionIdentifier& session,
                                                            std::uint32_t flags, std::int32_t connectionMode,
                                                            std::uint32_t tsUserId, const std::wstring& router);
  static oxhelper::MasterCommand BuildConnectToMeeting(const MeetingRequest& request);
  static oxhelper::MasterCommand BuildServerUnavailable(const std::wstring& server, std::int32_t actionId,
                                                        std::int32_t meetingId);

  static void RequestRoute2(const std::wstring& partnerId, const std::wstring& router, const std::wstring& controlId,
                            std::uint32_t tsUserId, std::int32_t connectionMode,
                            const oxhelper::IBuddy::tSmartAccess& access, std::int32_t actionId,
                            RequestRouteCallback callback);
  static void RequestInstantSupport(const oxhelper::SupportSessionIdentifier& session, std::uint32_t flags,
                                    std::int32_t connectionMode, std::uint32_t tsUserId, const std::wstring& router,
                                    RequestInstantSupportCallback callback);
  static void ConnectToMeeting(const MeetingRequest& request, ConnectToMeetingCallback callback);
  static void ServerUnavailable(const std::wstring& server, std::int32_t actionId, std::int32_t meetingId,
                                ServerUnavailableCallback callback);

  static oxnetwork::RequestRouteResponse ParseRequestRouteResponse(const oxhelper::MasterResponse& response);
  static oxnetwork::RequestInstantSupportResponse ParseRequestInstantSupportResponse(
      const oxhelper::MasterResponse& response, std::uint32_t flags);
  static oxnetwork::ConnectToMeetingResponse ParseConnectToMeetingResponse(const oxhelper::MasterResponse& response);
  static oxnetwork::ServerUnavailableResponse ParseServerUnavailableResponse(const oxhelper::MasterResponse& response);

  static void HandleMasterResponseRequestRoute(const RequestRouteCallback& callback,
                                               const oxhelper::MasterResponse& response);
  static void HandleMasterResponseRequestInstantSupport(const RequestInstantSupportCallback& callback,
                                                        const oxhelper::MasterResponse& response, std::uint32_t flags);
  static void HandleMasterResponseConnectToMeeting(const ConnectToMeetingCallback& callback,
                                                   const oxhelper::MasterResponse& response);
  static void HandleMasterResponseServerUnavailable(const ServerUnavailableCallback& callback,
                                                    const oxhelper::MasterResponse& response);
};

}  // namespace Oxbrindle_ClientFunctions
