#pragma once
// A test-only stream connection over a TCP socket, written to the rules of the
// product's TCP connection (gathered writes of the queue up to the first
// marker, partial completions, end of stream closes gracefully, other read
// errors at once), so that the connection base can be tested over loopback
// sockets. Everything runs on the service the test gives it.
//
// Make a connected one with LoopbackPair: an acceptor on 127.0.0.1 (or ::1),
// a peer socket that the test drives, and the connection on the accepted side,
// registered with the connection manager as the connection factories do.

#include "core/runtime/DeadlineTimer.h"
#include "core/runtime/Logging.h"
#include "transport/connection/ConnectionManager.h"
#include "transport/carrier/ICarrier.h"
#include "transport/connection/IConnection.h"
#include "transport/buffers/CmdBufferImpl.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/format.hpp>

#include <deque>
#include <memory>
#include <vector>

namespace oxtest::transporttest {

class LoopbackConnection : public oxasiolib::IConnection {
 public:
  static std::shared_ptr<LoopbackConnection> Create(boost::asio::io_context& io, int portClass,
                                                    const oxhelper::DeadlineTimerFactory& timers) {
    return std::shared_ptr<LoopbackConnection>(new LoopbackConnection(io, portClass, timers));
  }

  boost::asio::ip::tcp::socket& Socket() { return socket_; }

  // What the accept server does once the socket is accepted.
  void Accepted() {
    Dispatch([](IConnection& self) {
      auto& me = static_cast<LoopbackConnection&>(self);
      me.SetIPsAndPorts(me.socket_);
      me.StartReadInternal();
    });
  }

  // A read of n bytes completed (no socket involved).
  void SimulateRead(std::size_t n) {
    Dispatch([n](IConnection& self) {
      auto& me = static_cast<LoopbackConnection&>(self);
      me.readBuffer_->PrepareBuffers(n);
      me.HandleRead({}, n, me.readBuffer_);
    });
  }

  ConnectionType GetType() const override { return type_; }
  // What GetType answers (a TCP connection unless the test says otherwise).
  void SetConnectionType(ConnectionType type) { type_ = type; }
  void SetReadChunkSize(std::uint32_t bytes) override { readChunkSize_ = bytes; }
  std::uint32_t GetReadChunkSize() const { return readChunkSize_; }
  std::size_t GetSendQueueCount() const override { return queue_.size(); }
  std::size_t GetSendQueueBytes() const override { return queuedBytes_; }
  void ResolveAndConnect(const std::optional<oxhelper::ProxyOptions>&, std::uint32_t) override {}

 protected:
  void HandleReadError(const boost::system::error_code& error) override {
    Close(error == boost::asio::error::eof);
  }

  void ClearSendQueueWithError(const boost::system::error_code& error) override {
    std::deque<oxasiolib::SendCompletion> entries;
    entries.swap(queue_);
    queuedBytes_ = 0;
    for (oxasiolib::SendCompletion& entry : entries) entry.Complete(error);
  }

  void WriteSendQueue() override {
    // The buffers travel with the write, so that they live as long as it does.
    std::vector<std::shared_ptr<oxasiolib::ICmdBuffer>> buffers;
    std::vector<boost::asio::const_buffer> ranges;
    for (const oxasiolib::SendCompletion& entry : queue_) {
      if (entry.IsMarker()) break;
      buffers.push_back(entry.buffer);
      for (const auto& range : entry.buffer->GetDataBuffers())
        if (range.size() != 0) ranges.push_back(range);
    }
    auto self = std::static_pointer_cast<LoopbackConnection>(shared_from_this());
    boost::asio::async_write(
        socket_, ranges,
        boost::asio::bind_executor(GetStrand(), [self, buffers](const boost::system::error_code& ec, std::size_t n) {
          self->HandleWrite(ec, n);
        }));
  }

  void PostEmptyWriteCompletion() override {
    auto self = std::static_pointer_cast<LoopbackConnection>(shared_from_this());
    boost::asio::post(GetStrand(), [self]() { self->HandleWrite({}, 0); });
  }

  void StartReadInternal() override {
    if (IsReading()) return;
    SetReading(true);
    auto self = std::static_pointer_cast<LoopbackConnection>(shared_from_this());
    auto buffer = readBuffer_;
    socket_.async_read_some(readBuffer_->PrepareBuffers(readChunkSize_)[0],
                            boost::asio::bind_executor(GetStrand(), [self, buffer](const boost::system::error_code& ec,
                                                                                   std::size_t n) {
                              self->HandleRead(ec, n, buffer);
                            }));
  }

  void HandleReadInternal(const std::shared_ptr<oxasiolib::ICmdBuffer>& readBuffer) override {
    std::shared_ptr<oxasiolib::ICarrier> carrier = GetParentCarrier();
    if (!carrier) return;  // reading stops
    const auto data = readBuffer->GetDataBuffers()[0];
    carrier->ReceiveData(
        std::make_shared<oxasiolib::CmdBufferImpl>(static_cast<const std::uint8_t*>(data.data()), data.size()),
        shared_from_this());
    readBuffer->Consume(data.size());
    if (socket_.is_open()) StartRead();
  }

  bool ShutdownHelper() override {
    if (!socket_.is_open()) return false;
    boost::system::error_code ec;
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
    return !ec;
  }

  void CloseSocketHelper() override {
    boost::system::error_code ec;
    socket_.close(ec);
  }

  bool CheckCarrierType(const std::shared_ptr<oxasiolib::ICarrier>& carrier) override {
    if (!carrier || carrier->GetType() == oxasiolib::ICarrier::Type_Tcp) return true;
    oxhelper::LogFormatted(boost::wformat(L"LoopbackConnection[%1%]::CheckCarrierType(): Wrong type %2%") %
                               GetConnectionID() % carrier->GetType(),
                           400);
    return false;
  }

  bool IsSendQueueEmpty() const override { return queue_.empty(); }

  void PushSendBuffer(oxasiolib::SendCompletion entry) override {
    if (entry.buffer) queuedBytes_ += entry.buffer->GetTotalSize();
    queue_.push_back(std::move(entry));
  }

 private:
  LoopbackConnection(boost::asio::io_context& io, int portClass, const oxhelper::DeadlineTimerFactory& timers)
      : IConnection(io, portClass, Tcp, timers), socket_(io), readBuffer_(std::make_shared<oxasiolib::CmdBufferImpl>()) {}

  // The write completion of the product's TCP connection.
  void HandleWrite(const boost::system::error_code& ec, std::size_t bytes) {
    if (queue_.empty()) {
      SetWriting(false);
      return;
    }
    if (ec) {
      ClearSendQueueWithError(ec);
      Close(false);
      return;
    }
    AddBytesSent(bytes);
    std::size_t remaining = bytes;
    do {
      oxasiolib::SendCompletion& head = queue_.front();
      const std::size_t size = head.IsMarker() ? 0 : head.buffer->GetTotalSize();
      if (size > remaining) {
        head.buffer->Consume(remaining);
        queuedBytes_ -= remaining;
        break;
      }
      oxasiolib::SendCompletion done = std::move(head);
      queue_.pop_front();
      remaining -= size;
      queuedBytes_ -= size;
      done.Complete({});  // may close the connection and clear the queue
    } while (remaining > 0 && !queue_.empty());
    if (queue_.empty()) {
      SetWriting(false);
    } else {
      WriteSendQueue();
    }
  }

  boost::asio::ip::tcp::socket socket_;
  std::shared_ptr<oxasiolib::CmdBufferImpl> readBuffer_;
  std::deque<oxasiolib::SendCompletion> queue_;
  std::size_t queuedBytes_ = 0;
  std::uint32_t readChunkSize_ = 1024;
  ConnectionType type_ = Type_Tcp;
};

// A connection accepted on a loopback address and the peer socket at the other end.
struct LoopbackPair {
  std::shared_ptr<LoopbackConnection> connection;
  std::unique_ptr<boost::asio::ip::tcp::socket> peer;
};

// Connects a peer to a listener on the loopback address and accepts into a new
// connection (not yet reading). The peer's receive buffer is made small when
// asked, so that writes towards a peer that does not read stall early.
// Returns an empty pair when the address cannot be bound (no IPv6 here).
inline LoopbackPair MakeLoopbackPair(boost::asio::io_context& io, const boost::asio::ip::address& loopback,
                                     int portClass, const oxhelper::DeadlineTimerFactory& timers,
                                     int peerReceiveBuffer = 0) {
  LoopbackPair pair;
  boost::system::error_code ec;
  boost::asio::ip::tcp::acceptor acceptor(io);
  const boost::asio::ip::tcp::endpoint listen(loopback, 0);
  acceptor.open(listen.protocol(), ec);
  if (!ec) acceptor.bind(listen, ec);
  if (!ec) acceptor.listen(1, ec);
  if (ec) return pair;
  auto connection = LoopbackConnection::Create(io, portClass, timers);
  auto peer = std::make_unique<boost::asio::ip::tcp::socket>(io);
  peer->open(listen.protocol());
  if (peerReceiveBuffer > 0) peer->set_option(boost::asio::socket_base::receive_buffer_size(peerReceiveBuffer));
  peer->connect(acceptor.local_endpoint());
  acceptor.accept(connection->Socket());
  oxasiolib::ConnectionManager::AddConnection(connection);
  pair.connection = connection;
  pair.peer = std::move(peer);
  return pair;
}

}  // namespace oxtest::transporttest
