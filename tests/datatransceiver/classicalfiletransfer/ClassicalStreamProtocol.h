#pragma once
// A transfer protocol for the classical instances that opens no stream by
// itself: it keeps the arguments of every Start and Reinit, and the test
// reports the stream opened (or failed) through the kept callback.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "datatransceiver/ITransferProtocol.h"

namespace oxtest {

class ClassicalStreamProtocol : public oxdatatransceiver::ITransferProtocol {
 public:
  struct Opening {
    std::string call;  // "Start" or "Reinit"
    std::uint8_t sendingFlag;
    std::uint8_t receivingFlag;
    StartedCallback started;
    bool requestHandler;
    bool send;
  };

  bool Start(std::uint8_t sending, std::uint8_t receiving, StartedCallback started, RequestHandler request,
             SendFunction send) override {
    return Keep("Start", sending, receiving, std::move(started), request, send);
  }
  bool Reinit(std::uint8_t sending, std::uint8_t receiving, StartedCallback started, RequestHandler request,
              SendFunction send) override {
    return Keep("Reinit", sending, receiving, std::move(started), request, send);
  }
  void AbortTransfer(std::uint32_t) override {}
  void EndTransfer(std::uint32_t, bool) override {}
  void AbortAllTransfers() override {
    std::lock_guard lock(mutex_);
    ++abortAll_;
  }
  void RejectTransfer(std::uint32_t) override {}
  void CloseTransfer(std::uint32_t) override {}
  bool IsAnyTransferActive() const override {
    std::lock_guard lock(mutex_);
    return active_;
  }
  bool IsTransferActive(std::uint32_t) const override { return IsAnyTransferActive(); }
  void ProcessCommand(const std::shared_ptr<oxhelper::BCommand>&) override {}
  void StartSendingData(std::uint32_t, std::shared_ptr<oxdatatransceiver::IDataSource>, ReadyCallback) override {}
  void RegisterReceivingData(std::uint32_t, std::shared_ptr<oxdatatransceiver::IDataSink>) override {}
  void RegisterSendingFiles(std::uint32_t, std::shared_ptr<oxdatatransceiver::IFileDataSource>, ReadyCallback,
                            SendFunction, ProgressCallback) override {}
  bool IsOutgoingFileTransfer(std::uint32_t) const override { return false; }
  void StartOutgoingItem(std::uint32_t, std::uint32_t, bool, std::uint64_t) override {}
  void CancelOutgoingItem(std::uint32_t, std::uint32_t) override {}
  void StopOutgoingTransfer(std::uint32_t, bool) override {}
  void RegisterReceivingFiles(std::uint32_t, std::shared_ptr<oxdatatransceiver::IFileDataSink>, SendFunction) override {}
  bool IsIncomingFileTransfer(std::uint32_t) const override { return false; }
  void StartIncomingItem(std::uint32_t, std::uint32_t, std::uint32_t) override {}
  void CancelIncomingItem(std::uint32_t, std::uint32_t) override {}
  void StopIncomingTransfer(std::uint32_t, bool) override {}
  std::uint32_t GetStreamId() const override {
    std::lock_guard lock(mutex_);
    return streamId_;
  }
  void RemoveInactiveTransfers() override {}
  void ReservedOperation(std::uint32_t) override {}
  std::shared_ptr<oxdatatransceiver::DataTransceiverCommandsService> GetCommandsService() const override {
    return nullptr;
  }
  void OnTransferRequest(std::uint32_t, std::uint32_t, std::uint32_t) override {}

  // The stream of the last opening is made (with this id) or not.
  void Open(std::uint32_t streamId, bool success = true) {
    StartedCallback started;
    {
      std::lock_guard lock(mutex_);
      streamId_ = streamId;
      started = openings_.back().started;
    }
    started(success);
  }
  void SetStreamId(std::uint32_t streamId) {
    std::lock_guard lock(mutex_);
    streamId_ = streamId;
  }
  void SetActive(bool active) {
    std::lock_guard lock(mutex_);
    active_ = active;
  }
  std::vector<Opening> Openings() const {
    std::lock_guard lock(mutex_);
    return openings_;
  }
  int AbortAllCalls() const {
    std::lock_guard lock(mutex_);
    return abortAll_;
  }

 private:
  bool Keep(const char* call, std::uint8_t sending, std::uint8_t receiving, StartedCallback started,
            const RequestHandler& request, const SendFunction& send) {
    std::lock_guard lock(mutex_);
    openings_.push_back({call, sending, receiving, std::move(started), static_cast<bool>(request),
                         static_cast<bool>(send)});
    return true;
  }

  mutable std::mutex mutex_;
  std::vector<Opening> openings_;
  std::uint32_t streamId_ = 0;
  bool active_ = false;
  int abortAll_ = 0;
};

}  // namespace oxtest
