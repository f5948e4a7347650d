#include "gui/channel/InterProcessGUI.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "core/commands/BCommand.h"
#include "core/runtime/CEvent.h"
#include "core/runtime/Logging.h"
#include "core/settings/MachineSettings.h"
#include "ipc/CInterProcessNetwork.h"
#include "ipc/IPCHandshake.h"
#include "platform/Clock.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualClock.h"

namespace oxtest::inter_process_gui_test {

namespace {

// An I/O service run by a thread of its own: the start blocks its caller
// while the handshake runs elsewhere.
struct RunningService {
  RunningService() : work(boost::asio::make_work_guard(io)), thread([this] { io.run(); }) {}
  ~RunningService() {
    work.reset();
    io.stop();
    thread.join();
  }
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
  std::thread thread;
};

class InterProcessGUITest : public ::testing::Test {
 protected:
  void SetUp() override { oxhelper::SetLogLevel(50); }
  void TearDown() override {
    if (endpoint) endpoint->StopCommunication(oxhelper::DisconnectReason_UserEnd);
    if (hub) hub->Stop();
    oxnetwork::SetInterProcessNetwork(nullptr);
  }
  void MakeHub(boost::asio::io_context& hubIo) {
    hub = oxnetwork::CInterProcessNetwork::Create(std::make_shared<oxnetwork::MachineSettings>(), hubIo,
                                                  timers->Factory());
    oxnetwork::SetInterProcessNetwork(hub);
  }
  void MakeEndpoint() {
    oxinterprocessbase::ClientEndpointCollaborators collaborators;
    collaborators.service = &service.io;
    collaborators.timers = timers->Factory();
    collaborators.clock = utcClock;
    endpoint = oxgui::InterProcessGUI::Create(oxgui::InterProcessGUI::kGuiProcessType, collaborators);
  }

  RunningService service;
  // The service of a hub that never answers: nothing runs it.
  boost::asio::io_context idleHubIo;
  std::shared_ptr<oxplatform::ManualClock> platformClock = std::make_shared<oxplatform::ManualClock>();
  std::shared_ptr<oxhelper::IUtcClock> utcClock = oxhelper::MakeUtcClock(platformClock);
  std::shared_ptr<ManualClock> timers = ManualClock::Create();
  std::shared_ptr<oxnetwork::CInterProcessNetwork> hub;
  std::shared_ptr<oxgui::InterProcessGUI> endpoint;
  LogCapture log;
};

TEST_F(InterProcessGUITest, StartWithoutHubReturnsAtOnce) {
  MakeEndpoint();
  endpoint->StartIntraProcessConnection();
  EXPECT_EQ(endpoint->GetState(), 0);
  EXPECT_FALSE(log.Contains(L"Starting intra process connection"));
}

TEST_F(InterProcessGUITest, StartReturnsWithTheChannelInitialised) {
  MakeHub(service.io);
  MakeEndpoint();
  endpoint->StartIntraProcessConnection();
  EXPECT_EQ(endpoint->GetState(), 3);
  EXPECT_TRUE(log.Contains(L"Starting intra process connection", 100));
  EXPECT_EQ(endpoint->GetInitialisedEvent().GetState(), 1);
}

// A hub that never answers (its service does not run) does not keep the
// start waiting: after its limit the start is aborted.
TEST_F(InterProcessGUITest, StartGivesUpOnAHubThatNeverAnswers) {
  MakeHub(idleHubIo);
  MakeEndpoint();
  auto started = std::async(std::launch::async, [this] { endpoint->StartIntraProcessConnection(); });
  EXPECT_EQ(started.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  while (started.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    platformClock->AdvanceMilliseconds(1000);
  }
  EXPECT_EQ(endpoint->GetState(), 0);
  EXPECT_EQ(endpoint->GetInitialisedEvent().GetState(), 4);
  EXPECT_TRUE(log.Contains(
      L"InterProcessGUI::StartIntraProcessConnection(): handshake not completed after 16 s, aborting", 400));
}

TEST_F(InterProcessGUITest, CommandOfAClassNoHandlerTakesIsLogged) {
  MakeEndpoint();
  endpoint->ProcessCommandForCommandClass(
      std::make_shared<oxhelper::BCommand>(9, 6, std::shared_ptr<const oxhelper::BCommand>()));
  EXPECT_TRUE(log.Contains(L"InterProcessGUI::ProcessCommandForCommandClass: Command 9 for class 6 not handled !", 200));
}

}  // namespace

}  // namespace oxtest::inter_process_gui_test
