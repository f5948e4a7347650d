#pragma once
// A datagram socket that loses and repeats what it sends, for the tests and
// benchmarks of reliable UDP: it wraps a real socket, and each datagram sent
// to the stored remote endpoint is dropped (reported as sent) or sent twice
// by a seeded generator, so that a run repeats. Everything else goes to the
// socket it wraps.

#include "transport/udp/IUdpSocket.h"

#include <cstdint>
#include <memory>
#include <random>
#include <utility>

namespace oxtest::udptest {

class LossyUdpSocket : public oxasiolib::IUdpSocket {
 public:
  LossyUdpSocket(std::unique_ptr<oxasiolib::IUdpSocket> inner, unsigned dropPerMille, unsigned duplicatePerMille,
                 std::uint32_t seed)
      : inner_(std::move(inner)), drop_(dropPerMille), duplicate_(duplicatePerMille), random_(seed) {}

  bool IsOpen() const override { return inner_->IsOpen(); }
  void Connect(const Endpoint& endpoint) override { inner_->Connect(endpoint); }
  void Shutdown(std::uint64_t connectionId) override { inner_->Shutdown(connectionId); }
  void Send(const oxasiolib::IUdpCmdBuffer& buffer, Handler handler) override {
    const unsigned roll = static_cast<unsigned>(random_() % 1000);
    if (roll < drop_) {
      ++dropped;
      handler(boost::system::error_code(), buffer.GetTotalSize());
      return;
    }
    if (roll < drop_ + duplicate_) {
      ++duplicated;
      inner_->Send(buffer, [](const boost::system::error_code&, std::size_t) {});
    }
    inner_->Send(buffer, std::move(handler));
  }
  void SendTo(const oxasiolib::IUdpCmdBuffer& buffer, const Endpoint& endpoint, Handler handler) override {
    inner_->SendTo(buffer, endpoint, std::move(handler));
  }
  void Receive(oxasiolib::IUdpCmdBuffer& buffer, Handler handler) override { inner_->Receive(buffer, std::move(handler)); }
  void ReceiveFrom(oxasiolib::IUdpCmdBuffer& buffer, Endpoint& sender, Handler handler) override {
    inner_->ReceiveFrom(buffer, sender, std::move(handler));
  }
  Endpoint& RemoteEndpoint() override { return inner_->RemoteEndpoint(); }
  Endpoint LocalEndpoint(boost::system::error_code& ec) const override { return inner_->LocalEndpoint(ec); }
  boost::asio::ip::udp::socket& Socket() override { return inner_->Socket(); }

  // Touched on the connection's strand only.
  std::uint64_t dropped = 0;
  std::uint64_t duplicated = 0;

 private:
  std::unique_ptr<oxasiolib::IUdpSocket> inner_;
  const unsigned drop_;
  const unsigned duplicate_;
  std::mt19937 random_;
};

}  // namespace oxtest::udptest
