#include "transport/connection/CAcceptServer.h"

#include "core/runtime/BasicIOService.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/AsioSettings.h"
#include "core/settings/MachineSettings.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "tests/peers/wire/LoopbackBlock.h"
#include "tests/transport/RecordingCarrier.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "transport/connection/CAsioStatistics.h"
#include "transport/connection/CTcpConnection.h"
#include "transport/connection/CTcpConnectionBase.h"
#include "transport/connection/IConnection.h"
#include "transport/session/IRemoteSession.h"
#include "transport/session/RemoteSessionFactory.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/format.hpp>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace oxtest::c_accept_server_test {

namespace {

namespace pt = boost::posix_time;
using boost::asio::ip::tcp;
using oxasiolib::CAcceptServer;
using oxasiolib::IConnection;
using oxtest::peers::LoopbackBlock;
using oxtest::transporttest::RecordingCarrier;
using oxtest::transporttest::RecordingRemoteSession;
namespace K = oxasiolib::AsioSettingsKeys;

// A server on the test's own 127.A.B.1, clients from chosen 127.A.B.x, the
// settings, counters and remote sessions of the test, and one clock for the
// server's timers and the connect windows it measures.
class CAcceptServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oxhelper::SetLogLevel(50);
    statistics_ = std::make_shared<oxasiolib::CAsioStatistics>();
    oxasiolib::SetAsioStatistics(statistics_);
    settings_ = std::make_shared<oxnetwork::MachineSettings>();
    oxnetwork::SetGlobalMachineSettings(settings_);
    // The hook holds what it fills, not the fixture: an accept of this test
    // that took the hook before the tear-down may still call it afterwards.
    oxasiolib::RemoteSessionFactory::SetHook([made = made_](const std::shared_ptr<IConnection>& connection, int, 
                                                    const oxasiolib::ConnectCallbacks&, std::optional<int>) {
      // On the process-wide service, like the connections that hold them:
      // a connection released after the test must find its session's service.
      auto session = std::make_shared<RecordingRemoteSession>(oxhelper::GetIOService(), 1);
      auto carrier = std::make_shared<RecordingCarrier>(session);
      session->SetRouterCarrier(carrier);
      std::lock_guard lock(made->mutex);
      made->connections.push_back(connection);
      made->carriers.push_back(carrier);
      return std::shared_ptr<oxasiolib::IRemoteSession>(session);
    });
  }
  void TearDown() override {
    CAcceptServer::StopAllAcceptServers();
    CAcceptServer::ClearAcceptServers();
    for (auto& connection : Made()) connection->Close(false);
    oxasiolib::RemoteSessionFactory::SetHook({});
    oxnetwork::SetGlobalMachineSettings(nullptr);
    oxasiolib::SetAsioStatistics(nullptr);
  }

  void Set(const wchar_t* key, int value) { settings_->SetProperty(key, std::int32_t{value}, true, oxhelper::ChangedByUser); }

  // The connections made that are still alive (held weakly: the port's gauge counts live ones).
  std::vector<std::shared_ptr<IConnection>> Made() {
    std::vector<std::shared_ptr<IConnection>> alive;
    std::lock_guard lock(made_->mutex);
    for (auto& weak : made_->connections) {
      if (auto connection = weak.lock()) alive.push_back(connection);
    }
    return alive;
  }

  std::shared_ptr<CAcceptServer> Create5938() {
    return CAcceptServer::CreateAcceptServer(block_.Address(1), 5938, {}, clock_->Factory());
  }

  // A client socket from 127.A.B.source connected to the server.
  std::unique_ptr<tcp::socket> Connect(std::uint8_t source, std::uint16_t port = 5938) {
    auto socket = std::make_unique<tcp::socket>(clientIo_);
    socket->open(tcp::v4());
    socket->bind(tcp::endpoint(block_.Address(source), 0));
    socket->connect(tcp::endpoint(block_.Address(1), port));
    return socket;
  }

  // Connects and waits for the server's decision: true when the connection
  // was accepted (it started), false when it was refused (closed).
  bool ConnectAndDecide(std::uint8_t source, std::vector<std::unique_ptr<tcp::socket>>& keep) {
    const std::uint64_t before = statistics_->GetCounterValue(oxasiolib::AsioCounter::IncomingConnects);
    keep.push_back(Connect(source));
    const tcp::endpoint local = keep.back()->local_endpoint();
    EXPECT_TRUE(Eventually([&] {
      return statistics_->GetCounterValue(oxasiolib::AsioCounter::IncomingConnects) == before + 1;
    }));
    std::shared_ptr<IConnection> connection;
    EXPECT_TRUE(Eventually([&] {
      for (auto& made : Made()) {
        if (made->GetRemotePort() == local.port()) connection = made;
      }
      // Refused: the client sees the close.
      if (!connection) {
        boost::system::error_code error;
        keep.back()->non_blocking(true);
        std::uint8_t byte = 0;
        keep.back()->read_some(boost::asio::buffer(&byte, 1), error);
        if (error == boost::asio::error::eof || error == boost::asio::error::connection_reset) return true;
      }
      return connection != nullptr;
    }));
    return connection != nullptr;
  }

  std::wstring RejectLine(std::uint8_t source, int count, int seconds) const {
    return (boost::wformat(L"CAcceptServer::CheckOverloadAcceptConnection(): Reject connection to %1% because the "
                           L"ip made %2% connects in last %3% seconds (port=5938).") %
            oxhelper::StringToWString(block_.Address(source).to_string()) % count % seconds)
        .str();
  }

  int CountLines(const std::wstring& text) const {
    int n = 0;
    for (const auto& line : log_.Lines()) n += line.second.find(text) != std::wstring::npos ? 1 : 0;
    return n;
  }

  LoopbackBlock block_;
  std::shared_ptr<ManualClock> clock_ = ManualClock::Create();
  std::shared_ptr<oxasiolib::CAsioStatistics> statistics_;
  std::shared_ptr<oxnetwork::MachineSettings> settings_;
  boost::asio::io_context clientIo_;
  struct MadeByTheHook {
    std::mutex mutex;
    std::vector<std::weak_ptr<IConnection>> connections;
    // The session holds its carrier weakly; the carrier holds no connection.
    std::vector<std::shared_ptr<RecordingCarrier>> carriers;
  };
  std::shared_ptr<MadeByTheHook> made_ = std::make_shared<MadeByTheHook>();
  LogCapture log_;
};

TEST_F(CAcceptServerTest, TheConnectLimitCountsPerAddressWithinItsWindow) {
  Set(K::DoSPreventionConnectLimit, 3);
  Set(K::DoSPreventionTimeInterval, 60);
  auto server = Create5938();
  std::vector<std::unique_ptr<tcp::socket>> clients;
  std::vector<bool> decisions;
  for (int i = 0; i < 7; ++i) decisions.push_back(ConnectAndDecide(9, clients));
  EXPECT_EQ(decisions, (std::vector<bool>{true, true, false, false, false, false, false}));
  EXPECT_EQ(CountLines(RejectLine(9, 3, 60)), 1);
  EXPECT_EQ(CountLines(RejectLine(9, 6, 60)), 1);
  EXPECT_EQ(CountLines(L"Reject connection to"), 2) << "the 4th, 5th and 7th are silent";
  EXPECT_TRUE(ConnectAndDecide(10, clients)) << "another address has a window of its own";
  EXPECT_EQ(server->GetDoSTableSize(), 2u);

  // The window does not move with later connects: 60 s after the first the
  // entries go at the next cleanup, and the address starts afresh. The
  // cleanup that a move of the clock made due has run once it asked for its
  // next turn (5 s from the clock's time then): only then does the next move
  // make that turn due.
  const auto cleanupTurns = [&] {
    const std::vector<pt::time_duration> delays = clock_->RequestedDelays();
    return std::count(delays.begin(), delays.end(), pt::seconds(5));
  };
  const auto turnsBefore = cleanupTurns();
  clock_->Advance(pt::seconds(55));
  ASSERT_TRUE(Eventually([&] { return cleanupTurns() > turnsBefore; }));
  EXPECT_EQ(server->GetDoSTableSize(), 2u);
  clock_->Advance(pt::seconds(5));
  EXPECT_TRUE(Eventually([&] { return server->GetDoSTableSize() == 0; }));
  EXPECT_TRUE(ConnectAndDecide(9, clients));
}

// A limit of 0 refuses every connect and logs only the first refusal of an
// address in its window (the logging rule would divide by it).
TEST_F(CAcceptServerTest, ALimitOfZeroRefusesEveryConnectWithOneLinePerAddress) {
  Set(K::DoSPreventionConnectLimit, 0);
  Set(K::DoSPreventionTimeInterval, 60);
  auto server = Create5938();
  std::vector<std::unique_ptr<tcp::socket>> clients;
  for (const std::uint8_t source : {9, 9, 9, 11, 11}) EXPECT_FALSE(ConnectAndDecide(source, clients));
  EXPECT_EQ(CountLines(RejectLine(9, 1, 60)), 1);
  EXPECT_EQ(CountLines(RejectLine(11, 1, 60)), 1);
  EXPECT_EQ(CountLines(L"Reject connection to"), 2);
}

// The cap counts the connections of the port class, the one just accepted
// included: with a maximum of 2 a connect passes only while no other exists.
TEST_F(CAcceptServerTest, AtTheCapTheListenerClosesForASecondAndListensAgain) {
  Set(K::MaxConnectionsTcp, 2);
  auto server = Create5938();
  std::vector<std::unique_ptr<tcp::socket>> clients;
  EXPECT_TRUE(ConnectAndDecide(9, clients)) << "no other connection of the port class";

  log_.Clear();
  EXPECT_FALSE(ConnectAndDecide(10, clients)) << "the first one is open";
  // The cleanup's wait and the re-open's (the server's clock runs only its own timers).
  ASSERT_TRUE(Eventually([&] { return clock_->PendingWaits() == 2; }));
  EXPECT_TRUE(log_.Contains(L"CAcceptServer::HandleAccept(): Too many open connections, Tcp", 400));
  EXPECT_TRUE(log_.Contains(L"Closing accept-socket for port 5938 ", 400));
  EXPECT_TRUE(log_.Contains(L"Accept-socket closed for 5938 port (Error: 0)", 400));
  EXPECT_FALSE(server->IsListening());
  boost::system::error_code refused;
  tcp::socket late(clientIo_);
  late.connect(tcp::endpoint(block_.Address(1), 5938), refused);
  EXPECT_EQ(refused, boost::asio::error::connection_refused) << "nobody listens during the pause";

  clock_->Advance(pt::milliseconds(999));
  EXPECT_FALSE(server->IsListening());
  clock_->Advance(pt::milliseconds(1));
  ASSERT_TRUE(Eventually([&] { return server->IsListening(); }));
  log_.Clear();
  EXPECT_FALSE(ConnectAndDecide(11, clients)) << "listening again, and the first one is still open";
  EXPECT_TRUE(log_.Contains(L"Too many open connections, Tcp", 400));
}

TEST_F(CAcceptServerTest, CreationFailuresThrowTheirTexts) {
  const struct {
    std::uint16_t port;
    std::string text;
  } cases[] = {{5936, "SSL deactivated"}, {843, "Flash Not implemented"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    try {
      CAcceptServer::CreateAcceptServer(block_.Address(1), c.port, {});
      ADD_FAILURE() << "no exception";
    } catch (const oxhelper::CException& error) {
      EXPECT_EQ(std::string(error.what()), c.text);
    }
  }
  EXPECT_EQ(CAcceptServer::GetAcceptServerCount(), 0u) << "a server that never listened is not kept";

  auto first = Create5938();
  EXPECT_EQ(CAcceptServer::GetAcceptServerCount(), 1u);
  try {
    Create5938();
    ADD_FAILURE() << "no exception";
  } catch (const oxhelper::CException& error) {
    EXPECT_EQ(std::string(error.what()), "Accept server could not be started: " +
                                             boost::system::error_code(boost::asio::error::address_in_use).message());
  }
  EXPECT_TRUE(log_.Contains(L"CAcceptServer::CreateAcceptServer(): " +
                                oxhelper::StringToWString(block_.Address(1).to_string()) +
                                L":5938, Caught boost::system::system_error exception: ",
                            400));
  EXPECT_EQ(CAcceptServer::GetAcceptServerCount(), 1u);

  // Stopped and removed, the port is free again; a stopped server ends its accept.
  CAcceptServer::StopAcceptServer(first);
  EXPECT_EQ(CAcceptServer::GetAcceptServerCount(), 0u);
  EXPECT_TRUE(Eventually([&] { return log_.Contains(L"::HandleAccept(): Accept canceled", 100); }));
  auto second = Create5938();
  EXPECT_TRUE(second->IsListening());
}

// Accepting goes on after the process ran out of descriptors: the accept is
// tried again through the re-open timer once the pause is over.
TEST_F(CAcceptServerTest, AcceptingGoesOnAfterTheProcessRanOutOfDescriptors) {
  auto server = Create5938();
  auto client = std::make_unique<tcp::socket>(clientIo_);
  client->open(tcp::v4());
  client->bind(tcp::endpoint(block_.Address(9), 0));

  rlimit previous{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &previous), 0);
  // Fill every descriptor below a lowered limit.
  int highest = 0;
  for (int fd = 0; fd < 65536; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) highest = fd;
  }
  rlimit lowered = previous;
  lowered.rlim_cur = static_cast<rlim_t>(highest) + 8;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> fillers;
  for (;;) {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    fillers.push_back(fd);
  }
  client->connect(tcp::endpoint(block_.Address(1), 5938));
  const bool failed = Eventually([&] { return log_.Contains(L". Continue accept", 200); });
  for (const int fd : fillers) close(fd);
  setrlimit(RLIMIT_NOFILE, &previous);
  ASSERT_TRUE(failed) << "the accept did not fail for lack of descriptors";
  EXPECT_TRUE(log_.Contains(L"CAcceptServer[" + oxhelper::StringToWString(block_.Address(1).to_string()) +
                                L":5938]::HandleAccept(): " +
                                oxhelper::StringToWString(
                                    boost::system::error_code(boost::asio::error::no_descriptors).message()) +
                                L". Continue accept",
                            200));

  // The cleanup's wait and the retry's.
  ASSERT_TRUE(Eventually([&] { return clock_->PendingWaits() == 2; }));
  clock_->Advance(pt::seconds(1));
  EXPECT_TRUE(Eventually([&] {
    return statistics_->GetCounterValue(oxasiolib::AsioCounter::IncomingConnects) == 1;
  }));
}

// Nagle's algorithm is off on accepted sockets while "DisableNagle" is set;
// a change applies from the next accepted connection.
TEST_F(CAcceptServerTest, AcceptedSocketsFollowDisableNagle) {
  auto server = Create5938();
  std::vector<std::unique_ptr<tcp::socket>> clients;
  const auto noDelayOfLast = [&] {
    std::shared_ptr<IConnection> last;
    for (auto& connection : Made()) {
      if (connection->GetRemotePort() == clients.back()->local_endpoint().port()) last = connection;
    }
    EXPECT_TRUE(last);
    if (!last) return false;
    auto tcpConnection = std::static_pointer_cast<oxasiolib::CTcpConnectionBase>(last);
    std::promise<bool> noDelay;
    boost::asio::post(tcpConnection->GetStrand(), [&] {
      boost::asio::ip::tcp::no_delay option;
      boost::system::error_code error;
      tcpConnection->GetSocket().get_option(option, error);
      noDelay.set_value(!error && option.value());
    });
    return noDelay.get_future().get();
  };
  for (const bool disable : {true, false, true}) {
    SCOPED_TRACE(disable);
    settings_->SetProperty(K::DisableNagle, disable, true, oxhelper::ChangedByUser);
    ASSERT_TRUE(ConnectAndDecide(9, clients));
    EXPECT_EQ(noDelayOfLast(), disable);
  }
}

// An IPv6 server listens on IPv6 only.
TEST_F(CAcceptServerTest, AnIPv6ListenerIsIPv6Only) {
  std::shared_ptr<CAcceptServer> server;
  try {
    server = CAcceptServer::CreateAcceptServer(boost::asio::ip::make_address("::1"), 0, {}, clock_->Factory());
  } catch (const oxhelper::CException& error) {
    GTEST_SKIP() << "no IPv6 loopback here: " << error.what();
  }
  const std::uint16_t port = server->GetListeningPort();
  ASSERT_NE(port, 0);
  // The process's listening socket on [::1]:port.
  int v6Only = -1;
  for (int fd = 0; fd < 65536 && v6Only < 0; ++fd) {
    sockaddr_in6 address{};
    socklen_t length = sizeof(address);
    int listening = 0;
    socklen_t flagLength = sizeof(listening);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin6_family != AF_INET6 ||
        ntohs(address.sin6_port) != port ||
        getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flagLength) != 0 || listening == 0) {
      continue;
    }
    int flag = 0;
    flagLength = sizeof(flag);
    if (getsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &flag, &flagLength) == 0) v6Only = flag;
  }
  EXPECT_EQ(v6Only, 1);
  EXPECT_FALSE(log_.Contains(L"set_option(v6_only) failed"));
}

TEST(CAcceptServerDoSTableTest, ANewAddressInAFullTableEvictsTheEarliestExpiry) {
  CAcceptServer::DoSTable table(3);
  const auto a = [](int i) { return boost::asio::ip::make_address("127.9.9." + std::to_string(i)); };
  EXPECT_EQ(table.CountConnect(a(1), 1000, 500), 1u);
  EXPECT_EQ(table.CountConnect(a(2), 1100, 500), 1u);
  EXPECT_EQ(table.CountConnect(a(3), 1200, 500), 1u);
  EXPECT_EQ(table.CountConnect(a(1), 1300, 500), 2u) << "a later connect counts but keeps the expiry";
  EXPECT_EQ(table.CountConnect(a(4), 1400, 500), 1u);
  EXPECT_EQ(table.Size(), 3u);
  EXPECT_EQ(table.TakeEvicted(), 1u);
  EXPECT_EQ(table.TakeEvicted(), 0u);
  EXPECT_EQ(table.CountConnect(a(1), 1400, 500), 1u) << "the evicted address gets a fresh window";
  EXPECT_EQ(table.CountConnect(a(3), 1400, 500), 2u);

  table.RemoveExpired(1700);  // a(3) expires at 1700, a(4) and a(1) at 1900
  EXPECT_EQ(table.Size(), 2u);
  table.RemoveExpired(1900);
  EXPECT_EQ(table.Size(), 0u);
}

// A LAN host takes any address of its /64 at will: counted per address, it
// would pass the connect limit as often as it likes. An IPv6 peer counts by
// its /64, an IPv4 peer (also mapped into IPv6) by its address.
TEST(CAcceptServerDoSTableTest, AnIPv6PeerCountsByItsSlash64) {
  struct Case {
    const char* first;
    const char* second;
    std::uint32_t secondCount;
  };
  const Case cases[] = {
      {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:fffe", 2},
      {"fe80::1", "fe80::abcd:1", 2},
      {"2001:db8:1:2::1", "2001:db8:1:3::1", 1},
      {"192.0.2.1", "::ffff:192.0.2.1", 2},
      {"192.0.2.1", "192.0.2.2", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second);
    CAcceptServer::DoSTable table(16);
    EXPECT_EQ(table.CountConnect(boost::asio::ip::make_address(c.first), 1000, 500), 1u);
    EXPECT_EQ(table.CountConnect(boost::asio::ip::make_address(c.second), 1001, 500), c.secondCount);
  }
  // A host that walks its /64 holds one entry.
  CAcceptServer::DoSTable table(16);
  for (int i = 1; i <= 100; ++i) {
    table.CountConnect(boost::asio::ip::make_address("2001:db8:1:2::" + std::to_string(i)), 1000, 500);
  }
  EXPECT_EQ(table.Size(), 1u);
}

}  // namespace

}  // namespace oxtest::c_accept_server_test
