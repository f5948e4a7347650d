// The client endpoint's start over local TCP: against the network side's hub
// listening on loopback, against a service that takes the connection and
// never answers (the Init-IPC timer's time-outs and reconnects), against one
// that refuses every connect (the start timer's end), and the starts that do
// not connect at all. Timers run on a manual clock; sockets are real.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/Logging.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "ipc/CAcceptServerTemplate.h"
#include "ipc/CInterProcessNetwork.h"
#include "ipc/IPCHandshake.h"
#include "ipc/LocalTcpStart.h"
#include "support/ManualClock.h"
#include "tests/ipc/ChannelFrame.h"
#include "tests/support/Eventually.h"
#include "tests/support/IoThread.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScriptedChannelClient.h"
#include "tests/support/TestClientEndpoint.h"

namespace oxtest::local_tcp_start_test {

namespace {

using boost::asio::ip::tcp;
using boost::posix_time::milliseconds;
using boost::posix_time::seconds;
using Delays = std::vector<boost::posix_time::time_duration>;

class LocalTcpStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oxhelper::SetLogLevel(50);
    oxinterprocessbase::ClientEndpointCollaborators c;
    c.service = &ioThread.io;
    c.timers = clock->Factory();
    c.localTcpStart = oxinterprocessbase::LocalTcpStart::Create();
    endpoint = oxshared::InterProcessShared::Create<TestClientEndpoint>(2u, std::move(c));
  }
  void TearDown() override {
    if (start.valid()) {
      clock->Advance(seconds(180));
      // A start that still waits (a fault) is released, so that the test ends.
      if (!Returned()) endpoint->GetInitialisedEvent().Set(4, 1);
      start.wait();
    }
    endpoint->StopCommunication(oxhelper::DisconnectReason_UserEnd);
    if (hub) hub->Stop();
  }

  // The blocking start on a thread of its own.
  void Start(std::uint16_t port, bool serviceRunning) {
    start = std::async(std::launch::async, [this, port, serviceRunning] {
      return endpoint->StartCommunication(port, true, serviceRunning, nullptr, 0);
    });
  }
  bool Returned() { return Eventually([&] { return start.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }); }
  // Waits until the clock has been asked for exactly these delays.
  bool Requested(const Delays& delays) { return Eventually([&] { return clock->RequestedDelays() == delays; }); }

  IoThread ioThread;
  std::shared_ptr<ManualClock> clock = ManualClock::Create();
  std::shared_ptr<ManualClock> hubClock = ManualClock::Create();
  std::shared_ptr<TestClientEndpoint> endpoint;
  std::shared_ptr<oxnetwork::CInterProcessNetwork> hub;
  std::future<bool> start;
  oxtest::LogCapture log;
};

// The network side's hub on loopback (its first port taken by someone else):
// the start opens the connection, completes the handshake and returns true.
TEST_F(LocalTcpStartTest, TheStartCompletesTheHandshakeWithTheHubOverLocalTcp) {
  tcp::acceptor busy(ioThread.io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  auto settings = std::make_shared<oxnetwork::MachineSettings>();
  settings->SetProperty(oxhelper::GlobalSettingsKeys::IPC_Port_Service, busy.local_endpoint().port() - 100, false,
                        oxhelper::ChangedByUser);
  hub = oxnetwork::CInterProcessNetwork::Create(settings, ioThread.io, hubClock->Factory());
  oxnetwork::HubCollaborators collaborators;
  collaborators.acceptServerFactory = oxhelper::CAcceptServerTemplate::Factory(&ioThread.io, hubClock->Factory());
  hub->RegisterCollaborators(std::move(collaborators));
  hub->Start(oxnetwork::kNetworkModeInProcess);
  ASSERT_NE(hub->GetIPCPort(), 0);

  Start(hub->GetIPCPort(), false);
  ASSERT_TRUE(Returned());
  EXPECT_TRUE(start.get());
  EXPECT_EQ(endpoint->GetState(), 3);
  EXPECT_EQ(endpoint->GetNetworkConnector()->GetConnectionType(), 1);
  EXPECT_TRUE(endpoint->IsServiceRunning()) << "the hub answered over TCP";
  EXPECT_TRUE(log.Contains(L"Opening local TCP connection to 127.0.0.1:" + std::to_wstring(hub->GetIPCPort()) + L", tcp?", 100));
  EXPECT_EQ(clock->RequestedDelays(), (Delays{seconds(180), seconds(4)}));
  EXPECT_EQ(clock->PendingWaits(), 0u) << "both timers were cancelled";
}

// A service that takes the connection and never answers: each Init-IPC
// time-out reconnects after 250 ms with a timeout 4 s longer, up to 16 s;
// after 180 s the start gives up. The next start begins at 4 s again.
TEST_F(LocalTcpStartTest, ASilentServiceIsRetriedWithLongerTimeoutsUntilTheStartGivesUp) {
  tcp::acceptor silent(ioThread.io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  silent.listen();
  Start(silent.local_endpoint().port(), true);
  Delays expected = {seconds(180), seconds(4)};
  ASSERT_TRUE(Requested(expected));
  for (const long timeout : {8, 12, 16, 16}) {
    SCOPED_TRACE(timeout);
    clock->Advance(expected.back());
    expected.push_back(milliseconds(250));
    ASSERT_TRUE(Requested(expected));
    clock->Advance(milliseconds(250));
    expected.push_back(seconds(timeout));
    ASSERT_TRUE(Requested(expected));
  }
  EXPECT_TRUE(log.Contains(L"InterProcessBase::HandleTimer: Init-IPC timed out (state: 2, send: ", 300));
  EXPECT_TRUE(log.Contains(L"InterProcessBase::HandleRetryTimer(): Retrying TCP communication (failed to connect to service)", 200));
  EXPECT_TRUE(endpoint->IsRetrying());

  clock->Advance(seconds(180));
  ASSERT_TRUE(Returned());
  EXPECT_FALSE(start.get());
  EXPECT_TRUE(log.Contains(L"Service is running but IPC connection failed", 200));
  EXPECT_EQ(endpoint->GetState(), 0);
  EXPECT_FALSE(endpoint->GetNetworkConnector());

  const std::size_t before = clock->RequestedDelays().size();
  Start(silent.local_endpoint().port(), true);
  ASSERT_TRUE(Eventually([&] { return clock->RequestedDelays().size() == before + 2; }));
  EXPECT_EQ(clock->RequestedDelays()[before], seconds(180));
  EXPECT_EQ(clock->RequestedDelays()[before + 1], seconds(4));
}

// A service that refuses every connect while it is known to run: each refusal
// is a broken connection that is retried after 250 ms; the start timer ends
// the start after 180 s although no handshake ever began.
TEST_F(LocalTcpStartTest, AServiceThatRefusesEveryConnectEndsTheStartAfter180Seconds) {
  std::uint16_t closed = 0;
  {
    tcp::acceptor gone(ioThread.io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    closed = gone.local_endpoint().port();
  }
  Start(closed, true);
  Delays expected = {seconds(180), milliseconds(250)};
  ASSERT_TRUE(Requested(expected));
  for (int round = 0; round < 3; ++round) {
    clock->Advance(milliseconds(250));
    expected.push_back(milliseconds(250));
    ASSERT_TRUE(Requested(expected));
  }
  EXPECT_EQ(endpoint->GetState(), 0);
  EXPECT_TRUE(log.Contains(L"InterProcessBase::HandleRetryTimer(): Retrying TCP communication (failed to connect to service)", 200));
  clock->Advance(seconds(180));
  ASSERT_TRUE(Returned());
  EXPECT_FALSE(start.get());
  EXPECT_TRUE(log.Contains(L"Service is running but IPC connection failed", 200));
}

// Starts that end without a channel: a refused connect while the service's
// state is unknown (the endpoint's connect failure ends the wait), and a
// start that is not forced while the service is said to run (no connection).
TEST_F(LocalTcpStartTest, StartsThatDoNotConnectReturnFalse) {
  std::uint16_t closed = 0;
  {
    tcp::acceptor gone(ioThread.io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    closed = gone.local_endpoint().port();
  }
  Start(closed, false);
  ASSERT_TRUE(Returned());
  EXPECT_FALSE(start.get());
  EXPECT_EQ(endpoint->connectFailed.load(), 1);
  EXPECT_TRUE(log.Contains(L"Service status unknown, IPC connection failed", 200));

  log.Clear();
  const std::size_t requested = clock->RequestedDelays().size();
  EXPECT_FALSE(endpoint->StartCommunication(closed, false, true, nullptr, 0));
  EXPECT_FALSE(log.Contains(L"Opening local TCP connection"));
  EXPECT_EQ(clock->RequestedDelays().size(), requested);
  EXPECT_EQ(endpoint->GetIPCPort(), closed);
}

// A service played by hand on a plain socket: it proves the hub key, takes
// the client's proof and registration, and answers with a running mask that
// never lets the channel become initialised.
void PlayHubThatNeverInitialises(tcp::acceptor& acceptor, std::int32_t running) {
  boost::asio::io_context io;
  tcp::socket socket(io);
  acceptor.accept(socket);
  const auto read = [&socket]() {
    std::uint8_t head[8];
    boost::asio::read(socket, boost::asio::buffer(head));
    std::vector<std::uint8_t> payload(head[4] | (head[5] << 8) | (head[6] << 16) | (head[7] << 24));
    boost::asio::read(socket, boost::asio::buffer(payload));
    oxhelper::BCommand command;
    command.Deserialize(payload.data(), payload.size());
    return command;
  };
  const auto write = [&socket](const oxhelper::BCommand& command) {
    boost::asio::write(socket, boost::asio::buffer(channel_frame::Framed(command)));
  };
  const oxhelper::BCommand challenge = read();
  const oxhelper::ByteArrayTuple bytes = challenge.GetParam(9);
  oxhelper::BCommand answer(45, 1, std::shared_ptr<const oxhelper::BCommand>());
  const std::vector<std::uint8_t> proof = ScriptedChannelClient::Md5(
      std::vector<std::uint8_t>(bytes.second.get(), bytes.second.get() + bytes.first), oxhelper::IPCHandshake::HubKey());
  answer.AddParam(10, proof.data(), proof.size());
  answer.AddParam(9, proof.data(), proof.size());
  write(answer);
  read();  // the client's proof
  read();  // Control_InitIPC
  oxhelper::BCommand response(2, 1, std::shared_ptr<const oxhelper::BCommand>());
  response.AddParamInt(6, 2);
  response.AddParamUInt(1, 1);
  response.AddParamInt(3, running);
  response.AddParamInt(4, 777);
  response.AddParamString(8, L"11");
  response.AddParamString(9, L"0");
  response.AddParamString(10, L"71671");
  write(response);
  // The socket stays open until the reconnect drops it.
  std::uint8_t rest[64];
  boost::system::error_code ended;
  while (!ended) socket.read_some(boost::asio::buffer(rest), ended);
}

// The retry after a time-out says why: the service answered but the
// processes it names as running did not all (or the only one running is the
// service).
TEST_F(LocalTcpStartTest, TheRetrySaysWhichProcessesDidNotAnswer) {
  struct Case {
    std::int32_t running;
    std::wstring line;
  };
  const Case cases[] = {
      {1, L"InterProcessBase::HandleRetryTimer(): Retrying TCP communication (timeout)"},
      {7, L"InterProcessBase::HandleRetryTimer(): Retrying TCP communication (some processes failed to respond: 1 / 7)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.running);
    tcp::acceptor service(ioThread.io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    std::thread hub([&] { PlayHubThatNeverInitialises(service, c.running); });
    const std::size_t before = clock->RequestedDelays().size();
    Start(service.local_endpoint().port(), true);
    ASSERT_TRUE(Eventually([&] { return static_cast<std::int32_t>(endpoint->GetRunningMask()) == c.running; }));
    EXPECT_EQ(endpoint->GetState(), 2);
    ASSERT_TRUE(Eventually([&] { return clock->RequestedDelays().size() == before + 2; }));
    clock->Advance(seconds(4));
    ASSERT_TRUE(Eventually([&] { return clock->RequestedDelays().size() == before + 3; }));
    clock->Advance(milliseconds(250));
    EXPECT_TRUE(Eventually([&] { return log.Contains(c.line, 200); }));
    hub.join();
    clock->Advance(seconds(180));
    ASSERT_TRUE(Returned());
    EXPECT_FALSE(start.get());
  }
}

// While the process-wide shutdown holds its guard, the timers do nothing.
TEST_F(LocalTcpStartTest, TheTimersDoNothingWhileTheShutdownHoldsItsGuard) {
  tcp::acceptor silent(ioThread.io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  silent.listen();
  Start(silent.local_endpoint().port(), true);
  ASSERT_TRUE(Requested({seconds(180), seconds(4)}));
  {
    std::unique_lock guard(oxinterprocessbase::InterProcessBase::GetShutdownGuard());
    clock->Advance(seconds(4));
    // The handler has run once a task posted after it has.
    std::promise<void> after;
    boost::asio::post(ioThread.io, [&after] { after.set_value(); });
    after.get_future().wait();
  }
  EXPECT_EQ(clock->RequestedDelays(), (Delays{seconds(180), seconds(4)}));
  EXPECT_FALSE(log.Contains(L"Init-IPC timed out"));
}

// Without a port the start reads the setting, else takes 5939.
TEST_F(LocalTcpStartTest, ThePortComesFromTheSettingElse5939) {
  auto settings = std::make_shared<oxnetwork::MachineSettings>();
  EXPECT_EQ(oxinterprocessbase::LocalTcpStart::LookUpPort(nullptr, 0), 5939);
  settings->SetProperty(oxhelper::GlobalSettingsKeys::IPC_Port_Service, 7000, false, oxhelper::ChangedByUser);
  EXPECT_EQ(oxinterprocessbase::LocalTcpStart::LookUpPort(settings, 0), 7000);
}

}  // namespace

}  // namespace oxtest::local_tcp_start_test
