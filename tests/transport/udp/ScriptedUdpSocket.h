#pragma once
// A datagram socket the test drives: a receive waits until the test injects a
// datagram (with the sender it names), and every send is recorded with its
// bytes and completed with success, or with the next error the test queued,
// or held until the test completes it; a send callback sees each datagram.
// Completions are called from the test's thread; the connection moves them to
// its strand itself.

#include "transport/udp/CUdpConnection.h"
#include "transport/udp/IUdpSocket.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace oxtest::udptest {

class ScriptedUdpSocket : public oxasiolib::IUdpSocket {
 public:
  using Bytes = std::vector<std::uint8_t>;
  struct SentDatagram {
    Bytes bytes;
    Endpoint to;
  };

  explicit ScriptedUdpSocket(boost::asio::io_context& io) : socket_(io) {
    remote_ = Endpoint(boost::asio::ip::make_address("127.0.0.1"), 5938);
  }

  bool IsOpen() const override { return open_; }
  void Connect(const Endpoint& endpoint) override { remote_ = endpoint; }
  void Shutdown(std::uint64_t) override {
    if (!open_) return;
    open_ = false;
    ++shutdowns;
    if (pending_) {
      Handler handler = std::move(pending_->handler);
      pending_.reset();
      handler(boost::asio::error::operation_aborted, 0);
    }
  }
  void Send(const oxasiolib::IUdpCmdBuffer& buffer, Handler handler) override { SendTo(buffer, remote_, std::move(handler)); }
  void SendTo(const oxasiolib::IUdpCmdBuffer& buffer, const Endpoint& endpoint, Handler handler) override {
    Bytes bytes;
    for (const auto& range : buffer.GetDataBuffers()) {
      const auto* data = static_cast<const std::uint8_t*>(range.data());
      bytes.insert(bytes.end(), data, data + range.size());
    }
    sent.push_back({bytes, endpoint});
    if (onSend) onSend(bytes);
    if (holdSends) {
      held.push_back({std::move(handler), bytes.size()});
      return;
    }
    boost::system::error_code error;
    if (!sendErrors.empty()) {
      error = sendErrors.front();
      sendErrors.pop_front();
    }
    handler(error, error ? 0 : bytes.size());
  }
  void Receive(oxasiolib::IUdpCmdBuffer& buffer, Handler handler) override {
    ReceiveFrom(buffer, sender_, std::move(handler));
  }
  void ReceiveFrom(oxasiolib::IUdpCmdBuffer& buffer, Endpoint& sender, Handler handler) override {
    pending_ = Pending{buffer.PrepareBuffers(kReceivePayloadRoom), &sender, std::move(handler)};
    ++receives;
  }
  Endpoint& RemoteEndpoint() override { return remote_; }
  Endpoint LocalEndpoint(boost::system::error_code& ec) const override {
    ec = {};
    return Endpoint(boost::asio::ip::make_address("127.0.0.1"), 40000);
  }
  boost::asio::ip::udp::socket& Socket() override { return socket_; }

  // A receive is waiting.
  bool IsReceiving() const { return pending_.has_value(); }
  // Completes the waiting receive with the datagram; false when none waits.
  bool Inject(const Bytes& datagram, const Endpoint& from) {
    if (!pending_) return false;
    Pending pending = std::move(*pending_);
    pending_.reset();
    std::size_t copied = 0;
    for (const auto& range : pending.ranges) {
      if (copied == datagram.size()) break;
      const std::size_t n = std::min(range.size(), datagram.size() - copied);
      std::memcpy(range.data(), datagram.data() + copied, n);
      copied += n;
    }
    *pending.sender = from;
    pending.handler(boost::system::error_code(), copied);
    return true;
  }
  // Fails the waiting receive.
  bool Fail(const boost::system::error_code& error) {
    if (!pending_) return false;
    Handler handler = std::move(pending_->handler);
    pending_.reset();
    handler(error, 0);
    return true;
  }
  // Completes the oldest held send.
  bool CompleteHeld(const boost::system::error_code& error) {
    if (held.empty()) return false;
    auto [handler, size] = std::move(held.front());
    held.pop_front();
    handler(error, error ? 0 : size);
    return true;
  }

  std::vector<SentDatagram> sent;
  std::deque<boost::system::error_code> sendErrors;
  bool holdSends = false;
  std::deque<std::pair<Handler, std::size_t>> held;
  std::function<void(const Bytes&)> onSend;
  int receives = 0;
  int shutdowns = 0;

 private:
  struct Pending {
    oxasiolib::MutableByteRanges ranges;
    Endpoint* sender;
    Handler handler;
  };

  boost::asio::ip::udp::socket socket_;
  Endpoint remote_;
  Endpoint sender_;
  bool open_ = true;
  std::optional<Pending> pending_;
};

// A UDP connection made for a router over a scripted socket, which `socket`
// names afterwards (the connection owns it).
inline std::shared_ptr<oxasiolib::CUdpConnection> MakeScriptedConnection(boost::asio::io_context& io,
                                                                          const oxhelper::DeadlineTimerFactory& timers,
                                                                          ScriptedUdpSocket*& socket) {
  return oxasiolib::CUdpConnection::CreateForRouter(
      [&io, &socket](const std::shared_ptr<oxasiolib::CUdpConnection>&, oxasiolib::CUdpConnection::Strand&) {
        auto made = std::make_unique<ScriptedUdpSocket>(io);
        socket = made.get();
        return made;
      },
      io, timers);
}

}  // namespace oxtest::udptest
