#include "network/streams/CarrierProducerContainerClient.h"

#include "core/settings/ClientSettingsKeys.h"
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
  // The UDP command, as the routing handler hands it to the producers.
  void Command(oxasiolib::RemoteSession& remote, std::uint16_t type) {
    remote.ForwardToCarrierProducers(oxhelper::CCommand(type));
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
      {"41 without useUDP", 41, ck::useUDP, false, {CarrierType::Router}, 0},
      {"97 with useUDP, carried by the router", 97, ck::useUDP, true, {CarrierType::Router}, 0},
      {"other types", 63, ck::useUDP, true, {CarrierType::Router}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Setting(c.setting, c.on);
    auto remote = world.Remote(*session, c.carriers, callbacks);
    LogCapture log;
    Command(*remote, c.type);
    const std::wstring missing = L"CarrierProducerContainerClient[" + std::to_wstring(remote->GetID()) +
                                 L"]::PassCmdToCarrierProducer: ignoring command " + std::to_wstring(c.type) +
                                 L" for carrier " + std::to_wstring(c.carrier) +
                                 L" because of missing carrier producer";
    // The session is asked for the producer; only the UdpToRouter one can be
    // made, and it takes the command.
    const bool refused = c.carrier != 0 && c.carrier != 3;
    EXPECT_EQ(log.Contains(missing, 200), refused);
    EXPECT_EQ(
        log.Contains(L"::CreateCarrierProducer: carrier " + std::to_wstring(c.carrier) + L" cannot be requested", 200),
        refused);
    if (c.carrier == 3) EXPECT_FALSE(log.Contains(L"because of missing carrier producer"));
  }
}

TEST_F(CarrierProducerContainerClientTest, OnlyUdpToRouterCanBeRequestedAndAGoneSessionThrowsNothing) {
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
