#pragma once
// The UDP socket of the device: an IPv4 datagram socket bound to the any
// address with a port the system picks, a 1 MiB receive and a 128 KiB send
// buffer (a refused size is logged at level 200 and not fatal), and a remote
// endpoint that starts as 0.0.0.0:5938 until the user stores the partner's.
// Opening and binding throw boost::system::system_error naming "open" or
// "bind"; nothing is left half-built. The socket has no lock: its user
// serialises the calls.

#include "transport/udp/IUdpSocket.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

#include <memory>

namespace oxasiolib {

class NativeUdpSocket : public IUdpSocket {
 public:
  static constexpr int kReceiveBufferSize = 1048576;
  static constexpr int kSendBufferSize = 131072;
  static constexpr unsigned short kDefaultRemotePort = 5938;

  // A socket bound to the IPv4 any address (tests give a loopback address).
  explicit NativeUdpSocket(boost::asio::io_context& io,
                           const boost::asio::ip::address& bindAddress = boost::asio::ip::address_v4::any());
  ~NativeUdpSocket() override;

  // A new socket on the I/O service, bound to the any address.
  static std::unique_ptr<IUdpSocket> Create(boost::asio::io_context& io);

  bool IsOpen() const override;
  void Connect(const Endpoint& endpoint) override;
  void Shutdown(std::uint64_t connectionId) override;
  void Send(const IUdpCmdBuffer& buffer, Handler handler) override;
  void SendTo(const IUdpCmdBuffer& buffer, const Endpoint& endpoint, Handler handler) override;
  void Receive(IUdpCmdBuffer& buffer, Handler handler) override;
  void ReceiveFrom(IUdpCmdBuffer& buffer, Endpoint& sender, Handler handler) override;
  Endpoint& RemoteEndpoint() override { return m_remoteEndpoint; }
  Endpoint LocalEndpoint(boost::system::error_code& ec) const override;
  boost::asio::ip::udp::socket& Socket() override { return m_socket; }

  // The sender of the datagram that Receive received last.
  const Endpoint& SenderEndpoint() const { return m_senderEndpoint; }

 private:
  boost::asio::ip::udp::socket m_socket;
  Endpoint m_remoteEndpoint;
  Endpoint m_senderEndpoint;
};

}  // namespace oxasiolib
