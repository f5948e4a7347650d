#pragma once
// A minimal carrier over the carrier base, until the TCP carrier exists: it
// queues what the base lets through, "writes" a batch by moving it to its
// written list and reporting success to the handlers (nothing reaches a
// socket), and records what the base hands its subclass (acknowledgement
// numbers, frames, reconnect requests, the loss of the last connection).
// Its transport type, reconnect answers and numbering support are set by the
// test. Everything but the setters runs on the session's strand.

#include "core/commands/CCommand.h"
#include "transport/connection/AsioLibCategory.h"
#include "transport/carrier/Carrier.h"
#include "transport/session/IRemoteSession.h"

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <tuple>
#include <vector>

namespace oxtest::transporttest {

class TestCarrier : public oxasiolib::Carrier {
 public:
  struct Operation {
    oxhelper::CCommand command;
    oxasiolib::SendHandler handler;
    oxasiolib::SendHandler ackHandler;
    bool toFront = false;
  };
  struct AckCall {
    std::uint32_t ackNumber;
    std::uint32_t cmdNumber;
    std::uint16_t type;
  };

  static std::shared_ptr<TestCarrier> Create(const std::shared_ptr<oxasiolib::IRemoteSession>& session,
                                             const oxhelper::DeadlineTimerFactory& timers = {}) {
    return std::make_shared<TestCarrier>(session, session->GetStrand(), timers);
  }
  TestCarrier(const std::shared_ptr<oxasiolib::IRemoteSession>& session, Strand strand,
              const oxhelper::DeadlineTimerFactory& timers)
      : Carrier(session, std::move(strand), timers) {}

  // ---- set by the test ----
  int type = Type_Tcp;
  bool canAwaitReconnect = false;
  bool reconnectResult = false;
  bool numbering = true;
  // While set, a write does not complete: the batch stays in flight.
  bool holdWrites = false;
  std::uint32_t reconnectCount = 0;

  // ---- the record ----
  std::vector<oxhelper::CCommand> accepted;     // every command queued, in order
  std::deque<Operation> queue;                  // waiting to be written
  std::vector<Operation> written;               // written, handlers already called
  std::vector<AckCall> acks;
  std::vector<oxasiolib::CCommandFrameHeader> frames;
  int writes = 0;
  int clearCallbacks = 0;
  int aborted = 0;
  int reconnectsRequested = 0;
  int lastConnectionRemovedCalls = 0;

  // Completes a held batch.
  void ReleaseWrites() {
    holdWrites = false;
    if (m_sending) CompleteWrite();
  }
  void TriggerSend() { TrySendQueue(false); }
  void SetLastCmdReceived(std::uint32_t number) { m_lastCmdReceived = number; }
  bool IsSending() const { return m_sending; }

  // ---- the carrier ----
  int GetType() const override { return type; }
  int GetTransportKind() const override { return 0; }
  bool StartRead() override {
    std::shared_ptr<oxasiolib::IConnection> connection = GetFirstConnection();
    if (!connection) return false;
    connection->StartRead();
    return true;
  }
  oxhelper::CarrierType GetCarrierType() const override { return oxhelper::CarrierType::Router; }
  bool CanAwaitReconnect() override { return canAwaitReconnect; }
  void GetQueueStatistics(oxasiolib::CarrierQueueStatistics& statistics) const override {
    statistics = oxasiolib::CarrierQueueStatistics();
    statistics.lastCmdSent = m_lastCmdSent;
    statistics.lastCmdReceived = m_lastCmdReceived;
    statistics.lastAckSent = m_lastAckSent;
    statistics.lastAckReceived = m_lastAckReceived;
    statistics.sendQueueCount = static_cast<std::uint32_t>(queue.size());
    statistics.reconnectCount = reconnectCount;
  }
  bool IsOperational() const override { return true; }

 protected:
  void ClearCallbacks() override { ++clearCallbacks; }
  void AttachHandlersToLastCommand(oxasiolib::SendHandler handler, oxasiolib::SendHandler ackHandler) override {
    queue.back().handler = std::move(handler);
    queue.back().ackHandler = std::move(ackHandler);
  }
  boost::system::error_code SendCmdHelperInternal(oxhelper::CCommand&& command, oxasiolib::SendHandler& handler,
                                                  oxasiolib::SendHandler& ackHandler, bool toFront) override {
    if (UsesNumberedCommands() && oxhelper::IsNumberedCommandType(command.GetCommandType())) ++m_lastCmdSent;
    accepted.push_back(command);
    Operation operation{command, std::move(handler), std::move(ackHandler), toFront};
    if (toFront) {
      queue.push_front(std::move(operation));
    } else {
      queue.push_back(std::move(operation));
    }
    return {};
  }
  void HandleAckNumber(std::uint32_t ackNumber, std::uint32_t cmdNumber, std::uint16_t commandType) override {
    acks.push_back({ackNumber, cmdNumber, commandType});
  }
  int SendCompleteQueue(bool single) override {
    ++writes;
    const std::size_t count = single ? 1 : queue.size();
    for (std::size_t i = 0; i < count; ++i) {
      inFlight_.push_back(std::move(queue.front()));
      queue.pop_front();
    }
    if (!holdWrites) CompleteWrite();
    return static_cast<int>(count);
  }
  void OnFrameReceived(oxhelper::CCommand&, const oxasiolib::CCommandFrameHeader& header,
                       const std::shared_ptr<oxasiolib::IConnection>&) override {
    frames.push_back(header);
  }
  bool SupportsCommandNumbering() const override { return numbering; }
  bool IsReliableTransport() const override { return true; }
  void AbortAllSendOperations() override {
    const boost::system::error_code ending = oxasiolib::MakeAsioLibError(oxasiolib::AsioLib_RemoteSessionEnding);
    for (auto* list : {&inFlight_, &queue}) {
      for (Operation& operation : *list) {
        ++aborted;
        PostSendHandler(operation.handler, ending);
        PostSendHandler(operation.ackHandler, ending);
      }
      list->clear();
    }
  }
  bool IsSendQueueEmpty() const override { return queue.empty(); }
  bool StartReconnectOutgoing(const std::shared_ptr<oxasiolib::IConnection>&) override {
    ++reconnectsRequested;
    return reconnectResult;
  }
  void OnLastConnectionRemoved() override { ++lastConnectionRemovedCalls; }

 private:
  void CompleteWrite() {
    for (Operation& operation : inFlight_) {
      PostSendHandler(operation.handler, {});
      PostSendHandler(operation.ackHandler, {});
      written.push_back(std::move(operation));
    }
    inFlight_.clear();
    m_sending = false;
    TrySendQueue(false);
  }

  std::deque<Operation> inFlight_;
};

}  // namespace oxtest::transporttest
