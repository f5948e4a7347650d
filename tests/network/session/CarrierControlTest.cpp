/*
 * Checks what a session's carrier control reports about the carriers of its remote session, and
 * when its carrier-switch hook fires. Queries are answered from the remote session attached at
 * that moment and give None, null or an empty text when there is none. The hook keeps one handler,
 * which runs once per registration. A direct signal, a type 5 OX command in either direction or a
 * carrier request sets it off, and a signal that finds no handler waits for the next one to be
 * registered.
 */
#include "network/session/CarrierControl.h"

#include "network/session/OXSessionInformation.h"
#include "tests/network/session/SessionControlWorld.h"
#include "tests/transport/RecordingRemoteSession.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace oxtest::carrier_control_test {
namespace {

using oxhelper::BCommand;
using oxhelper::CarrierType;
using oxnetwork::CarrierControl;
using sessiontest::Command;
using sessiontest::ControlWorld;

// GoogleTest builds a new fixture for each test, so sessions, handlers and remembered signals
// never carry over from one test to the next.
class CarrierControlTest : public ::testing::Test {
 protected:
  CarrierControl& ControlOf(const oxnetwork::OXSessionInformation& session) { return *session.carrierControl; }

  // An OX command of type 5 with parameter 2 (absent when not given).
  static BCommand TypeFive(std::optional<std::int32_t> parameter) {
    BCommand command = Command(5, 4);
    // Tests whether the optional holds a value, not whether that value is non-zero: TypeFive(0)
    // adds a parameter holding 0, while TypeFive(std::nullopt) adds none.
    if (parameter) command.AddParamInt(2, *parameter);
    return command;
  }

  ControlWorld world;
};

TEST_F(CarrierControlTest, TheCarrierTypeIsTheRemoteSessionsCurrentOne) {
  auto session = world.Session();
  EXPECT_EQ(ControlOf(*session).GetCarrierType(), CarrierType::None);
  EXPECT_FALSE(ControlOf(*session).GetCarrier(CarrierType::Router));
  auto remote = world.Remote(*session, {CarrierType::Router, CarrierType::UdpToPartner});
  EXPECT_EQ(ControlOf(*session).GetCarrierType(), CarrierType::Router);
  EXPECT_EQ(ControlOf(*session).GetCarrier(CarrierType::Router),
            ControlWorld::CarrierOf(*remote, CarrierType::Router));
  // The switch is made on the remote session's own container, behind the control's back. The
  // control must therefore look up the current carrier on each query; an answer kept from the
  // Router lookup above would now be stale.
  remote->GetCarrierContainer().SwitchToCarrier(CarrierType::UdpToPartner, [](bool) {}, nullptr);
  world.Pump();
  EXPECT_EQ(ControlOf(*session).GetCarrierType(), CarrierType::UdpToPartner);
  // PrimaryCarrier stands for whichever carrier is current, so after the switch it resolves to the
  // UdpToPartner object.
  EXPECT_EQ(ControlOf(*session).GetCarrier(CarrierType::PrimaryCarrier),
            ControlWorld::CarrierOf(*remote, CarrierType::UdpToPartner));
}

TEST_F(CarrierControlTest, TheDescriptionNamesThePrimaryAndThePassiveCarrier) {
  struct Carrier {
    CarrierType role;
    int transportKind;
    std::int32_t udpCompanion;
  };
  struct Case {
    std::vector<Carrier> carriers;
    std::wstring expected;
  };
  // The text starts with the Router's transport kind: 0 Tcp, 1 Http, 2 HttpFast, 4 Port443. A
  // UdpToPartner carrier follows in brackets. Either part gains "+UDP" only if its own companion
  // flag is set and a UdpToRouter carrier exists: Port443 has the flag but no such carrier,
  // HttpFast has the carrier but flag 0, so both stay plain. UdpToRouter alone gives an empty
  // text.
  const Case cases[] = {
      {{{CarrierType::Router, 0, 1}}, L"Tcp"},
      {{{CarrierType::Router, 0, 1}, {CarrierType::UdpToRouter, 3, 1}}, L"Tcp+UDP"},
      {{{CarrierType::Router, 0, 1}, {CarrierType::UdpToRouter, 3, 1}, {CarrierType::UdpToPartner, 3, 0}},
       L"Tcp+UDP (UDP)"},
      {{{CarrierType::Router, 1, 1}, {CarrierType::UdpToRouter, 3, 1}, {CarrierType::UdpToPartner, 3, 1}},
       L"Http+UDP (UDP+UDP)"},
      {{{CarrierType::Router, 4, 1}, {CarrierType::UdpToPartner, 3, 1}}, L"Port443 (UDP)"},
      {{{CarrierType::Router, 2, 0}, {CarrierType::UdpToRouter, 3, 1}}, L"HttpFast"},
      {{{CarrierType::UdpToRouter, 3, 1}}, L""},
  };
  for (const Case& c : cases) {
    // Narrowing each wide character to a char loses nothing here, because the expected texts are
    // plain ASCII.
    SCOPED_TRACE(testing::Message() << std::string(c.expected.begin(), c.expected.end()));
    auto session = world.Session();
    std::vector<CarrierType> roles;
    for (const Carrier& carrier : c.carriers) roles.push_back(carrier.role);
    auto remote = world.Remote(*session, roles);
    for (const Carrier& carrier : c.carriers) {
      // Remote takes only the roles, so kind and companion flag have to be set on the created
      // carriers before the description is asked for.
      auto role = ControlWorld::CarrierOf(*remote, carrier.role);
      role->transportKind = carrier.transportKind;
      role->udpCompanionFlag = carrier.udpCompanion;
    }
    EXPECT_EQ(ControlOf(*session).GetCarrierDescription(), c.expected);
  }
  EXPECT_EQ(ControlOf(*world.Session()).GetCarrierDescription(), L"") << "no remote session";
}

TEST_F(CarrierControlTest, AnOXCommandOfTypeFiveWithANonZeroParameterTwoSignalsTheHookEitherWay) {
  auto session = world.Session();
  std::vector<std::string> runs;
  const auto handler = [&runs](const std::string& name) {
    // The name is captured by value because the parameter ends with this call, while the returned
    // handler may run much later; runs outlives them all and is captured by reference.
    return [&runs, name]() { runs.push_back(name); };
  };

  // The signal before any handler: the first handler runs at once, the next waits.
  BCommand signal = TypeFive(1);
  session->oxCommandReceiver->ProcessCommand(signal);
  ControlOf(*session).SetCarrierSwitchHandler(handler("first"));
  ControlOf(*session).SetCarrierSwitchHandler(handler("second"));
  EXPECT_EQ(runs, std::vector<std::string>{"first"});

  // Neither 0 nor a missing parameter signals; the sender's commands do.
  BCommand zero = TypeFive(0);
  BCommand missing = TypeFive(std::nullopt);
  session->oxCommandReceiver->ProcessCommand(zero);
  session->oxCommandSender->ProcessCommand(missing);
  EXPECT_EQ(runs, std::vector<std::string>{"first"});
  // A negative value counts as non-zero too, and it goes through the sender, so this one command
  // covers both the sign and the outgoing side.
  BCommand outgoing = TypeFive(-2);
  session->oxCommandSender->ProcessCommand(outgoing);
  EXPECT_EQ(runs, (std::vector<std::string>{"first", "second"}));

  // Two signals are remembered as one.
  ControlOf(*session).SignalCarrierSwitch();
  ControlOf(*session).SignalCarrierSwitch();
  ControlOf(*session).SetCarrierSwitchHandler(handler("third"));
  ControlOf(*session).SetCarrierSwitchHandler(handler("fourth"));
  EXPECT_EQ(runs, (std::vector<std::string>{"first", "second", "third"}));

  // A command a filter consumed is not seen.
  auto owner = std::make_shared<int>(0);
  // The filter is registered with -1 and returns true, which consumes the type 5 command before
  // the hook can see it. "fourth" is still waiting and would show up in runs if the signal got
  // through.
  session->oxCommandReceiver->ConnectFilter(-1, [](BCommand&) { return true; }, owner);
  BCommand consumed = TypeFive(1);
  session->oxCommandReceiver->ProcessCommand(consumed);
  EXPECT_EQ(runs, (std::vector<std::string>{"first", "second", "third"}));
}

TEST_F(CarrierControlTest, ARequestedCarrierSignalsTheHookAndAsksTheRemoteSession) {
  auto session = world.Session();
  int runs = 0;
  ControlOf(*session).SetCarrierSwitchHandler([&runs]() { ++runs; });
  // Without a remote session nothing happens.
  ControlOf(*session).RequestCarrier(CarrierType::UdpToPartner, 1);
  EXPECT_EQ(runs, 0);

  auto remote = std::make_shared<transporttest::RecordingRemoteSession>(world.io);
  session->remoteSession = remote;
  ControlOf(*session).RequestCarrier(CarrierType::UdpToPartner, 1);
  EXPECT_EQ(runs, 1);
  const auto requests = remote->CarrierRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].role, CarrierType::UdpToPartner);
  EXPECT_TRUE(requests[0].flag);
}

// A handler runs, and a replaced one is destroyed, outside the hook's mutex:
// a handler may register the next one or request a carrier, and what a
// replaced handler holds may do the same when it goes.
TEST_F(CarrierControlTest, AHandlerMayCallBackIntoTheHook) {
  auto session = world.Session();
  auto remote = std::make_shared<transporttest::RecordingRemoteSession>(world.io);
  session->remoteSession = remote;
  CarrierControl& control = ControlOf(*session);
  std::vector<std::string> runs;

  // The inner handler is registered before the carrier is requested, and the request signals the
  // hook. It therefore runs nested inside the first one, which gives the order "first",
  // "registered by the first". A mutex held across the call would block here.
  control.SetCarrierSwitchHandler([&]() {
    runs.push_back("first");
    control.SetCarrierSwitchHandler([&]() { runs.push_back("registered by the first"); });
    control.RequestCarrier(CarrierType::UdpToPartner, 1);
  });
  control.SignalCarrierSwitch();
  EXPECT_EQ(runs, (std::vector<std::string>{"first", "registered by the first"}));
  EXPECT_EQ(remote->CarrierRequests().size(), 1u);

  // What the replaced handler holds signals the hook when it goes.
  struct SignalsWhenDestroyed {
    CarrierControl& control;
    ~SignalsWhenDestroyed() { control.SignalCarrierSwitch(); }
  };
  auto holder = std::make_shared<SignalsWhenDestroyed>(SignalsWhenDestroyed{control});
  control.SetCarrierSwitchHandler([holder]() {});
  holder.reset();
  // The replaced handler's end signals the hook, which runs its replacement.
  control.SetCarrierSwitchHandler([&]() { runs.push_back("replacement"); });
  EXPECT_EQ(runs, (std::vector<std::string>{"first", "registered by the first", "replacement"}));
}

}  // namespace
}  // namespace oxtest::carrier_control_test
