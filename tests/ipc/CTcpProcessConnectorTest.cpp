// The channel's connector on local TCP against a peer that speaks the frames
// from their bytes: connecting, framing in both directions, the reasons it
// reports for each failure, the orderly end, and reading no faster than its
// owner takes the commands.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "ipc/CTcpProcessConnector.h"
#include "tests/ipc/ChannelFrame.h"
#include "tests/support/Eventually.h"
#include "tests/support/IoThread.h"
#include "tests/support/LogCapture.h"

namespace oxtest::tcp_process_connector_test {

namespace {

using boost::asio::ip::tcp;
using channel_frame::Bytes;
using channel_frame::Frame;
using channel_frame::Framed;
using oxhelper::BCommand;
using oxhelper::CProcessConnector;
using oxhelper::CTcpProcessConnector;

BCommand Numbered(std::uint32_t n, std::size_t padding = 0) {
  BCommand command(static_cast<std::uint8_t>(n % 200 + 1), 1, std::shared_ptr<const BCommand>());
  command.AddParamUInt(1, n);
  if (padding != 0) command.AddParamString(2, std::wstring(padding, L'p'));
  return command;
}

// The connector's owner: records the events; takes every command at each
// data event, or only as many as it is told to.
// The connector holds its owner, so that late events (on the I/O thread)
// never outrun it.
class Owner : public std::enable_shared_from_this<Owner> {
 public:
  CProcessConnector::EventFunction Function() {
    return [self = shared_from_this()](const std::weak_ptr<CProcessConnector>& weak,
                                       CProcessConnector::EventFuncError event) { self->Handle(weak, event); };
  }
  void Handle(const std::weak_ptr<CProcessConnector>& weak, CProcessConnector::EventFuncError event) {
    const auto connector = weak.lock();
    std::lock_guard lock(mutex);
    events.push_back(event);
    if (event != CProcessConnector::EventFuncError_DataAvailable || !connector) return;
    const auto tcp = std::dynamic_pointer_cast<CTcpProcessConnector>(connector);
    bufferedSeen.push_back(tcp ? tcp->GetBufferedSize() : 0);
    for (int taken = 0; takePerEvent < 0 || taken < takePerEvent; ++taken) {
      auto command = connector->ReceiveCommand();
      if (!command) break;
      commands.push_back(*command);
    }
  }
  std::vector<CProcessConnector::EventFuncError> Events() const {
    std::lock_guard lock(mutex);
    return events;
  }
  std::size_t Count(CProcessConnector::EventFuncError event) const {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count(events.begin(), events.end(), event));
  }
  std::size_t CommandCount() const {
    std::lock_guard lock(mutex);
    return commands.size();
  }

  mutable std::mutex mutex;
  std::vector<CProcessConnector::EventFuncError> events;
  std::vector<BCommand> commands;
  std::vector<std::uint64_t> bufferedSeen;
  int takePerEvent = -1;
};

// The far end: a plain listener and socket on the test's thread.
class RawPeer {
 public:
  RawPeer() : acceptor_(io_, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)), socket(io_) {}
  std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }
  void Accept() { acceptor_.accept(socket); }
  void Write(const Bytes& bytes) { boost::asio::write(socket, boost::asio::buffer(bytes)); }
  // One frame as it arrives: the header's three fields and the payload.
  BCommand ReadFrame(std::vector<std::uint32_t>* header = nullptr) {
    std::uint8_t head[8];
    boost::asio::read(socket, boost::asio::buffer(head));
    const std::uint32_t length = head[4] | (head[5] << 8) | (head[6] << 16) | (static_cast<std::uint32_t>(head[7]) << 24);
    if (header) *header = {static_cast<std::uint32_t>(head[0] | (head[1] << 8)), static_cast<std::uint32_t>(head[2] | (head[3] << 8)), length};
    Bytes payload(length);
    boost::asio::read(socket, boost::asio::buffer(payload));
    BCommand command;
    command.Deserialize(payload.data(), payload.size());
    return command;
  }

 private:
  boost::asio::io_context io_;
  tcp::acceptor acceptor_;

 public:
  tcp::socket socket;
};

class TcpConnectorTest : public ::testing::Test {
 protected:
  void SetUp() override { oxhelper::SetLogLevel(50); }
  void TearDown() override {
    if (connector) connector->CloseConnection(0);
  }

  // A client connected to the peer; the connect's data event has come.
  void Connect(bool confirmed = false) {
    connector = CTcpProcessConnector::Create(owner->Function(), ioThread.io);
    ASSERT_TRUE(connector->StartClient(peer.Port(), confirmed, boost::asio::ip::address_v4::loopback()));
    peer.Accept();
    ASSERT_TRUE(Eventually([&] { return owner->Count(CProcessConnector::EventFuncError_DataAvailable) == 1; }));
  }

  IoThread ioThread;
  std::shared_ptr<Owner> owner = std::make_shared<Owner>();
  RawPeer peer;
  std::shared_ptr<CTcpProcessConnector> connector;
  oxtest::LogCapture log;
};

// Sent commands leave framed (8, 1, length), whole and in the order sent;
// received frames, split or several in one write, come out whole and in order.
TEST_F(TcpConnectorTest, CommandsTravelFramedAndInOrderBothWays) {
  Connect();
  EXPECT_TRUE(log.Contains(L"Opening local TCP connection to 127.0.0.1:" + std::to_wstring(peer.Port()) + L", tcp?", 100));
  EXPECT_TRUE(log.Contains(L"Local TCP connection established", 100));
  EXPECT_EQ(connector->GetConnectionType(), 1);

  constexpr std::uint32_t kSent = 200;
  std::thread sender([&] {
    for (std::uint32_t n = 0; n < kSent; ++n) EXPECT_TRUE(connector->Send(Numbered(n, n * 7)));
  });
  for (std::uint32_t n = 0; n < kSent; ++n) {
    std::vector<std::uint32_t> header;
    const BCommand command = peer.ReadFrame(&header);
    ASSERT_EQ(command, Numbered(n, n * 7));
    ASSERT_EQ(header[0], 8u);
    ASSERT_EQ(header[1], 1u);
  }
  sender.join();
  EXPECT_TRUE(Eventually([&] { return connector->GetBytesSent() > 0; }));

  Bytes two = Framed(Numbered(1));
  const Bytes second = Framed(Numbered(2));
  two.insert(two.end(), second.begin(), second.end());
  const Bytes third = Framed(Numbered(3, 300));
  two.insert(two.end(), third.begin(), third.begin() + 5);
  peer.Write(two);
  ASSERT_TRUE(Eventually([&] { return owner->CommandCount() == 2; }));
  peer.Write(Bytes(third.begin() + 5, third.end()));
  ASSERT_TRUE(Eventually([&] { return owner->CommandCount() == 3; }));
  std::lock_guard lock(owner->mutex);
  EXPECT_EQ(owner->commands, (std::vector<BCommand>{Numbered(1), Numbered(2), Numbered(3, 300)}));
}

// A refused connect: ConnectFailed, unless the client had a channel before
// (TCP-confirmed) and is still starting up, when it is ConnectionBroken.
TEST_F(TcpConnectorTest, ARefusedConnectReportsFailedOrBrokenByTheFlagAndThePhase) {
  std::uint16_t closedPort = 0;
  {
    RawPeer gone;
    closedPort = gone.Port();
  }
  struct Case {
    bool confirmed;
    bool startup;
    CProcessConnector::EventFuncError reason;
  };
  const Case cases[] = {
      {false, true, CProcessConnector::EventFuncError_ConnectFailed},
      {true, true, CProcessConnector::EventFuncError_ConnectionBroken},
      {true, false, CProcessConnector::EventFuncError_ConnectFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.confirmed) + std::to_string(c.startup));
    const auto refused = std::make_shared<Owner>();
    auto client = CTcpProcessConnector::Create(refused->Function(), ioThread.io);
    client->SetRetryOnConnectionErrors(c.startup);
    ASSERT_TRUE(client->StartClient(closedPort, c.confirmed, boost::asio::ip::address_v4::loopback()));
    ASSERT_TRUE(Eventually([&] { return !refused->Events().empty(); }));
    EXPECT_EQ(refused->Events(), std::vector<CProcessConnector::EventFuncError>{c.reason});
    EXPECT_TRUE(log.Contains(L"Local TCP connection failed with error ", 300));
  }
}

// A reset connection: ConnectionBroken during the start-up phase, ReadFailed
// after it; the peer's orderly end: Closed.
TEST_F(TcpConnectorTest, TheEndOfTheConnectionIsReportedByHowItEnded) {
  struct Case {
    const char* name;
    bool reset;
    bool startup;
    CProcessConnector::EventFuncError reason;
  };
  const Case cases[] = {
      {"reset in start-up", true, true, CProcessConnector::EventFuncError_ConnectionBroken},
      {"reset afterwards", true, false, CProcessConnector::EventFuncError_ReadFailed},
      {"closed", false, false, CProcessConnector::EventFuncError_Closed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    owner->events.clear();
    peer.socket = tcp::socket(peer.socket.get_executor());
    Connect();
    connector->SetRetryOnConnectionErrors(c.startup);
    if (c.reset) peer.socket.set_option(boost::asio::socket_base::linger(true, 0));
    peer.socket.close();
    ASSERT_TRUE(Eventually([&] { return owner->Events().size() == 2; }));
    EXPECT_EQ(owner->Events().back(), c.reason);
    connector.reset();
  }
}

// Stop shuts down the sending side; the peer sees the end, closes, and the
// connector reports Closed exactly once.
TEST_F(TcpConnectorTest, StopThenThePeersCloseGivesOneClosed) {
  Connect();
  connector->Stop();
  EXPECT_TRUE(connector->IsStopped());
  std::uint8_t byte = 0;
  boost::system::error_code error;
  peer.socket.read_some(boost::asio::buffer(&byte, 1), error);
  EXPECT_EQ(error, boost::asio::error::eof);
  peer.socket.close();
  ASSERT_TRUE(Eventually([&] { return owner->Count(CProcessConnector::EventFuncError_Closed) == 1; }));
  EXPECT_TRUE(log.Contains(L"CTcpProcessConnector::HandleRead(): Socket gracefully closed", 100));
  EXPECT_EQ(owner->Events().size(), 2u);
}

// Frames the reader refuses end the connection with ReadFailed and give no
// command; an announced payload over the limit is refused at its header,
// before any of it is sent.
TEST_F(TcpConnectorTest, AFrameThatCannotBeTakenEndsTheConnection) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::wstring line;
  };
  const Case cases[] = {
      {"header size 16", Frame(channel_frame::Wire(Numbered(1)), 16), L"Received wrong data size=16, expected 8"},
      {"33 MiB announced", Frame({}, 8, 1, 33u << 20), L"exceeds the limit of 33554432"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    owner->events.clear();
    owner->commands.clear();
    peer.socket = tcp::socket(peer.socket.get_executor());
    Connect();
    peer.Write(c.bytes);
    ASSERT_TRUE(Eventually([&] { return owner->Count(CProcessConnector::EventFuncError_ReadFailed) == 1; }));
    EXPECT_EQ(owner->CommandCount(), 0u);
    EXPECT_TRUE(log.Contains(c.line));
    // The connection is shut down: the peer reads its end.
    std::uint8_t byte = 0;
    boost::system::error_code error;
    peer.socket.read_some(boost::asio::buffer(&byte, 1), error);
    EXPECT_EQ(error, boost::asio::error::eof);
    connector.reset();
  }
}

// A peer that reads nothing: the bytes waiting to be written pass the cap
// and the connection ends with ReadFailed, instead of the sender's memory
// growing for as long as it sends.
TEST_F(TcpConnectorTest, APeerThatReadsNothingEndsTheConnectionAtTheWriteCap) {
  Connect();
  BCommand large(9, 1, std::shared_ptr<const BCommand>());
  const std::string block(4u << 20, 'b');
  large.AddParam(1, block.data(), block.size());
  const std::size_t sends = CTcpProcessConnector::kMaxQueuedWriteBytes / block.size() + 4;
  for (std::size_t n = 0; n < sends; ++n) connector->Send(large);
  ASSERT_TRUE(Eventually([&] { return owner->Count(CProcessConnector::EventFuncError_ReadFailed) == 1; }));
  EXPECT_TRUE(log.Contains(L"does not read", 300));
}

// An owner that takes one command per data event: the connector reads no
// further until the owner has taken the rest, so what it holds never passes
// the last frame's rest plus one read, however much the peer sends.
TEST_F(TcpConnectorTest, TheConnectorReadsOnlyWhatItsOwnerTakes) {
  owner->takePerEvent = 1;
  Connect();
  constexpr std::uint32_t kFrames = 2000;
  const std::size_t frameSize = Framed(Numbered(0, 500)).size();
  std::thread writer([&] {
    for (std::uint32_t n = 0; n < kFrames; ++n) peer.Write(Framed(Numbered(n, 500)));
  });
  std::size_t seen = 1;
  while (owner->CommandCount() < kFrames) {
    ASSERT_TRUE(Eventually([&] {
      return owner->Count(CProcessConnector::EventFuncError_DataAvailable) > seen || owner->CommandCount() == kFrames;
    }));
    seen = owner->Count(CProcessConnector::EventFuncError_DataAvailable);
    while (auto command = connector->ReceiveCommand()) {
      std::lock_guard lock(owner->mutex);
      owner->commands.push_back(*command);
    }
  }
  writer.join();
  std::lock_guard lock(owner->mutex);
  for (std::uint32_t n = 0; n < kFrames; ++n) ASSERT_EQ(owner->commands[n], Numbered(n, 500)) << n;
  for (const std::uint64_t buffered : owner->bufferedSeen) {
    EXPECT_LE(buffered, CTcpProcessConnector::kReadSize + frameSize);
  }
}

}  // namespace

}  // namespace oxtest::tcp_process_connector_test
