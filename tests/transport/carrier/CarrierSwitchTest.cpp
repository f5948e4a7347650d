// The carrier switch end to end: two containers whose sessions hand every
// CMD_CARRIER_SWITCH they are asked to send to the other container, each
// with a Router carrier and a UdpToPartner carrier double.

#include "transport/carrier/CarrierContainer.h"

#include "core/commands/CCommand.h"
#include "tests/transport/carrier/CapturingConnection.h"
#include "tests/transport/carrier/CarrierSwitchFixture.h"
#include "tests/transport/TransportFixture.h"
#include "transport/carrier/TcpCarrier.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace oxtest::carrier_switch_test {

namespace {

namespace pt = boost::posix_time;
using oxhelper::CarrierType;
using oxtest::switchtest::SwitchBody;
using oxtest::switchtest::SwitchEnd;
using oxtest::switchtest::SwitchOutcome;

// Both ends share one io_context and one clock, so Poll carries a whole exchange through and
// Advance moves the timers of both. In the bodies checked below the second number is the state: 1
// asks for a switch, 2 confirms it and 3 refuses it.
class CarrierSwitchTest : public oxtest::transporttest::TransportFixture {
 protected:
  void SetUp() override {
    Wire(a_, b_);
    Wire(b_, a_);
  }
  // What one end sends of the switch reaches the other.
  static void Wire(SwitchEnd& from, SwitchEnd& to) {
    // The hook keeps a plain pointer to the other end's container. That works because each
    // SwitchEnd clears its own hook when destroyed and nothing is sent in between.
    oxasiolib::CarrierContainer* peer = to.container.get();
    from.session->SetSendHook([peer](const oxhelper::CCommand& command, CarrierType) {
      // Other commands stop here, so the peer sees switch traffic only.
      if (command.GetCommandType() != oxasiolib::CarrierContainer::kCmdCarrierSwitch) return;
      peer->ProcessCarrierSwitch(command.GetData(), command.GetLength());
    });
  }
  // A finished switch, whether it succeeded or not, must leave neither a target nor a running
  // timer; either one would show that the end still thinks it is switching.
  void ExpectIdle(const SwitchEnd& end) {
    EXPECT_EQ(end.container->GetSwitchTarget(), CarrierType::None);
    EXPECT_FALSE(end.container->IsSwitchTimerPending());
  }

  SwitchEnd a_{io_, 1, clock_->Factory()};
  SwitchEnd b_{io_, 2, clock_->Factory()};
};

TEST_F(CarrierSwitchTest, BothEndsMoveToTheUdpCarrierAndBack) {
  auto routerA = a_.Add(CarrierType::Router);
  auto udpA = a_.Add(CarrierType::UdpToPartner);
  auto routerB = b_.Add(CarrierType::Router);
  auto udpB = b_.Add(CarrierType::UdpToPartner);
  SwitchOutcome there;
  // The exchange takes one command each way: A asks with role 2 and state 1, B activates its UDP
  // carrier and answers with role 2 and state 2, and A then follows and calls the handler with
  // true.
  a_.container->RequestCarrierSwitch(CarrierType::UdpToPartner, there.Handler());
  Poll();
  EXPECT_EQ(there.results, std::vector<bool>{true});
  EXPECT_EQ(a_.container->GetCarrier(CarrierType::PrimaryCarrier), udpA);
  EXPECT_EQ(b_.container->GetCarrier(CarrierType::PrimaryCarrier), udpB);
  EXPECT_EQ(a_.SwitchBodies(), (std::vector<std::vector<std::uint8_t>>{SwitchBody(2, 1)}));
  EXPECT_EQ(b_.SwitchBodies(), (std::vector<std::vector<std::uint8_t>>{SwitchBody(2, 2)}));
  ExpectIdle(a_);
  ExpectIdle(b_);

  SwitchOutcome back;
  // The way back is started by the other end, so each container plays both the asking and the
  // answering part once.
  b_.container->RequestCarrierSwitch(CarrierType::Router, back.Handler());
  Poll();
  EXPECT_EQ(back.results, std::vector<bool>{true});
  EXPECT_EQ(a_.container->GetActiveCarrierType(), CarrierType::Router);
  EXPECT_EQ(b_.container->GetActiveCarrierType(), CarrierType::Router);
  ExpectIdle(a_);
  ExpectIdle(b_);
}

TEST_F(CarrierSwitchTest, AnEndWithoutTheCarrierRefuses) {
  a_.Add(CarrierType::Router);
  a_.Add(CarrierType::UdpToPartner);
  b_.Add(CarrierType::Router);
  SwitchOutcome outcome;
  // A has the carrier and may ask, but B has only a Router carrier and answers with state 3. A
  // must then report false and stay where it was.
  a_.container->RequestCarrierSwitch(CarrierType::UdpToPartner, outcome.Handler());
  Poll();
  EXPECT_EQ(outcome.results, std::vector<bool>{false});
  EXPECT_EQ(a_.container->GetActiveCarrierType(), CarrierType::Router);
  EXPECT_EQ(b_.SwitchBodies(), (std::vector<std::vector<std::uint8_t>>{SwitchBody(2, 3)}));
  ExpectIdle(a_);
}

TEST_F(CarrierSwitchTest, CrossingRequestsEndWithBothEndsSwitchedAlone) {
  a_.Add(CarrierType::Router);
  auto udpA = a_.Add(CarrierType::UdpToPartner);
  b_.Add(CarrierType::Router);
  auto udpB = b_.Add(CarrierType::UdpToPartner);
  SwitchOutcome fromA;
  SwitchOutcome fromB;
  a_.container->RequestCarrierSwitch(CarrierType::UdpToPartner, fromA.Handler());
  // Both requests are made before Poll, so each end already has a switch of its own under way when
  // the other's request arrives.
  b_.container->RequestCarrierSwitch(CarrierType::UdpToPartner, fromB.Handler());
  Poll();
  EXPECT_TRUE(fromA.results.empty()) << "each end ignores the other's request";
  // No confirmation ever comes, so the handlers wait for the switch timers. When those have run
  // out, each end moves to its own UDP carrier and reports true.
  Advance(pt::seconds(10));
  EXPECT_EQ(fromA.results, std::vector<bool>{true});
  EXPECT_EQ(fromB.results, std::vector<bool>{true});
  EXPECT_EQ(a_.container->GetCarrier(CarrierType::PrimaryCarrier), udpA);
  EXPECT_EQ(b_.container->GetCarrier(CarrierType::PrimaryCarrier), udpB);
  ExpectIdle(a_);
  ExpectIdle(b_);
}

TEST_F(CarrierSwitchTest, WhenTheAskingEndCannotFollowItAsksThePeerBack) {
  a_.Add(CarrierType::Router);
  // The carrier is there when asked for, but will not activate at the asking end.
  a_.Add(CarrierType::UdpToPartner)->activateAnswer = false;
  b_.Add(CarrierType::Router);
  b_.Add(CarrierType::UdpToPartner);
  SwitchOutcome outcome;
  a_.container->RequestCarrierSwitch(CarrierType::UdpToPartner, outcome.Handler());
  Poll();
  EXPECT_EQ(outcome.results, std::vector<bool>{false});
  // The first body is the request, which B confirms after moving to UDP. A's own activation then
  // fails, so it sends a second request, for role 1, to fetch B back to the Router carrier.
  EXPECT_EQ(a_.SwitchBodies(), (std::vector<std::vector<std::uint8_t>>{SwitchBody(2, 1), SwitchBody(1, 1)}));
  EXPECT_EQ(a_.container->GetActiveCarrierType(), CarrierType::Router);
  EXPECT_EQ(b_.container->GetActiveCarrierType(), CarrierType::Router) << "the peer came back";
  ExpectIdle(a_);
  ExpectIdle(b_);
}

TEST_F(CarrierSwitchTest, LosingTheUdpCarrierAtOneEndBringsBothBackToTheRouter) {
  a_.Add(CarrierType::Router);
  auto udpA = a_.Add(CarrierType::UdpToPartner);
  b_.Add(CarrierType::Router);
  b_.Add(CarrierType::UdpToPartner);
  // The handler may be empty; the result is read from the peer's active carrier instead.
  a_.container->RequestCarrierSwitch(CarrierType::UdpToPartner, {});
  Poll();
  // Without this the test could pass with no switch at all, since both ends start on the Router
  // carrier that it expects at the end.
  ASSERT_EQ(b_.container->GetActiveCarrierType(), CarrierType::UdpToPartner);
  // Removal is done on the session's strand. The lambda captures locals by reference, which holds
  // because the Poll below runs it before they go out of scope.
  boost::asio::post(a_.session->GetStrand(),
                    [&]() { a_.container->RemoveCarrier(CarrierType::UdpToPartner, udpA, nullptr, {}); });
  Poll();
  EXPECT_EQ(a_.container->GetActiveCarrierType(), CarrierType::Router);
  EXPECT_EQ(b_.container->GetActiveCarrierType(), CarrierType::Router) << "told with state 2";
  ExpectIdle(a_);
  ExpectIdle(b_);
}

// Whether or not the partner answers heartbeats over the UDP path (with
// them, the Router carrier stays as the passive one): what the Router
// carrier had not written yet when the switch came is neither lost nor left
// behind.
TEST_F(CarrierSwitchTest, TheRouterCarriersUnsentCommandsGoOverTheUdpCarrier) {
  for (const bool heartbeatDisabled : {true, false}) {
    SCOPED_TRACE(heartbeatDisabled ? "partner without heartbeats" : "partner with heartbeats");
    // New ends for each pass, in place of the fixture's a_ and b_, so no carrier or sent body from
    // the first pass reaches the second.
    SwitchEnd a{io_, 11, clock_->Factory()};
    SwitchEnd b{io_, 12, clock_->Factory()};
    Wire(a, b);
    Wire(b, a);
    // A real TCP carrier whose connection holds its writes back: one command
    // is on its way, two more wait in its queue when the switch comes.
    auto router = std::make_shared<oxasiolib::TcpCarrier>(a.session, a.session->GetStrand(), clock_->Factory());
    auto connection = std::make_shared<oxtest::transporttest::CapturingConnection>(io_, clock_->Factory());
    // Must be set before the first command is sent; otherwise that command would be written out
    // and the later ones would not have to queue behind it.
    connection->holdWrites = true;
    connection->setRemoteSession(router);
    router->AddConnection(connection, 65536);
    a.container->AddCarrier(router);
    auto udpA = a.Add(CarrierType::UdpToPartner);
    // Set alike at both ends, so each pass tests one kind of partner throughout.
    udpA->heartbeatDisabled = heartbeatDisabled;
    b.Add(CarrierType::Router);
    b.Add(CarrierType::UdpToPartner)->heartbeatDisabled = heartbeatDisabled;
    std::vector<boost::system::error_code> sent;
    const auto record = [&sent](const boost::system::error_code& error) { sent.push_back(error); };
    const std::uint8_t body[] = {0x01, 0x80};
    // Sent without a handler and polled on its own, so that it is already with the connection when
    // the next two arrive. It therefore adds nothing to sent.
    router->SendCmd(oxhelper::CCommand(5, body, 2), {}, {});
    Poll();
    router->SendCmd(oxhelper::CCommand(5, body, 2), record, {});
    router->SendCmd(oxhelper::CCommand(9, body, 1), record, {});
    Poll();

    a.container->RequestCarrierSwitch(CarrierType::UdpToPartner, {});
    Poll();
    ASSERT_EQ(a.container->GetCarrier(CarrierType::PrimaryCarrier), udpA);
    // Two and not three: the command already handed to the connection is not sent again over UDP,
    // which would deliver it twice.
    ASSERT_EQ(udpA->accepted.size(), 2u) << "the queued commands, in their order";
    EXPECT_EQ(udpA->accepted[0].GetCommandType(), 5);
    // Neither 0x01 nor 0x80 stays the same under a bit rotation, as 0x00 or 0xff would, so a body
    // moved over in rotated form would fail here.
    EXPECT_EQ(oxtest::switchtest::BodyOf(udpA->accepted[0]), (std::vector<std::uint8_t>{0x01, 0x80}))
        << "as they were before the body rotation";
    EXPECT_EQ(udpA->accepted[1].GetCommandType(), 9);
    // Two default error codes mean two successes; a handler that ran twice, or ran with an error
    // when the queue was emptied, would change the list.
    EXPECT_EQ(sent, (std::vector<boost::system::error_code>{{}, {}})) << "their handlers ran once, over the UDP carrier";

    connection->ClearWrites();
    // Undoes the link set by hand above before the carrier ends; the last Poll then runs what is
    // still pending while both ends exist.
    connection->setRemoteSession(nullptr);
    router->EndCarrier(false, nullptr);
    Poll();
  }
}

}  // namespace

}  // namespace oxtest::carrier_switch_test
