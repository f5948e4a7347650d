#pragma once
// The base of the carriers over byte-stream connections (TCP and port 443,
// the HTTP tunnel): the outgoing side of the carrier protocol.
//
// Every command to be sent becomes a send operation in the send queue. A write
// takes the queue from its front as one batch, framed back to back into one
// buffer: V2 frames (24-byte header with command and acknowledgement numbers)
// once the peer speaks V2, V1 frames (5-byte header) before; a batch stops
// before a frame that would take it past RemoteSessionChunkSize (a frame
// larger than that goes alone) and, on a connection that takes buffers it
// does not own (TCP), past kBatchBytes. Only one batch is in flight at a
// time; what is queued meanwhile goes with the next one.
//
// Bodies stay as they were handed over (queued, cached, resent, handed to a
// successor); each is rotated for the wire where its frame is built. On TCP
// that is one of two buffers of kBatchBytes that the carrier writes batch
// after batch, so that a batch's frames are in the processor's cache when
// the socket takes them, and a resend rotates again.
//
// Numbered commands (all but 55, 56 and 63) stay in the send cache from the
// moment they are handed to the connection until the peer acknowledges them;
// a write error fails only the unnumbered commands of the batch (the
// numbered ones wait in the cache), and after a reconnect the cache is
// written again in front of everything queued. The peer's commands are
// acknowledged in the header of every V2 frame this side writes; when nothing
// is going out, a CMD_ACK follows after AckAfterNumCmds unacknowledged
// commands, or 5 s after the first of them.
//
// A command whose frame no reader would take back unchanged is refused with
// AsioLib 8 before it gets a number: a body above 32768 bytes, and a type
// above 127 while V1 frames are written. The queue and the cache are each
// capped at 24 MiB: the carrier ends when one is passed, whatever its session
// is for, since only the peer's reading and acknowledging drain them.
//
// When the carrier is deactivated or ends, the commands that were never
// handed to a connection leave with their handlers in its deactivation state
// (bodies as they were before the rotation), and the command numbers they
// took are given back, so that the carrier's own numbering stays without gaps
// and nothing reaches the peer twice. Copies queued for a resend stay.
//
// The subclass supplies the write (SendRawData) and the connections.

#include "core/commands/CCommand.h"
#include "transport/carrier/Carrier.h"
#include "transport/carrier/WireBodyPool.h"

#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace oxasiolib {

class TcpCarrierBase : public Carrier {
 public:
  // One command on its way: queued, handed to the connection, written, acknowledged.
  struct SendOperation {
    SendOperation() = default;
    SendOperation(const SendOperation&) = delete;
    SendOperation& operator=(const SendOperation&) = delete;
    // Logs a handler that was never called.
    ~SendOperation();

    std::uint16_t type = 0;
    // 0 for an unnumbered command.
    std::uint32_t cmdNumber = 0;
    // The command as it was handed over (its body taken over, not copied,
    // and never changed): rotated (for most types) where its frame is built.
    oxhelper::CCommand command;
    std::uint32_t BodySize() const { return command.GetLength(); }
    SendHandler handler;
    // Only kept for numbered commands.
    SendHandler ackHandler;
    // Header and body, set when a batch is built.
    std::uint32_t frameSize = 0;
    bool numbered = false;
    bool written = false;
    // Handed to a connection at least once (what was never handed over leaves with a deactivation).
    bool handedOver = false;
    // The command's flag bits as V2 header bits.
    std::uint32_t extraFlags = 0;
    // Where the body goes when the operation ends (a bulk body).
    std::shared_ptr<WireBodyPool> bodyPool;
  };
  using SendOperationPtr = std::shared_ptr<SendOperation>;

  // What the sending side waited for, counted since the carrier was made (on
  // the strand). Nothing on the send path waits for a timer or for the peer's
  // acknowledgements: only standalone acknowledgements may wait for the ack
  // timer, and unacknowledged commands only fill the send cache.
  struct SendWaitStatistics {
    // Batches handed to a connection.
    std::uint64_t batches = 0;
    // Commands queued while a batch was being written: they waited for the socket.
    std::uint64_t commandsQueuedBehindWrite = 0;
    // Time from handing a batch over until its write completed (monotonic clock).
    std::uint64_t writeMicroseconds = 0;
    // Standalone CMD_ACKs sent on the count of unacknowledged commands, and by the ack timer.
    std::uint64_t countAcks = 0;
    std::uint64_t timerAcks = 0;
    // The most bytes (bodies) waiting in the send cache for the peer's acknowledgement.
    std::uint32_t peakUnacknowledgedBytes = 0;
  };

  // Bytes allowed in the send queue and, separately, in the send cache.
  static constexpr std::uint32_t kQueueLimitBytes = 25165824;
  // Milliseconds before unacknowledged commands are acknowledged with CMD_ACK.
  static constexpr int kAckDelayMilliseconds = 5000;
  // The most bytes of frames in one batch where the connection writes
  // buffers it does not own (WritesGathered); a larger frame goes alone. A
  // few of the largest frames: with both ends of a loopback pair on one
  // thread, batches of 96 to 192 KiB of 32 KiB bodies ran at raw TCP's rate
  // (median 0.97-1.07x), 32 KiB and 256 KiB to 4 MiB ones at 0.55-0.85x: a
  // large batch fills the socket with megabytes that the reader then takes
  // back from memory that has left the cache. (With the reading end on a
  // thread of its own on the same core, smaller batches cost about a tenth.)
  static constexpr std::uint32_t kBatchBytes = 160 * 1024;

  TcpCarrierBase(std::shared_ptr<IRemoteSession> session, Strand strand,
                 const oxhelper::DeadlineTimerFactory& timers = {});
  // With the given connection container (a new plain one when empty).
  TcpCarrierBase(std::shared_ptr<IRemoteSession> session, Strand strand,
                 std::shared_ptr<ConnectionContainer> connections, const oxhelper::DeadlineTimerFactory& timers);
  ~TcpCarrierBase() override;

  void ResendSendCache() override;
  void GetQueueStatistics(CarrierQueueStatistics& statistics) const override;
  bool IsOperational() const override;
  // Successful reconnects (0 here).
  virtual std::uint32_t GetReconnectCount() const;
  // On the strand.
  const SendWaitStatistics& GetSendWaitStatistics() const { return m_waits; }
  // Bytes of bulk bodies kept for the copies of the next commands (any thread).
  std::size_t GetKeptBodyBytes() const { return GetWireBodyPool()->KeptBytes(); }

 protected:
  // Writes the batch of `count` queued commands to a connection, moving them
  // to the current send queue first; false (nothing moved) without one.
  virtual bool SendRawData(const std::shared_ptr<ICmdBuffer>& buffer, std::size_t count,
                           const std::vector<SendHandler>& handlers) = 0;
  // True where the batch may be handed over with SendRawDataGathered, as
  // buffers the carrier owns and reuses once they are written, and bulk
  // bodies are kept in the body pool; false here.
  virtual bool WritesGathered() const;
  // The same as SendRawData for a batch in several buffers; the handlers
  // run once, when the last is written. Only called where WritesGathered.
  virtual bool SendRawDataGathered(const std::vector<std::shared_ptr<ICmdBuffer>>& buffers, std::size_t count,
                                   const std::vector<SendHandler>& handlers);
  // A failed write emptied the current send queue (nothing here).
  virtual void OnWriteError();

  void AttachHandlersToLastCommand(SendHandler handler, SendHandler ackHandler) override;
  // Bulk bodies where the carrier writes gathered.
  bool TakesPooledCopy(const oxhelper::CCommand& command) const override;
  boost::system::error_code SendCmdHelperInternal(oxhelper::CCommand&& command, SendHandler& handler,
                                                  SendHandler& ackHandler, bool toFront) override;
  void HandleAckNumber(std::uint32_t ackNumber, std::uint32_t cmdNumber, std::uint16_t type) override;
  void HandleSendAckTimer(const boost::system::error_code& error) override;
  void ScheduleAck() override;
  int SendCompleteQueue(bool single) override;
  void OnFrameReceived(oxhelper::CCommand& command, const CCommandFrameHeader& header,
                       const std::shared_ptr<IConnection>& connection) override;
  std::shared_ptr<CarrierDeactivationState> CreateDeactivationState() override;
  bool IsReliableTransport() const override;
  void AbortAllSendOperations() override;
  bool IsSendQueueEmpty() const override;
  bool HasUnwrittenCommands() const override;

  // Moves `count` operations (all when count reaches the queue's size) from
  // the send queue to the current send queue, the numbered ones into the cache.
  void MoveSendQueueToCurrentSendQueue(std::size_t count);
  void CopyIntoSendCacheHelper(const SendOperationPtr& operation);
  // Completion of a batch of `count` operations from `first`, `batchBytes` long.
  void HandleWrite(const boost::system::error_code& error, const SendOperationPtr& first, std::size_t count,
                   std::uint32_t batchBytes);
  // Takes the operations never handed to a connection out of the send queue:
  // their commands (bodies before the rotation), and their acknowledgement
  // and send handlers where set; the numbers they took are given back.
  void GetPendingSendOperations(CommandList& commands, std::vector<SendHandler>& ackHandlers,
                                std::vector<SendHandler>& handlers);
  void PurgeExpiredOperations();
  // A queue passed kQueueLimitBytes: the carrier ends.
  void OnQueueLimitReached();

 private:
  void HandleSendAckTimerWait(std::uint64_t wait, const boost::system::error_code& error);
  // Nothing waits to be written or acknowledged: the kept bodies are let go
  // until the next burst.
  void LetKeptBodiesGoWhenIdle();
  // The frames of the first `count` queued operations (`bytes` long) in one
  // of the carrier's batch buffers, bodies rotated as they are copied in.
  std::vector<std::shared_ptr<ICmdBuffer>> GatherBatch(std::size_t count, bool v2, std::uint32_t headerSize,
                                                       std::uint32_t bytes);
  // Writes the frame header of the operation at `out`.
  void WriteFrameHeader(const SendOperation& operation, bool v2, std::uint8_t* out) const;
  // Writes the frames of the first `count` queued operations from `out` on,
  // bodies rotated as they are copied in.
  void WriteQueuedFrames(std::size_t count, bool v2, std::uint32_t headerSize, std::uint8_t* out) const;

  std::deque<SendOperationPtr> m_sendQueue;
  std::uint32_t m_sendQueueBytes = 0;
  std::deque<SendOperationPtr> m_currentSendQueue;
  std::uint32_t m_currentSendQueueBytes = 0;
  std::uint32_t m_sendCacheBytes = 0;
  std::deque<SendOperationPtr> m_sendCache;
  std::deque<std::weak_ptr<SendOperation>> m_operations;
  // Numbers the ack timer's waits: a completion of a replaced wait is ignored.
  std::uint64_t m_ackWait = 0;
  SendWaitStatistics m_waits;
  // The buffers batches are gathered into, reused once no write holds them
  // (two, since a write may let its buffer go after its completion ran).
  std::shared_ptr<std::uint8_t[]> m_batchBuffers[2];
  // When the batch being written was handed over.
  std::chrono::steady_clock::time_point m_batchHandedOver;
};

}  // namespace oxasiolib
