#include "network/streams/CarrierProducerContainerClient.h"

#include "core/settings/ClientSettingsKeys.h"
#include "network/records/HolePunchFlowRecord.h"
#include "tests/network/streams/StreamsWorld.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace oxtest::carrier_producer_container_client_test {
namespace {

namespace ck = oxclientbase::ClientSettingsKeys;
using oxhelper::CarrierType;

class CarrierProducerContainerClientTest : public ::testing::Test {
 protected:
  CarrierProducerContainerClientTest() {
    callbacks.carrierProducerFactory = &oxnetwork::CarrierProducerContainerClient::Create;
  }

  void Setting(const wchar_t* key, bool value) {
    world.settings->SetProperty(key, SettingsValue(value), true, oxhelper::ChangedByLogic);
  }
  // The UDP command, as the routing handler hands it to the producers: a
  // flow of kind 10 for 97 (a machine that gets it says so), else no data.
  void Command(oxasiolib::RemoteSession& remote, std::uint16_t type) {
    remote.ForwardToCarrierProducers(
        type == oxnetwork::CarrierProducerContainerClient::kCmdUdpFlowControl
            ? oxnetwork::HolePunchFlowRecord::Plain(static_cast<oxnetwork::HolePunchFlowRecord::FlowKind>(10)).ToCommand()
            : oxhelper::CCommand(type));
    world.Pump();
  }

  streamstest::StreamsWorld world;
  oxasiolib::ConnectCallbacks callbacks;
  std::shared_ptr<oxnetwork::OXSessionInformation> session = world.Session();
};

TEST_F(CarrierProducerContainerClientTest, UdpCommandsLookForTheProducerOfTheirCarrier) {
  struct Case {
    const char* name;
    std::uint16_t type;
    const wchar_t* setting;
    bool on;
    std::vector<CarrierType> carriers;
    int carrier;  // the producer looked for, 0 for none
    CarrierType pinned = CarrierType::None;
  };
  const Case cases[] = {
      {"72 with UDPToRouter", 72, ck::UDPToRouter, true, {CarrierType::Router}, 3},
      {"72 without UDPToRouter", 72, ck::UDPToRouter, false, {CarrierType::Router}, 0},
      {"72 with a live UdpToRouter carrier",
       72,
       ck::UDPToRouter,
       true,
       {CarrierType::Router, CarrierType::UdpToRouter},
       0},
      {"41 with useUDP", 41, ck::useUDP, true, {CarrierType::Router}, 2},
      {"41 with a live UdpToPartner carrier",
       41,
       ck::useUDP,
       true,
       {CarrierType::Router, CarrierType::UdpToPartner},
       0},
      {"41 without useUDP", 41, ck::useUDP, false, {CarrierType::Router}, 0},
      // The partner's flows come over the active Router carrier.
      {"97 with useUDP, Router active, nothing pinned", 97, ck::useUDP, true, {CarrierType::Router}, 2},
      {"97 with useUDP, pinned to the Router", 97, ck::useUDP, true, {CarrierType::Router}, 0, CarrierType::Router},
      {"97 without useUDP", 97, ck::useUDP, false, {CarrierType::Router}, 0},
      {"97 with a live UdpToPartner carrier",
       97,
       ck::useUDP,
       true,
       {CarrierType::Router, CarrierType::UdpToPartner},
       0},
      {"other types", 63, ck::useUDP, true, {CarrierType::Router}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Setting(c.setting, c.on);
    auto remote = world.Remote(*session, c.carriers, callbacks);
    if (c.pinned != CarrierType::None) remote->SetAllowedCarrierType(c.pinned);
    LogCapture log;
    Command(*remote, c.type);
    // The session is asked for the producer and makes it (the hole puncher
    // for UdpToPartner, the UDP-to-router connector for UdpToRouter), which
    // takes the command.
    EXPECT_FALSE(log.Contains(L"because of missing carrier producer"));
    EXPECT_FALSE(log.Contains(L"cannot be requested"));
    // The hole puncher's machine got the flow, or nothing did.
    EXPECT_EQ(log.Contains(L"UHP.HandleFlow unhandled flow 10!", 200), c.type == 97 && c.carrier == 2);
    // A switch report before any punch: taken by the machine, and ignored.
    EXPECT_EQ(log.Contains(L"UHP: CMD_DISCONNECT_SWITCHEDTOUDP before the partner's path was learnt, ignored", 200),
              c.type == 41 && c.carrier == 2);
    // The session ends: its producers are stopped and let go.
    for (const auto& carrier : remote->GetCarrierContainer().GetAllCarriers()) carrier->EndCarrier(true, nullptr);
    world.Pump();
  }
}

TEST_F(CarrierProducerContainerClientTest, OnlyTheUdpRolesCanBeRequestedAndAGoneSessionThrowsNothing) {
  auto remote = world.Remote(*session, {CarrierType::Router}, callbacks);
  {
    // UdpToRouter gets a started producer, which holds the role.
    LogCapture log;
    remote->RequestCarrier(CarrierType::UdpToRouter, 0);
    world.Pump();
    EXPECT_FALSE(log.Contains(L"cannot be requested"));
    remote->RequestCarrier(CarrierType::UdpToRouter, 0);
    world.Pump();
    EXPECT_TRUE(log.Contains(L"RequestNewCarrier: duplicate request for carrier 3", 200));
  }
  // UdpToPartner is made only with "useUDP".
  Setting(ck::useUDP, false);
  for (const CarrierType type : {CarrierType::None, CarrierType::UdpToPartner}) {
    LogCapture log;
    remote->RequestCarrier(type, 0);
    world.Pump();
    EXPECT_TRUE(log.Contains(L"CarrierProducerContainerClient[" + std::to_wstring(remote->GetID()) +
                                 L"]::CreateCarrierProducer: carrier " + std::to_wstring(static_cast<int>(type)) +
                                 L" cannot be requested",
                             200));
  }
  // A container whose session is no longer shared (it is being destroyed).
  oxasiolib::RemoteSession unshared(oxasiolib::IRemoteSession::Direction_Outgoing, oxasiolib::ConnectCallbacks{},
                                    oxasiolib::RemoteSession::Environment{&world.io, world.clock->Factory()});
  oxnetwork::CarrierProducerContainerClient container(unshared);
  int answers = 0;
  LogCapture log;
  container.RequestNewCarrier(CarrierType::UdpToRouter, false,
                              [&](CarrierType, const std::shared_ptr<oxasiolib::Carrier>& carrier,
                                  const oxasiolib::CarrierProducer::Activator&) { answers += carrier ? 100 : 1; });
  EXPECT_EQ(answers, 1);
  EXPECT_TRUE(log.Contains(L"CarrierProducerContainerClient[" + std::to_wstring(unshared.GetID()) +
                               L"]::CreateCarrierProducer: remote session gone",
                           200));
}

}  // namespace
}  // namespace oxtest::carrier_producer_container_client_test
