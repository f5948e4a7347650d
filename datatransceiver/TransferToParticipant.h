#pragma once
// The transfer protocol to one participant, as every data-transceiver
// instance makes it (the classical file transfer: type 0, stream type 6
// "File", tag 1; the clipboard: type 4, stream type 24 "Clipboard", tag 0).
// On top of the protocol's maps and dispatch it
// - owns the participant's main data stream: Start has the stream controller
//   register it with the partner and keeps its id (Reinit closes it and
//   registers a new one; the destructor closes it);
// - makes the sending and receiving transfers, stores them under their ids
//   and starts them;
// - for a sending transfer, when the partner supports it (protocol version 3
//   and not the classical file transfer), registers a stream of the
//   transfer's own and makes the transfer only once the partner has
//   subscribed to that stream: the subscription's continuation is posted to
//   the commands service and runs there. Otherwise the transfer is made at
//   once on the caller's thread, on the main stream.
// A receiving transfer answers on the main stream, a sending one sends on its
// own stream (the main one when it has none).
//
// A registration under an id that a transfer of the same direction holds
// replaces it; the replaced transfer is ended without a message to the peer
// (whose transfer of that id is now the new one's counterpart) and without a
// status report: its transmitter is cancelled, its stream closed, its
// receiver's item ended quietly as incomplete.
//
// Log lines: "TransferToParticipant::OnStreamCreated: data stream created:
// <id>" (70), "TransferToParticipant::OnStreamCreated: stream created failed"
// (300), "OutgoingTransfer::CreateDataStreamAndWaitForSubscription: data
// stream <id> subscribed. Enabled: <0|1>" (70).
//
// Always owned through a shared pointer (Create); every callback it hands
// out holds it weakly and does nothing once it is gone.
//
// Threads: the protocol's mutex guards the main stream id, the pending
// subscriptions and everything the base guards. Transfers are stored under
// it and started after it; status reports, ready callbacks, the started
// callback and the request handler never run under it. A registration made
// on the commands service's worker has started its transfer (and a data
// transfer's first item) before the worker takes its next command.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "datatransceiver/TransferProtocol.h"

namespace oxdatatransceiver {

class TransferToParticipant : public TransferProtocol, public std::enable_shared_from_this<TransferToParticipant> {
 public:
  // The values of the two creators.
  static constexpr std::int32_t kClassicalStreamType = 6;
  static constexpr std::uint64_t kClassicalStreamTag = 1;
  static constexpr std::int32_t kClipboardStreamType = 24;
  static constexpr std::uint64_t kClipboardStreamTag = 0;

  static std::shared_ptr<TransferToParticipant> Create(DataTransceiverType type, std::int32_t streamType,
                                                       std::uint64_t streamTag,
                                                       std::shared_ptr<ITransferParticipantOptions> options,
                                                       std::shared_ptr<DataTransceiverCommandsService> commandsService);
  // Use Create.
  TransferToParticipant(DataTransceiverType type, std::int32_t streamType, std::uint64_t streamTag,
                        std::shared_ptr<ITransferParticipantOptions> options,
                        std::shared_ptr<DataTransceiverCommandsService> commandsService);
  // Closes the main stream when there is one.
  ~TransferToParticipant() override;

  // Stores the flags, the handler and the send function, registers the main
  // stream (the started callback hears whether it exists) and listens for
  // subscriptions. True.
  bool Start(std::uint8_t sendingFlag, std::uint8_t receivingFlag, StartedCallback started,
             RequestHandler requestHandler, SendFunction send) override;
  // As Start, but closes the main stream first and listens no second time.
  bool Reinit(std::uint8_t sendingFlag, std::uint8_t receivingFlag, StartedCallback started,
              RequestHandler requestHandler, SendFunction send) override;
  // Makes and starts a SendDataToParticipant and its item once its stream
  // is ready; then `ready` hears (enabled, the main stream id).
  void StartSendingData(std::uint32_t transferId, std::shared_ptr<IDataSource> source, ReadyCallback ready) override;
  // Makes and starts a ReceiveDataFromParticipant and its item.
  void RegisterReceivingData(std::uint32_t transferId, std::shared_ptr<IDataSink> sink) override;
  // Makes and starts a SendFilesToParticipant once its stream is ready, with
  // `send` (the stored send function when empty); then `ready` hears
  // (enabled, the transfer's stream id).
  void RegisterSendingFiles(std::uint32_t transferId, std::shared_ptr<IFileDataSource> source, ReadyCallback ready,
                            SendFunction send, ProgressCallback progress) override;
  // Makes and starts a ReceiveFilesFromParticipant with `send` (the stored
  // send function when empty); the owner begins its first file.
  void RegisterReceivingFiles(std::uint32_t transferId, std::shared_ptr<IFileDataSink> sink,
                              SendFunction send) override;
  std::uint32_t GetStreamId() const override;
  void ReservedOperation(std::uint32_t) override {}
  // The request handler, when one is set, with this protocol.
  void OnTransferRequest(std::uint32_t transferId, std::uint32_t first, std::uint32_t second) override;

  // Nothing for an empty callback. With a partner of version 3 or later and
  // not the classical file transfer: registers a stream and calls `ready`
  // (on the commands service) once the partner has subscribed to it, with
  // (enabled, its id), or with (false, 0) when it could not be made.
  // Otherwise `ready` hears (true, the main stream id) at once.
  void CreateDataStreamAndWaitForSubscription(ReadyCallback ready);

  // The stream controller's reports.
  void OnMainStreamCreated(bool success, std::uint32_t streamId, const StartedCallback& started);
  void OnStreamCreated(bool success, std::uint32_t streamId, const ReadyCallback& subscribed);
  // A subscription of a stream whose transfer waits for it; others are ignored.
  void OnStreamSubscribed(std::uint32_t streamId, bool enabled);

 private:
  // Stores the arguments, then registers the main stream.
  void Begin(std::uint8_t sendingFlag, std::uint8_t receivingFlag, StartedCallback started,
             RequestHandler requestHandler, SendFunction send, bool reinit);
  // The close-stream function of a sending transfer: the stream
  // controller's CloseStream.
  std::function<void(std::uint32_t streamId, bool flag)> MakeCloseStream() const;
  // Stores the transfer under its id and returns the one it replaces.
  template <class Map, class Transfer>
  static typename Map::mapped_type Store(Map& map, std::uint32_t transferId, const std::shared_ptr<Transfer>& transfer);

  // Every field below is guarded by m_mutex.
  std::uint32_t m_mainStreamId = 0;
  std::map<std::uint32_t, ReadyCallback> m_pendingSubscriptions;
};

}  // namespace oxdatatransceiver
