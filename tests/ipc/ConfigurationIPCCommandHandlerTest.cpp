// The configuration handler next to the controller and the network side's
// hub: registrations by process and their renewal, the feature counts, the
// forwarding of answers, and the network side's decision data and readiness.

#include <gtest/gtest.h>

#include <boost/uuid/uuid.hpp>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/runtime/EditionFeatures.h"
#include "core/runtime/Uuid.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "ipc/ConfigurationCommand.h"
#include "ipc/ConfigurationHubNetwork.h"
#include "ipc/ConfigurationIPCCommandHandler.h"
#include "tests/ipc/ConfigurationFixture.h"
#include "tests/support/LogCapture.h"

namespace oxtest {
namespace {

namespace CC = oxconfiguration::ConfigurationCommand;
namespace CK = oxclientbase::ClientSettingsKeys;
using oxconfiguration::ConfigurationController;

// Sent as parameter 2 of a registration and expected back as the mask of what is sent to that
// process.
constexpr std::uint32_t kHandlerGuiType = 2;
constexpr std::uint32_t kHandlerSession = 501;

class ConfigurationIPCCommandHandlerTest : public ConfigurationControllerFixture {
 protected:
  void SetUp() override {
    // The controller must be installed before the network hub is created below, because the hub
    // publishes its version data on creation and a test reads them from this controller.
    ConfigurationControllerFixture::SetUp();
    // Set before the hub exists for the same reason: 11.0.71671 becomes 11, 0 and 71671 under keys
    // 3, 4 and 5.
    settings->SetProperty(oxhelper::GlobalSettingsKeys::Version, SettingsValue(std::wstring(L"11.0.71671")), true,
                          oxhelper::ChangedByLogic);
    networkHub = oxconfiguration::ConfigurationHubNetwork::Create(settings);
    handler = oxconfiguration::ConfigurationIPCCommandHandler::Create(
        networkHub, [this](const std::shared_ptr<oxhelper::BCommand>& command, std::uint32_t mask, std::int32_t session) {
          // The command is copied, so what the test compares is its content at the moment of
          // sending.
          sentToProcesses.emplace_back(*command, mask, session);
          return true;
        });
  }

  // Action 4 of the GUI process of kHandlerSession.
  oxhelper::BCommand Registration(std::uint32_t feature, const boost::uuids::uuid& id, std::uint32_t commandId = 41) {
    oxhelper::BCommand command = CC::Make(CC::RegisterFeature);
    command.AddParamUInt(2, kHandlerGuiType);
    command.AddParamUInt(3, kHandlerSession);
    command.AddParamUInt(4, feature);
    command.AddParamUuid(5, id);
    // The command's own id, which the answer must give back in parameter 250.
    command.AddParamUInt(255, commandId);
    return command;
  }
  oxhelper::BCommand Unregistration(std::uint32_t feature, const boost::uuids::uuid& id) {
    // The id is in 4 and the feature in 5 here, the reverse of a registration; mixing them up
    // names no registration.
    oxhelper::BCommand command = CC::Make(CC::UnregisterFeature);
    command.AddParamUInt(2, kHandlerGuiType);
    command.AddParamUInt(3, kHandlerSession);
    command.AddParamUuid(4, id);
    command.AddParamUInt(5, feature);
    return command;
  }
  void Handle(const oxhelper::BCommand& command) {
    handler->HandleDirectCommand(std::make_shared<oxhelper::BCommand>(command), nullptr);
  }
  std::vector<oxconfiguration::ConfigurationDataList> GlobalParameters() {
    std::vector<oxconfiguration::ConfigurationDataList> lists;
    ConfigurationController::WithInstalled([&](oxconfiguration::ConfigurationControllerImpl& controller) {
      lists.push_back(controller.MakeParameterList(0));
    });
    return lists;
  }
  // Shows what a request for this session would carry, without sending one; session 0 asks for the
  // data that belong to no session. The list is wrapped in a command so that RequestParameters can
  // read it as it reads a real request. With no controller the map is empty and at() throws.
  std::map<std::uint32_t, RequestParameter> ParametersOf(std::uint32_t session) {
    std::map<std::uint32_t, RequestParameter> parameters;
    ConfigurationController::WithInstalled([&](oxconfiguration::ConfigurationControllerImpl& controller) {
      oxhelper::BCommand request = ServiceCommand(1);
      request.AddParamVectorOfByteArray(2, controller.MakeParameterList(session));
      for (const RequestParameter& parameter : RequestParameters(request)) parameters[parameter.key] = parameter;
    });
    return parameters;
  }

  std::shared_ptr<oxnetwork::MachineSettings> settings = std::make_shared<oxnetwork::MachineSettings>();
  std::shared_ptr<oxconfiguration::ConfigurationHubNetwork> networkHub;
  std::shared_ptr<oxconfiguration::ConfigurationIPCCommandHandler> handler;
  std::vector<std::tuple<oxhelper::BCommand, std::uint32_t, std::int32_t>> sentToProcesses;
};

TEST_F(ConfigurationIPCCommandHandlerTest, ARenewedRegistrationIsAnsweredEachTimeAndKeptOnce) {
  const boost::uuids::uuid id = oxhelper::GenerateUuid();
  // The id is the same both times and only the command id differs, so the answers must carry 41
  // and 42 while one registration is kept and counted.
  Handle(Registration(9, id, 41));
  Handle(Registration(9, id, 42));
  ASSERT_EQ(sentToProcesses.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& [answer, mask, session] = sentToProcesses[i];
    EXPECT_EQ(CC::GetAction(answer), CC::RegisterFeatureResponse);
    EXPECT_EQ(answer.GetParamUInt(250).second, 41u + i) << "it answers the registration";
    EXPECT_EQ(mask, kHandlerGuiType);
    EXPECT_EQ(session, static_cast<std::int32_t>(kHandlerSession));
  }
  EXPECT_EQ(handler->GetRegistrationCount(), 1u);
  EXPECT_EQ(Counts()[9], 1u);
}

// The counts follow the registrations that end: a disconnection ends them
// too, so that a renewal after a reconnection does not count a feature twice,
// and an action 6 for what a disconnection already ended lowers nothing.
TEST_F(ConfigurationIPCCommandHandlerTest, FeatureCountsFollowTheRegistrationsThatEnd) {
  const boost::uuids::uuid id = oxhelper::GenerateUuid();
  Handle(Registration(9, id));
  LogCapture log;
  handler->HandleProcessDisconnect(static_cast<std::int32_t>(kHandlerSession), kHandlerGuiType);
  EXPECT_TRUE(log.Contains(L"ConfigurationIPCCommandHandler::HandleProcessDisconnect(501, 2) removing 1 registrations", 70));
  EXPECT_EQ(handler->GetRegistrationCount(), 0u);
  EXPECT_EQ(Counts()[9], 0u);

  // The same id as before the disconnection. Had that left its count behind, this would make 2.
  Handle(Registration(9, id));
  EXPECT_EQ(Counts()[9], 1u) << "the renewal after the reconnection";
  handler->HandleProcessDisconnect(static_cast<std::int32_t>(kHandlerSession), kHandlerGuiType);
  Handle(Unregistration(9, id));
  EXPECT_EQ(Counts()[9], 0u);
  // The count stays 0 with or without a needless attempt to lower it, so only the absence of this
  // log line shows that none was made.
  EXPECT_FALSE(log.Contains(L"does not exist or is zero"));

  const boost::uuids::uuid other = oxhelper::GenerateUuid();
  Handle(Registration(9, other));
  Handle(Unregistration(9, other));
  // A repeated unregistration finds no registration for the id, so it must not reach the count a
  // second time.
  Handle(Unregistration(9, other));
  EXPECT_EQ(Counts()[9], 0u);
  EXPECT_FALSE(log.Contains(L"does not exist or is zero"));
}

TEST_F(ConfigurationIPCCommandHandlerTest, WithoutAControllerARegistrationCountsNothingAndIsMadeAgainLater) {
  // Removes the controller that SetUp installed; the registration that follows is made while there
  // is nobody to count it.
  ConfigurationController::Shutdown();
  const boost::uuids::uuid id = oxhelper::GenerateUuid();
  Handle(Registration(9, id));
  EXPECT_EQ(sentToProcesses.size(), 1u) << "still answered";
  ConfigurationController::Create(network, &io);
  Handle(Unregistration(9, id));
  // Empty and not merely zero: ending a registration that was not counted must not create an entry
  // for feature 9 in the new controller.
  EXPECT_TRUE(Counts().empty());
  // The same id counts once a controller is there, since the unregistration removed it from the
  // handler.
  Handle(Registration(9, id));
  EXPECT_EQ(Counts()[9], 1u);
}

TEST_F(ConfigurationIPCCommandHandlerTest, AnAnswerIsForwardedToTheProcessThatRegistered) {
  ConfigurationController::SetDecisionData({DecisionEntry(19, std::string("de"))}, std::nullopt);
  Handle(Registration(9, oxhelper::GenerateUuid()));
  ConfigurationController::UpdateProviderRegistration(true);
  // The controller works on the io_context, so its first send appears only after this run.
  Run();
  // Send 0 comes before any request; its answer and the run after it let the request to 30 go out,
  // which is therefore send 1.
  network->Answer(0, oxhelper::BCommand());
  Run();
  ASSERT_EQ(network->SentTo(30).size(), 1u);
  // Drops the answer to the registration, so that what remains is the forwarded data.
  sentToProcesses.clear();
  // No Run follows: the data are forwarded inside the completion itself.
  network->Answer(1, ServiceAnswer(0, {{9, {ServiceSetting(2, "x")}}}));
  ASSERT_EQ(sentToProcesses.size(), 1u);
  const auto& [data, mask, session] = sentToProcesses[0];
  EXPECT_EQ(CC::GetAction(data), CC::ConfigurationData);
  EXPECT_EQ(data.GetParamUInt(4).second, 9u);
  const auto list = data.GetParamVectorOfByteArray(5).second;
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(oxhelper::BCommand::FromByteArray(list[0]).GetParamStringA(2).second, "x");
  EXPECT_EQ(mask, kHandlerGuiType);
  EXPECT_EQ(session, static_cast<std::int32_t>(kHandlerSession));
}

TEST_F(ConfigurationIPCCommandHandlerTest, TheNetworkHubPublishesItsVersionDataAtOnce) {
  const auto parameters = ParametersOf(0);
  std::vector<std::uint32_t> keys;
  for (const auto& [key, parameter] : parameters) keys.push_back(key);
  // These six keys are there before any login or registration, and the comparison is exact, so a
  // new key published at creation must be added here.
  EXPECT_EQ(keys, (std::vector<std::uint32_t>{3, 4, 5, 6, 26, 28}));
  EXPECT_EQ(parameters.at(3).number, 11u);
  EXPECT_EQ(parameters.at(4).number, 0u);
  EXPECT_EQ(parameters.at(5).number, 71671u);
  EXPECT_EQ(parameters.at(6).type, 2u);
  EXPECT_EQ(parameters.at(6).text, "");
  EXPECT_EQ(parameters.at(28).type, 2u);
  EXPECT_EQ(parameters.at(28).text, "") << "no valid OEM id";
  // A part that is no number and a part that is missing both count as 0: "12.x" gives 12, then 0
  // for x and 0 for the absent third.
  EXPECT_EQ(oxconfiguration::ConfigurationHubNetwork::VersionNumbers(L"12.x"),
            (std::vector<std::uint32_t>{12, 0, 0}));
}

TEST_F(ConfigurationIPCCommandHandlerTest, ALoginPublishesTheLoginDataBeforeTheReadinessAndALogoutOnlyTheReadiness) {
  settings->SetProperty(CK::OEMID, SettingsValue(std::wstring(L"ABCDEF")), true, oxhelper::ChangedByLogic);
  Handle(Registration(9, oxhelper::GenerateUuid()));
  Run();
  settings->SetProperty(CK::Is_Logged_In, SettingsValue(true), true, oxhelper::ChangedByLogic);
  Run();
  ASSERT_EQ(network->SentTo(13).size(), 1u) << "the readiness registered the device";
  network->Answer(0, oxhelper::BCommand());
  Run();
  const auto requests = network->SentTo(30);
  ASSERT_EQ(requests.size(), 1u);
  // Read from the request that went out and not from the controller's present list, because only
  // the request shows what was known when the readiness took effect.
  std::map<std::uint32_t, RequestParameter> parameters;
  for (const RequestParameter& parameter : RequestParameters(requests[0].command)) parameters[parameter.key] = parameter;
  ASSERT_EQ(parameters.count(10), 1u) << "the login data came before the readiness";
  EXPECT_EQ(parameters.at(10).number, oxhelper::GetSupportedFeatures(*settings));
  EXPECT_EQ(parameters.at(11).number, oxhelper::GetExtendedFeatures(0));
  EXPECT_EQ(parameters.count(19), 1u);
  EXPECT_EQ(parameters.at(28).text, "ABCDEF");
  EXPECT_EQ(parameters.count(1), 0u);

  settings->SetProperty(CK::Is_Logged_In, SettingsValue(false), true, oxhelper::ChangedByLogic);
  // Checked without a Run in between, so the logout must reset the request state within
  // SetProperty.
  EXPECT_EQ(State(), 0);
}

TEST_F(ConfigurationIPCCommandHandlerTest, SessionDataAreRemovedOnlyForASessionAndOddCommandsAreTold) {
  ConfigurationController::SetDecisionData({DecisionEntry(19, std::string("fr"))}, kHandlerSession);
  LogCapture log;
  // Goes out first with no session in parameter 4 and then with session 0; neither may remove the
  // data kept for session 501.
  oxhelper::BCommand remove = CC::Make(CC::RemoveSessionData);
  Handle(remove);
  remove.AddParamUInt(4, 0);
  Handle(remove);
  EXPECT_EQ(ParametersOf(kHandlerSession).at(19).text, "fr");
  // The same removal with a real session, which takes key 19 away.
  networkHub->RemoveSessionData(kHandlerSession);
  EXPECT_EQ(ParametersOf(kHandlerSession).count(19), 0u);

  Handle(oxhelper::BCommand(110, 1, std::shared_ptr<const oxhelper::BCommand>()));
  // Also covers the two refused removals above, since the capture began before them: they are
  // ignored without a line too.
  EXPECT_TRUE(log.Lines().empty()) << "a command without an action is ignored";
  Handle(CC::Make(static_cast<CC::Action>(42)));
  EXPECT_TRUE(log.Contains(
      L"ConfigurationIPCCommandHandler::HandleDirectCommand(): Received command with unexpected action type: 42", 200));
}

TEST_F(ConfigurationIPCCommandHandlerTest, TheNetworkHubsOwnAdaptersRegisterForSessionZeroAndGetTheirData) {
  oxconfiguration::ConfigurationHub::ReplyCallback reply;
  int results = 0;
  const auto command = std::make_shared<oxhelper::BCommand>(CC::Make(CC::RegisterFeature));
  // No process type and no session are given, unlike in Registration above; the handler must then
  // take the command as one of session 0.
  command->AddParamUInt(4, 1);
  command->AddParamUuid(5, oxhelper::GenerateUuid());
  std::vector<oxhelper::BCommand> replies;
  // The hub hands its command to the handler directly and the answer comes back through this
  // callback, not through the sender to processes, which stays unused.
  networkHub->SendToConfigurationHandler(command, [&](const oxhelper::BCommand& answer, int result) {
    replies.push_back(answer);
    results += result;
  });
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(CC::GetAction(replies[0]), CC::RegisterFeatureResponse);
  EXPECT_EQ(results, 0);
  EXPECT_TRUE(sentToProcesses.empty());
  ConfigurationController::WithInstalled([](oxconfiguration::ConfigurationControllerImpl& controller) {
    EXPECT_EQ(controller.GetSessions(), std::vector<std::uint32_t>{0});
  });
}

}  // namespace
}  // namespace oxtest
