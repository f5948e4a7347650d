/*
 * Runs whole-datagram asynchronous sends and receives over one Boost.Asio UDP socket, opened and
 * bound in the constructor. Send and Receive are SendTo and ReceiveFrom with an endpoint kept in
 * the object: the stored partner for sending, the last sender for receiving. The calls only start
 * an operation, so buffers must outlive it.
 */
#include "transport/udp/NativeUdpSocket.h"

#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"

#include <boost/asio/socket_base.hpp>
#include <boost/format.hpp>
#include <boost/system/system_error.hpp>

#include <utility>

namespace oxasiolib {

namespace {

void LogRefusedOption(const wchar_t* option, const boost::system::error_code& ec) {
  if (oxhelper::GetLogLevel() > 200) return;
  oxhelper::LogFormatted(boost::wformat(L"NativeUdpSocket::NativeUdpSocket(): socket set_option %1% failed with %2%:%3%") %
                             option % ec.value() % oxhelper::StringToWString(ec.message()),
                         200);
}

}  // namespace

NativeUdpSocket::NativeUdpSocket(boost::asio::io_context& io, const boost::asio::ip::address& bindAddress)
    : m_socket(io),
      m_remoteEndpoint(boost::asio::ip::address_v4::any(), kDefaultRemotePort),
      m_senderEndpoint(boost::asio::ip::address_v4::any(), 0) {
  // Open and bind use the throwing overloads. m_socket is already constructed by then, so an
  // exception from bind still closes the descriptor.
  m_socket.open(bindAddress.is_v4() ? boost::asio::ip::udp::v4() : boost::asio::ip::udp::v6());
  m_socket.bind(Endpoint(bindAddress, 0));
  boost::system::error_code ec;
  m_socket.set_option(boost::asio::socket_base::receive_buffer_size(kReceiveBufferSize), ec);
  if (ec) LogRefusedOption(L"receiveBufSize", ec);
  ec.clear();
  m_socket.set_option(boost::asio::socket_base::send_buffer_size(kSendBufferSize), ec);
  if (ec) LogRefusedOption(L"sendBufSize", ec);
}

NativeUdpSocket::~NativeUdpSocket() = default;

std::unique_ptr<IUdpSocket> NativeUdpSocket::Create(boost::asio::io_context& io) {
  return std::make_unique<NativeUdpSocket>(io);
}

bool NativeUdpSocket::IsOpen() const { return m_socket.is_open(); }

void NativeUdpSocket::Connect(const Endpoint& endpoint) {
  boost::system::error_code ec;
  // An open socket keeps the family it was bound with; only a closed one takes the endpoint's.
  // Connect leaves m_remoteEndpoint alone, so the address Send uses has to be stored separately
  // through RemoteEndpoint.
  if (!m_socket.is_open()) m_socket.open(endpoint.protocol(), ec);
  // When open was skipped ec is still clear, so the one check below covers both steps, and a
  // failed open is also reported as "connect".
  if (!ec) m_socket.connect(endpoint, ec);
  if (ec) throw boost::system::system_error(ec, "connect");
}

void NativeUdpSocket::Shutdown(std::uint64_t connectionId) {
  if (!m_socket.is_open()) return;
  boost::system::error_code ec;
  // Closing completes pending sends and receives with operation_aborted, so their handlers still
  // run.
  m_socket.close(ec);
  if (ec && oxhelper::GetLogLevel() <= 200) {
    oxhelper::LogFormatted(boost::wformat(L"NativeUdpSocket[%1%]::~Shutdown: m_Socket.close() returned error: %2%") %
                               connectionId % oxhelper::StringToWString(ec.message()),
                           200);
  }
}

void NativeUdpSocket::Send(const IUdpCmdBuffer& buffer, Handler handler) {
  SendTo(buffer, m_remoteEndpoint, std::move(handler));
}

void NativeUdpSocket::SendTo(const IUdpCmdBuffer& buffer, const Endpoint& endpoint, Handler handler) {
  m_socket.async_send_to(buffer.GetDataBuffers(), endpoint, std::move(handler));
}

void NativeUdpSocket::Receive(IUdpCmdBuffer& buffer, Handler handler) {
  // Each Receive writes the same m_senderEndpoint, so read the sender before starting the next
  // one.
  ReceiveFrom(buffer, m_senderEndpoint, std::move(handler));
}

void NativeUdpSocket::ReceiveFrom(IUdpCmdBuffer& buffer, Endpoint& sender, Handler handler) {
  // A UDP length field has 16 bits and includes the 8-byte UDP header, so 65535 bytes of room
  // cannot truncate a datagram.
  m_socket.async_receive_from(buffer.PrepareBuffers(kReceivePayloadRoom), sender, std::move(handler));
}

NativeUdpSocket::Endpoint NativeUdpSocket::LocalEndpoint(boost::system::error_code& ec) const {
  return m_socket.local_endpoint(ec);
}

}  // namespace oxasiolib
