/*
 * Runs NativeUdpSocket against real loopback sockets: its state after construction, datagrams in
 * both directions, and closing and reopening. Sends and receives are asynchronous, so the handlers
 * store their results in locals and RunUntil drives the loop until the flags are set. Datagrams
 * come from the command buffer factory, which lets the bytes on both sides be compared whole.
 */
#include "transport/udp/NativeUdpSocket.h"

#include "core/commands/CCommand.h"
#include "core/runtime/Logging.h"
#include "support/LogCapture.h"
#include "tests/transport/TransportFixture.h"
#include "tests/transport/udp/UdpRecordingDoubles.h"
#include "transport/udp/UdpCmdBufferFactoryPlc.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/socket_base.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace oxtest::native_udp_socket_test {

namespace {

using oxasiolib::IUdpCmdBuffer;
using oxasiolib::NativeUdpSocket;
using udptest::Bytes;

class NativeUdpSocketTest : public transporttest::TransportFixture {
 protected:
  void SetUp() override { oxhelper::SetLogLevel(50); }

  const boost::asio::ip::address loopback_ = boost::asio::ip::make_address("127.0.0.1");
  std::shared_ptr<oxasiolib::UdpCmdBufferFactoryPlc> factory_ = oxasiolib::UdpCmdBufferFactoryPlc::Create(nullptr);
};

TEST_F(NativeUdpSocketTest, NewSocketIsBoundWithItsBufferSizesAndDefaultRemote) {
  NativeUdpSocket socket(io_, loopback_);
  EXPECT_TRUE(socket.IsOpen());
  boost::system::error_code ec;
  const auto local = socket.LocalEndpoint(ec);
  EXPECT_FALSE(ec);
  // The constructor was given an address and no port, so the system picks a free one; a port of 0
  // would mean the socket isn't bound.
  EXPECT_NE(local.port(), 0);
  EXPECT_TRUE(socket.RemoteEndpoint().address().is_v4());
  EXPECT_TRUE(socket.RemoteEndpoint().address().to_v4().is_unspecified());
  EXPECT_EQ(socket.RemoteEndpoint().port(), 5938);
  // The kernel doubles what it is asked for, within its own limit.
  boost::asio::socket_base::send_buffer_size sendSize;
  socket.Socket().get_option(sendSize);
  EXPECT_GE(sendSize.value(), NativeUdpSocket::kSendBufferSize);
}

TEST_F(NativeUdpSocketTest, DatagramTravelsWholeBetweenTwoSockets) {
  NativeUdpSocket sender(io_, loopback_);
  NativeUdpSocket receiver(io_, loopback_);
  boost::system::error_code ec;
  // Send takes no address: it goes to the stored remote endpoint, which therefore has to be set
  // first.
  sender.RemoteEndpoint() = receiver.LocalEndpoint(ec);

  // 1,100 bytes of data: more than a small buffer's class, all of it arrives.
  std::vector<std::uint8_t> data(1095, 0x42);
  std::shared_ptr<IUdpCmdBuffer> out = factory_->CreateCmdBuffer(oxhelper::CCommand(107, data.data(), 1095));
  out->SetConnectionNumber(0x0102);
  out->SetPacketNumber(oxasiolib::UdpPacketNumber(77));
  std::shared_ptr<IUdpCmdBuffer> in = factory_->CreateReceiveBuffer();
  std::size_t sent = 0, received = 0;
  bool sendDone = false, receiveDone = false;
  // The receive is started before the send. Both handlers refer to locals, so the test waits for
  // both flags, not just for the arrival.
  receiver.Receive(*in, [&](const boost::system::error_code& e, std::size_t n) {
    EXPECT_FALSE(e);
    received = n;
    receiveDone = true;
  });
  sender.Send(*out, [&](const boost::system::error_code& e, std::size_t n) {
    EXPECT_FALSE(e);
    sent = n;
    sendDone = true;
  });
  ASSERT_TRUE(RunUntil([&] { return sendDone && receiveDone; }));
  // The 1,095 data bytes and the 5-byte command header make 1,100; the datagram header adds 11, so
  // 1,111 bytes travel.
  EXPECT_EQ(sent, 11u + 1100u);
  EXPECT_EQ(received, sent);
  // The received length has to be committed to the buffer before its contents are compared.
  in->Commit(received);
  EXPECT_EQ(udptest::Wire(*in), udptest::Wire(*out));
  EXPECT_EQ(receiver.SenderEndpoint(), sender.LocalEndpoint(ec));

  // Sending to another address and receiving with its sender named.
  std::shared_ptr<IUdpCmdBuffer> back = factory_->CreateCmdBuffer(oxhelper::CCommand(108));
  std::shared_ptr<IUdpCmdBuffer> backIn = factory_->CreateReceiveBuffer();
  NativeUdpSocket::Endpoint from;
  bool backDone = false;
  sender.ReceiveFrom(*backIn, from, [&](const boost::system::error_code& e, std::size_t n) {
    EXPECT_FALSE(e);
    backIn->Commit(n);
    backDone = true;
  });
  // The receiver's own remote endpoint was never set to the sender, so only the address passed
  // here can bring the datagram back.
  receiver.SendTo(*back, sender.LocalEndpoint(ec), [](const boost::system::error_code&, std::size_t) {});
  ASSERT_TRUE(RunUntil([&] { return backDone; }));
  EXPECT_EQ(from, receiver.LocalEndpoint(ec));
  EXPECT_EQ(backIn->GetCCmdType(), 108);
}

TEST_F(NativeUdpSocketTest, ShutdownIsOnceAndConnectReopens) {
  LogCapture log;
  NativeUdpSocket socket(io_, loopback_);
  socket.Shutdown(5);
  EXPECT_FALSE(socket.IsOpen());
  // The second Shutdown finds the socket closed and does nothing; neither call logs a line under
  // the connection id 5 passed in.
  socket.Shutdown(5);
  EXPECT_FALSE(socket.IsOpen());
  EXPECT_FALSE(log.Contains(L"NativeUdpSocket[5]"));

  // Connecting a closed socket opens it for the endpoint's family first.
  NativeUdpSocket peer(io_, loopback_);
  boost::system::error_code ec;
  socket.Connect(peer.LocalEndpoint(ec));
  EXPECT_TRUE(socket.IsOpen());
  EXPECT_TRUE(socket.LocalEndpoint(ec).address().is_v4());
  // The socket is open for IPv4 by now, so it isn't reopened for the new family, and connecting it
  // to an IPv6 address throws.
  EXPECT_THROW(socket.Connect(NativeUdpSocket::Endpoint(boost::asio::ip::make_address("::1"), 9)),
               boost::system::system_error);
}

}  // namespace

}  // namespace oxtest::native_udp_socket_test
