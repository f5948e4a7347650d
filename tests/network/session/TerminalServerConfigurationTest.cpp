// The terminal server's configuration command (action 8, a logged-off
// session's decision data dropped) reaches the controller through the
// process's hub and its network-side configuration hub.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <memory>

#include "core/settings/MachineSettings.h"
#include "ipc/CInterProcessNetwork.h"
#include "ipc/ConfigurationHubNetwork.h"
#include "ipc/ConfigurationIPCCommandHandler.h"
#include "network/session/CTerminalServer.h"
#include "support/ManualClock.h"
#include "tests/ipc/ConfigurationFixture.h"

namespace oxtest {
namespace {

class TerminalServerConfigurationTest : public ConfigurationControllerFixture {
 protected:
  void TearDown() override {
    // The hub is taken out of the process-wide slot before it is stopped, so that code looking it
    // up no longer finds it while it stops. The base fixture is torn down last, after the hub has
    // finished.
    oxnetwork::SetInterProcessNetwork(nullptr);
    hub->Stop();
    ConfigurationControllerFixture::TearDown();
  }
  // Counts the whole parameter list of the session, not just decision data, so tests compare a
  // count before with one after. The result stays 0 if the callback is not run.
  std::size_t SessionKeys(std::uint32_t session) {
    std::size_t keys = 0;
    oxconfiguration::ConfigurationController::WithInstalled(
        [&](oxconfiguration::ConfigurationControllerImpl& controller) {
          keys = controller.MakeParameterList(session).size();
        });
    return keys;
  }

  // Declared before hub, whose initializer takes the timer factory from it.
  std::shared_ptr<ManualClock> timers = ManualClock::Create();
  std::shared_ptr<oxnetwork::CInterProcessNetwork> hub =
      oxnetwork::CInterProcessNetwork::Create(std::make_shared<oxnetwork::MachineSettings>(), io, timers->Factory());
};

TEST_F(TerminalServerConfigurationTest, ALogoffsConfigurationCommandDropsTheSessionsDecisionData) {
  oxnetwork::HubCollaborators collaborators;
  collaborators.configurationHubFactory = [](const std::shared_ptr<oxnetwork::MachineSettings>& settings) {
    return oxconfiguration::ConfigurationHubNetwork::Create(settings);
  };
  collaborators.configurationHandlerFactory = [](const std::shared_ptr<oxnetwork::IConfigurationHubNetwork>& h,
                                                 oxnetwork::ConfigurationSendFunction send) {
    return oxconfiguration::ConfigurationIPCCommandHandler::Create(h, std::move(send));
  };
  // The factories are handed over before Start, and the hub is installed for the process
  // afterwards. MakeProcessTerminalServerHub below is given no hub, so without the installation
  // the command would not reach this one.
  hub->RegisterCollaborators(std::move(collaborators));
  hub->Start(oxnetwork::kNetworkModeInProcess);
  oxnetwork::SetInterProcessNetwork(hub);
  oxconfiguration::ConfigurationController::SetDecisionData({DecisionEntry(19, std::string("fr"))}, 7);
  const std::size_t before = SessionKeys(7);

  auto command = std::make_shared<oxhelper::BCommand>(110, 1, std::shared_ptr<const oxhelper::BCommand>());
  // Parameter 1 holds the action and parameter 4 the session, the same 7 that the decision entry
  // was stored for.
  command->AddParamInt(1, 8);
  command->AddParamInt(4, 7);
  oxnetwork::MakeProcessTerminalServerHub()->SendToConfigurationHub(command);
  // Exactly the one entry set above must be gone. The test neither waits nor runs io after
  // sending, so the drop has to be done by the time the call returns.
  EXPECT_EQ(SessionKeys(7), before - 1);
}

}  // namespace
}  // namespace oxtest
