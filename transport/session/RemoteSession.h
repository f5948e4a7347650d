#pragma once
// The logical connection of this device to one peer (master, keep-alive
// server, router, or a partner reached directly). The side that connects
// makes an outgoing session over its new connection, the accepting side an
// incoming one. Underneath the session owns its carriers (a carrier
// container: up to four carriers by role) and its carrier producers; above,
// exactly one protocol command handler that receives every command the
// session receives. Everything that talks to the peer sends through the
// session with a carrier selection and two completions (written,
// acknowledged), either of which may be empty.
//
// Sends run on the session's strand ("dispatch": at once when already on it;
// "post": always queued). A send whose carrier is stopped or switching is
// kept in the pending list and sent again, in order, after the next switch
// (ResendPendingCmds). The session ends when its last active carrier is
// gone: the handler hears of it, the manager forgets it, and the sends
// still pending are completed with AsioLib 1.
//
// Completions with an error (and the success of an empty BestCarrier batch)
// are posted to the I/O service, never called inline.

#include "core/commands/CCommand.h"
#include "core/runtime/DeadlineTimer.h"
#include "core/runtime/PlatformDescriptors.h"
#include "transport/carrier/CarrierContainer.h"
#include "transport/connection/ConnectCallbacks.h"
#include "transport/session/IRemoteSender.h"
#include "transport/session/IRemoteSession.h"

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace oxasiolib {

class Carrier;
class CarrierProducerContainer;
class IConnection;
class IProcessCommandHandler;

// Where a new session runs: the I/O service of its strand and its timers
// (the shared I/O service and the default timers when not given).
struct RemoteSessionEnvironment {
  boost::asio::io_context* io = nullptr;
  oxhelper::DeadlineTimerFactory timers;
};

class RemoteSession : public IRemoteSession, public IRemoteSender {
 public:
  using CommandList = std::vector<oxhelper::CCommand>;
  using CommandListPtr = std::shared_ptr<CommandList>;
  // A bandwidth estimator result per test type 0..2.
  struct BandwidthResult {
    std::int32_t testType = 0;
    std::int32_t value1 = 0;
    std::int32_t value2 = 0;
  };
  // A reference to a session that does not keep it alive.
  struct RemoteSessionInfo {
    std::uint64_t sessionId = 0;
    std::uint32_t clientId = 0;
    std::uint32_t identifyWord2 = 0;
    std::uint32_t peerFlags = 0;
    std::weak_ptr<IRemoteSession> session;
    bool HasFlag(std::uint32_t mask) const { return (peerFlags & mask) == mask; }
  };
  using MetricsCallback = NetworkMetricsCallback;
  using SwitchHandler = CarrierContainer::SwitchHandler;
  // The caller's completion of a requested carrier.
  using CarrierAddedHandler = std::function<void(const std::shared_ptr<Carrier>&, CarrierContainer&)>;

  using Environment = RemoteSessionEnvironment;

  static constexpr std::uint16_t kCmdDisconnectSwitchedToUdp = 41;
  // The flag of a command that prefers a lossy carrier.
  static constexpr std::uint8_t kPreferLossyFlag = 4;
  // Reconnect numbers have eight digits.
  static constexpr std::uint32_t kReconnectNumberFirst = 10000001;
  static constexpr std::uint32_t kReconnectNumberLimit = 100000000;
  // The first identified version of a peer that ends sessions with CMD_ENDSESSION.
  static constexpr std::uint32_t kEndSessionMajorVersion = 2;
  static constexpr std::uint32_t kEndSessionMinorVersion = 37;

  // An outgoing session (direction 2) of the type over the connection.
  static void CreateRemoteSession(const std::shared_ptr<IConnection>& connection, int sessionType,
                                  const ConnectCallbacks& callbacks, std::shared_ptr<RemoteSession>& out,
                                  const Environment& environment = {});
  // An incoming session (direction 1), untyped until its handler types it.
  static void CreateRemoteSession(const std::shared_ptr<IConnection>& connection, const ConnectCallbacks& callbacks,
                                  std::shared_ptr<RemoteSession>& out, const Environment& environment = {});
  // Installs CreateRemoteSession as the connections' session factory and the
  // manager's index as the reconnect lookup.
  static void InstallFactoryHook();
  // The next reconnect number (eight digits; after 99999999 comes 10000001).
  static std::uint32_t NextReconnectNumber();
  // Sets the reconnect counter (tests of its wrap).
  static void SetReconnectNumberCounter(std::uint32_t value);

  RemoteSession(int direction, const ConnectCallbacks& callbacks, const Environment& environment);
  ~RemoteSession() override;

  // ---- sending ----
  void SendCmd(const oxhelper::CCommand& command, SendHandler handler, SendHandler ackHandler,
               oxhelper::CarrierType selection) override;
  void SendCmd(oxhelper::CCommand&& command, SendHandler handler, SendHandler ackHandler,
               oxhelper::CarrierType selection);
  void SendCmds(const CommandList& commands, SendHandler handler, SendHandler ackHandler,
                oxhelper::CarrierType selection);
  void SendCmds(CommandList&& commands, SendHandler handler, SendHandler ackHandler, oxhelper::CarrierType selection);
  void PostCmd(const oxhelper::CCommand& command, SendHandler handler, SendHandler ackHandler,
               oxhelper::CarrierType selection);
  void PostCmd(oxhelper::CCommand&& command, SendHandler handler, SendHandler ackHandler,
               oxhelper::CarrierType selection);
  void PostCmds(const CommandList& commands, SendHandler handler, SendHandler ackHandler,
                oxhelper::CarrierType selection);
  void PostCmds(CommandList&& commands, SendHandler handler, SendHandler ackHandler,
                oxhelper::CarrierType selection) override;
  void ResendPendingCmds();
  std::size_t GetPendingSendCount() const;
  // IRemoteSender: SendCmd and GetID.
  void SendCommand(const oxhelper::CCommand& command, SendHandler handler, SendHandler ackHandler,
                   oxhelper::CarrierType selection) override {
    SendCmd(command, std::move(handler), std::move(ackHandler), selection);
  }
  std::uint64_t GetId() const override { return GetID(); }
  // IRemoteSender: all commands in one send (SendCmds), or SendCmd on the best carrier.
  void SendCommands(const CommandList& commands, SendHandler handler, SendHandler ackHandler,
                    oxhelper::CarrierType selection) override {
    SendCmds(commands, std::move(handler), std::move(ackHandler), selection);
  }
  void SendCommandDefault(const oxhelper::CCommand& command, SendHandler handler, SendHandler ackHandler,
                          oxhelper::CarrierType /*selection*/) override {
    SendCmd(command, std::move(handler), std::move(ackHandler), oxhelper::CarrierType::BestCarrier);
  }

  // ---- identity ----
  std::uint64_t GetID() const override { return m_sessionId; }
  std::uint32_t GetClientID() const override { return m_clientId.load(); }
  void setClientID(std::uint32_t clientId) override;
  int GetSessionType() const override { return m_sessionType.load(); }
  void setSessionType(int sessionType) override;
  int GetDirection() const override { return m_direction; }
  int GetSenderOption() const { return 0; }
  int GetExtraOption() const { return 0; }
  IdentifyRecord GetIdentifyRecord() const override;
  void SetIdentifyRecord(const IdentifyRecord& record) override;
  std::uint32_t GetIdentifyWord2() const;
  std::uint32_t GetIdentifyWord6() const;
  std::uint32_t GetIdentifyWord7() const;
  ReconnectID GetReconnectID() const override;
  void SetReconnectID(const ReconnectID& id) override;
  ReconnectID GetOrCreateReconnectID() override;
  std::pair<std::uint32_t, std::int32_t> GetSessionID() const override;
  void SetReconnectEnabled(bool enabled) override { m_reconnectEnabled = enabled; }
  bool IsReconnectEnabled() const override { return m_reconnectEnabled.load(); }
  std::int32_t GetReadBufferSize() const override;
  std::uint32_t GetCreationTime() const { return m_createdAt; }
  RemoteSessionInfo GetRemoteSessionInfo();

  // ---- peer flags ----
  void SetPeerFlags(std::uint32_t flags) override { m_peerFlags = flags; }
  std::uint32_t GetPeerFlags() const override { return m_peerFlags.load(); }
  void AddFeatureFlags(std::uint32_t bits) override { m_peerFlags |= bits; }
  bool HasFeatureFlags(std::uint32_t mask) const override { return (m_peerFlags.load() & mask) == mask; }
  oxhelper::OxVersion GetPeerVersion() const override;
  // 1 once the peer identified itself with version 2.37 or later (the
  // version from which peers exchange reconnect identities and end sessions
  // with CMD_ENDSESSION), else 0: what the peer announced, never assumed.
  int GetEndSessionSupport() const override;
  int AcceptsHeaderFlags() const override { return 1; }
  int SupportsOptionA() const { return 1; }
  int SupportsOptionB() const { return 1; }

  // ---- carriers ----
  Strand& GetStrand() override { return m_strand; }
  IProcessCommandHandler* GetCommandHandler() override { return m_handler.get(); }
  std::shared_ptr<ICarrier> GetCarrierByRole(int role) override;
  std::shared_ptr<ICarrier> GetCarrier(int role) override;
  std::shared_ptr<ICarrier> GetCarrierNoThrow(oxhelper::CarrierType selection) override;
  // By role or selection; throws CarrierTransistioningException for a selection while switching.
  std::shared_ptr<Carrier> SelectCarrier(oxhelper::CarrierType selection);
  void AddCarrier(const std::shared_ptr<Carrier>& carrier);
  CarrierContainer& GetCarrierContainer() { return m_carriers; }
  int GetTransportKind() const override;
  std::size_t GetConnectionCount() const override;
  boost::asio::ip::address GetRemoteAddress(oxhelper::CarrierType role) const override;
  bool IsCarrierAlive(oxhelper::CarrierType role) const { return m_carriers.IsCarrierAlive(role); }
  oxhelper::CarrierType GetCurrentCarrierType() const override { return m_carriers.GetActiveCarrierType(); }
  oxhelper::CarrierType GetOtherCarrierType() const { return m_carriers.GetPassiveCarrierType(); }
  void SetAllowedCarrierType(oxhelper::CarrierType type) override { m_carriers.SetPinnedCarrierType(type); }
  bool IsCarrierTypeAllowed(oxhelper::CarrierType type) const override { return m_carriers.IsSwitchAllowed(type); }
  std::int32_t GetCarrierEndReason(oxhelper::CarrierType role) const override;
  bool HasCarrierEndedWith(std::int32_t reason) const override;
  // True when every live carrier has an end reason (also without any).
  bool AreAllCarriersEnding() const;
  bool IsStopping() override { return AreAllCarriersEnding(); }
  // No live carrier is left.
  bool AreAllCarriersGone() const { return m_carriers.GetLiveCarriers().empty(); }
  // The kept state of the UdpToPartner role says its heartbeat was lost.
  bool IsUdpToPartnerStateOne() const override;
  // Hands the address to the Router carrier.
  void SetRemoteAddress(const boost::asio::ip::address& address);
  // True without Router carrier, else whether it has ended.
  bool IsEnding() const override;
  std::uint32_t GetRoleValue(oxhelper::CarrierType role) const { return m_carriers.GetActiveSeconds(role); }
  std::optional<std::int32_t> GetCarrierOptionalValue(oxhelper::CarrierType selection) const {
    return m_carriers.GetTransportKind(selection);
  }
  int GetContainerCounter() const { return m_carriers.GetReestablishCount(); }
  std::optional<std::int32_t> GetCarrierKind(oxhelper::CarrierType which) const override {
    return m_carriers.GetTransportKind(which);
  }
  std::uint32_t GetReconnectCount() const override;
  bool WasClosedGracefully() const override;
  bool IsUsingUdp() const override;
  std::uint32_t GetActiveDuration(oxhelper::CarrierType role) const override {
    return m_carriers.GetActiveSeconds(role);
  }
  std::int32_t GetUdpReestablishmentAttempts() const override { return m_carriers.GetReestablishCount(); }
  std::int32_t GetUdpToRouterStatus() const override { return m_carriers.GetUdpToRouterState(); }
  std::uint64_t GetBytesReceived() const override;
  std::uint64_t GetBytesSent() const override;
  int GetUdpToRouterState() const { return m_carriers.GetUdpToRouterState(); }
  void UpdateTransferRates();
  std::uint64_t GetByteTotalA() const;
  std::uint64_t GetByteTotalB() const;
  std::uint64_t GetByteRateA() const;
  std::uint64_t GetByteRateB() const;
  bool IsUdpToRouterAllowed() const override { return true; }

  // ---- carrier life ----
  void DisconnectAndEndSession(std::uint32_t reason) override;
  void EndLiveCarriers(bool gracefully) override;
  void EndCarriers(bool gracefully) { EndLiveCarriers(gracefully); }
  void CarrierEnded(oxhelper::CarrierType role, const std::shared_ptr<ICarrier>& carrier,
                    const std::shared_ptr<CarrierDeactivationState>& state, bool endSession) override;
  void RequestNewCarrier(oxhelper::CarrierType role, bool flag) override;
  // Asks the producers for a carrier of the type; with one it is added and the handler called.
  void RequestCarrier(oxhelper::CarrierType type, std::int32_t parameter, CarrierAddedHandler onAdded = {}) override;
  // Posts the resend of the pending sends.
  void OnActiveCarrierChanged() override;
  // Posts the word to the command handler.
  void OnCarriersChanged() override;
  void ForceDefaultCarrier();
  void RequestSwitchToRouterCarrier(SwitchHandler handler) override;
  void ProcessCarrierSwitch(const oxhelper::CCommand& command);
  void ProcessRemoteDeactivationState(const oxhelper::CCommand& command, oxhelper::CarrierType role);
  void ForwardToCarrierProducers(const oxhelper::CCommand& command);
  void SendDisconnectSwitchedToUdp();

  // ---- received commands ----
  void ProcessCommand(const oxhelper::CCommand& command, oxhelper::CarrierType role) override;

  // ---- bandwidth, metrics, attachment ----
  void SetBandwithEstimatorResult(const BandwidthResult& result);
  // The record of test type 0..2; a zero record for any other.
  BandwidthResult GetBandwidthEstimatorResult(std::int32_t testType) const;
  void SetPublishNetworkMetricsFun(MetricsCallback callback) override;
  // Hands the record on to the installed function, outside the session's lock.
  void PublishNetworkMetrics(const NetworkMetrics& metrics, oxhelper::CarrierType carrierType) override;
  void ClearPublishNetworkMetricsFun() override;
  std::shared_ptr<void> GetAttachment() const;
  void SetAttachment(std::shared_ptr<void> attachment);

 private:
  struct PendingSend {
    CommandListPtr commands;
    SendHandler handler;
    SendHandler ackHandler;
    oxhelper::CarrierType selection;
  };

  static void Create(const std::shared_ptr<IConnection>& connection, int direction, std::optional<int> sessionType,
                     const ConnectCallbacks& callbacks, std::shared_ptr<RemoteSession>& out,
                     const Environment& environment);
  std::shared_ptr<RemoteSession> Self();
  template <class Operation>
  void DispatchOnStrand(Operation operation);
  template <class Operation>
  void PostOnStrand(Operation operation);
  void PostHandler(SendHandler handler, const boost::system::error_code& error);

  void QueueSend(bool post, oxhelper::CCommand command, SendHandler handler, SendHandler ackHandler,
                 oxhelper::CarrierType selection);
  void QueueSends(bool post, CommandList commands, SendHandler handler, SendHandler ackHandler,
                  oxhelper::CarrierType selection);
  // The carrier that sends now; none when the send failed (handlers completed)
  // or was kept as pending (the commands made by `commands`).
  std::shared_ptr<Carrier> TakeCarrierForSend(oxhelper::CarrierType carrierType,
                                              const std::function<CommandListPtr()>& commands, SendHandler& handler,
                                              SendHandler& ackHandler, oxhelper::CarrierType selection);
  void SendCmdInternal(oxhelper::CCommand&& command, SendHandler handler, SendHandler ackHandler,
                       oxhelper::CarrierType selection);
  void SendCmdsInternal(const CommandListPtr& commands, SendHandler handler, SendHandler ackHandler,
                        oxhelper::CarrierType selection);
  void SendCmdRange(const CommandListPtr& commands, oxhelper::CarrierType carrierType, SendHandler handler,
                    SendHandler ackHandler, oxhelper::CarrierType selection);
  void HandleMissingCarrier(oxhelper::CarrierType carrierType, SendHandler& handler, SendHandler& ackHandler);
  void ResendPendingCmdsInternal();
  void DisconnectAndEndSessionInternal(std::uint32_t reason);
  void EndCarriersInternal(bool gracefully);
  void HandleCarrierRemoved(const std::shared_ptr<Carrier>& carrier, bool flag);
  void FailPendingSends();

  // First: the carrier container reaches the strand when it is made.
  boost::asio::io_context& m_io;
  Strand m_strand;
  std::deque<PendingSend> m_pending;  // on the strand
  CarrierContainer m_carriers;
  std::atomic<std::uint32_t> m_clientId{0};
  mutable std::mutex m_reconnectMutex;
  ReconnectID m_reconnectId;
  std::atomic<int> m_sessionType{SessionType_Unknown};
  const int m_direction;
  mutable std::mutex m_identifyMutex;
  IdentifyRecord m_identifyRecord{};
  std::atomic<std::uint32_t> m_peerFlags{0};
  std::unique_ptr<IProcessCommandHandler> m_handler;
  std::unique_ptr<CarrierProducerContainer> m_producers;
  const std::uint64_t m_sessionId;
  const std::uint32_t m_createdAt;
  mutable std::mutex m_bandwidthMutex;
  std::array<BandwidthResult, 3> m_bandwidth{};
  std::atomic<bool> m_reconnectEnabled{false};
  mutable std::mutex m_miscMutex;
  MetricsCallback m_metricsCallback;
  std::shared_ptr<void> m_attachment;
  bool m_ended = false;  // on the strand
};

}  // namespace oxasiolib
