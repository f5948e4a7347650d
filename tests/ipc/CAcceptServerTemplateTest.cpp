// The hub's listener for local TCP connections: binding, accepting into
// reading connectors, the list the hub keeps through it, Close, and an
// accept that fails for want of descriptors.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "ipc/CAcceptServerTemplate.h"
#include "ipc/CTcpProcessConnector.h"
#include "support/ManualClock.h"
#include "tests/ipc/ChannelFrame.h"
#include "tests/support/Eventually.h"
#include "tests/support/IoThread.h"
#include "tests/support/LogCapture.h"

namespace oxtest::accept_server_test {

namespace {

using boost::asio::ip::tcp;
using oxhelper::CAcceptServerTemplate;
using oxhelper::CProcessConnector;

class AcceptServerTest : public ::testing::Test {
 protected:
  void SetUp() override { oxhelper::SetLogLevel(50); }
  void TearDown() override {
    if (server) server->Close();
    for (const auto& connector : server ? server->GetConnectors() : std::vector<CAcceptServerTemplate::ConnectorPtr>()) {
      connector->CloseConnection(0);
    }
  }

  // What the connectors reported; the connectors hold it, so that their late
  // events (on the I/O thread) never outrun it.
  struct Seen {
    std::mutex mutex;
    std::map<CProcessConnector*, int> commands;
  };

  CProcessConnector::EventFunction Events() {
    return [seen = seen](const std::weak_ptr<CProcessConnector>& weak, CProcessConnector::EventFuncError event) {
      const auto connector = weak.lock();
      if (!connector || event != CProcessConnector::EventFuncError_DataAvailable) return;
      std::lock_guard lock(seen->mutex);
      while (connector->ReceiveCommand()) ++seen->commands[connector.get()];
    };
  }
  void Listen() {
    server = CAcceptServerTemplate::Create(0, Events(), boost::asio::ip::address_v4::loopback(), {}, &ioThread.io,
                                           clock->Factory());
  }
  std::unique_ptr<tcp::socket> Client() {
    auto socket = std::make_unique<tcp::socket>(clientIo);
    socket->connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), server->GetPort()));
    return socket;
  }
  int CommandsOf(const CAcceptServerTemplate::ConnectorPtr& connector) {
    std::lock_guard lock(seen->mutex);
    return seen->commands[connector.get()];
  }

  IoThread ioThread;
  boost::asio::io_context clientIo;
  std::shared_ptr<ManualClock> clock = ManualClock::Create();
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  std::shared_ptr<CAcceptServerTemplate> server;
  oxtest::LogCapture log;
};

// A port another listener holds: the construction throws from "bind" with
// "address in use" (no address reuse is asked for).
TEST_F(AcceptServerTest, APortInUseFailsInTheBindStep) {
  tcp::acceptor holder(clientIo, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  try {
    CAcceptServerTemplate::Create(holder.local_endpoint().port(), Events(), boost::asio::ip::address_v4::loopback(), {},
                                  &ioThread.io);
    ADD_FAILURE() << "a second listener on the port";
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), boost::asio::error::address_in_use);
    EXPECT_EQ(std::string(e.what()).rfind("bind", 0), 0u) << e.what();
  }
}

// Two clients become two connectors in the order accepted; each reads, and
// each reports data only when its own client sends. Removing a connector
// takes that one out; one not in the list changes nothing.
TEST_F(AcceptServerTest, ClientsBecomeReadingConnectorsInTheOrderAccepted) {
  Listen();
  auto first = Client();
  ASSERT_TRUE(Eventually([&] { return server->GetConnectors().size() == 1; }));
  auto second = Client();
  ASSERT_TRUE(Eventually([&] { return server->GetConnectors().size() == 2; }));
  const auto connectors = server->GetConnectors();
  EXPECT_TRUE(log.Contains(L"CAcceptServer::HandleAccept: new connection from 127.0.0.1:", 100));

  boost::asio::write(*second, boost::asio::buffer(channel_frame::Framed(oxhelper::BCommand(5))));
  ASSERT_TRUE(Eventually([&] { return CommandsOf(connectors[1]) == 1; }));
  EXPECT_EQ(CommandsOf(connectors[0]), 0);
  boost::asio::write(*first, boost::asio::buffer(channel_frame::Framed(oxhelper::BCommand(6))));
  ASSERT_TRUE(Eventually([&] { return CommandsOf(connectors[0]) == 1; }));

  server->RemoveConnector(oxhelper::CTcpProcessConnector::Create(Events(), ioThread.io));
  EXPECT_EQ(server->GetConnectors(), connectors);
  server->RemoveConnector(connectors[0]);
  EXPECT_EQ(server->GetConnectors(), std::vector<CAcceptServerTemplate::ConnectorPtr>{connectors[1]});
}

// Close ends accepting: the accept outstanding ends with one line, a later
// client is refused, and the connectors accepted before keep working.
TEST_F(AcceptServerTest, CloseStopsAcceptingAndKeepsTheConnectorsAccepted) {
  Listen();
  server->Close();
  ASSERT_TRUE(Eventually([&] { return log.Contains(L"CAcceptServer::HandleAccept: socket closed", 100); }));
  int closedLines = 0;
  for (const auto& [level, line] : log.Lines()) closedLines += line == L"CAcceptServer::HandleAccept: socket closed";
  EXPECT_EQ(closedLines, 1);

  Listen();
  auto first = Client();
  ASSERT_TRUE(Eventually([&] { return server->GetConnectors().size() == 1; }));
  const std::uint16_t port = server->GetPort();
  server->Close();
  tcp::socket late(clientIo);
  boost::system::error_code refused;
  late.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port), refused);
  EXPECT_EQ(refused, boost::asio::error::connection_refused);

  boost::asio::write(*first, boost::asio::buffer(channel_frame::Framed(oxhelper::BCommand(7))));
  ASSERT_TRUE(Eventually([&] { return CommandsOf(server->GetConnectors()[0]) == 1; }));
}

// The descriptor of the process's listening socket on the port; -1 when none.
int ListeningDescriptor(std::uint16_t port) {
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET) continue;
    int listening = 0;
    socklen_t size = sizeof listening;
    if (ntohs(address.sin_port) == port && getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 &&
        listening == 1) {
      return fd;
    }
  }
  return -1;
}

std::uint16_t PortOf(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// An accept that fails (here: the listening socket shut down under it) is
// logged, and accepting resumes after a second: once the socket listens
// again, a client is accepted.
TEST_F(AcceptServerTest, AFailedAcceptIsTriedAgainAfterASecond) {
  Listen();
  const int fd = ListeningDescriptor(server->GetPort());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::shutdown(fd, SHUT_RDWR), 0);
  ASSERT_TRUE(Eventually([&] { return log.Contains(L"CAcceptServer::HandleAccept failed, e=", 200); }));
  ASSERT_TRUE(Eventually([&] { return clock->PendingWaits() == 1; }));
  EXPECT_EQ(clock->RequestedDelays().back(), boost::posix_time::seconds(1));
  ASSERT_EQ(::listen(fd, 16), 0);
  clock->Advance(boost::posix_time::seconds(1));

  tcp::socket client(clientIo);
  client.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), PortOf(fd)));
  ASSERT_TRUE(Eventually([&] { return server->GetConnectors().size() == 1; }));

  // After Close a failure is not tried again.
  server->Close();
  EXPECT_EQ(clock->PendingWaits(), 0u);
}

}  // namespace

}  // namespace oxtest::accept_server_test
