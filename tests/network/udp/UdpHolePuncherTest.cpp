// The hole puncher's machine as built, started and stopped: its five regions
// in order, the password callback, the result and finished reports, the
// exception rule, the ping-response timer on stop, the carrier option and
// the statistics record sent once when the machine goes.

#include "network/udp/UdpHolePuncher.h"

#include "network/udp/HolePunchEvents.h"
#include "tests/network/udp/HolePunchWorld.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include <stdexcept>
#include <string>

namespace oxtest::udp_hole_puncher_test {
namespace {

using oxnetwork::HolePunchSMFront;
using namespace oxasiolib::oxudpsm;

class UdpHolePuncherTest : public holepunch::HolePunchWorld {};

TEST_F(UdpHolePuncherTest, TheFiveRegionsAreLoggedInOrderWithTheirStateNames) {
  // At level 70 these lines end with the names of the active states; the connector tests run at
  // level 100 and find (*) in that place.
  oxhelper::SetLogLevel(70);
  SetSession(39);
  Start(false);
  Raise(oxnetwork::PingResponseTimeout());
  // These are mangled type names of the Itanium ABI, where the number is the length of the
  // identifier after it (5 for AllOk, 12 for NotReceiving). Renaming a state class therefore
  // changes the expected text.
  const std::wstring states =
      L"(N9oxasiolib7oxudpsm5AllOkE|N9oxasiolib7oxudpsm12NotReceivingE|N9oxasiolib7oxudpsm11ReadyToSendE|"
      L"N9oxnetwork16HolePunchSMFront21HandlingPingsAndFlowsE|N9oxnetwork16HolePunchSMFront12InitialStateE)";
  const std::vector<std::wstring> names = {
      L"N9oxasiolib7oxudpsm5AllOkE", L"N9oxasiolib7oxudpsm12NotReceivingE", L"N9oxasiolib7oxudpsm11ReadyToSendE",
      L"N9oxnetwork16HolePunchSMFront21HandlingPingsAndFlowsE", L"N9oxnetwork16HolePunchSMFront12InitialStateE"};
  std::vector<std::wstring> lines;
  for (const auto& [level, text] : log.Lines()) {
    // With position 0, rfind can match only at the front, so this is a prefix test that leaves
    // other log lines out of the count.
    if (text.rfind(L"UDP: no transition", 0) == 0) lines.push_back(text);
  }
  // No region has a transition for the event, so each logs one line, in region order. The loop
  // indexes the lines, hence ASSERT and not EXPECT.
  ASSERT_EQ(lines.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(lines[i], L"UDP: no transition from state " + names[i] + L" on event N9oxnetwork19PingResponseTimeoutE: " +
                            states);
  }
}

TEST_F(UdpHolePuncherTest, ANewProtocolAttemptWaitsInTheInitialStateUntilStopped) {
  EnableStatistics();
  SetSession(39);
  Start(true);
  EXPECT_TRUE(MainStateIs(typeid(HolePunchSMFront::InitialState)));
  Advance(boost::posix_time::seconds(120));
  EXPECT_TRUE(results.empty()) << "no establishing timer before the authentication";
  puncher->Shutdown();
  Poll();
  ExpectFailure(L"UdpHolePuncher shutting down");
  // A second stop must add neither a result nor a finished report; both counts are checked only
  // after it.
  puncher->Shutdown();
  Poll();
  EXPECT_EQ(results.size(), 1u);
  EXPECT_EQ(finished, 1);
  EXPECT_TRUE(writer->Reports().empty()) << "sent when the machine goes";
  puncher.reset();
  Poll();
  const Message message = Report();
  EXPECT_EQ(message.result(), 6);
}

TEST_F(UdpHolePuncherTest, AMachineDestroyedRightAfterConstructionSendsItsCoreDataResultAndSessionValue) {
  EnableStatistics();
  for (const std::uint32_t value : {0u, 300u}) {
    // The value must be in the record before Create, since the machine is destroyed without ever
    // being started.
    record->holePunchStatisticsValue = value;
    Create(false);
    puncher.reset();
    Poll();
  }
  const auto reports = writer->Reports();
  ASSERT_EQ(reports.size(), 2u);
  // The explicit lengths are needed because the first string ends in a zero byte, where a plain
  // literal would be cut to three bytes. 300 needs two varint bytes, 0xAC 0x02 (44 + 2 * 128), so
  // that report is one byte longer, while a value of 0 is still written.
  const std::string expected[] = {std::string("\x60\x06\x68\x00", 4), std::string("\x60\x06\x68\xAC\x02", 5)};
  for (std::size_t i = 0; i < 2; ++i) {
    Message message;
    ASSERT_TRUE(message.ParseFromString(reports[i].bytes));
    EXPECT_TRUE(message.has_coredata());
    message.clear_coredata();
    EXPECT_EQ(message.SerializeAsString(), expected[i]);
  }
}

TEST_F(UdpHolePuncherTest, AnAuthenticationPassedBeforeTheStartIsProcessedInsideIt) {
  SetSession(39);
  // The signal comes before Create, so the machine meets an authentication that has already passed
  // and not one that arrives while it waits.
  record->carrierControl->SignalCarrierSwitch();
  Create(false);
  // The start runs on the strand here, as the producer's call would; the
  // password event is processed before the start returns.
  puncher->GetMachine()->OnStrand([](oxasiolib::UdpCreatorMachine& machine) {
    auto& front = static_cast<HolePunchSMFront&>(machine);
    front.StartMachine();
    EXPECT_EQ(front.GetMainState(), typeid(HolePunchSMFront::WaitingForHandshake));
  });
  Poll();
  // Asked again after the queue has run, to show that nothing left behind by the start moves the
  // machine on.
  EXPECT_TRUE(MainStateIs(typeid(HolePunchSMFront::WaitingForHandshake)));
  Advance(boost::posix_time::seconds(30));
  ExpectFailure(L"establish udp connection timed out");
}

TEST_F(UdpHolePuncherTest, APasswordCallbackAfterTheMachineWentDoesNothing) {
  SetSession(39);
  Start(false);
  // Only a weak pointer is kept, so that the test itself does not hold the machine alive past the
  // reset.
  std::weak_ptr<HolePunchSMFront> weak = puncher->GetMachine();
  puncher.reset();
  Poll();
  EXPECT_TRUE(weak.expired()) << "the callback held by the carrier control keeps no machine";
  record->carrierControl->SignalCarrierSwitch();
  Poll();
  EXPECT_TRUE(results.empty());
}

TEST_F(UdpHolePuncherTest, AnActionThatThrowsEndsTheAttemptWithResultThree) {
  EnableStatistics();
  SetSession(38);
  SetPingDestinations(L"a", L"b");
  protocol->hooks["SendMasterPings"] = [](HolePunchSMFront&) { throw std::runtime_error("x"); };
  Start(true);
  ExpectFailure(L"UdpHolePuncher exception: x");
  // The failure has been logged by now; clearing the capture leaves only what the two late events
  // would write.
  log.Clear();
  Raise(oxnetwork::PasswordAuthed());
  Raise(StopReceiving());
  EXPECT_TRUE(log.Lines().empty()) << "events after the result are dropped silently";
  Destroy();
  EXPECT_EQ(Report().result(), 3);
}

TEST_F(UdpHolePuncherTest, AnExceptionOnTheWayToSuccessStillMarksTheStatistics) {
  EnableStatistics();
  SetSession(38);
  protocol->hooks["HandleFlow"] = [](HolePunchSMFront& machine) {
    // The order matters: success is recorded and raised before the throw. The caller sees one
    // Connected result and no exception line, yet the statistics end with result 3.
    machine.RecordSuccess();
    machine.Raise(Succeeded());
    throw std::runtime_error("late");
  };
  Start(false);
  const auto flow = oxnetwork::HolePunchFlowRecord::Plain(oxnetwork::HolePunchFlowRecord::UDPFLOW_UDPSENDPOSSIBLE);
  Command(flow.ToCommand());
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].result, oxasiolib::ConnectResult::Connected);
  EXPECT_FALSE(log.Contains(L"UdpHolePuncher exception: late"));
  puncher.reset();
  Poll();
  EXPECT_EQ(Report().result(), 3);
}

TEST_F(UdpHolePuncherTest, StopInWaitingForPingResponseCancelsThePingTimer) {
  SetSession(38);
  SetPingDestinations(L"a", L"b");
  protocol->hooks["SendMasterPings"] = [](HolePunchSMFront& machine) {
    // Raising this from inside the action brings the machine to WaitingForPingResponse without any
    // real ping being sent.
    machine.Raise(SendingStarted(std::make_shared<NextPacket::Queue>()));
  };
  Start(true);
  ASSERT_TRUE(MainStateIs(typeid(HolePunchSMFront::WaitingForPingResponse)));
  puncher->Shutdown();
  Poll();
  ExpectFailure(L"UdpHolePuncher shutting down");
  Advance(boost::posix_time::seconds(2));
  EXPECT_FALSE(log.Contains(L"timeout waiting for ping response"));
  // One entry means that the pings were not sent a second time after the stop.
  EXPECT_EQ(protocol->calls, std::vector<std::string>{"SendMasterPings a b"});
}

TEST_F(UdpHolePuncherTest, TheCarrierOptionTellsWhetherThePartnerSwitched) {
  SetSession(38);
  Start(false);
  EXPECT_EQ(puncher->GetCarrierOption(), 0);
  EXPECT_FALSE(puncher->GetLegacySwitchFlag());
  // The peer's endpoint is learned before command 41, which then completes the attempt; the
  // connection used below comes from that success.
  Machine().LearnPeerEndpoint(Endpoint(boost::asio::ip::make_address("127.0.0.9"), 4000));
  Command(oxhelper::CCommand(41));
  ASSERT_EQ(results.size(), 1u);
  Machine().GetConnection()->SetPartnerSwitchedToUdp();
  EXPECT_EQ(puncher->GetCarrierOption(), 1);
  EXPECT_TRUE(puncher->GetLegacySwitchFlag());
}

}  // namespace
}  // namespace oxtest::udp_hole_puncher_test
