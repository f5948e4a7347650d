#pragma once
// Turning a request for a connection into a running session.
//
// Outgoing: the GUI side's session command 2 reaches Create, which picks a
// creator by the connection kind (parameter 13) and starts it. The classic
// creator asks the master for a route to a numeric partner ID and connects to
// the granted router through the routing handler, or, for a partner given as
// a host name or address, connects directly through the local-network road.
// Exactly one status command answers every attempt that got past the
// factory: "InvalidParameter", the master's reason, "ConnectFailed" or
// "Success".
//
// Incoming: a partner's route request on the keep-alive channel reaches
// CreatePassiveSession, which connects to the router the request names and
// starts the incoming session once connected.
//
// Threads: a creator needs no lock: each step starts the next only at its end
// and the bound completions hold the creator. Start runs on the hub's thread
// and never blocks; the completions run on the master connection's and the
// remote session's strands.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/commands/BCommand.h"
#include "core/runtime/ByteArrayTuple.h"
#include "network/master/RouteResponses.h"
#include "network/routing/CommandHandlerRouting.h"
#include "network/routing/RouteRecords.h"
#include "transport/connection/IConnection.h"

namespace oxhelper {
class CProcessConnector;
}

namespace oxnetwork {

class OXSessionInformation;
class OXSessionInformationManager;

// What the creators call out to; the process's own when a slot is empty
// (tests put recording ones in through SetOutgoingSessionServices).
struct OutgoingSessionServices {
  struct RouteRequest {
    std::wstring partnerId;
    std::wstring router;
    std::wstring controlId;
    std::uint32_t tsUserId = 0;
    std::int32_t connectionMode = 0;
    oxhelper::IBuddy::tSmartAccess access;
    std::int32_t actionId = 0;
  };
  using RouteAnswer = std::function<void(const RequestRouteResponse&)>;
  struct InstantSupportRequest {
    oxhelper::SupportSessionIdentifier session;
    std::uint32_t flags = 0;
    std::int32_t connectionMode = 0;
    std::uint32_t tsUserId = 0;
    std::wstring router;
  };
  using InstantSupportAnswer = std::function<void(const RequestInstantSupportResponse&)>;

  std::function<std::shared_ptr<OXSessionInformationManager>()> manager;
  std::function<void(const RouteRequest&, RouteAnswer)> requestRoute;
  // "RequestInstantSupport" to the master.
  std::function<void(const InstantSupportRequest&, InstantSupportAnswer)> requestInstantSupport;
  // "ServerUnavailable" without waiting for its answer.
  std::function<void(const std::wstring& server, std::int32_t actionId)> serverUnavailable;
  std::function<void(const std::wstring& router, int protocol, const std::shared_ptr<OXSessionInformation>&,
                     CommandHandlerRouting::Completion)>
      connectActive;
  std::function<void(const oxhelper::tRequestConnect&, int protocol, const std::shared_ptr<OXSessionInformation>&,
                     const std::string& routerDnsName, CommandHandlerRouting::Completion)>
      connectPassive;
  // Status information (error false) or error text to the GUI of an OS session.
  std::function<void(std::int32_t osSession, bool error, const std::wstring& textId)> statusText;
  // The GUI-state beacon of kind 4 held while a request is out (an object
  // whose release ends it).
  std::function<std::shared_ptr<void>(std::int32_t osSession)> beacon;
  // The creators of instant support and meetings (the process's own fill
  // an empty slot).
  std::function<void(const std::shared_ptr<oxhelper::BCommand>&, const std::shared_ptr<oxhelper::CProcessConnector>&)>
      createInstantSupport;
  std::function<void(const std::shared_ptr<oxhelper::BCommand>&, const std::shared_ptr<oxhelper::CProcessConnector>&)>
      createMeeting;
};

void SetOutgoingSessionServices(std::shared_ptr<OutgoingSessionServices> services);
// The installed services with every empty slot filled by the process's own.
OutgoingSessionServices GetOutgoingSessionServices();

// The local-network road: connects to a partner given as host name or
// address and calls the completion once with the routing handler and the
// connect result. While the slot is empty the completion is posted once,
// with no handler and result 2.
class ILanRouting {
 public:
  virtual ~ILanRouting() = default;
  virtual void Connect(const std::wstring& partner, const std::shared_ptr<OXSessionInformation>& session,
                       CommandHandlerRouting::Completion completion) = 0;
};
void SetLanRouting(std::shared_ptr<ILanRouting> lan);
std::shared_ptr<ILanRouting> GetLanRouting();

class CCreateOutgoingGatewaySession : public std::enable_shared_from_this<CCreateOutgoingGatewaySession> {
 public:
  using CommandPtr = std::shared_ptr<oxhelper::BCommand>;
  using ConnectorPtr = std::shared_ptr<oxhelper::CProcessConnector>;

  // Request kinds (byte 43 of the route record).
  static constexpr std::uint8_t kKindClassic = 0;
  static constexpr std::uint8_t kKindMeeting = 2;
  static constexpr std::uint8_t kKindClassicWithAction = 4;
  static constexpr std::uint8_t kKindInstantSupport = 5;
  static constexpr std::int32_t kEndReason = 7;
  // The partner client ID of every direct local-network session.
  static constexpr std::uint32_t kLanPartnerId = 77;
  static constexpr std::int32_t kBeaconKind = 4;

  virtual ~CCreateOutgoingGatewaySession() = default;

  // Picks the creator by the connection kind and starts it; an unknown kind
  // is dropped without an answer.
  static void Create(const CommandPtr& request, const ConnectorPtr& connection);

  virtual void Start(const std::shared_ptr<CCreateOutgoingGatewaySession>& self) = 0;
  virtual void AddStatusParams(oxhelper::BCommand& /*status*/) {}

  std::shared_ptr<OXSessionInformation> GetSessionInformation() const { return m_session; }

 protected:
  // Status texts of every creator.
  inline static const std::wstring kNoRouteError = L"IDS_STATUS_NOROUTE_Error";
  inline static const std::wstring kInvalidParameter = L"InvalidParameter";

  CCreateOutgoingGatewaySession(CommandPtr request, ConnectorPtr connection, std::uint8_t requestKind);

  void CreateSessionInformation(bool noParticipantManager);
  // The status command; any text but "Success" also ends the session (7)
  // unless `endSession` is false (the session was ended already).
  void SendStatusToGUI(const std::wstring& text, bool endSession = true);
  void SendRequestConnect(std::uint32_t remoteClientId);
  void SendSessionMode();
  void StatusText(bool error, const std::wstring& textId) const;
  std::shared_ptr<void> Beacon() const;
  bool IsEndRequested() const;
  // The master's route answer (with its flag I): false when the attempt ends
  // with it (the session was ended meanwhile, or there is no route, which
  // is reported). Otherwise the router's address is kept for the status and
  // the answer's session-mode record goes into the session record.
  bool TakeRouteAnswer(const RouteAnswerFields& answer, bool flagI);
  // The router connection's outcome while an end was asked for: true when
  // the attempt stopped there (a connection that stands is ended).
  bool StopIfEndRequested(oxasiolib::ConnectResult result);
  // The attempt stops without a carrier: the record dropped, "ConnectFailed" sent.
  void FailQuietly();

  const CommandPtr m_request;
  const ConnectorPtr m_connection;
  std::shared_ptr<OXSessionInformation> m_session;
  std::uint8_t m_requestKind;
  std::wstring m_statusText10;
  std::int32_t m_connectionKind = 0;
  std::int32_t m_osSession = -1;
  oxhelper::ByteArrayTuple m_statusBytes;
  const OutgoingSessionServices m_services;
};

class CCreateClassicSession final : public CCreateOutgoingGatewaySession {
 public:
  CCreateClassicSession(CommandPtr request, ConnectorPtr connection);

  void Start(const std::shared_ptr<CCreateOutgoingGatewaySession>& self) override;

  static void HandleRouteAnswer(const std::shared_ptr<CCreateClassicSession>& self,
                                const RequestRouteResponse& answer);
  static void HandleRouterConnected(const std::shared_ptr<CCreateClassicSession>& self,
                                    CommandHandlerRouting* handler, oxasiolib::ConnectResult result);

  // The incoming session of a partner's route request.
  static void CreatePassiveSession(const oxhelper::tRequestConnect& route, std::uint32_t localClientId,
                                   std::uint32_t remoteClientId, const oxhelper::IBuddy::tSmartAccess& access,
                                   const oxhelper::ByteArrayTuple& startData,
                                   const oxhelper::ByteArrayTuple& sessionData, std::uint32_t tsUserSize,
                                   std::int32_t tsUser, std::uint32_t actionId, const std::string& routerDnsName);

 private:
  // Lower case, without a leading "#", up to the first "@".
  static std::wstring NormalisePartner(const std::wstring& text);
  void StartRouted(std::uint32_t partner);
  void StartLan();

  std::wstring m_partnerText;
  std::wstring m_controlText;
  std::int32_t m_actionId = 0;
  oxhelper::IBuddy::tSmartAccess m_access;
  RequestRouteResponse m_answer;
  std::wstring m_routerHost;
};

}  // namespace oxnetwork
