#pragma once
// The transfer protocol's common part: the maps of running transfers by id,
// the dispatch of the peer's chunk commands, the item request and the
// operations on one transfer. The derived protocol (to a participant) adds
// the data streams and makes the transfers: it sets the stream controller and
// the transfer control, stores the start's arguments and inserts transfers,
// each under m_mutex.
//
// Threads: the peer's commands arrive on the owning transceiver's commands
// service, the local operations on the instances' and the user interface's
// threads. m_mutex (not recursive) is held only to read or change the fields
// and the maps: every transfer is called, and every command sent, after it is
// released, so transfers may call back into the protocol.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "datatransceiver/DataTransceiverType.h"
#include "datatransceiver/ITransferProtocol.h"

namespace oxdatatransceiver {

class IIncomingTransfer;
class IOutgoingTransfer;
class ITransferParticipantOptions;
class TransferControl;
class TransferStreamController;

class TransferProtocol : public ITransferProtocol {
 public:
  TransferProtocol(const TransferProtocol&) = delete;
  TransferProtocol& operator=(const TransferProtocol&) = delete;
  ~TransferProtocol() override;

  // Calls Abort on the incoming and the outgoing transfer of the id, which
  // stay in the maps.
  void AbortTransfer(std::uint32_t transferId) override;
  // Takes both transfers of the id out of the maps; Abort each (abort), else Finish.
  void EndTransfer(std::uint32_t transferId, bool abort) override;
  // Empties both maps; Abort every incoming transfer, then every outgoing
  // one, each in ascending id order.
  void AbortAllTransfers() override;
  // Tells the partner that there is no data for the id, on the main stream;
  // nothing while no send function is set or no main stream exists.
  void RejectTransfer(std::uint32_t transferId) override;
  // The outgoing transfer of the id handles a close, then the incoming one.
  void CloseTransfer(std::uint32_t transferId) override;
  bool IsAnyTransferActive() const override;
  // The incoming transfer of the id when it is active, else the outgoing one.
  bool IsTransferActive(std::uint32_t transferId) const override;
  // A chunk command of the peer. Without a transfer id (4 bytes):
  // "TransferProtocol: Received Malformed DataStream request" (300). An item
  // request (parameter 3 without 5) goes to OnTransferRequest, never to a
  // transfer; anything else goes to the incoming and then the outgoing
  // transfer of the id, and a finish (7 = 1) takes both out of the maps
  // before they see it. An id that neither map holds: dropped.
  void ProcessCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
  bool IsOutgoingFileTransfer(std::uint32_t transferId) const override;
  void StartOutgoingItem(std::uint32_t transferId, std::uint32_t itemIndex, bool restart,
                         std::uint64_t startOffset) override;
  void CancelOutgoingItem(std::uint32_t transferId, std::uint32_t itemIndex) override;
  // The outgoing transfer's Abort (abort), else its Close.
  void StopOutgoingTransfer(std::uint32_t transferId, bool abort) override;
  bool IsIncomingFileTransfer(std::uint32_t transferId) const override;
  void StartIncomingItem(std::uint32_t transferId, std::uint32_t itemIndex, std::uint32_t value) override;
  void CancelIncomingItem(std::uint32_t transferId, std::uint32_t itemIndex) override;
  void StopIncomingTransfer(std::uint32_t transferId, bool abort) override;
  // Erases every transfer that is not active.
  void RemoveInactiveTransfers() override;
  std::shared_ptr<DataTransceiverCommandsService> GetCommandsService() const override { return m_commandsService; }

 protected:
  TransferProtocol(DataTransceiverType type, std::shared_ptr<ITransferParticipantOptions> options,
                   std::shared_ptr<DataTransceiverCommandsService> commandsService);

  std::shared_ptr<IIncomingTransfer> FindIncoming(std::uint32_t transferId) const;
  std::shared_ptr<IOutgoingTransfer> FindOutgoing(std::uint32_t transferId) const;

  const DataTransceiverType m_type;
  const std::shared_ptr<ITransferParticipantOptions> m_options;
  const std::shared_ptr<DataTransceiverCommandsService> m_commandsService;

  mutable std::mutex m_mutex;
  // Every field below is guarded by m_mutex.
  std::shared_ptr<TransferStreamController> m_streamController;
  std::shared_ptr<TransferControl> m_transferControl;
  std::uint8_t m_sendingFlag = 1;
  std::uint8_t m_receivingFlag = 1;
  SendFunction m_send;
  RequestHandler m_requestHandler;
  std::map<std::uint32_t, std::shared_ptr<IIncomingTransfer>> m_incoming;
  std::map<std::uint32_t, std::shared_ptr<IOutgoingTransfer>> m_outgoing;
};

}  // namespace oxdatatransceiver
