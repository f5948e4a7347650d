// The device's configuration controller and network hub against the
// configuration service over in-memory secure networks: provider
// registration, requests with the decision data, answers to the adapters,
// pushes and refusals, on the wire of the service.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "ipc/ConfigurationAdapter.h"
#include "ipc/ConfigurationController.h"
#include "ipc/ConfigurationHubNetwork.h"
#include "ipc/ConfigurationIPCCommandHandler.h"
#include "tests/peers/configuration/ConfigurationService.h"
#include "tests/peers/securenetwork/InMemorySecureNetworks.h"
#include "tests/peers/securenetwork/SecureNetworkServiceEnd.h"
#include "tests/support/LogCapture.h"

namespace oxtest {
namespace {

using peers::ConfigurationService;
using peers::WireBytesT;

constexpr std::uint32_t kDeviceId = 1000;

WireBytesT Text(const std::string& text) { return WireBytesT(text.begin(), text.end()); }

// Declares key 1 as bytes and key 2 as text; the tests read the setting with key 2 back through
// TryGetStringValue.
class StatisticsLikeAdapter : public oxconfiguration::ConfigurationAdapter {
 public:
  using ConfigurationAdapter::ConfigurationAdapter;
  KeyValueTypes GetKeyValueTypes() const override {
    return {{1, oxconfiguration::ConfigurationValue::ByteArray}, {2, oxconfiguration::ConfigurationValue::Text}};
  }
};

// Joins one device and the service through an in-memory router. The tests move the exchange along
// by calling Run, so they can check the state between steps without waiting for time to pass.
class ConfigurationServiceWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    // Feature 1 has settings too, but the adapter made in LogIn asks for 9, so the registration
    // and the request must name 9 alone.
    service.SetFeatures({{9, {{2, Text("x")}}}, {1, {{1, Text("events")}}}});
    serviceEnd.AddService(ConfigurationService::kProviderServiceId, 19,
                          [this](std::uint32_t id, std::uint32_t sender, const WireBytesT& command) {
                            return service.Handle(id, sender, command);
                          });
    serviceEnd.AddService(ConfigurationService::kConfigurationServiceId, 37,
                          [this](std::uint32_t id, std::uint32_t sender, const WireBytesT& command) {
                            return service.Handle(id, sender, command);
                          });
    // The controller is reached through static calls and is not owned by the fixture, so it is
    // shut down before a new one is made for this test's device and io_context.
    oxconfiguration::ConfigurationController::Shutdown();
    oxconfiguration::ConfigurationController::Create(device.network, &io);
    oxconfiguration::ConfigurationController::Init();
    // The last part of this version, 71671, is what the first test expects in parameter 5 of the
    // request.
    settings->SetProperty(oxhelper::GlobalSettingsKeys::Version, SettingsValue(std::wstring(L"11.0.71671")), true,
                          oxhelper::ChangedByLogic);
    networkHub = oxconfiguration::ConfigurationHubNetwork::Create(settings);
    // The callback only reports success and passes nothing on; what the tests check travels
    // through the secure networks.
    handler = oxconfiguration::ConfigurationIPCCommandHandler::Create(
        networkHub, [](const std::shared_ptr<oxhelper::BCommand>&, std::uint32_t, std::int32_t) { return true; });
  }
  void TearDown() override {
    // The adapter goes first, then the controller, and Run then works off what the shutdown left
    // behind while the io_context and the router still exist.
    adapter.reset();
    oxconfiguration::ConfigurationController::Shutdown();
    Run();
  }
  // Runs the controller's posts and the secure networks' strand until neither has work.
  void Run() {
    // Work on one side can create work on the other, so a single pass over both is not enough. The
    // loop ends after a round in which neither had anything to do.
    for (;;) {
      // An io_context that ran out of work is stopped, and poll would then return 0 at once;
      // without the restart, later posts would stay undone.
      io.restart();
      const std::size_t posted = io.poll();
      const std::size_t stranded = router->Strand()->RunAll();
      if (posted == 0 && stranded == 0) return;
    }
  }
  // The adapter registers before the login is set, so feature 9 is already known when the login
  // starts the exchange. Nothing is assumed to be complete until Run returns.
  void LogIn() {
    adapter = std::make_shared<StatisticsLikeAdapter>(9, networkHub, &io);
    adapter->Register();
    settings->SetProperty(oxclientbase::ClientSettingsKeys::Is_Logged_In, SettingsValue(true), true,
                          oxhelper::ChangedByLogic);
    Run();
  }

  // The order of these members matters: the router must exist before the device and the service
  // end that are built from it, and the io_context, being first, is destroyed last.
  boost::asio::io_context io;
  std::shared_ptr<InMemoryRouter> router = std::make_shared<InMemoryRouter>(ManualStrand::Create());
  SecureNetworkTestDevice device{router, kDeviceId};
  SecureNetworkServiceEnd serviceEnd{router};
  ConfigurationService service;
  std::shared_ptr<oxnetwork::MachineSettings> settings = std::make_shared<oxnetwork::MachineSettings>();
  std::shared_ptr<oxconfiguration::ConfigurationHubNetwork> networkHub;
  std::shared_ptr<oxconfiguration::ConfigurationIPCCommandHandler> handler;
  std::shared_ptr<StatisticsLikeAdapter> adapter;
};

// Follows one login through to the end: one registration naming feature 9, one request for it, and
// the text "x" readable from the adapter.
TEST_F(ConfigurationServiceWorld, TheDeviceRegistersAsksAndItsAdapterReadsTheAnswer) {
  LogIn();
  const auto registrations = service.Registrations();
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_EQ(registrations[0].sender, kDeviceId);
  EXPECT_EQ(registrations[0].type, 1);
  EXPECT_EQ(registrations[0].providerType, 30u);
  EXPECT_EQ(registrations[0].features, std::vector<std::uint32_t>{9});
  const auto requests = service.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].features, std::vector<std::uint32_t>{9});
  ASSERT_EQ(requests[0].parameters.count(5), 1u);
  EXPECT_EQ(requests[0].parameters.at(5).type, 1u);
  // The value is four bytes, lowest first, which ReadNumbers turns into the single number 71671.
  EXPECT_EQ(ConfigurationService::ReadNumbers(requests[0].parameters.at(5).value), std::vector<std::uint32_t>{71671});
  EXPECT_EQ(requests[0].parameters.count(10), 1u) << "the login data";
  std::string text;
  ASSERT_TRUE(adapter->TryGetStringValue(2, text));
  EXPECT_EQ(text, "x");
}

TEST_F(ConfigurationServiceWorld, APushIsAcknowledgedAndAsksAgain) {
  LogIn();
  // The new text is set before the push and stays unseen until the device asks again, so reading
  // "y" below shows that the push led to a fresh request.
  service.SetFeatures({{9, {{2, Text("y")}}}});
  std::vector<boost::system::error_code> outcomes;
  serviceEnd.Push(ConfigurationService::kConfigurationServiceId, kDeviceId, ConfigurationService::Push(),
                  [&](const boost::system::error_code& error) { outcomes.push_back(error); });
  Run();
  // The callback must have run exactly once, and without an error: that is the acknowledgement.
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_FALSE(outcomes[0]) << outcomes[0].message();
  // One request comes from the login and one from the push.
  EXPECT_EQ(service.Requests().size(), 2u);
  std::string text;
  ASSERT_TRUE(adapter->TryGetStringValue(2, text));
  EXPECT_EQ(text, "y");
}

TEST_F(ConfigurationServiceWorld, ARefusedRegistrationAsksForNothingAndALogoutUnregistersAtTheStop) {
  // Must come before LogIn, since the flag is read when the registration arrives.
  service.SetRegistrationsAccepted(false);
  LogCapture log;
  LogIn();
  // The refused registration is recorded, which also makes it count in the total of three further
  // down.
  EXPECT_EQ(service.Registrations().size(), 1u);
  EXPECT_TRUE(service.Requests().empty());
  EXPECT_TRUE(log.Contains(L"ConfigurationControllerImpl::HandleProviderRegistrationResponseInternal(): register failed", 200));

  service.SetRegistrationsAccepted(true);
  // Logout and login follow each other without a Run between them, so the device's posted work is
  // only carried out afterwards, with registrations accepted again.
  settings->SetProperty(oxclientbase::ClientSettingsKeys::Is_Logged_In, SettingsValue(false), true,
                        oxhelper::ChangedByLogic);
  settings->SetProperty(oxclientbase::ClientSettingsKeys::Is_Logged_In, SettingsValue(true), true,
                        oxhelper::ChangedByLogic);
  Run();
  // The refused login asked for nothing, so this single request belongs to the second login.
  EXPECT_EQ(service.Requests().size(), 1u);
  oxconfiguration::ConfigurationController::Shutdown();
  Run();
  const auto registrations = service.Registrations();
  // The three are the refused registration, the accepted one and the unregistration. The last
  // appears only after Shutdown; the logout itself adds no entry.
  ASSERT_EQ(registrations.size(), 3u);
  EXPECT_EQ(registrations[2].type, 3);
}

// Works on the service alone, without a device: the request is built by hand and the answer is
// taken apart layer by layer.
TEST(ConfigurationServiceTest, ARequestIsAnsweredWithTheSettingsOfTheFeaturesItHas) {
  ConfigurationService service({{9, {{2, Text("x")}, {1, Text("b")}}}});
  std::vector<std::string> lines;
  service.SetLineObserver([&](const std::string& line) { lines.push_back(line); });
  peers::WireBCommand parameter(4, 37);
  parameter.SetUInt(1, 19);
  parameter.SetUInt(2, 2);
  parameter.params[3] = Text("de");
  peers::WireBCommand request(1, 37);
  // Two numbers of four bytes each, lowest first: 9, which has settings, and 5, which has none.
  request.params[1] = WireBytesT{9, 0, 0, 0, 5, 0, 0, 0};
  request.params[2] = ConfigurationService::WriteList({parameter.Serialize()});
  const auto answer = service.Handle(30, 1000, request.Serialize());
  ASSERT_TRUE(answer);
  const auto parsed = peers::WireBCommand::Parse(*answer);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->Class(), 37);
  EXPECT_EQ(parsed->type, 2);
  EXPECT_EQ(parsed->GetUInt(1), 0u);
  const auto elements = ConfigurationService::ReadList(parsed->params.at(2));
  ASSERT_TRUE(elements);
  ASSERT_EQ(elements->size(), 1u) << "feature 5 has no settings";
  const auto element = peers::WireBCommand::Parse(elements->front());
  EXPECT_EQ(element->GetUInt(1), 9u);
  // Both settings of feature 9 arrive in the one element, as a list nested inside it.
  EXPECT_EQ(ConfigurationService::ReadList(element->params.at(2))->size(), 2u);
  ASSERT_EQ(lines.size(), 1u);
  // The parameter is of type 2, so its value appears as quoted text. The braces show what was
  // asked for, the count at the end what was found.
  EXPECT_EQ(lines[0], "configuration: 1000 asks for features {9,5} with 19=\"de\"; 1 answered");
  // Two bytes are not a complete command, so there is no answer and the record stays at the one
  // request from before.
  EXPECT_FALSE(service.Handle(13, 1000, WireBytesT{1, 2}));
  EXPECT_EQ(service.Commands().size(), 1u) << "what does not parse is not recorded";
}

// The instant-support backend: a registration of type 17 keeps its session
// code; asked to, the service answers it and then sends the registration
// error; the connection request carries the code, route, router and meta data.
TEST(ConfigurationServiceTest, TheInstantSupportBackendAnswersARegistrationWithTheErrorAskedFor) {
  ConfigurationService service;
  std::vector<std::tuple<std::uint32_t, std::uint32_t, peers::WireBCommand>> pushed;
  // The carrier stands in for the transport: it parses each command on the spot and keeps its
  // source and target, so pushes can be checked in the order they were sent.
  service.SetPushCarrier([&](std::uint32_t from, std::uint32_t device, const WireBytesT& command) {
    pushed.emplace_back(from, device, *peers::WireBCommand::Parse(command));
  });
  service.SetInstantSupportError(6);
  // The session code sits in a command of its own, which is placed as bytes in parameter 2 of the
  // registration.
  peers::WireBCommand data(1, 21);
  data.SetUInt(1, 123456789);
  peers::WireBCommand registration(1, 19);
  registration.SetUInt(1, 17);
  registration.params[2] = data.Serialize();
  const auto answer = service.Handle(13, 1000, registration.Serialize());
  ASSERT_TRUE(answer);
  EXPECT_EQ(peers::WireBCommand::Parse(*answer)->type, 2);
  ASSERT_EQ(service.Registrations().size(), 1u);
  EXPECT_EQ(service.Registrations()[0].code, std::optional<std::int32_t>(123456789));
  EXPECT_TRUE(pushed.empty()) << "the error follows the answer";
  // The test takes the transport's part here: Handle has only queued the error, and this call,
  // made once the answer is in hand, sends it.
  service.FlushPushes();
  ASSERT_EQ(pushed.size(), 1u);
  const auto& [from, device, error] = pushed[0];
  EXPECT_EQ(from, 13u);
  EXPECT_EQ(device, 1000u);
  EXPECT_EQ(error.Class(), 21);
  EXPECT_EQ(error.type, 4);
  // The error repeats the code from the registration, so the device can match it to the session.
  EXPECT_EQ(error.GetUInt(1), 123456789u);
  EXPECT_EQ(error.GetUInt(2), 6u);

  ConfigurationService::InstantSupportConnection request;
  request.code = 123456789;
  request.routeValue = 7;
  request.router = u"127.0.0.3";
  request.metaData = peers::WireBCommand(1, 0);
  request.metaData.SetText(204, u"Ann");
  // This goes straight to the carrier without a flush, because no answer has to go ahead of it.
  service.SendConnectionRequest(1000, request);
  ASSERT_EQ(pushed.size(), 2u);
  const peers::WireBCommand& connection = std::get<2>(pushed[1]);
  EXPECT_EQ(connection.type, 2);
  EXPECT_EQ(connection.GetUInt(2), 7u);
  // Text travels as UTF-16, low byte first, with a closing zero: 9 characters and the terminator
  // make 20 bytes.
  EXPECT_EQ(connection.params.at(3), (WireBytesT{'1', 0, '2', 0, '7', 0, '.', 0, '0', 0, '.', 0, '0', 0, '.', 0, '3', 0, 0, 0}));
  // The meta data is a complete command inside parameter 4 and has to be parsed once more before
  // its text can be read.
  EXPECT_EQ(peers::WireBCommand::Parse(connection.params.at(4))->params.at(204), (WireBytesT{'A', 0, 'n', 0, 'n', 0, 0, 0}));
  // No number was given in the request, so parameter 5 must be missing and not zero.
  EXPECT_EQ(connection.params.count(5), 0u);
}

}  // namespace
}  // namespace oxtest
