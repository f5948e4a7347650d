#pragma once
// The transfer protocol's common part with its derived part reduced to what
// tests set: the main stream (read under the protocol's mutex, as the derived
// protocol does), the start's arguments and the transfers; it records the
// item requests, the commands it is handed and its aborts.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "datatransceiver/IIncomingTransfer.h"
#include "datatransceiver/IOutgoingTransfer.h"
#include "datatransceiver/TransferParticipantOptions.h"
#include "datatransceiver/TransferProtocol.h"

namespace oxtest::datatransceiver {

// The protocol's common part with the derived part reduced to what the tests
// set: the main stream (read under the protocol's mutex, as the derived
// protocol does), the start's arguments and the transfers.
class TestProtocol : public oxdatatransceiver::TransferProtocol {
 public:
  TestProtocol()
      : TransferProtocol(oxdatatransceiver::DataTransceiverType::ClassicalFileTransfer,
                         std::make_shared<oxdatatransceiver::TransferParticipantOptions>(2, nullptr, 3), nullptr) {}

  bool Start(std::uint8_t sendingFlag, std::uint8_t receivingFlag, StartedCallback, RequestHandler requestHandler,
             SendFunction send) override {
    std::lock_guard lock(m_mutex);
    m_sendingFlag = sendingFlag;
    m_receivingFlag = receivingFlag;
    m_requestHandler = std::move(requestHandler);
    m_send = std::move(send);
    return true;
  }
  bool Reinit(std::uint8_t sendingFlag, std::uint8_t receivingFlag, StartedCallback started,
              RequestHandler requestHandler, SendFunction send) override {
    return Start(sendingFlag, receivingFlag, std::move(started), std::move(requestHandler), std::move(send));
  }
  void StartSendingData(std::uint32_t, std::shared_ptr<oxdatatransceiver::IDataSource>, ReadyCallback) override {}
  void RegisterReceivingData(std::uint32_t, std::shared_ptr<oxdatatransceiver::IDataSink>) override {}
  void RegisterSendingFiles(std::uint32_t, std::shared_ptr<oxdatatransceiver::IFileDataSource>, ReadyCallback,
                            SendFunction, ProgressCallback) override {}
  void RegisterReceivingFiles(std::uint32_t, std::shared_ptr<oxdatatransceiver::IFileDataSink>,
                              SendFunction) override {}
  std::uint32_t GetStreamId() const override {
    std::lock_guard lock(m_mutex);
    return m_mainStream;
  }
  void ReservedOperation(std::uint32_t) override {}
  void OnTransferRequest(std::uint32_t transferId, std::uint32_t first, std::uint32_t second) override {
    requests.push_back({transferId, first, second});
  }

  void SetMainStream(std::uint32_t stream) {
    std::lock_guard lock(m_mutex);
    m_mainStream = stream;
  }
  void ProcessCommand(const std::shared_ptr<oxhelper::BCommand>& command) override {
    processed.push_back(command);
    TransferProtocol::ProcessCommand(command);
  }
  void AbortAllTransfers() override {
    ++aborts;
    TransferProtocol::AbortAllTransfers();
  }

  void Add(std::uint32_t id, std::shared_ptr<oxdatatransceiver::IIncomingTransfer> transfer) {
    std::lock_guard lock(m_mutex);
    m_incoming[id] = std::move(transfer);
  }
  void Add(std::uint32_t id, std::shared_ptr<oxdatatransceiver::IOutgoingTransfer> transfer) {
    std::lock_guard lock(m_mutex);
    m_outgoing[id] = std::move(transfer);
  }

  std::vector<std::array<std::uint32_t, 3>> requests;
  std::vector<std::shared_ptr<oxhelper::BCommand>> processed;
  int aborts = 0;

 private:
  std::uint32_t m_mainStream = 0;
};

}  // namespace oxtest::datatransceiver
