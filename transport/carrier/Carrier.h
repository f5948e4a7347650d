#pragma once
// The carrier base: what every carrier of a remote session does whatever its
// transport. A carrier sends and receives carrier commands for one session
// over one or more connections; it has no strand of its own and runs on the
// session's. It owns
//
// - the send entry points: SendCmd/SendCmds run at once when called on the
//   strand (else they queue there), PostCmd/PostCmds always queue; a command
//   is refused with AsioLib 1 once the carrier has ended, and with AsioLib 5
//   once a final command (13, 25, 41, 53) was queued, except 55, 56 and 63;
//   both refusals are counted. Every handler runs at most once and is always
//   posted to the session's strand, in order, never called inline;
// - the receive path: bytes are cut into frames on the session's strand, and
//   only then may the connection read again, so that a peer cannot fill the
//   device's memory faster than the session handles what it sends; a V2 frame marks the peer
//   as speaking V2 (feature flag 4), and its command number must follow the
//   last one received (modulo 2^32): a number ahead ("missing") or behind
//   ("duplicate") is logged and the command discarded, or, when the session
//   has feature flag 8, ends the carrier. The frame's acknowledgement number
//   is applied even when its command is discarded. V1 frames bypass the
//   numbering. While ending, only CMD_DISCONNECT and CMD_ENDSESSION get
//   through. After a framing error the stream cannot be trusted again: the
//   carrier ends and drops every byte that still arrives;
// - the loss of the last connection: the carrier ends at once when the peer
//   cannot end sessions (CMD_ENDSESSION) and the carrier is not an HTTP one;
//   an outgoing session starts to reconnect; an accepted one waits 12 s
//   (110 s when the carrier can await a reconnect) for a connection to come
//   back and then ends. A connection that came back before the wait is armed
//   is kept and nothing is armed;
// - the graceful end agreed with the peer: StopCarrier queues the final
//   command that fits the reason and what the peer supports (CMD_ENDSESSION,
//   CMD_DISCONNECT, CMD_TIMEOUT or CMD_DISCONNECT_SWITCHEDTOUDP); the carrier
//   ends once that command was written or, with numbered commands, once both
//   sides' final commands were acknowledged; 20 s after StopCarrier it ends
//   whatever the exchange reached. A peer that takes nothing of what waits to
//   be written for 3 s cannot end gracefully: the carrier ends then, with its
//   connections closed at once, so that a stop never waits for such a peer;
// - its end (EndCarrierInternal): connections stopped, the deactivation state
//   filled and handed to the session, every send operation failed;
// - the peer's address (kept only when the command handler agrees), 64-bit
//   atomic traffic totals and rates, the active time and an optional
//   bandwidth estimator driven by the estimator timer loop.
//
// Queues, the send cache and the writing of frames belong to the subclasses.

#include "core/bandwidth/CBandwidthEstimator.h"
#include "core/bandwidth/CBandwidthEstimatorTimer.h"
#include "core/commands/CCommand.h"
#include "core/runtime/DeadlineTimer.h"
#include "core/runtime/PlatformDescriptors.h"
#include "transport/connection/CCommandStreamParser.h"
#include "transport/carrier/CongestionControl.h"
#include "transport/connection/ConnectionContainer.h"
#include "transport/carrier/ICarrier.h"
#include "transport/carrier/WireBodyPool.h"
#include "transport/session/IRemoteSession.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace oxasiolib {

class CarrierDeactivationState;

// What GetQueueStatistics reports, in this order.
struct CarrierQueueStatistics {
  std::uint32_t lastCmdSent = 0;
  std::uint32_t lastCmdReceived = 0;
  std::uint32_t lastAckSent = 0;
  std::uint32_t lastAckReceived = 0;
  std::uint32_t sendQueueCount = 0;
  std::uint32_t sendQueueBytes = 0;
  std::uint32_t currentSendQueueCount = 0;
  std::uint32_t currentSendQueueBytes = 0;
  std::uint32_t sendCacheCount = 0;
  std::uint32_t sendCacheBytes = 0;
  std::uint32_t reconnectCount = 0;
};

class Carrier : public ICarrier {
 public:
  using Strand = IRemoteSession::Strand;
  using CommandList = std::vector<oxhelper::CCommand>;
  // Makes the carrier's bandwidth estimator (carrier, test packet size, test parameter).
  using EstimatorFactory =
      std::function<std::unique_ptr<oxhelper::CBandwidthEstimator>(Carrier&, int packetSize, int parameter)>;
  // Receives the filled deactivation state.
  using DeactivationHandler = std::function<void(const std::shared_ptr<CarrierDeactivationState>&)>;

  // Final commands, and the commands still sent after one of them.
  static constexpr std::uint16_t kCmdDisconnect = 13;
  static constexpr std::uint16_t kCmdTimeout = 25;
  static constexpr std::uint16_t kCmdKeepAliveBeep = 27;
  static constexpr std::uint16_t kCmdDisconnectSwitchedToUdp = 41;
  static constexpr std::uint16_t kCmdEndSession = 53;
  static constexpr std::uint16_t kCmdReconnectToSession = 55;
  static constexpr std::uint16_t kCmdReconnectToSessionAnswer = 56;
  static constexpr std::uint16_t kCmdAck = 63;
  // V2 header flag bits.
  static constexpr std::uint32_t kHeaderFlagNumbered = 1;
  static constexpr std::uint32_t kHeaderFlagAcknowledges = 2;

  static constexpr std::uint32_t kCongestionHighThreshold = 60000;
  static constexpr std::uint32_t kCongestionLowThreshold = 20000;
  // Seconds an accepted session waits for its lost connection to come back.
  static constexpr int kLastConnectionWaitSeconds = 12;
  static constexpr int kReconnectWaitSeconds = 110;
  // Seconds a graceful end may take.
  static constexpr int kShutdownTimeoutSeconds = 20;
  // Seconds a graceful end waits for a peer that takes none of what is still
  // to be written before the connections are closed at once.
  static constexpr int kStopStallSeconds = 3;
  // End reasons the carrier itself tells apart.
  static constexpr std::uint16_t kReasonInvalid = 0;
  static constexpr std::uint16_t kReasonTimeout = 5;
  static constexpr std::uint16_t kReasonTimeoutOther = 6;
  static constexpr std::uint16_t kReasonSwitchedToUdp = 14;
  // The first field of a CMD_ENDSESSION body, and its size.
  static constexpr std::uint16_t kEndSessionBodySize = 4;

  // Timers on the strand's I/O service, made by the factory (the default one when empty).
  Carrier(std::shared_ptr<IRemoteSession> session, Strand strand, const oxhelper::DeadlineTimerFactory& timers = {});
  // With the given connection container (a new plain one when empty).
  Carrier(std::shared_ptr<IRemoteSession> session, Strand strand, std::shared_ptr<ConnectionContainer> connections,
          const oxhelper::DeadlineTimerFactory& timers);
  ~Carrier() override;

  // "Type_Unknown", "Type_Tcp", "Type_Http", "Type_Udp", else "Type_?".
  static std::wstring TypeToString(int type);

  // ---- ICarrier ----
  // Posts the parse step; once it ran, the connection is told that it may
  // read again (IConnection::ReadConsumed).
  void ReceiveData(const std::shared_ptr<ICmdBuffer>& buffer, const std::shared_ptr<IConnection>& connection) override;
  // When the carrier has no connection left, LastConnectionRemoved runs after two posts.
  void RemoveConnection(const std::shared_ptr<IConnection>& connection) override;
  // Dispatches EndCarrierInternal.
  void EndCarrier(bool endSession, const std::shared_ptr<IConnection>& connection) override;
  std::shared_ptr<IRemoteSession> GetRemoteSession() const override { return m_session; }
  // Posts the update: a changed address is kept when the command handler agrees.
  void SetRemoteAddress(const boost::asio::ip::address& address) override;
  void SendCmd(const oxhelper::CCommand& command, SendHandler handler, SendHandler ackHandler) override;
  bool WasEndSessionSent() const override { return m_endSessionSent; }

  // ---- transport ----
  // 0 Tcp, 1 Http, 2 HttpFast, 3 UDP, 4 Port443.
  virtual int GetTransportKind() const = 0;
  // Whether the session's UDP carrier to the router counts as this carrier's
  // companion (its description gains "+UDP"): 1 for TCP and HTTP carriers; a
  // UDP carrier answers the value it was given.
  virtual std::int32_t GetUdpCompanionFlag() const { return 1; }
  virtual bool StartRead() = 0;
  virtual oxhelper::CarrierType GetCarrierType() const = 0;

  // ---- sending ----
  void SendCmd(oxhelper::CCommand&& command, SendHandler handler, SendHandler ackHandler);
  void SendCmds(const CommandList& commands, SendHandler handler, SendHandler ackHandler);
  void SendCmds(CommandList&& commands, SendHandler handler, SendHandler ackHandler);
  void PostCmd(const oxhelper::CCommand& command, SendHandler handler, SendHandler ackHandler);
  void PostCmd(oxhelper::CCommand&& command, SendHandler handler, SendHandler ackHandler);
  void PostCmds(const CommandList& commands, SendHandler handler, SendHandler ackHandler);
  void PostCmds(CommandList&& commands, SendHandler handler, SendHandler ackHandler);
  // On the strand. The first queues a copy; the second takes the command's
  // body over as it is (no copy).
  virtual void SendCmdOnStrand(const oxhelper::CCommand& command, SendHandler handler, SendHandler ackHandler);
  void SendCmdOnStrand(oxhelper::CCommand&& command, SendHandler handler, SendHandler ackHandler);
  // On the strand: queues the commands [first, last) of the list as one batch.
  // The handlers belong to the batch: the handler runs once the last command
  // was written, the ackHandler once it was acknowledged. A refusal of any of
  // the commands gives both handlers the refusal's error; commands queued
  // before it are still sent.
  virtual void SendCmdsInternal(const std::shared_ptr<const CommandList>& commands, std::size_t first,
                                std::size_t last, SendHandler handler, SendHandler ackHandler);

  // ---- numbers and state ----
  std::uint32_t GetClientID() const;
  std::uint32_t GetLastCmdReceived() const { return m_lastCmdReceived; }
  std::uint32_t GetLastCmdSent() const { return m_lastCmdSent; }
  std::uint32_t GetLastAckSent() const { return m_lastAckSent; }
  std::uint32_t GetLastAckReceived() const { return m_lastAckReceived; }
  bool IsEnding() const { return m_ending.load(); }
  bool IsStopping() const { return m_stopping; }
  bool WasEndSessionReceived() const { return m_endSessionReceived; }
  // Any thread.
  bool IsShutdownGraceful() const { return m_shutdownGracefully.load(); }
  void SetShutdownGracefully() { m_shutdownGracefully = true; }
  std::int32_t GetReason() const { return m_reason; }

  // ---- the graceful end ----
  // Dispatched: queues the final command for the reason and starts the 20-s
  // limit; does nothing but log once the carrier stops or ends.
  virtual void StopCarrier(std::uint16_t reason);
  // The peer's CMD_ENDSESSION (its body: uint16 4, uint16 reason), on the strand.
  virtual void CmdEndSession(const oxhelper::CCommand& command);
  // The peer's CMD_DISCONNECT, on the strand.
  virtual void ReceiveCmdDisconnect();
  // The peer supports CMD_ENDSESSION (the session's end-session support is 1).
  bool SupportsEndSession() const;
  // V2 numbering in use: the peer speaks V2 and the carrier numbers commands.
  bool UsesNumberedCommands() const;
  // Commands discarded or refused (for diagnostics).
  std::int32_t GetDiscardedReceivedCount() const { return m_discardedReceived; }
  std::int32_t GetRefusedEndingCount() const { return m_refusedEnding; }
  std::int32_t GetRefusedAfterFinalCount() const { return m_refusedAfterFinal; }
  virtual void ResendSendCache();
  virtual void GetQueueStatistics(CarrierQueueStatistics& statistics) const = 0;

  // ---- connections ----
  // Adds the connection with the read size and takes its address; a wait for
  // a lost connection ends.
  void AddConnection(const std::shared_ptr<IConnection>& connection, std::uint32_t readSize);
  std::vector<std::shared_ptr<IConnection>> GetConnections() const;
  std::size_t GetConnectionCount() const;
  std::shared_ptr<IConnection> GetFirstConnection() const;
  void SetReadSize(std::uint32_t size);
  // Detaches every connection from this carrier and its session, stopping none.
  void DetachAllConnections();
  ConnectionStatistics GetConnectionStatistics();
  virtual void ReceiveKeepAliveBeep();

  // ---- traffic ----
  std::uint64_t GetBytesReceived() const { return m_bytesReceived.load(); }
  std::uint64_t GetBytesSent() const { return m_bytesSent.load(); }
  std::uint64_t GetReceiveRate() const { return m_receiveRate.load(); }
  std::uint64_t GetSendRate() const { return m_sendRate.load(); }
  // Recomputes both rates when at least a second passed since the last time.
  void UpdateRates();
  boost::asio::ip::address GetRemoteAddress() const;

  // ---- bandwidth estimator ----
  // Posted: makes the estimator once (an existing one stays) and starts it
  // with its timer loop when it is not enabled yet.
  void StartBandwidthEstimator(EstimatorFactory factory);
  // Dispatched: stops the loop and the estimator for good (it stays allocated).
  void StopBandwidthEstimator();
  void ProcessBandwidthTestPacket(const oxhelper::CCommand& packet);
  std::shared_ptr<oxhelper::CBandwidthEstimator> GetBandwidthEstimator() const;
  virtual int GetBandwidthTestPacketSize() const;
  virtual int GetBandwidthTestParameter() const;

  // ---- congestion ----
  // The session that sends the congestion notices; Clear detaches it.
  void SetCongestionControlListener(const std::weak_ptr<IRemoteSession>& listener);
  void ClearCongestionControlListener();
  CongestionControl& GetCongestionControl() { return m_congestionControl; }

  // ---- activity ----
  bool Activate();
  // Closes the active period; the accumulated whole seconds.
  std::uint32_t StopActiveTime();
  std::uint32_t GetActiveSeconds() const { return m_activeSeconds; }
  void Deactivate(const DeactivationHandler& handler, const std::shared_ptr<IConnection>& connection);
  // On the strand: the peer's report about its side of this carrier's
  // path (CMD_UDP_FLUSHSENDBUFFER), read against a fresh deactivation state
  // of this carrier. A carrier that knows at once what its session has
  // received reads it at once, before anything received after it.
  virtual void ProcessRemoteDeactivationState(const oxhelper::CCommand& command);

  // ---- carrier kinds ----
  virtual int GetMaxPayloadSize() const;
  virtual bool IsHeartbeatDisabled() const;
  virtual bool IsOperational() const = 0;
  virtual bool IsReconnecting() const;
  virtual void ProcessReconnectToSession(const oxhelper::CCommand& command);
  virtual void ProcessReconnectToSessionAnswer(const oxhelper::CCommand& command);

 protected:
  // ---- for the subclasses, on the strand ----
  virtual bool OnActivate();
  virtual void ClearCallbacks() = 0;
  virtual void AttachHandlersToLastCommand(SendHandler handler, SendHandler ackHandler) = 0;
  // Queues the command, which it may take apart (its body is kept, not
  // copied). On success it owns the handlers (moved out); on an error it
  // leaves them to the caller.
  virtual boost::system::error_code SendCmdHelperInternal(oxhelper::CCommand&& command, SendHandler& handler,
                                                          SendHandler& ackHandler, bool toFront) = 0;
  virtual void HandleAckNumber(std::uint32_t ackNumber, std::uint32_t cmdNumber, std::uint16_t type) = 0;
  virtual void HandleSendAckTimer(const boost::system::error_code& error);
  virtual void ScheduleAck();
  // Writes the queue (only its first command when single); Sending is set.
  virtual int SendCompleteQueue(bool single) = 0;
  virtual void OnFrameReceived(oxhelper::CCommand& command, const CCommandFrameHeader& header,
                               const std::shared_ptr<IConnection>& connection) = 0;
  virtual void OnEnded();
  virtual std::shared_ptr<CarrierDeactivationState> CreateDeactivationState();
  virtual void FillDeactivationState(const std::shared_ptr<CarrierDeactivationState>& state,
                                     const DeactivationHandler& handler, const std::shared_ptr<IConnection>& connection);
  virtual void HandleParseCCommandError(const boost::system::error_code& error);
  virtual bool SupportsCommandNumbering() const;
  virtual bool IsReliableTransport() const = 0;
  virtual void AbortAllSendOperations() = 0;
  virtual bool IsSendQueueEmpty() const = 0;
  // Commands are queued or being written (nothing here).
  virtual bool HasUnwrittenCommands() const;
  // The last connection of an outgoing session went; true when a reconnect was started.
  virtual bool StartReconnectOutgoing(const std::shared_ptr<IConnection>& connection) = 0;
  // The last connection of an accepted session went; the wait for it starts next.
  virtual void OnLastConnectionRemoved() = 0;

  // Refuses (AsioLib 1 or 5, counted) or queues through SendCmdHelperInternal.
  boost::system::error_code SendCmdHelper(oxhelper::CCommand&& command, SendHandler& handler, SendHandler& ackHandler,
                                          bool toFront);
  // Queues and triggers a write; a refusal goes to both handlers.
  void SendCmdNow(oxhelper::CCommand&& command, SendHandler handler, SendHandler ackHandler, bool toFront);
  // Whether SendCmd of a command the caller keeps copies its body into a
  // buffer of the body pool (GetWireBodyPool), for the queue to give back
  // once it lets the command go. None here.
  virtual bool TakesPooledCopy(const oxhelper::CCommand& command) const;
  // True while SendCmdHelperInternal is given a body from the pool.
  bool IsBodyPooled() const { return m_bodyPooled; }
  // Where the copies take their buffers, and where the queue gives bodies
  // back once it lets them go.
  const std::shared_ptr<WireBodyPool>& GetWireBodyPool() const { return m_wireBodies; }
  // Starts a write unless one runs, the queue is empty, the carrier ended or
  // (unless urgent) it is reconnecting.
  void TrySendQueue(bool urgent);
  void ProcessCommand(oxhelper::CCommand& command, const CCommandFrameHeader& header);
  void EndCarrierInternal(const std::shared_ptr<IRemoteSession>& session, bool endSession,
                          const std::shared_ptr<IConnection>& connection);
  void LastConnectionRemoved(const std::shared_ptr<IConnection>& connection);
  void LastConnectionRemovedTimerHandler(const boost::system::error_code& error);
  void StopCarrierOnStrand(std::uint16_t reason);
  // Completions of the final exchange; each runs on the strand.
  void OnFinalCommandWritten(bool endFlag, const boost::system::error_code& error);
  void OnFinalAckSent(const boost::system::error_code& error);
  void CheckFinalAcknowledged(const boost::system::error_code& error);
  void CheckFinalShutdown();
  void HandleShutdownTimer(bool endFlag, const boost::system::error_code& error);
  // While stopping: every kStopStallSeconds, a peer that took nothing written
  // since the last look while commands wait ends the carrier with its
  // connections closed at once.
  void WatchStopProgress(bool endFlag);
  void CheckStopProgress(bool endFlag, std::uint64_t sentBefore, const boost::system::error_code& error);
  // Closes every connection at once (no graceful stop behind unwritten data).
  void CloseConnectionsNow();
  // A connection stands that could take the final command now: not while the
  // carrier reconnects, nor while its connection is still connecting.
  bool HasConnectionForFinalCommand() const;
  // A send handler that runs the completion on the strand, holding the carrier and the session.
  SendHandler OnStrandHandler(std::function<void(Carrier&, const boost::system::error_code&)> completion);

  // Moves the handler out and posts its call with the error code to the
  // strand, so that completions run in the order they were given (nothing
  // when empty).
  void PostSendHandler(SendHandler& handler, const boost::system::error_code& error);
  // Runs the operation on the strand, at once when already there / always queued.
  template <class Operation>
  void Dispatch(Operation operation);
  template <class Operation>
  void Post(Operation operation);
  std::shared_ptr<Carrier> SharedCarrier() { return std::static_pointer_cast<Carrier>(shared_from_this()); }

  Strand& GetStrand() { return m_strand; }
  boost::asio::io_context& GetIOContext() { return m_io; }
  const oxhelper::DeadlineTimerFactory& GetTimerFactory() const { return m_timers; }
  const std::shared_ptr<ConnectionContainer>& GetConnectionContainer() const { return m_connections; }
  oxhelper::IDeadlineTimer& GetAckTimer() { return *m_ackTimer; }
  oxhelper::IDeadlineTimer& GetShutdownTimer() { return *m_shutdownTimer; }
  CCommandStreamParser& GetParser() { return m_parser; }

  // ---- state, touched on the strand ----
  std::uint32_t m_lastCmdReceived = 0;
  std::uint32_t m_lastCmdSent = 0;
  std::uint32_t m_lastAckSent = 0;
  std::uint32_t m_lastAckReceived = 0;
  bool m_ackTimerPending = false;
  bool m_sending = false;
  std::int32_t m_discardedReceived = 0;
  std::int32_t m_refusedEnding = 0;
  std::int32_t m_refusedAfterFinal = 0;
  std::uint16_t m_finalCommandType = 0;
  bool m_finalCommandQueued = false;
  std::int32_t m_reason = 0;
  std::atomic<bool> m_endSessionSent{false};
  bool m_endSessionReceived = false;
  std::atomic<bool> m_shutdownGracefully{false};
  bool m_lastCmdSentFlag = false;
  bool m_finalAckWasSent = false;
  bool m_finalCmdWasAcknowledged = false;
  bool m_stopping = false;

  std::atomic<std::uint64_t> m_bytesReceived{0};
  std::atomic<std::uint64_t> m_bytesSent{0};
  // Set only around the queueing of a command copied into a pooled buffer.
  bool m_bodyPooled = false;

 private:
  void ReceiveDataOnStrand(const ICmdBuffer& buffer, const std::shared_ptr<IConnection>& connection);
  void SetRemoteAddressOnStrand(const boost::asio::ip::address& address);
  void StartBandwidthEstimatorOnStrand(const EstimatorFactory& factory);
  std::shared_ptr<oxhelper::CBandwidthEstimatorTimer> GetEstimatorLoop() const;

  const std::shared_ptr<IRemoteSession> m_session;
  Strand m_strand;
  boost::asio::io_context& m_io;
  const oxhelper::DeadlineTimerFactory m_timers;
  const std::shared_ptr<ConnectionContainer> m_connections;
  CongestionControl m_congestionControl;
  CCommandStreamParser m_parser;
  const std::shared_ptr<WireBodyPool> m_wireBodies;
  // Set once a framing error broke the received stream: nothing more is parsed.
  bool m_receivedStreamBroken = false;
  std::atomic<bool> m_ending{false};
  std::unique_ptr<oxhelper::IDeadlineTimer> m_ackTimer;
  std::unique_ptr<oxhelper::IDeadlineTimer> m_shutdownTimer;
  std::unique_ptr<oxhelper::IDeadlineTimer> m_stopStallTimer;

  std::atomic<std::uint64_t> m_previousReceived{0};
  std::atomic<std::uint64_t> m_previousSent{0};
  std::atomic<std::uint64_t> m_receiveRate{0};
  std::atomic<std::uint64_t> m_sendRate{0};
  std::atomic<std::uint64_t> m_rateTime{0};

  mutable std::mutex m_addressMutex;
  boost::asio::ip::address m_remoteAddress;

  mutable std::mutex m_estimatorMutex;
  std::shared_ptr<oxhelper::CBandwidthEstimatorTimer> m_estimatorLoop;

  std::uint32_t m_activeSeconds = 0;
  std::uint64_t m_activationTickMs = 0;
  bool m_active = false;
};

template <class Operation>
void Carrier::Dispatch(Operation operation) {
  boost::asio::dispatch(m_strand, [self = SharedCarrier(), operation = std::move(operation)]() mutable {
    operation(*self);
  });
}

template <class Operation>
void Carrier::Post(Operation operation) {
  boost::asio::post(m_strand, [self = SharedCarrier(), operation = std::move(operation)]() mutable {
    operation(*self);
  });
}

}  // namespace oxasiolib
