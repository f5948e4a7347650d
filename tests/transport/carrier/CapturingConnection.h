#pragma once
// A stream connection without a socket for carrier tests: every buffer a
// carrier hands it is kept as bytes, with its completion handlers. By default
// each write completes at once (posted) and, when the connection is linked to
// another one, its bytes reach that connection's carrier as if read there, so
// that two carriers talk to each other on the test's service (a loopback
// carrier pair without sockets). With holdWrites the test completes each
// write itself, with success or an error.

#include "core/runtime/DeadlineTimer.h"
#include "transport/carrier/ICarrier.h"
#include "transport/connection/IConnection.h"
#include "transport/buffers/CmdBufferImpl.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace oxtest::transporttest {

class CapturingConnection : public oxasiolib::IConnection {
 public:
  struct Write {
    std::vector<std::uint8_t> bytes;
    std::vector<oxasiolib::SendHandler> handlers;
    bool completed = false;
  };

  CapturingConnection(boost::asio::io_context& io, const oxhelper::DeadlineTimerFactory& timers,
                      int protocol = Tcp)
      : IConnection(io, PortClass_5938, protocol, timers), io_(io) {}

  // Bytes written here reach the other connection's carrier.
  static void Link(const std::shared_ptr<CapturingConnection>& a, const std::shared_ptr<CapturingConnection>& b) {
    a->peer_ = b;
    b->peer_ = a;
  }

  bool holdWrites = false;

  void SendData(const std::shared_ptr<oxasiolib::ICmdBuffer>& buffer,
                const std::vector<oxasiolib::SendHandler>& handlers) override {
    Capture({buffer}, handlers);
  }

 protected:
  // A batch in several buffers is one write, as the socket would have it.
  void SendDataAsio(const std::vector<std::shared_ptr<oxasiolib::ICmdBuffer>>& buffers,
                    const std::vector<oxasiolib::SendHandler>& handlers) override {
    Capture(buffers, handlers);
  }

 public:
  void Capture(const std::vector<std::shared_ptr<oxasiolib::ICmdBuffer>>& buffers,
               const std::vector<oxasiolib::SendHandler>& handlers) {
    Write write;
    for (const auto& buffer : buffers) {
      for (const auto& range : buffer->GetDataBuffers()) {
        const auto* data = static_cast<const std::uint8_t*>(range.data());
        write.bytes.insert(write.bytes.end(), data, data + range.size());
      }
    }
    write.handlers = handlers;
    std::size_t index = 0;
    {
      std::lock_guard lock(mutex_);
      writes_.push_back(std::move(write));
      index = writes_.size() - 1;
    }
    if (!holdWrites) Complete(index, {});
  }

  // Completes the index-th write: the bytes go to the linked peer (on
  // success), then the handlers run (posted).
  void Complete(std::size_t index, const boost::system::error_code& error) {
    Write write;
    {
      std::lock_guard lock(mutex_);
      if (index >= writes_.size() || writes_[index].completed) return;
      writes_[index].completed = true;
      write = writes_[index];
      writes_[index].handlers.clear();  // they hold the carrier
    }
    if (!error) {
      if (std::shared_ptr<CapturingConnection> peer = peer_.lock()) peer->Deliver(write.bytes);
    }
    for (const oxasiolib::SendHandler& handler : write.handlers) {
      if (handler) boost::asio::post(io_, [handler, error]() { handler(error); });
    }
  }

  // Bytes as if read from the socket.
  void Deliver(const std::vector<std::uint8_t>& bytes) {
    if (std::shared_ptr<oxasiolib::ICarrier> carrier = GetParentCarrier()) {
      carrier->ReceiveData(std::make_shared<oxasiolib::CmdBufferImpl>(bytes.data(), bytes.size()),
                           shared_from_this());
    }
  }

  std::vector<Write> Writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  // Every byte written, in order.
  std::vector<std::uint8_t> AllBytes() const {
    std::lock_guard lock(mutex_);
    std::vector<std::uint8_t> all;
    for (const Write& write : writes_) all.insert(all.end(), write.bytes.begin(), write.bytes.end());
    return all;
  }
  // Drops the writes with their handlers (uncalled).
  void ClearWrites() {
    std::lock_guard lock(mutex_);
    writes_.clear();
  }
  int StartReads() const { return startReads_; }

  ConnectionType GetType() const override { return Type_Tcp; }
  void StartRead() override { ++startReads_; }
  void SetReadChunkSize(std::uint32_t) override {}
  std::size_t GetSendQueueCount() const override { return 0; }
  std::size_t GetSendQueueBytes() const override { return 0; }
  void ResolveAndConnect(const std::optional<oxhelper::ProxyOptions>&, std::uint32_t) override {}

 protected:
  void HandleReadError(const boost::system::error_code&) override {}
  void ClearSendQueueWithError(const boost::system::error_code&) override {}
  void WriteSendQueue() override {}
  void PostEmptyWriteCompletion() override {}
  void StartReadInternal() override {}
  void HandleReadInternal(const std::shared_ptr<oxasiolib::ICmdBuffer>&) override {}
  bool ShutdownHelper() override { return false; }
  void CloseSocketHelper() override {}
  bool CheckCarrierType(const std::shared_ptr<oxasiolib::ICarrier>&) override { return true; }
  bool IsSendQueueEmpty() const override { return true; }
  void PushSendBuffer(oxasiolib::SendCompletion) override {}

 private:
  boost::asio::io_context& io_;
  std::weak_ptr<CapturingConnection> peer_;
  mutable std::mutex mutex_;
  std::vector<Write> writes_;
  int startReads_ = 0;
};

}  // namespace oxtest::transporttest
