// The network side's hub given the local TCP listener, met by the Python
// client of the channel (channel_client.py, written from the channel's
// description): the listener moves past a port in use, the client completes
// the handshake on the next one and gets the router time it subscribed to.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "core/runtime/Logging.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "ipc/CAcceptServerTemplate.h"
#include "ipc/CInterProcessNetwork.h"
#include "network/startup/OXRouterClockSubscriptions.h"
#include "support/ManualClock.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/Eventually.h"
#include "tests/support/IoThread.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RequiredTool.h"
#include "tests/support/SourceTree.h"

namespace oxtest::channel_client_test {

namespace {

using boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Router time as the network side would send it: a fixed time, at once on
// subscribing.
class FixedRouterTime final : public oxnetwork::IRouterClockSubscriptions {
 public:
  void SetClock(const std::shared_ptr<oxclientbase::IOXBaseClock>&) override {}
  // Counts the subscription and answers within the same call, so the client's wait does not depend
  // on the manual clock moving.
  void Subscribe(const oxnetwork::ConnectorPtr& connector) override {
    ++subscribed;
    SendCurrentTime(connector);
  }
  void Unsubscribe(const oxnetwork::ConnectorPtr&) override {}
  void SendCurrentTime(const oxnetwork::ConnectorPtr& connector) override {
    connector->Send(oxnetwork::OXRouterClockSubscriptions::MakeRouterTimeCommand(
        oxnetwork::OXRouterClockSubscriptions::FormatRouterTime(boost::posix_time::time_from_string("2024-01-02 03:04:05"))));
  }
  // Atomic, so that the test's thread can read it whichever thread the hub subscribes on.
  std::atomic<int> subscribed{0};
};

TEST(ChannelClientPeer, ThePythonClientCompletesTheHandshakeOnTheNextFreePortAndGetsTheRouterTime) {
  // A machine without Python skips the test and does not fail it.
  if (!ToolPresent("python3", "python3 --version")) GTEST_SKIP() << "python3 is missing";
  oxhelper::SetLogLevel(50);
  oxtest::LogCapture log;
  IoThread ioThread;
  const auto clock = ManualClock::Create();

  // "IPC_Port_Service" + 100 is taken.
  tcp::acceptor busy(ioThread.io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  // Port 0 let the system choose a free port, and the open acceptor keeps it occupied until the
  // test ends. If it chose 45000, the setting below becomes 44900 and the hub's first attempt
  // lands on 45000.
  const std::uint16_t taken = busy.local_endpoint().port();
  auto settings = std::make_shared<oxnetwork::MachineSettings>();
  settings->SetProperty(oxhelper::GlobalSettingsKeys::IPC_Port_Service, taken - 100, false, oxhelper::ChangedByUser);
  auto routerTime = std::make_shared<FixedRouterTime>();
  auto hub = oxnetwork::CInterProcessNetwork::Create(settings, ioThread.io, clock->Factory());
  oxnetwork::HubCollaborators collaborators;
  collaborators.acceptServerFactory = oxhelper::CAcceptServerTemplate::Factory(&ioThread.io, clock->Factory());
  // Hands out the object the test holds, so its counter can be checked at the end.
  collaborators.routerClockSubscriptionsFactory = [routerTime] { return routerTime; };
  hub->RegisterCollaborators(std::move(collaborators));
  hub->Start(oxnetwork::kNetworkModeInProcess);
  EXPECT_TRUE(log.Contains(L"CInterProcessNetwork::Start(): Port " + std::to_wstring(taken) + L" is in use. Trying next port", 300));
  // Only "greater" is required, because the port right after the taken one may be in use as well.
  // The client needs a real port, hence the assertion that ends the test.
  ASSERT_GT(hub->GetIPCPort(), taken);

  const std::string script = (SourceDir() / "tests" / "peers" / "channel" / "channel_client.py").string();
  const char* home = std::getenv("OX_HOME");
  // With "sh -c", the arguments after the command text become $0 and $1, here the script and the
  // port; the quotes keep a path with blanks whole. The exec replaces the shell with Python, so
  // the exit status waited for below is the script's own.
  ChildProgram client("/bin/sh",
                      {"-c", "exec python3 \"$0\" \"$1\" --subscribe-router-time", script, std::to_string(hub->GetIPCPort())},
                      std::filesystem::path(home ? home : "/tmp") / "channel_client.err");
  ASSERT_TRUE(client.Started());
  // One deadline for all the waits: the whole exchange gets 60 seconds, not each line.
  const auto limit = Clock::now() + std::chrono::seconds(60);
  EXPECT_TRUE(client.WaitForLine(std::regex("^authenticated$"), limit)) << client.Transcript();
  EXPECT_TRUE(client.WaitForLine(std::regex("^initialised running=3$"), limit)) << client.Transcript();
  // The fixed time 2024-01-02 03:04:05 from FixedRouterTime, in the compact form the client
  // prints.
  EXPECT_TRUE(client.WaitForLine(std::regex("^router time 20240102T030405$"), limit)) << client.Transcript();
  // Waiting for the client's exit before reading the counter means that a second subscription it
  // made would be noticed.
  EXPECT_EQ(client.Wait(limit), 0) << client.Transcript();
  EXPECT_EQ(routerTime->subscribed.load(), 1);
  EXPECT_TRUE(log.Contains(L"CInterProcessNetwork::Received_Control_InitIPC: Send InitIPC_Response to process: ", 70));

  // The hub is stopped while the I/O thread still exists; locals are destroyed in reverse order,
  // so the thread, declared earlier, goes after the hub.
  hub->Stop();
}

}  // namespace

}  // namespace oxtest::channel_client_test
