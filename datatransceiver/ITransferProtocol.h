#pragma once
// The per-participant endpoint of a transceiver's chunk traffic: it keeps the
// running transfers (incoming and outgoing) by transfer id, hands each chunk
// command to the transfer it belongs to and starts a sending transfer when
// the partner asks for an item.

#include <cstdint>
#include <functional>
#include <memory>

#include "ipc/CBCommandCallback.h"

namespace oxhelper {
class BCommand;
}

namespace oxdatatransceiver {

class DataTransceiverCommandsService;
class FileTransferProgress;
class IDataSink;
class IDataSource;
class IFileDataSink;
class IFileDataSource;

class ITransferProtocol {
 public:
  using ReplyCallback = oxclientbase::CBCommandCallback::Function;
  // Sends one command to the partner.
  using SendFunction = std::function<void(oxhelper::BCommand& command, const ReplyCallback& reply)>;
  // Told whether the protocol's main stream could be made.
  using StartedCallback = std::function<void(bool success)>;
  // The partner asks for an item: (protocol, transfer id, first and second request value).
  using RequestHandler = std::function<void(const std::shared_ptr<ITransferProtocol>& protocol,
                                            std::uint32_t transferId, std::uint32_t first, std::uint32_t second)>;
  // A sending transfer's stream is ready (enabled) or not, with its id.
  using ReadyCallback = std::function<void(bool enabled, std::uint32_t streamId)>;
  using ProgressCallback = std::function<void(const std::shared_ptr<FileTransferProgress>& progress)>;

  virtual ~ITransferProtocol() = default;

  virtual bool Start(std::uint8_t sendingFlag, std::uint8_t receivingFlag, StartedCallback started,
                     RequestHandler requestHandler, SendFunction send) = 0;
  virtual bool Reinit(std::uint8_t sendingFlag, std::uint8_t receivingFlag, StartedCallback started,
                      RequestHandler requestHandler, SendFunction send) = 0;
  virtual void AbortTransfer(std::uint32_t transferId) = 0;
  virtual void EndTransfer(std::uint32_t transferId, bool abort) = 0;
  virtual void AbortAllTransfers() = 0;
  virtual void RejectTransfer(std::uint32_t transferId) = 0;
  virtual void CloseTransfer(std::uint32_t transferId) = 0;
  virtual bool IsAnyTransferActive() const = 0;
  virtual bool IsTransferActive(std::uint32_t transferId) const = 0;
  virtual void ProcessCommand(const std::shared_ptr<oxhelper::BCommand>& command) = 0;
  virtual void StartSendingData(std::uint32_t transferId, std::shared_ptr<IDataSource> source,
                                ReadyCallback ready) = 0;
  virtual void RegisterReceivingData(std::uint32_t transferId, std::shared_ptr<IDataSink> sink) = 0;
  virtual void RegisterSendingFiles(std::uint32_t transferId, std::shared_ptr<IFileDataSource> source,
                                    ReadyCallback ready, SendFunction send, ProgressCallback progress) = 0;
  virtual bool IsOutgoingFileTransfer(std::uint32_t transferId) const = 0;
  virtual void StartOutgoingItem(std::uint32_t transferId, std::uint32_t itemIndex, bool restart,
                                 std::uint64_t startOffset) = 0;
  virtual void CancelOutgoingItem(std::uint32_t transferId, std::uint32_t itemIndex) = 0;
  virtual void StopOutgoingTransfer(std::uint32_t transferId, bool abort) = 0;
  virtual void RegisterReceivingFiles(std::uint32_t transferId, std::shared_ptr<IFileDataSink> sink,
                                      SendFunction send) = 0;
  virtual bool IsIncomingFileTransfer(std::uint32_t transferId) const = 0;
  virtual void StartIncomingItem(std::uint32_t transferId, std::uint32_t itemIndex, std::uint32_t value) = 0;
  virtual void CancelIncomingItem(std::uint32_t transferId, std::uint32_t itemIndex) = 0;
  virtual void StopIncomingTransfer(std::uint32_t transferId, bool abort) = 0;
  // The main data stream's id; 0 while there is none.
  virtual std::uint32_t GetStreamId() const = 0;
  virtual void RemoveInactiveTransfers() = 0;
  // Takes one value and does nothing with it in the protocols built here.
  virtual void ReservedOperation(std::uint32_t value) = 0;
  virtual std::shared_ptr<DataTransceiverCommandsService> GetCommandsService() const = 0;
  virtual void OnTransferRequest(std::uint32_t transferId, std::uint32_t first, std::uint32_t second) = 0;
};

}  // namespace oxdatatransceiver
