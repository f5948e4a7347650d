#pragma once
// What the connections and carriers ask of the remote session that owns them:
// its ids, type and direction, the feature flags the peer announced, the strand
// on which its carriers run, the command handler that receives what arrives,
// and the sending of a carrier command over the session's best carrier. The
// remote session implements it; the interface grows with the carriers.
// Sessions are held by shared pointer: what is posted for a session holds it
// (shared_from_this).

#include "core/runtime/PlatformDescriptors.h"
#include "core/runtime/ProductVersion.h"
#include "transport/connection/IConnection.h"
#include "transport/session/NetworkMetrics.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/strand.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace oxhelper {
class CCommand;
}

namespace oxasiolib {

class Carrier;
class CarrierContainer;
class CarrierDeactivationState;
class ICarrier;
class IProcessCommandHandler;

class IRemoteSession : public std::enable_shared_from_this<IRemoteSession> {
 public:
  // Who opened the session.
  enum Direction : int { Direction_Unknown = 0, Direction_Incoming = 1, Direction_Outgoing = 2 };
  // What the session is for.
  enum SessionType : int {
    SessionType_Unknown = 0,
    SessionType_MainKeepAliveConnection = 1,
    SessionType_KeepAliveConnection = 2,
    SessionType_RoutingSession = 3,
    SessionType_MasterConnect = 4,
    SessionType_Ping = 5,
    SessionType_KeepAliveRequest = 6,
  };
  // Feature flags the carriers test (HasFeatureFlags).
  enum FeatureFlag : std::uint32_t {
    Feature_Reconnect = 2,           // the peer can reconnect to the session
    Feature_CCmdV2 = 4,              // the peer sends V2 frames ("SupportsCCmdV2")
    Feature_StrictNumbering = 8,     // a numbered command out of order ends the carrier
  };
  // The strand of the session: every carrier of the session runs on it.
  using Strand = IConnection::Strand;
  // The peer's CMD_IDENTIFY record: eight little-endian 32-bit words.
  static constexpr std::size_t kIdentifyRecordSize = 32;
  using IdentifyRecord = std::array<std::uint8_t, kIdentifyRecordSize>;
  // The number and key with which a peer re-attaches a connection to the
  // session; both 0 while the session has none.
  struct ReconnectID {
    std::uint32_t number = 0;
    std::uint16_t key = 0;
    bool operator==(const ReconnectID&) const = default;
  };

  virtual ~IRemoteSession();

  // "SessionType_Unknown" ... "SessionType_KeepAliveRequest", else "SessionType_?".
  static std::wstring SessionTypeToString(int sessionType);
  // "Direction_Unknown", "Direction_Incoming", "Direction_Outgoing", else "Direction_?".
  static std::wstring DirectionToString(int direction);

  // The session object's id, printed in the carriers' log lines.
  virtual std::uint64_t GetID() const = 0;
  // The partner's client id; 0 when unknown.
  virtual std::uint32_t GetClientID() const = 0;
  virtual int GetSessionType() const = 0;
  virtual int GetDirection() const = 0;
  // The session id and its companion value; both 0 until the session has an id.
  virtual std::pair<std::uint32_t, std::int32_t> GetSessionID() const = 0;
  // The read size for the session's connections.
  virtual std::int32_t GetReadBufferSize() const = 0;
  // The peer's version as it announced it (empty until then).
  virtual oxhelper::OxVersion GetPeerVersion() const = 0;

  virtual void AddFeatureFlags(std::uint32_t bits) = 0;
  // True when every bit of the mask is set.
  virtual bool HasFeatureFlags(std::uint32_t mask) const = 0;
  // 1: the peer supports CMD_ENDSESSION.
  virtual int GetEndSessionSupport() const = 0;
  // 1: V2 header flag bits are copied into received commands.
  virtual int AcceptsHeaderFlags() const = 0;

  virtual Strand& GetStrand() = 0;
  // The session's protocol command handler; null while it has none.
  virtual IProcessCommandHandler* GetCommandHandler() = 0;
  // The carrier of a role (1 Router: the one created with the session); empty when none.
  virtual std::shared_ptr<ICarrier> GetCarrierByRole(int role) = 0;
  // The carrier of a role; empty for the selections (1000 and above) and for an empty role.
  virtual std::shared_ptr<ICarrier> GetCarrier(int role) = 0;
  // Posts, for every carrier of the session that is not ending, its end with
  // the flag (and no connection).
  virtual void EndLiveCarriers(bool endSession) = 0;

  // A received command, handed on to the command handler with the role of
  // the carrier it arrived on. Called on the session's strand.
  virtual void ProcessCommand(const oxhelper::CCommand& command, oxhelper::CarrierType role) = 0;
  // A carrier has ended: its role, the carrier itself, its deactivation state
  // and whether its end ends the session.
  virtual void CarrierEnded(oxhelper::CarrierType role, const std::shared_ptr<ICarrier>& carrier,
                            const std::shared_ptr<CarrierDeactivationState>& state, bool endSession) = 0;
  // Sends over the carrier the selection picks (1003: the best one); the
  // handlers get an error when there is none.
  virtual void SendCmd(const oxhelper::CCommand& command, SendHandler handler, SendHandler ackHandler,
                       oxhelper::CarrierType selection) = 0;

  // ---- what the carrier container asks of its session ----
  // Asks the session's producer container for a new carrier of the role
  // (dispatched onto the strand); the flag goes to the producer.
  virtual void RequestNewCarrier(oxhelper::CarrierType role, bool flag) = 0;
  // The active carrier changed: the session posts its reaction onto its strand.
  virtual void OnActiveCarrierChanged() = 0;
  // A slot of the carrier container or its active role changed (a carrier
  // came or went, or another one carries the session now); nothing by default.
  virtual void OnCarriersChanged() {}
  // True when every carrier that is not ending is stopping.
  virtual bool IsStopping() = 0;
  // Whether the session may have a UDP carrier to the router.
  virtual bool IsUdpToRouterAllowed() const = 0;

  // ---- what the protocol command handler and the session manager ask ----
  // Stores the partner's client id: refused (logged) for 0 or when another
  // non-zero id is stored; re-indexes the session in the manager.
  virtual void setClientID(std::uint32_t clientId) = 0;
  // Types the session once: refused (logged) for 0 or when a type is set.
  virtual void setSessionType(int sessionType) = 0;
  virtual IdentifyRecord GetIdentifyRecord() const = 0;
  virtual void SetIdentifyRecord(const IdentifyRecord& record) = 0;
  // The peer flags replace the feature flags (AddFeatureFlags ORs into them).
  virtual void SetPeerFlags(std::uint32_t flags) = 0;
  virtual std::uint32_t GetPeerFlags() const = 0;
  void AddPeerFlags(std::uint32_t bits) { AddFeatureFlags(bits); }
  bool HasPeerFlags(std::uint32_t mask) const { return HasFeatureFlags(mask); }
  virtual ReconnectID GetReconnectID() const = 0;
  // Stores the identifier and re-indexes the session by its number.
  virtual void SetReconnectID(const ReconnectID& id) = 0;
  // Gives the session an identifier when it has none; the same one afterwards.
  virtual ReconnectID GetOrCreateReconnectID() = 0;
  virtual void SetReconnectEnabled(bool enabled) = 0;
  virtual bool IsReconnectEnabled() const = 0;
  // The Router carrier's transport type (ICarrier::GetType: 1 TCP, 2 HTTP, 3 UDP); 0 without one.
  virtual int GetTransportKind() const = 0;
  // The connections of all live carriers.
  virtual std::size_t GetConnectionCount() const = 0;
  // The remote address of the carrier of the role (unspecified when it has none).
  virtual boost::asio::ip::address GetRemoteAddress(oxhelper::CarrierType role) const = 0;
  // The carrier of a role or selection; empty while a switch runs.
  virtual std::shared_ptr<ICarrier> GetCarrierNoThrow(oxhelper::CarrierType selection) = 0;
  // Ends the session in order (dispatched on its strand): every live carrier stops with the reason.
  virtual void DisconnectAndEndSession(std::uint32_t reason) = 0;
  // Queues the commands for sending on the session's strand (always posted,
  // never run inline); one send and one acknowledgement completion for all.
  virtual void PostCmds(std::vector<oxhelper::CCommand>&& commands, SendHandler handler, SendHandler ackHandler,
                        oxhelper::CarrierType selection) = 0;
  // True without Router carrier, else whether it has ended.
  virtual bool IsEnding() const = 0;

  // ---- what the members of a network session ask ----
  // The role that carries the session now (1002 while a switch runs).
  virtual oxhelper::CarrierType GetCurrentCarrierType() const = 0;
  // The end reason kept for the carrier that last left the role; 0 without one.
  virtual std::int32_t GetCarrierEndReason(oxhelper::CarrierType role) const = 0;
  // Whether the kept state of some role records that end reason.
  virtual bool HasCarrierEndedWith(std::int32_t reason) const = 0;
  // Whether the kept state of the UdpToPartner role says its heartbeat was lost.
  virtual bool IsUdpToPartnerStateOne() const = 0;
  // The completion of a requested carrier that was added (not called when none came).
  using RequestedCarrierHandler = std::function<void(const std::shared_ptr<Carrier>&, CarrierContainer&)>;
  // Asks the producer of the type for a further carrier, handing it the argument.
  virtual void RequestCarrier(oxhelper::CarrierType type, std::int32_t parameter,
                              RequestedCarrierHandler onAdded) = 0;
  // Pins the session to the carrier type: switches to any other are refused.
  virtual void SetAllowedCarrierType(oxhelper::CarrierType type) = 0;
  virtual bool IsCarrierTypeAllowed(oxhelper::CarrierType type) const = 0;
  // Called once with the outcome of a switch to the Router carrier; with false
  // at once (on the session's strand) when the switch is refused without
  // being tried (another type pinned, a switch under way).
  using CarrierSwitchHandler = std::function<void(bool)>;
  virtual void RequestSwitchToRouterCarrier(CarrierSwitchHandler handler) = 0;

  // ---- what the session's statistics read (a double measures nothing) ----
  // The transport kind (ICarrier::GetType) of the carrier, Router or
  // UdpToPartner, that carried the session the longer time (1000) or of the
  // other one (1001); none when that role never had a carrier.
  virtual std::optional<std::int32_t> GetCarrierKind(oxhelper::CarrierType /*which*/) const { return std::nullopt; }
  // The reconnects of the Router carrier.
  virtual std::uint32_t GetReconnectCount() const { return 0; }
  // Whether the Router carrier closed gracefully.
  virtual bool WasClosedGracefully() const { return false; }
  // Whether a UdpToPartner carrier carries the session or has carried it.
  virtual bool IsUsingUdp() const { return false; }
  // The active seconds of the carrier of the role (Router, UdpToPartner, UdpToRouter).
  virtual std::uint32_t GetActiveDuration(oxhelper::CarrierType /*role*/) const { return 0; }
  virtual std::int32_t GetUdpReestablishmentAttempts() const { return 0; }
  // 2 while a UdpToRouter carrier is there, 0 when there never was one, else 1
  // when it lost its heartbeat and 2 otherwise.
  virtual std::int32_t GetUdpToRouterStatus() const { return 0; }
  // What every carrier the session had received and sent, in bytes.
  virtual std::uint64_t GetBytesReceived() const { return 0; }
  virtual std::uint64_t GetBytesSent() const { return 0; }

  // ---- the session's network metrics ----
  // Installs the function that the carriers' published metrics go to,
  // replacing one installed before (logged at 200); nothing in a double.
  virtual void SetPublishNetworkMetricsFun(NetworkMetricsCallback /*callback*/) {}
  // Removes the installed function (and releases what it holds).
  virtual void ClearPublishNetworkMetricsFun() {}
  // Hands a carrier's record, with the carrier's type, to the installed
  // function; nothing in a double.
  virtual void PublishNetworkMetrics(const NetworkMetrics& /*metrics*/, oxhelper::CarrierType /*carrierType*/) {}
};

}  // namespace oxasiolib
