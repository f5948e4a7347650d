// Instant support on the program's wiring, end to end: the device of
// milestone C (the real network start, the GUI side, the prompt on the
// screen) with the instant-support backend at 13 on the keep-alive server.
// The GUI side's instant-support request provider registers a session code
// through its endpoint; the backend asks the device to connect for it; the device joins
// the router peer, the partner joins the same route, negotiates the
// encryption, logs in with the code's password by SRP and is allowed on the
// screen. Each scenario runs in a child process of its own with a home of
// its own; the test's thread is the main thread.
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/DevicePassword.h"
#include "core/commands/BCommand.h"
#include "encryption/crypto/SRP.h"
#include "gui/session/RequestProviderForInstantSupport.h"
#include "network/routing/InstantSupportCommandHandler.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/OXSessionInformationManager.h"
#include "tests/gui/endtoend/MilestoneCScreen.h"
#include "tests/peers/configuration/BackendServices.h"
#include "tests/support/LogCapture.h"

namespace oxtest::instant_support_end_to_end_test {
namespace {

using namespace oxtest::milestone_c;
using oxhelper::BCommand;
using peers::ConfigurationService;
using peers::WireBCommand;
using peers::WireBytesT;

constexpr std::int32_t kCode = 123456789;
// The partner joins with the action of the route the backend names.
constexpr std::uint32_t kRouteValue = 7;
constexpr std::int32_t kRegistrationError = 6;

WireBytesT Bytes(const oxhelper::CByteArrayWrapper& bytes) {
  const std::string_view view = oxhelper::ByteArrayView(oxhelper::ByteArrayTuple(bytes));
  return WireBytesT(view.begin(), view.end());
}

// The device's own password of `oxbrindle --password`, which completes every
// routed session's started command that has no instant-support values.
constexpr wchar_t kDevicePassword[] = L"device password";

// The session-started commands as the completion of `--password` left them
// for the GUI side (which takes them in its place).
struct CompletedCommands {
  std::vector<BCommand> Commands() {
    std::lock_guard lock(mutex);
    return commands;
  }
  std::mutex mutex;
  std::vector<BCommand> commands;
};

// One run's world: the home, the log, the peers and the backend on the
// keep-alive server (the device registers with it as it comes online), the
// device (with the program's `--password` completion when asked) and its
// screen, and a recorder of the registration-error messages the GUI side
// gets.
struct InstantSupportRun {
  explicit InstantSupportRun(bool devicePassword = false)
      : device(peers, {}, {}, nullptr, false,
               [devicePassword, completed = completed](oxapplication::DeviceWiring::Parameters& wiring) {
                 if (!devicePassword) return;
                 wiring.completeSessionStarted =
                     [complete = oxapplication::DevicePasswordCompletion(kDevicePassword, [] { return kDevice; }),
                      completed](BCommand& started) {
                       complete(started);
                       std::lock_guard lock(completed->mutex);
                       completed->commands.push_back(started);
                     };
               }) {
    errors->RegisterForCommands(errors, device.gui);
    device.ui.Pump();
  }
  bool Ready() const { return peers.master.Listening() && device.Ready() && screen.Launched(); }

  // The GUI side's registration of the code through the product's request
  // provider on its endpoint; true once the backend has it from the device
  // and the network side filed it.
  bool RegisterCode() {
    provider = oxgui::RequestProviderForInstantSupport::Create(device.gui);
    const bool sent = provider->RequestInstantSupport(
        oxhelper::SupportSessionIdentifier(kCode), [outcomes = outcomes](std::int32_t outcome) {
          std::lock_guard lock(outcomes->mutex);
          outcomes->values.push_back(outcome);
        });
    return sent && Eventually([&] {
             for (const auto& registration : backend.Configuration().Registrations()) {
               if (registration.type == 1 && registration.code == std::optional<std::int32_t>(kCode)) return true;
             }
             return false;
           }) &&
           Eventually([] {
             const auto handler = oxnetwork::InstantSupportCommandHandler::Find();
             return handler && !handler->GetRegistrations().empty();
           });
  }
  // The outcomes the provider reported.
  std::vector<std::int32_t> Outcomes() const {
    std::lock_guard lock(outcomes->mutex);
    return outcomes->values;
  }
  // Waits for the condition while the main queue runs and the timers that
  // are due at once (the router clock's request, the secure network's steps
  // on the world's manual clock) fire.
  bool Eventually(const std::function<bool()>& condition) {
    return device.Eventually([&] {
      device.world.clock->Advance(boost::posix_time::seconds(0));
      return condition();
    });
  }

  struct Recorded {
    mutable std::mutex mutex;
    std::vector<std::int32_t> values;
  };
  const std::shared_ptr<Recorded> outcomes = std::make_shared<Recorded>();
  const std::shared_ptr<CompletedCommands> completed = std::make_shared<CompletedCommands>();
  ScenarioHome home;
  LogCapture log;
  Peers peers;
  peers::BackendServices backend{peers.keepAlive, {}, {}, [] {
                                   return boost::posix_time::from_iso_string(startworld::kRouterTime);
                                 }};
  GuiDevice device;
  DeviceScreen screen{device};
  const std::shared_ptr<GuiCommandRecorder> errors = std::make_shared<GuiCommandRecorder>(
      oxinterprocessbase::IpcCommandRegistrations{{1, {{GuiCommandRecorder::kPriority, {77}}}}});
  std::shared_ptr<oxgui::RequestProviderForInstantSupport> provider;
};

// The backend's meta data: the password's verifier and salt for the
// partner's identifier and password, the end customer, and 219.
WireBCommand MetaData(const oxhelper::CByteArrayWrapper& salt, const oxhelper::CByteArrayWrapper& verifier) {
  WireBCommand meta(1, 0);
  meta.params.erase(WireBCommand::kClassParam);
  meta.params[221] = Bytes(verifier);
  meta.params[222] = Bytes(salt);
  meta.SetText(204, u"Ann");
  meta.SetUInt(219, 77);
  return meta;
}

// Under `--password` the session keeps the request's password: the partner
// logs in with the code's password, not the device's.
void RoadRun(bool devicePassword) {
  InstantSupportRun run(devicePassword);
  ASSERT_TRUE(run.Ready());
  GuiDevice& device = run.device;

  // The registration reaches the backend from the device's ID, and the
  // network side files it.
  ASSERT_TRUE(run.RegisterCode());
  const auto registrations = run.backend.Configuration().Registrations();
  ASSERT_FALSE(registrations.empty());
  EXPECT_EQ(registrations.back().sender, kDevice);
  EXPECT_EQ(registrations.back().providerType, 17u);
  EXPECT_EQ(registrations.back().code, std::optional<std::int32_t>(kCode));

  // The backend's connection request names the router peer.
  const oxhelper::CByteArrayWrapper salt = oxhelper::CByteArrayWrapper("AQIDBAUGBwg=");
  const oxhelper::CByteArrayWrapper verifier =
      oxencrypt::SRP::CreatePasswordVerifier(salt, kInstantSupportIdentifier, kInstantSupportPassword);
  ConfigurationService::InstantSupportConnection request;
  request.code = kCode;
  request.routeValue = kRouteValue;
  const std::string router = device.router.Address();
  request.router = std::u16string(router.begin(), router.end());
  request.metaData = MetaData(salt, verifier);
  run.backend.Configuration().SendConnectionRequest(kDevice, request);
  ASSERT_TRUE(run.Eventually([&] {
    const auto leg = device.router.LegOf(kDevice);
    return leg && leg->record;
  })) << "the device did not join the router";
  const auto leg = device.router.LegOf(kDevice);
  EXPECT_EQ(leg->routeCommand, peers::RouterPeer::kRequestConnect);
  EXPECT_EQ(leg->record->kind, 5);
  EXPECT_EQ(leg->record->remote, 0u);
  EXPECT_EQ(leg->record->actionId, kRouteValue);
  const auto sessions = oxnetwork::OXSessionInformationManager::GetInstance()->GetSessions(-1);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]->instantSupportFlags, 2u);
  EXPECT_EQ(sessions[0]->instantSupport.endCustomerName, L"Ann");
  EXPECT_EQ(sessions[0]->instantSupport.value219, (std::array<std::uint32_t, 2>{77, 77}));

  // The partner joins the route, and logs in with the code's password.
  ASSERT_TRUE(device.partner->JoinPassive(device.router.Endpoint(), router));
  ASSERT_TRUE(device.SettleEncryption(GuiDevice::WaitEventually));
  std::future<LoginOutcome> login = device.StartPartnerLogin(AnnScript(kInstantSupportPassword));
  ASSERT_TRUE(run.screen.WaitForPrompt());
  EXPECT_TRUE(run.screen.Tap("IDS_FT_ALLOW"));
  const LoginOutcome outcome = Outcome(device, login);
  EXPECT_EQ(outcome.end, LoginOutcome::End::Accepted) << outcome.failure;

  // The session-started command the GUI side took carried the request's
  // values.
  const auto started = devicePassword ? run.completed->Commands() : device.guiSeen->Of(2, 1);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].GetParamInt(18).second, kCode);
  EXPECT_EQ(started[0].GetParamInt(19).second, 2);
  EXPECT_EQ(started[0].GetParamByteArrayWrapper(20), verifier);
  EXPECT_EQ(started[0].GetParamByteArrayWrapper(21), salt);
  EXPECT_TRUE(device.router.Problems().empty());
}

// The backend refuses the code: the GUI process hears the error (type 77),
// its provider shows the box with the backend's text and reports the
// outcome of an error it has no text of (0), and the device withdraws the
// registration.
void RefusedCodeRun() {
  InstantSupportRun run;
  ASSERT_TRUE(run.Ready());
  run.backend.Configuration().SetInstantSupportError(kRegistrationError);
  ASSERT_TRUE(run.RegisterCode());
  ASSERT_TRUE(run.Eventually([&] { return !run.errors->Of(1, 77).empty(); }));
  const BCommand message = run.errors->Of(1, 77)[0];
  EXPECT_EQ(message.GetParamInt(1).second, kRegistrationError);
  EXPECT_EQ(message.GetParamString(2).second, L"session code refused");
  ASSERT_TRUE(run.Eventually([&] { return run.device.ui.TopAlert() != nullptr; }));
  const auto box = run.device.ui.TopAlert();
  EXPECT_EQ(Text(box->title()), Id("IDS_UNABLE_TO_CONNECT"));
  EXPECT_EQ(Text(box->message()), "session code refused");
  EXPECT_TRUE(run.Eventually([&] { return run.Outcomes() == std::vector<std::int32_t>{0}; }));
  EXPECT_TRUE(run.Eventually([&] {
    for (const auto& registration : run.backend.Configuration().Registrations()) {
      if (registration.type == 3 && registration.providerType == 17 && registration.sender == kDevice) return true;
    }
    return false;
  }));
  EXPECT_TRUE(oxnetwork::InstantSupportCommandHandler::Find()->GetRegistrations().empty());
}

TEST(InstantSupportEndToEnd, TheBackendsRequestForARegisteredCodeLetsThePartnerLogInWithItsPassword) {
  startworld::InChild([] { RoadRun(false); });
}

TEST(InstantSupportEndToEnd, UnderTheDevicesPasswordTheSessionKeepsTheRequestsPassword) {
  startworld::InChild([] { RoadRun(true); });
}

TEST(InstantSupportEndToEnd, ACodeTheBackendRefusesIsReportedToTheGuiAndWithdrawn) {
  startworld::InChild(RefusedCodeRun);
}

}  // namespace
}  // namespace oxtest::instant_support_end_to_end_test
