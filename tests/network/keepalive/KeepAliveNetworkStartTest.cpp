/*
 * Checks the functions that create, register and release the process-wide keep-alive client with
 * its channel, control and handler services. The fixture replaces the client's surroundings: a
 * manual clock, a login that only stores its callback for the test to answer, and a channel
 * factory that yields no session. Work posted to the io_context advances only when a test calls
 * Run(), except in the release test, where a thread drives it.
 */
#include "network/keepalive/KeepAliveNetworkStart.h"

#include "core/runtime/CTimedCallback.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/IMachineSettingsServices.h"
#include "core/settings/OwnWendrakeID.h"
#include "network/keepalive/CKeepAliveChannelClient.h"
#include "network/keepalive/IKeepAliveClient.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "tests/peers/master/NetworkSettingsFixture.h"
#include "transport/keepalive/CKeepAliveChannel.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <thread>
#include <vector>

namespace oxtest::keep_alive_network_start_test {

namespace {

using Oxbrindle_ClientFunctions::CMasterConnectorAsio;
namespace GK = oxhelper::GlobalSettingsKeys;

constexpr std::int32_t kDeviceId = 7654321;

class KeepAliveNetworkStartTest : public ::testing::Test {
 protected:
  KeepAliveNetworkStartTest() {
    machine.Put(GK::ClientID, std::int32_t{kDeviceId});
    machine.Load();
    oxhelper::SetOwnWendrakeID(*machine.settings, kDeviceId, std::wstring());
  }
  // Runs even after a failed ASSERT and before the members are destroyed, which matters because
  // the client was given a pointer to io and a callback that captures the fixture.
  ~KeepAliveNetworkStartTest() override {
    oxnetwork::SetKeepAliveControl(nullptr);
    Oxbrindle_ClientFunctions::CKeepAliveChannelClient::Release();
    Oxbrindle_ClientFunctions::CKeepAliveClient::ReleaseInstance();
  }

  // The io pointer and the captured this are not owning, so a client made from these must be
  // released before the fixture ends.
  oxnetwork::KeepAliveClientClientCollaborators Collaborators() {
    oxnetwork::KeepAliveClientClientCollaborators collaborators;
    collaborators.io = &io;
    collaborators.timers = timers->Factory();
    collaborators.machineSettings = machine.settings;
    collaborators.clientSettings = clientSettings;
    collaborators.startLogin = [this](CMasterConnectorAsio::LoginCallback callback) {
      logins.push_back(std::move(callback));
    };
    // A null session means that a successful login opens no connection.
    collaborators.createChannel = [](const std::string&, std::int32_t, auto, auto, auto, auto, auto) {
      return std::shared_ptr<oxasiolib::IRemoteSession>();
    };
    return collaborators;
  }
  void Run() {
    // A poll that runs out of work leaves the context stopped, and without the restart the next
    // poll would return at once.
    io.restart();
    io.poll();
  }

  boost::asio::io_context io;
  std::shared_ptr<oxtest::ManualClock> timers = oxtest::ManualClock::Create();
  networksettings::PublishedMachineSettings machine;
  std::shared_ptr<oxclientbase::ClientSettings> clientSettings = std::make_shared<oxclientbase::ClientSettings>(
      oxhelper::PropertyFlags{1, 0}, oxclientbase::ClientSettings::ConverterList{}, 0);
  std::vector<CMasterConnectorAsio::LoginCallback> logins;
  LogCapture log;
};

// The machine settings' keep-alive control reaches whichever client exists
// when it is called, and does nothing while there is none.
TEST_F(KeepAliveNetworkStartTest, KeepAliveControlReachesTheCurrentClient) {
  oxnetwork::RegisterKeepAliveControl();
  std::shared_ptr<oxnetwork::IKeepAliveControl> control = oxnetwork::GetKeepAliveControl();
  ASSERT_TRUE(control);
  // The control is registered before a client exists; these three calls must simply pass without
  // one.
  control->StartKeepAlive();
  control->DoReconnect();
  control->StopKeepAlive();
  Run();

  std::shared_ptr<oxnetwork::CKeepAliveClientClient> client = oxnetwork::CreateKeepAliveClient(Collaborators());
  // One creation has to show up in three places: the client instance, the keep-alive session and
  // the channel.
  EXPECT_EQ(Oxbrindle_ClientFunctions::CKeepAliveClient::GetInstance(), client);
  EXPECT_EQ(oxnetwork::GetKeepAliveClientSession(), client);
  EXPECT_TRUE(oxasiolib::CKeepAliveChannel::GetChannel());

  control->StartKeepAlive();
  Run();
  ASSERT_EQ(logins.size(), 1u) << "started: the client logs in";
  CMasterConnectorAsio::LoginUserResponse answer;
  answer.status = 2;
  answer.keepAliveHost = "ka.test";
  answer.keepAlivePort = 5938;
  // The stored callback plays the master's answer. The flag is still false afterwards, so the true
  // seen below comes from DoReconnect alone.
  logins.back()(answer);
  Run();
  EXPECT_FALSE(client->GetForceNewMasterLogin());
  control->DoReconnect();
  Run();
  EXPECT_TRUE(client->GetForceNewMasterLogin()) << "a reconnect from the settings forces a new login";
  control->StopKeepAlive();
  // No other thread drives io here, so the stop has to be run through before WaitUntilStopped is
  // asked.
  Run();
  EXPECT_TRUE(client->WaitUntilStopped());
}

TEST_F(KeepAliveNetworkStartTest, ReleaseRemovesClientAndChannel) {
  oxnetwork::ReleaseKeepAliveClient();  // none: nothing happens
  std::shared_ptr<oxnetwork::CKeepAliveClientClient> client = oxnetwork::CreateKeepAliveClient(Collaborators());
  {
    // The stop completes on the client's strand while the release waits for it.
    io.restart();
    // Keeps io.run() from returning while the queue is still empty, before the release has posted
    // its stop. It must be reset before the join, or the thread would never end.
    auto work = boost::asio::make_work_guard(io);
    std::thread runner([this] { io.run(); });
    oxnetwork::ReleaseKeepAliveClient();
    work.reset();
    runner.join();
  }
  EXPECT_FALSE(log.Contains(L"CKeepAliveClientClient::WaitUntilStopped: not stopped after")) << "the stop completed";
  // The local pointer still holds the client, so these checks show that the registrations are
  // gone, not that the object was destroyed.
  EXPECT_FALSE(Oxbrindle_ClientFunctions::CKeepAliveClient::GetInstance());
  EXPECT_FALSE(oxnetwork::GetKeepAliveClient());
  EXPECT_FALSE(oxasiolib::CKeepAliveChannel::GetChannel());

  auto hub = std::shared_ptr<oxnetwork::IInterProcessHub>();
  // The generic lambda takes whatever arguments the session creation passes; the test only checks
  // that a callback is set and never calls it.
  std::shared_ptr<oxnetwork::KeepAliveHandlerServices> services = oxnetwork::RegisterKeepAliveHandlerServices(
      hub, [](auto&&...) {}, std::make_shared<oxclientbase::CTimedCallback>());
  EXPECT_EQ(oxnetwork::GetKeepAliveHandlerServices(), services);
  EXPECT_TRUE(services->createPassiveSession);
  EXPECT_TRUE(services->timedCallbacks);
  services->timedCallbacks->Stop();
  // The fixture's destructor does not clear the handler services, so the test does it itself.
  oxnetwork::SetKeepAliveHandlerServices(nullptr);
}

}  // namespace

}  // namespace oxtest::keep_alive_network_start_test
