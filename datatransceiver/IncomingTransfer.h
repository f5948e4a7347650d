#pragma once
// The receiving end of one chunked transfer from one participant. It reads
// every chunk command that the transfer protocol routes to its transfer id,
// hands chunk data and extended data to its receiver, turns the peer's
// end-of-data and end-of-session messages into completion codes and state
// changes, and turns every request of the receiver and the sink into a
// message for the peer.
//
// Abstract: a subclass creates the receiver in its Start (with the weak
// binding WeakSinkRequestFunction, through which requests for a transfer
// that is gone are dropped), begins its items and turns the status hooks into
// status events.
//
// The peer's messages: a chunk when parameter 11 or 4 is present or 9 holds
// an entry (10 = 1 first restarts the item; the bytes of 4 are written, the
// list of 9 becomes the receiver's extended data); else 6, the end of the
// item's data: 1 complete (code 5), 2 the source refused (1), 3 no data (2);
// else 7: 1 Finish, 2 Abort, 3 ignored.
//
// Sink requests (chunk command on the stream given, 2 the transfer id, 100
// the flag given, 101 the wire transfer kind):
//   1 item request   3 = value B, 8 = value A
//   2 acknowledgement 5 = 0, 3 = value B, 8 = value A; then OnBytesAcknowledged
//   3 item failed    6 = 2         4 item complete  6 = 1; OnCompleted, AdvanceItem
//   5 abort          7 = 2; OnAborted
//   6 close          7 = 3; OnClosed     7 finish   7 = 1; OnClosed
//   8 (no message)   OnBytesAcknowledged
//
// Threads: ProcessCommand runs on the transfer protocol's command thread,
// HandleSinkRequest there and on the owner's threads (Abort, Finish, Close,
// StartItem). The receiver locks its own state; m_mutex only guards the
// receiver pointer, and nothing is called under it.

#include <cstdint>
#include <memory>
#include <mutex>

#include "datatransceiver/IIncomingTransfer.h"
#include "datatransceiver/IReceiver.h"
#include "datatransceiver/ITransferProtocol.h"
#include "datatransceiver/files/DataSize.h"

namespace oxdatatransceiver {

class ITransferParticipantOptions;
class TransferControl;

class IncomingTransfer : public IIncomingTransfer, public std::enable_shared_from_this<IncomingTransfer> {
 public:
  using SendFunction = ITransferProtocol::SendFunction;

  IncomingTransfer(const IncomingTransfer&) = delete;
  IncomingTransfer& operator=(const IncomingTransfer&) = delete;
  ~IncomingTransfer() override;

  // A receiver exists and has not ended its item.
  bool IsActive() const override;
  // Only while the receiver is active: the abort message, then the item ends
  // with code 2 (the sink is told).
  void Abort() override;
  // The finish message.
  void Finish() override;
  // The close message.
  void Close() override;
  // The receiver's item ends quietly with code 2 (incomplete): nothing is
  // sent, the sink learns of it when the receiver goes.
  void EndQuietly() override;
  // The peer's chunk command (ignored without participant options). Without
  // a transfer id: "ReceiveFromParticipant: Received Malformed FileStream
  // request" (300); an unknown value of 6: "ReceiveFromParticipant: Received
  // malformed FileChunks.FinRequest packet" (300); of 7:
  // "ReceiveFromParticipant: Received malformed FinSession packet" (300).
  void ProcessCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
  std::int32_t GetTransferType() const override { return m_transferType; }
  std::uint32_t GetTransferId() const override { return m_transferId; }
  // Sends the request's message (the table above). Without a send function:
  // "ReceiveFromParticipant::HandleSinkRequest: Got invalid Sink Request" (300).
  void HandleSinkRequest(const SinkRequest& request) override;

  // With a receiver: "IncomingTransfer::SignalFileCompletion: Transmission:
  // <id>, completion code: <code> " (70) and the receiver's item ends with
  // the code.
  void SignalFileCompletion(std::int32_t code);

 protected:
  IncomingTransfer(std::uint32_t transferId, std::shared_ptr<ITransferParticipantOptions> options,
                   std::shared_ptr<TransferControl> transferControl, SendFunction send, std::uint32_t streamId,
                   std::uint8_t flag, std::int32_t transferType);

  // The status hooks.
  virtual void OnAborted() = 0;
  virtual void OnCompleted() = 0;
  virtual void OnItemRestarted() = 0;
  virtual void OnClosed() = 0;
  virtual void OnBytesAcknowledged(ChunkSize bytes) = 0;

  // The receiver's and the sink's way to this transfer: a weak binding to
  // HandleSinkRequest (requests are dropped once the transfer is gone). The
  // transfer must be owned by a shared pointer (else bad_weak_ptr).
  SinkRequestFunction WeakSinkRequestFunction();
  void SetReceiver(std::shared_ptr<IReceiver> receiver);
  std::shared_ptr<IReceiver> GetReceiver() const;

  const std::uint32_t m_transferId;
  // Without them the transfer ignores incoming commands.
  const std::shared_ptr<ITransferParticipantOptions> m_options;
  const SendFunction m_send;
  // The stream this transfer answers on (the protocol's main stream).
  const std::uint32_t m_streamId;
  // Handed to the receiver.
  const std::shared_ptr<TransferControl> m_transferControl;
  // Parameter 100 of every message.
  const std::uint8_t m_flag;
  const std::int32_t m_transferType;

 private:
  mutable std::mutex m_mutex;
  std::shared_ptr<IReceiver> m_receiver;  // under m_mutex
};

}  // namespace oxdatatransceiver
