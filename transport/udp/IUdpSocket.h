#pragma once
// The datagram socket under a UDP connection and the state machines that set
// one up (hole punching, UDP to a router): send and receive whole datagrams
// held in datagram buffers, to the stored remote endpoint or to any other.
// Its user serialises the calls (on the connection's strand) and keeps the
// buffer alive until the handler has run; handlers run on the socket's I/O
// service and are wrapped by the caller as it needs.

#include "transport/udp/IUdpCmdBuffer.h"

#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace oxasiolib {

class IUdpSocket {
 public:
  using Endpoint = boost::asio::ip::udp::endpoint;
  using Handler = std::function<void(const boost::system::error_code&, std::size_t)>;

  // Room a receive offers behind the header.
  static constexpr std::size_t kReceivePayloadRoom = 65535;

  IUdpSocket() = default;
  IUdpSocket(const IUdpSocket&) = delete;
  IUdpSocket& operator=(const IUdpSocket&) = delete;
  virtual ~IUdpSocket();

  virtual bool IsOpen() const = 0;
  // Opens the socket for the endpoint's family when it is closed, then
  // connects it; throws boost::system::system_error naming "connect".
  virtual void Connect(const Endpoint& endpoint) = 0;
  // Closes the socket, once; the connection id names it in the log.
  virtual void Shutdown(std::uint64_t connectionId) = 0;
  // Sends the buffer's header and payload as one datagram.
  virtual void Send(const IUdpCmdBuffer& buffer, Handler handler) = 0;
  virtual void SendTo(const IUdpCmdBuffer& buffer, const Endpoint& endpoint, Handler handler) = 0;
  // Receives one datagram from any sender into the buffer's header and 65535
  // bytes of payload room; the handler gets the datagram's size (the caller
  // commits it). Receive keeps the sender's address in the socket.
  virtual void Receive(IUdpCmdBuffer& buffer, Handler handler) = 0;
  // The endpoint must live until the handler has run.
  virtual void ReceiveFrom(IUdpCmdBuffer& buffer, Endpoint& sender, Handler handler) = 0;
  // The stored partner address that Send uses.
  virtual Endpoint& RemoteEndpoint() = 0;
  virtual Endpoint LocalEndpoint(boost::system::error_code& ec) const = 0;
  virtual boost::asio::ip::udp::socket& Socket() = 0;
};

}  // namespace oxasiolib
