#pragma once
// The sending end of one chunked transfer to one participant. It owns the
// transmitter that reads and cuts the data, turns every request of that
// transmitter into a chunk command for the peer, keeps the sizes of the
// chunks the peer has not acknowledged yet, reacts to the peer's
// acknowledgements and end-of-session messages, and closes the transfer's
// data stream when the transfer ends.
//
// Abstract: a subclass creates the transmitter in its Start (with the weak
// binding WeakSourceRequestFunction, through which requests for a transfer
// that is gone are dropped), runs its items and turns the status hooks into
// status events.
//
// Messages (chunk command, parameter 246 the own data stream unless noted;
// 2 the transfer id, 100 the given flag, 101 the wire transfer kind):
//   source request 1  data chunk   11 = 0; 4 the bytes when there are any;
//                                  9 the extended data; 10 = 1 on the first
//                                  chunk of a restarted item
//   2  end of data 6 = 1 (OnCompleted with the last acknowledgement, or
//                  before the message when nothing is pending)
//   3  no data     6 = 3          4  read refused   6 = 2
//   5  abort       7 = 2, on the default stream; then the own stream is
//                  closed and OnAborted
//   6  close       no parameter   7  finish         7 = 1
//   (6 and 7: OnClosed once nothing is left to acknowledge)
//
// Acknowledgements: one per message that carries parameters 3 and 5. Only an
// acknowledgement for a chunk still pending counts (OnBytesAcknowledged, the
// transmitter's Ack); one without a pending chunk is ignored, so that the
// transmitter never counts more acknowledged chunks than it sent, and when
// the transfer ends (OnCompleted, OnAborted, OnClosed, destruction) the
// ignored ones are logged in one line: "OutgoingTransfer[<id>]: <n>
// acknowledgements without a pending chunk ignored" (200).
//
// Threads: HandleSourceRequest runs on the transmitter's thread (kinds 1, 2,
// 4, 5) and on the threads that call Abort, Finish, Close or
// SenderSignalNoData; ProcessCommand on the transfer protocol's command
// thread. m_mutex guards only the pending queue, its flags, the count of
// ignored acknowledgements, the own stream id and the transmitter pointer:
// the send function, the status hooks, the close-stream function and the
// transmitter are always called with it released.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "datatransceiver/DataTransmitter.h"
#include "datatransceiver/IOutgoingTransfer.h"
#include "datatransceiver/ITransferProtocol.h"
#include "datatransceiver/files/DataSize.h"

namespace oxdatatransceiver {

class ITransferParticipantOptions;
class TransferControl;

class OutgoingTransfer : public IOutgoingTransfer, public std::enable_shared_from_this<OutgoingTransfer> {
 public:
  using SendFunction = ITransferProtocol::SendFunction;
  // Closes a data stream: (stream id, flag); the flag is false only on a
  // normal finish.
  using CloseStreamFunction = std::function<void(std::uint32_t streamId, bool flag)>;

  OutgoingTransfer(const OutgoingTransfer&) = delete;
  OutgoingTransfer& operator=(const OutgoingTransfer&) = delete;
  // Closes the own data stream when it is still open.
  ~OutgoingTransfer() override;

  // A transmitter exists and has not been stopped.
  bool IsActive() const override;
  // With a transmitter: aborts it (a running one issues the abort message)
  // and closes the own stream; without: SenderSignalNoData.
  void Abort() override;
  // With a transmitter: the finish message, then the transmitter is
  // cancelled and the own stream closed (normally); without:
  // SenderSignalNoData.
  void Finish() override;
  // Cancels the transmitter, then the close message.
  void Close() override;
  // Cancels the transmitter (silently: no abort message) and closes the own
  // stream; no status hook runs.
  void EndQuietly() override;
  // The peer's chunk command (ignored without participant options). Without
  // a transfer id: "DataTransmissionSource: Received Malformed FileStream
  // request" (300). Parameter 7: 1 Finish, 2 Abort, 3 Close, any other value
  // "DataTransmissionSource: Received possibly malformed FileChunks.FinSession
  // packet, maybe access denied, error or undefined" (300); else 3 and 5: one
  // acknowledgement; anything else is ignored.
  void ProcessCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
  std::int32_t GetTransferType() const override { return m_transferType; }
  std::uint32_t GetTransferId() const override { return m_transferId; }
  // Builds and sends the request's message (the table above). Without a send
  // function: "SendToParticipant::HandleSourceRequest: Got invalid Source
  // Request" (300).
  void HandleSourceRequest(const SourceRequest& request) override;

  // With participant options: "SendToParticipant::SenderSignalNoData:
  // Snapshot: <id>" (70) and the no-data message.
  void SenderSignalNoData();
  // When the own stream is neither 0 nor the default stream:
  // "OutgoingTransfer::CloseDataStream: Close data stream <id>" (100), the
  // close-stream function, and the own stream becomes 0.
  void CloseDataStream(bool flag);

 protected:
  OutgoingTransfer(std::uint32_t transferId, std::shared_ptr<ITransferParticipantOptions> options,
                   std::shared_ptr<TransferControl> transferControl, SendFunction send, std::uint32_t defaultStreamId,
                   std::uint32_t ownStreamId, CloseStreamFunction closeStream, std::uint8_t flag,
                   std::int32_t transferType);

  // The status hooks.
  virtual void OnAborted() = 0;
  virtual void OnCompleted() = 0;
  virtual void OnItemRestarted() = 0;
  virtual void OnClosed() = 0;
  virtual void OnBytesAcknowledged(ChunkSize bytes) = 0;
  // True once for the first chunk of an item that restarts.
  virtual bool TakeRestartFlag() = 0;

  // The transmitter's way to this transfer: a weak binding to
  // HandleSourceRequest (requests are dropped once the transfer is gone).
  // The transfer must be owned by a shared pointer (else bad_weak_ptr).
  SourceRequestFunction WeakSourceRequestFunction();
  void SetTransmitter(std::shared_ptr<DataTransmitter> transmitter);
  std::shared_ptr<DataTransmitter> GetTransmitter() const;

  const std::uint32_t m_transferId;
  // Without them the transfer ignores incoming commands.
  const std::shared_ptr<ITransferParticipantOptions> m_options;
  const SendFunction m_send;
  // The transfer protocol's own stream.
  const std::uint32_t m_defaultStreamId;
  const CloseStreamFunction m_closeStream;
  // Handed to the transmitter.
  const std::shared_ptr<TransferControl> m_transferControl;
  // Parameter 100 of every message.
  const std::uint8_t m_flag;
  const std::int32_t m_transferType;

 private:
  // Logs the acknowledgements ignored so far (once), then calls the hook.
  void EndHook(void (OutgoingTransfer::*hook)());
  void LogIgnoredAcknowledgements();
  void Acknowledge();

  mutable std::mutex m_mutex;
  // Every field below is guarded by m_mutex.
  // The stream made for this transfer; 0 when none or closed.
  std::uint32_t m_ownStreamId;
  std::shared_ptr<DataTransmitter> m_transmitter;
  // The sizes of the chunks with data sent and not yet acknowledged, oldest first.
  std::deque<ChunkSize> m_pending;
  // The end of the data was announced while chunks were pending.
  bool m_endPending = false;
  // The transfer was finished or closed while chunks were pending.
  bool m_closePending = false;
  std::uint32_t m_ignoredAcknowledgements = 0;
};

}  // namespace oxdatatransceiver
