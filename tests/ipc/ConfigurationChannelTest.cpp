// The configuration over the command channel: the GUI side's hub on a client
// endpoint connected to the network side's hub, whose configuration handler
// and hub are the program's, over the controller.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/settings/MachineSettings.h"
#include "ipc/CInterProcessNetwork.h"
#include "ipc/ConfigurationAdapter.h"
#include "ipc/ConfigurationCommand.h"
#include "ipc/ConfigurationHubNetwork.h"
#include "ipc/ConfigurationIPCCommandHandler.h"
#include "ipc/InterProcessConfigurationHub.h"
#include "platform/UserInfo.h"
#include "support/ManualClock.h"
#include "tests/ipc/ConfigurationFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScriptedChannelClient.h"
#include "tests/support/TestClientEndpoint.h"

namespace oxtest {
namespace {

namespace CC = oxconfiguration::ConfigurationCommand;

// A GUI-type endpoint that records the configuration commands it sends.
class ConfigurationSendingEndpoint : public TestClientEndpoint {
 public:
  using TestClientEndpoint::TestClientEndpoint;
  // Stores a copy before the base class gets the command. The lock covers just the copy and is
  // released before the base call, so sending does not run under this mutex.
  std::uint32_t SendCommand(oxhelper::BCommand& command, std::uint32_t processMask, ReplyCallback callback,
                            std::uint32_t timeoutSeconds, bool onlyIfConnected) override {
    if (CC::IsConfigurationCommand(command)) {
      std::lock_guard lock(mutex);
      configurationSent.push_back(command);
    }
    return TestClientEndpoint::SendCommand(command, processMask, std::move(callback), timeoutSeconds, onlyIfConnected);
  }
  // Returns a copy made under the lock, so callers can walk through it while further commands are
  // being sent.
  std::vector<oxhelper::BCommand> ConfigurationSent() {
    std::lock_guard lock(mutex);
    return configurationSent;
  }

  std::mutex mutex;
  std::vector<oxhelper::BCommand> configurationSent;
};

// Declares the type of each key, and the typed getters go by it: key 2 is text, so it can be read
// as a string but not as bytes.
class ConsoleAdapter : public oxconfiguration::ConfigurationAdapter {
 public:
  using ConfigurationAdapter::ConfigurationAdapter;
  KeyValueTypes GetKeyValueTypes() const override {
    return {{1, oxconfiguration::ConfigurationValue::ByteArray}, {2, oxconfiguration::ConfigurationValue::Text},
            {3, oxconfiguration::ConfigurationValue::Text}};
  }
};

// Both ends run in one process. A registration goes from an adapter through `hubOfGui` and
// `endpoint` to `hub`, whose `handler` passes it to the controller of the base fixture; the
// controller talks to the recording `network`. Configurations take the same way back. The tests
// watch three places: the commands the endpoint sent, the handler's registration count and the
// controller's counts per feature.
class ConfigurationChannelTest : public ConfigurationControllerFixture {
 protected:
  void SetUp() override {
    ConfigurationControllerFixture::SetUp();
    hub = oxnetwork::CInterProcessNetwork::Create(std::make_shared<oxnetwork::MachineSettings>(), io, timers->Factory());
    oxnetwork::HubCollaborators collaborators;
    collaborators.configurationHubFactory = [](const std::shared_ptr<oxnetwork::MachineSettings>& settings) {
      return oxconfiguration::ConfigurationHubNetwork::Create(settings);
    };
    // Keeps the handler in the fixture as well, so that tests can read its registration count.
    collaborators.configurationHandlerFactory = [this](const std::shared_ptr<oxnetwork::IConfigurationHubNetwork>& h,
                                                       oxnetwork::ConfigurationSendFunction send) {
      handler = oxconfiguration::ConfigurationIPCCommandHandler::Create(h, std::move(send));
      return handler;
    };
    // The factories are handed over before the hub starts, so that they are in place when it
    // begins to work.
    hub->RegisterCollaborators(std::move(collaborators));
    hub->Start(oxnetwork::kNetworkModeInProcess);

    oxinterprocessbase::ClientEndpointCollaborators endpointCollaborators;
    endpointCollaborators.service = &io;
    endpointCollaborators.timers = timers->Factory();
    // Reads `endpoint` when it is called, so it must not run before the assignment below has
    // finished; otherwise the weak pointer would be empty and the hub would find no endpoint to
    // send with.
    endpointCollaborators.configurationHubFactory = [this] {
      // Weak, so that the hub, which the fixture also holds, does not keep the endpoint alive.
      std::weak_ptr<ConfigurationSendingEndpoint> weak = endpoint;
      guiHub = std::make_shared<oxconfiguration::InterProcessConfigurationHub>(
          [weak]() -> std::shared_ptr<oxinterprocessbase::InterProcessBase> { return weak.lock(); });
      return guiHub;
    };
    endpoint = oxshared::InterProcessShared::Create<ConfigurationSendingEndpoint>(2, endpointCollaborators);
    hubOfGui = std::dynamic_pointer_cast<oxconfiguration::ConfigurationHub>(endpoint->GetConfigurationHub());
    Connect();
  }
  // The adapters go first, while the connection still stands, then the endpoint, then the hub. The
  // last pump lets work that is still queued run before the base fixture is taken down.
  void TearDown() override {
    adapters.clear();
    endpoint->StopCommunication(oxhelper::DisconnectReason_UserEnd);
    hub->Stop();
    Pump();
    ConfigurationControllerFixture::TearDown();
  }
  // Used for the first connection and for a reconnection. The state is only checked after pumping,
  // because the connection is completed by queued work. A failed ASSERT leaves this helper but not
  // the test that called it.
  void Connect() {
    endpoint->StartIntraProcessConnection(*hub, io);
    endpoint->StartQueuedCommandProcessing(true);
    Pump();
    ASSERT_EQ(endpoint->GetState(), 3);
  }
  // The channel's work and the controller's work can each queue more for the other, so one pass
  // over both is not enough. Four rounds give a command time to cross, be handled and have its
  // answer come back.
  void Pump() {
    for (int round = 0; round < 4; ++round) {
      ScriptedChannelClient::Pump(io);
      Run();
    }
  }
  // Returns the adapter and also keeps it in `adapters`. A test that wants an adapter to end must
  // therefore clear that list as well as drop its own pointer.
  std::shared_ptr<ConsoleAdapter> Adapter(std::uint32_t feature) {
    auto adapter = std::make_shared<ConsoleAdapter>(feature, hubOfGui, &io);
    adapter->Register();
    adapters.push_back(adapter);
    Pump();
    return adapter;
  }
  // Picks the commands of one action in the order they were sent. The record is not cleared on a
  // disconnection, so the counts include earlier connections.
  std::vector<oxhelper::BCommand> SentActions(std::uint32_t action) {
    std::vector<oxhelper::BCommand> sent;
    for (const auto& command : endpoint->ConfigurationSent()) {
      if (CC::GetAction(command) == action) sent.push_back(command);
    }
    return sent;
  }

  // Both ends take their timers from this clock and no test here moves it forward, so the outcome
  // does not depend on real time passing.
  std::shared_ptr<ManualClock> timers = ManualClock::Create();
  std::shared_ptr<oxnetwork::CInterProcessNetwork> hub;
  std::shared_ptr<oxconfiguration::ConfigurationIPCCommandHandler> handler;
  std::shared_ptr<ConfigurationSendingEndpoint> endpoint;
  std::shared_ptr<oxconfiguration::InterProcessConfigurationHub> guiHub;
  std::shared_ptr<oxconfiguration::ConfigurationHub> hubOfGui;
  std::vector<std::shared_ptr<ConsoleAdapter>> adapters;
};

TEST_F(ConfigurationChannelTest, TwoAdaptersRegisterTheFeatureOnceAndTheLastOneReleasesIt) {
  LogCapture log;
  auto first = Adapter(9);
  auto second = Adapter(9);
  const auto registrations = SentActions(CC::RegisterFeature);
  ASSERT_EQ(registrations.size(), 1u);
  const oxhelper::BCommand& registration = registrations[0];
  // The 2 is the type with which the endpoint was created in the setup.
  EXPECT_EQ(registration.GetParamUInt(2).second, 2u);
  EXPECT_EQ(registration.GetParamUInt(3).second, static_cast<std::uint32_t>(oxplatform::GetUserId()));
  EXPECT_EQ(registration.GetParamUInt(4).second, 9u);
  const boost::uuids::uuid id = registration.GetParamUuid(5).second;
  EXPECT_TRUE(log.Contains(L"ConfigurationHub::HandleRegistrationResponse(): feature 9 registered successfully", 70))
      << "the handler's answer came back over the channel";
  EXPECT_EQ(handler->GetRegistrationCount(), 1u);

  // Drops the fixture's references; `second` is then held by the local pointer alone, and
  // resetting `first` ends that adapter. One adapter still uses feature 9, so no release may be
  // sent yet.
  adapters.clear();
  first.reset();
  Pump();
  EXPECT_TRUE(SentActions(CC::UnregisterFeature).empty());
  second.reset();
  Pump();
  const auto releases = SentActions(CC::UnregisterFeature);
  ASSERT_EQ(releases.size(), 1u);
  // The release must name the id of the registration. It stands in parameter 4 here, but in
  // parameter 5 of the registration.
  EXPECT_EQ(releases[0].GetParamUuid(4).second, id);
  EXPECT_EQ(releases[0].GetParamUInt(5).second, 9u);
  EXPECT_EQ(handler->GetRegistrationCount(), 0u);
  EXPECT_EQ(Counts()[9], 0u);
}

TEST_F(ConfigurationChannelTest, AConfigurationReachesTheGuiSidesAdapters) {
  auto adapter = Adapter(9);
  // Without decision data the controller drops its request, so the data have to be set before the
  // provider registration is answered.
  oxconfiguration::ConfigurationController::SetDecisionData({DecisionEntry(3, 11u)}, std::nullopt);
  oxconfiguration::ConfigurationController::UpdateProviderRegistration(true);
  Pump();
  // Send 0 is the provider registration; answering it lets the configuration request go out as
  // send 1.
  network->Answer(0, oxhelper::BCommand());
  Pump();
  const auto requests = network->SentTo(30);
  ASSERT_EQ(requests.size(), 1u);
  // The feature list is packed as 4 bytes per number, lowest byte first, so 9 is 09 00 00 00. The
  // explicit length keeps the zero bytes in the string.
  EXPECT_EQ(oxhelper::ByteArrayView(requests[0].command.GetParam(1)), std::string("\x09\0\0\0", 4));
  network->Answer(1, ServiceAnswer(0, {{9, {ServiceSetting(2, "x")}}}));
  Pump();
  std::string text;
  ASSERT_TRUE(adapter->TryGetStringValue(2, text));
  EXPECT_EQ(text, "x");
  oxhelper::ByteArrayTuple bytes;
  EXPECT_FALSE(adapter->TryGetBytesValue(2, bytes));
}

TEST_F(ConfigurationChannelTest, AReconnectionRenewsTheRegistrationWithItsIdAndCountsItOnce) {
  auto adapter = Adapter(9);
  const boost::uuids::uuid id = SentActions(CC::RegisterFeature)[0].GetParamUuid(5).second;
  // Only the connection ends; the adapter lives on, which is why the GUI side has something to
  // renew.
  endpoint->StopCommunication(oxhelper::DisconnectReason_UserEnd);
  Pump();
  EXPECT_EQ(handler->GetRegistrationCount(), 0u) << "the disconnection ended the process's registrations";
  Connect();
  Pump();
  const auto registrations = SentActions(CC::RegisterFeature);
  ASSERT_EQ(registrations.size(), 2u);
  EXPECT_EQ(registrations[1].GetParamUuid(5).second, id);
  EXPECT_EQ(handler->GetRegistrationCount(), 1u);
  // The disconnection took the old registration out of the count. Had it stayed, the renewed one
  // would make this 2.
  EXPECT_EQ(Counts()[9], 1u);
}

}  // namespace
}  // namespace oxtest
