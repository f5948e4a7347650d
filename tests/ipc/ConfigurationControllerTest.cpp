// The configuration controller: provider registration, one request at a
// time, parameter lists, answers, the cache, pushes, decision data and the
// stop.

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ipc/ConfigurationCommand.h"
#include "ipc/ConfigurationController.h"
#include "ipc/RequestQueue.h"
#include "tests/ipc/ConfigurationFixture.h"
#include "tests/support/LogCapture.h"

namespace oxtest {
namespace {

namespace CC = oxconfiguration::ConfigurationCommand;
using oxconfiguration::ConfigurationController;
using oxconfiguration::ConfigurationDataList;

// The session that most tests register under; the next number serves as a second session.
constexpr std::uint32_t kSession = 501;

// Adds one entry per call of its slot, so the size of `deliveries` is the number of deliveries and
// each entry is the list that came with one.
struct Consumer {
  oxconfiguration::ConfigurationControllerImpl::DataSlot Slot() {
    return [this](const ConfigurationDataList& list) { deliveries.push_back(list); };
  }
  std::vector<ConfigurationDataList> deliveries;
};

// A delivered setting is itself a serialized command with its text in parameter 2, so
// `ServiceSetting(2, "x")` comes out as "x".
std::string SettingText(const oxhelper::ByteArrayTuple& bytes) {
  return oxhelper::BCommand::FromByteArray(bytes).GetParamStringA(2).second;
}

// `network` records each send in order, and `Answer(n, ...)` completes the send with index n, so
// the tests depend on the order of sends. Target 13 receives the provider registrations and target
// 30 the configuration requests. `Run` executes the queued work; without it most effects of a call
// are not visible yet. As the tests show, the state is 0 until a registration has succeeded, 1
// when no request is open and 2 while one is.
class ConfigurationControllerTest : public ConfigurationControllerFixture {
 protected:
  // Global decision data, feature 9 of kSession registered, the device ready and registered.
  void ReadyWithFeature9(Consumer& consumer) {
    ConfigurationController::SetDecisionData({DecisionEntry(3, 11u)}, std::nullopt);
    connection = ConfigurationController::RegisterFeature(kSession, 9, consumer.Slot());
    // Comes last so that the first provider registration already lists feature 9. A feature added
    // later causes another registration, which would shift the indexes that the tests answer.
    ConfigurationController::UpdateProviderRegistration(true);
    Run();
  }

  // Scoped, so the consumer is disconnected when the fixture ends or another connection is
  // assigned.
  boost::signals2::scoped_connection connection;
};

TEST_F(ConfigurationControllerTest, TheDeviceRegistersAsProviderAndAsksForItsFeaturesOneRequestAtATime) {
  LogCapture log;
  Consumer consumer;
  ReadyWithFeature9(consumer);
  EXPECT_EQ(network->registeredClasses, std::vector<std::uint8_t>{37});
  ASSERT_EQ(network->sent.size(), 1u);
  const auto& registration = network->sent[0];
  EXPECT_EQ(registration.target, 13u);
  EXPECT_EQ(registration.command.GetCommandClass(), 19);
  EXPECT_EQ(registration.command.GetCommandType(), 1);
  EXPECT_EQ(registration.command.GetParamUInt(1).second, 30u);
  // The feature list is a command of its own, class 37 and type 8, serialized into parameter 2 of
  // the registration.
  const oxhelper::BCommand list = oxhelper::BCommand::FromByteArray(registration.command.GetParam(2));
  EXPECT_EQ(list.GetCommandClass(), 37);
  EXPECT_EQ(list.GetCommandType(), 8);
  EXPECT_EQ(oxhelper::ByteArrayView(list.GetParam(1)), std::string("\x09\0\0\0", 4));
  EXPECT_EQ(State(), 0) << "not before the registration is answered";

  network->Answer(0, oxhelper::BCommand());
  Run();
  ASSERT_EQ(network->sent.size(), 2u);
  const auto& request = network->sent[1];
  EXPECT_EQ(request.target, 30u);
  EXPECT_EQ(request.command.GetCommandClass(), 37);
  EXPECT_EQ(request.command.GetCommandType(), 1);
  EXPECT_EQ(oxhelper::ByteArrayView(request.command.GetParam(1)), std::string("\x09\0\0\0", 4));
  // The decision data travel with the request: key 3 with the integer 11, where type 1 marks an
  // integer. A text goes out as type 2.
  const auto parameters = RequestParameters(request.command);
  ASSERT_EQ(parameters.size(), 1u);
  EXPECT_EQ(parameters[0].key, 3u);
  EXPECT_EQ(parameters[0].type, 1u);
  EXPECT_EQ(parameters[0].number, 11u);
  EXPECT_TRUE(log.Contains(
      L"ConfigurationControllerImpl::TriggerRequest(): Sending out request for session 501 with features {9}", 70));
  EXPECT_EQ(State(), 2);

  // A consumer of another session waits for the answer of the first request.
  Consumer other;
  // The new feature sends a provider registration at once, as send 2, while the configuration
  // request of session 502 has to wait.
  boost::signals2::scoped_connection otherConnection = ConfigurationController::RegisterFeature(kSession + 1, 5, other.Slot());
  Run();
  ASSERT_EQ(network->SentTo(30).size(), 1u);
  network->Answer(2, oxhelper::BCommand());  // the registration with features 5 and 9
  Run();
  EXPECT_EQ(network->SentTo(30).size(), 1u) << "a registration answered meanwhile sends no second request";

  // Answers send 1, the request still open. The delivery happens inside this call, but the next
  // request needs the `Run` below.
  network->Answer(1, ServiceAnswer(0, {{9, {ServiceSetting(2, "x")}}}));
  ASSERT_EQ(consumer.deliveries.size(), 1u);
  ASSERT_EQ(consumer.deliveries[0].size(), 1u);
  EXPECT_EQ(SettingText(consumer.deliveries[0][0]), "x");
  Run();
  EXPECT_EQ(network->SentTo(30).size(), 2u) << "the answer lets the next request go";
}

TEST_F(ConfigurationControllerTest, ALaterConsumerGetsTheCachedConfigurationAloneAndNoRequestLeaves) {
  Consumer first;
  ReadyWithFeature9(first);
  network->Answer(0, oxhelper::BCommand());
  Run();
  network->Answer(1, ServiceAnswer(0, {{9, {ServiceSetting(2, "x")}}}));
  Run();
  // Taken after everything is answered, so any later send would have to come from the second
  // consumer.
  const std::size_t sends = network->sent.size();

  Consumer second;
  boost::signals2::scoped_connection secondConnection = ConfigurationController::RegisterFeature(kSession, 9, second.Slot());
  EXPECT_TRUE(second.deliveries.empty()) << "delivered later, not inside the registration";
  Run();
  ASSERT_EQ(second.deliveries.size(), 1u);
  EXPECT_EQ(SettingText(second.deliveries[0][0]), "x");
  // The cached list goes to the new consumer's slot alone; the first one is not told again.
  EXPECT_EQ(first.deliveries.size(), 1u);
  EXPECT_EQ(network->sent.size(), sends);
  // Consumers are counted, not features: two registrations of feature 9 make 2.
  EXPECT_EQ(Counts()[9], 2u);
}

TEST_F(ConfigurationControllerTest, ASessionValueWinsOverTheGlobalOneAndAnUnchangedValueAsksNothing) {
  Consumer consumer;
  // Both entries use key 19. The request must carry it once, with the session's "fr" and not the
  // global "de".
  ConfigurationController::SetDecisionData({DecisionEntry(19, std::string("de"))}, std::nullopt);
  ConfigurationController::SetDecisionData({DecisionEntry(19, std::string("fr"))}, kSession);
  connection = ConfigurationController::RegisterFeature(kSession, 9, consumer.Slot());
  ConfigurationController::UpdateProviderRegistration(true);
  Run();
  network->Answer(0, oxhelper::BCommand());
  Run();
  ASSERT_EQ(network->SentTo(30).size(), 1u);
  const auto parameters = RequestParameters(network->sent[1].command);
  ASSERT_EQ(parameters.size(), 1u);
  EXPECT_EQ(parameters[0].type, 2u);
  EXPECT_EQ(parameters[0].text, "fr");
  // Even an empty answer closes the request. With one still open, the checks below would pass for
  // the wrong reason, since a second request would be held back anyway.
  network->Answer(1, ServiceAnswer(0, {}));
  Run();

  ConfigurationController::SetDecisionData({DecisionEntry(19, std::string("fr"))}, kSession);
  ConfigurationController::SetDecisionData({DecisionEntry(19, std::string("de"))}, std::nullopt);
  Run();
  EXPECT_EQ(network->SentTo(30).size(), 1u) << "the same values again";
  // An integer replaced by a text under the same key is stored, and asks nothing.
  ConfigurationController::SetDecisionData({DecisionEntry(19, 7u)}, kSession);
  Run();
  EXPECT_EQ(network->SentTo(30).size(), 1u);
  // A changed session value asks again for that session.
  ConfigurationController::SetDecisionData({DecisionEntry(19, 8u)}, kSession);
  Run();
  ASSERT_EQ(network->SentTo(30).size(), 2u);
  EXPECT_EQ(RequestParameters(network->SentTo(30)[1].command)[0].number, 8u);
}

TEST_F(ConfigurationControllerTest, AnAllFeaturesAnswerReplacesTheSessionsCacheAndUnknownElementsAreSkipped) {
  Consumer nine;
  Consumer five;
  ConfigurationController::SetDecisionData({DecisionEntry(3, 11u)}, std::nullopt);
  connection = ConfigurationController::RegisterFeature(kSession, 9, nine.Slot());
  boost::signals2::scoped_connection fiveConnection = ConfigurationController::RegisterFeature(kSession, 5, five.Slot());
  ConfigurationController::UpdateProviderRegistration(true);
  Run();
  // Answers the latest send, whatever its index, because two features were registered before the
  // device became ready.
  network->Answer(network->sent.size() - 1, oxhelper::BCommand());
  Run();
  ASSERT_EQ(network->SentTo(30).size(), 1u);
  // One request covers the features of a session, in ascending order although 9 was registered
  // first.
  EXPECT_EQ(CC::GetNumberList(network->SentTo(30)[0].command, 1), (std::vector<std::uint32_t>{5, 9}));
  oxhelper::BCommand answer = ServiceAnswer(0, {{9, {ServiceSetting(1, "a")}}});
  std::vector<oxhelper::ByteArrayTuple> elements = answer.GetParamVectorOfByteArray(2).second;
  // Three bytes that are no valid element are put behind the good one. They must not keep feature
  // 9 from being delivered.
  elements.push_back(oxhelper::MakeByteArrayTuple("\x05\x06\x07", 3));
  answer.AddParamVectorOfByteArray(2, elements);
  const std::size_t index = network->sent.size() - 1;
  network->Answer(index, answer);
  EXPECT_EQ(nine.deliveries.size(), 1u);
  EXPECT_TRUE(five.deliveries.empty()) << "a feature missing from the answer is not told";

  // A later consumer of 5 gets nothing: no configuration is cached for it.
  Consumer laterFive;
  boost::signals2::scoped_connection laterConnection = ConfigurationController::RegisterFeature(kSession, 5, laterFive.Slot());
  Run();
  EXPECT_TRUE(laterFive.deliveries.empty());
}

TEST_F(ConfigurationControllerTest, APushIsAcknowledgedAndAsksEverySessionAgain) {
  Consumer consumer;
  ReadyWithFeature9(consumer);
  network->Answer(0, oxhelper::BCommand());
  Run();
  // Closes the open request, so that a push can lead to a new one straight away.
  network->Answer(1, ServiceAnswer(0, {}));
  Run();
  ASSERT_EQ(network->SentTo(30).size(), 1u);
  // The return value reports what became of the command: 6 for not handled, 1 for the push of type
  // 3 that is accepted below.
  EXPECT_EQ(network->Receive(ServiceCommand(5)), 6) << "other types are left not handled";
  Run();
  EXPECT_EQ(network->SentTo(30).size(), 1u);
  EXPECT_EQ(network->Receive(ServiceCommand(3)), 1);
  Run();
  EXPECT_EQ(network->SentTo(30).size(), 2u);
}

TEST_F(ConfigurationControllerTest, TheLastConsumerOfAFeatureShrinksTheRegistrationAndAMissingCountIsLogged) {
  Consumer consumer;
  ReadyWithFeature9(consumer);
  network->Answer(0, oxhelper::BCommand());
  Run();
  LogCapture log;
  // Takes the count of feature 9 from 1 to 0. The device then registers again with a list that has
  // no parameter 1, since no feature is left.
  ConfigurationController::DecrementRegisteredFeateurCount(9);
  Run();
  const auto registrations = network->SentTo(13);
  ASSERT_EQ(registrations.size(), 2u);
  EXPECT_FALSE(oxhelper::BCommand::FromByteArray(registrations[1].command.GetParam(2)).HasParam(1));
  // The count is already 0, so it is not lowered further; the call is logged and no third
  // registration follows.
  ConfigurationController::DecrementRegisteredFeateurCount(9);
  EXPECT_TRUE(log.Contains(L"ConfigurationControllerImpl::DecrementRegisteredFeateurCount(): count for featureID 9 "
                           L"does not exist or is zero",
                           200));
  EXPECT_EQ(network->SentTo(13).size(), 2u);
}

TEST_F(ConfigurationControllerTest, NothingIsAskedWithoutDecisionDataOrWhileNotReady) {
  Consumer consumer;
  connection = ConfigurationController::RegisterFeature(kSession, 9, consumer.Slot());
  Run();
  EXPECT_TRUE(network->sent.empty()) << "not ready: no registration, nothing queued";
  ConfigurationController::UpdateProviderRegistration(true);
  Run();
  // The registration succeeds and the waiting request is taken from the queue, but without
  // decision data it is not sent and not put back.
  network->Answer(0, oxhelper::BCommand());
  Run();
  EXPECT_TRUE(network->SentTo(30).empty()) << "no decision data: the popped request is dropped";
  // The new data queue a request of their own, and that is the one seen here, not the dropped one.
  ConfigurationController::SetDecisionData({DecisionEntry(3, 11u)}, std::nullopt);
  Run();
  ASSERT_EQ(network->SentTo(30).size(), 1u);

  // Not ready any more: the answer is still delivered but starts nothing.
  ConfigurationController::UpdateProviderRegistration(false);
  // Checked without a `Run`: withdrawing readiness resets the state within the call.
  EXPECT_EQ(State(), 0);
  // Changed data would normally ask again. The request count stays at 1 because the device is not
  // ready.
  ConfigurationController::SetDecisionData({DecisionEntry(4, 1u)}, std::nullopt);
  network->Answer(1, ServiceAnswer(0, {{9, {ServiceSetting(2, "x")}}}));
  Run();
  EXPECT_EQ(consumer.deliveries.size(), 1u);
  EXPECT_EQ(network->SentTo(30).size(), 1u);
}

TEST_F(ConfigurationControllerTest, AfterTheStoppingFlagNoAnswerIsDeliveredAndTheShutdownUnregisters) {
  Consumer consumer;
  ReadyWithFeature9(consumer);
  network->Answer(0, oxhelper::BCommand());
  Run();
  // Request 1 is still open at this point, so its answer arrives after the flag is set and must
  // not reach the consumer.
  ConfigurationController::PrepareShutdown();
  network->Answer(1, ServiceAnswer(0, {{9, {ServiceSetting(2, "x")}}}));
  EXPECT_TRUE(consumer.deliveries.empty());
  ConfigurationController::UpdateProviderRegistration(true);
  Run();
  EXPECT_EQ(network->SentTo(13).size(), 1u) << "no provider registration once stopping";

  ConfigurationController::Shutdown();
  EXPECT_FALSE(ConfigurationController::IsInstalled());
  // The shutdown also cuts the consumers off, without their having to disconnect.
  EXPECT_FALSE(connection.connected());
  Run();
  const auto toProvider = network->SentTo(13);
  ASSERT_EQ(toProvider.size(), 2u);
  EXPECT_EQ(toProvider[1].command.GetCommandClass(), 19);
  // Type 3 withdraws the registration that type 1 made, for the same id 30.
  EXPECT_EQ(toProvider[1].command.GetCommandType(), 3);
  EXPECT_EQ(toProvider[1].command.GetParamUInt(1).second, 30u);
  // Facade operations without a controller do nothing.
  EXPECT_FALSE(ConfigurationController::RegisterFeature(kSession, 9, consumer.Slot()).connected());
  ConfigurationController::Create(network, &io);
  // Passes a different network, so a replaced controller would send its registration there. The
  // count of 3 on the first network is one registration, one withdrawal and the registration of
  // the new controller.
  ConfigurationController::Create(std::make_shared<ServiceRecordingSecureNetwork>(), &io);
  ConfigurationController::UpdateProviderRegistration(true);
  Run();
  EXPECT_EQ(network->SentTo(13).size(), 3u) << "a second Create does not replace the controller";
}

TEST_F(ConfigurationControllerTest, AFailedRequestIsLoggedAndTheNextOneFollows) {
  LogCapture log;
  Consumer consumer;
  ReadyWithFeature9(consumer);
  network->Answer(0, oxhelper::BCommand(), make_error_code(boost::asio::error::timed_out));
  Run();
  EXPECT_TRUE(log.Contains(L"ConfigurationControllerImpl::HandleProviderRegistrationResponseInternal(): register failed", 200));
  // A failed registration leaves the state at 0, and the test has to report the device as ready
  // again before another attempt goes out, as send 1.
  EXPECT_EQ(State(), 0);
  ConfigurationController::UpdateProviderRegistration(true);
  Run();
  network->Answer(1, oxhelper::BCommand());
  Run();
  network->Answer(2, oxhelper::BCommand(), make_error_code(boost::asio::error::timed_out));
  EXPECT_TRUE(log.Contains(L"ConfigurationControllerImpl::HandleConfiguration(): error", 300));
  // The failed request is closed, not left open: the state is 1 and not 2, so the next request can
  // go.
  EXPECT_EQ(State(), 1);
}

TEST(RequestQueueTest, AllFeaturesSessionsLeaveFirstSmallestFirstAndAbsorbFeatureRequests) {
  oxconfiguration::RequestQueue queue;
  // Features of one session are gathered into one request, so 9 and 5 leave together as {5, 9}.
  queue.AddFeature(7, 9);
  queue.AddFeature(7, 5);
  queue.AddSession(9);
  // Session 9 is already queued for all features, so naming it again does not make it leave twice.
  queue.AddSessions({4, 9});
  // Session 4 already asks for all features, so the single one adds nothing. Session 3 below shows
  // the other order: its feature 1 is swallowed when the whole session is added afterwards.
  queue.AddFeature(4, 1);
  queue.AddFeature(3, 1);
  queue.AddSession(3);
  std::vector<std::pair<std::uint32_t, std::set<std::uint32_t>>> popped;
  while (const auto request = queue.Pop()) popped.emplace_back(request->GetSessionID(), request->GetFeatures());
  // An empty set stands for all features. Sessions 3, 4 and 9 leave in ascending order, and
  // session 7 comes after 9 because it asks for single features.
  const std::vector<std::pair<std::uint32_t, std::set<std::uint32_t>>> expected = {
      {3, {}}, {4, {}}, {9, {}}, {7, {5, 9}}};
  EXPECT_EQ(popped, expected);
}

}  // namespace
}  // namespace oxtest
