/*
 * Drives a carrier container through a test end: carriers go into role slots, switches are
 * requested, answered or forced, and carriers are removed. The results are read from the commands
 * and requests the session recorded, from the log and from the collected handler outcomes. Work is
 * posted, so a test calls Poll before it looks, and Advance to move the clock the timers run on.
 * Tests whose cases each need a fresh state build their own SwitchEnd, while the others share the
 * fixture's end_. Several tests hold the old carrier's deactivation open to look at the container
 * in the middle of a switch.
 */
#include "transport/carrier/CarrierContainer.h"

#include "core/commands/CCommand.h"
#include "core/runtime/CException.h"
#include "core/settings/AsioSettings.h"
#include "core/settings/MachineSettings.h"
#include "support/LogCapture.h"
#include "tests/transport/carrier/CarrierSwitchFixture.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "tests/transport/RoleCarrier.h"
#include "tests/transport/TransportFixture.h"
#include "transport/carrier/Carrier.h"
#include "transport/carrier/CarrierDeactivationState.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::carrier_container_test {

namespace {

namespace pt = boost::posix_time;
using oxasiolib::CarrierContainer;
using oxhelper::CarrierType;
using oxtest::switchtest::SwitchBody;
using oxtest::switchtest::SwitchEnd;
using oxtest::switchtest::SwitchOutcome;
using oxtest::transporttest::RecordingDeactivationState;
using oxtest::transporttest::RoleCarrier;

// Lets a test pass a raw number such as -1 or 999 as a role; the cast checks nothing.
CarrierType Role(int value) { return static_cast<CarrierType>(value); }

class CarrierContainerTest : public oxtest::transporttest::TransportFixture {
 protected:
  // The machine settings are global, so a test that switched re-establishing on must not leave it
  // on for the next one.
  void TearDown() override { oxnetwork::SetGlobalMachineSettings(nullptr); }

  // Replaces the global settings as a whole, so it has to run before the loss that is to be
  // followed by a new request.
  void EnableReestablish() {
    auto settings = std::make_shared<oxnetwork::MachineSettings>();
    settings->SetProperty(oxasiolib::AsioSettingsKeys::ReestablishCarrier, true, true, oxhelper::ChangedByUser);
    oxnetwork::SetGlobalMachineSettings(settings);
  }
  // A state as a UDP carrier that lost its heartbeat leaves it.
  static std::shared_ptr<RecordingDeactivationState> UdpLossState(int creationFlag = 1, int heartbeatLost = 1) {
    // The default arguments meet both conditions for re-establishing. Passing 0 for either one
    // gives a state that must not start a timer.
    auto state = std::make_shared<RecordingDeactivationState>(CarrierType::UdpToPartner);
    state->SetUdpCreationFlag(creationFlag);
    state->SetHeartbeatLost(heartbeatLost);
    return state;
  }
  // Removes the carrier as the session does when it ended; the carrier the handler got.
  std::shared_ptr<oxasiolib::Carrier> Remove(CarrierType role, const std::shared_ptr<oxasiolib::Carrier>& carrier,
                                             const std::shared_ptr<oxasiolib::CarrierDeactivationState>& state) {
    std::shared_ptr<oxasiolib::Carrier> removed;
    // Tells a handler that ran with a null carrier from one that did not run at all, since removed
    // is null in both cases.
    bool called = false;
    // The lambdas refer to locals of this function, so the Poll below has to run them before it
    // returns.
    boost::asio::post(end_.session->GetStrand(), [&]() {
      end_.container->RemoveCarrier(role, carrier, state, [&](const std::shared_ptr<oxasiolib::Carrier>& gone) {
        called = true;
        removed = gone;
      });
    });
    Poll();
    EXPECT_TRUE(called) << "the removal handler runs";
    return removed;
  }
  // Counts the recorded requests for one role that have the flag set; a request without the flag
  // is left out.
  std::size_t RequestsFor(CarrierType role) const {
    std::size_t count = 0;
    for (const auto& request : end_.session->CarrierRequests()) {
      if (request.role == role && request.flag) ++count;
    }
    return count;
  }

  // Declared before end_, so it is built first and destroyed last, and is there for the whole life
  // of the container.
  oxtest::LogCapture log_;
  // The number 4711 identifies this end in log lines such as CarrierContainer[4711], which the
  // tests below match.
  SwitchEnd end_{io_, 4711, clock_->Factory()};
};

// ---- asking for a switch ----

TEST_F(CarrierContainerTest, ARequestSendsStateOneOverTheRouterCarrier) {
  end_.Add(CarrierType::Router);
  end_.Add(CarrierType::UdpToPartner);
  SwitchOutcome outcome;
  end_.container->RequestCarrierSwitch(CarrierType::UdpToPartner, outcome.Handler());
  Poll();

  const auto sent = end_.session->SentCommands();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].command.GetCommandType(), 58);
  EXPECT_EQ(sent[0].selection, CarrierType::Router);
  // Three little-endian 32-bit numbers: 12, which equals the length of this body, then role 2 and
  // state 1, the same two values as in the log line.
  EXPECT_EQ(oxtest::switchtest::BodyOf(sent[0].command),
            (std::vector<std::uint8_t>{0x0C, 0, 0, 0, 0x02, 0, 0, 0, 0x01, 0, 0, 0}));
  EXPECT_TRUE(log_.Contains(L"CarrierContainer.SendCarrierSwitch: state=1, carrier=2", 100));
  // No answer has come and the clock has not moved, so the handler must still be waiting.
  EXPECT_TRUE(outcome.results.empty());
}

// Unless asked for the refusal (RequestCarrierSwitchOrRefuse: false, once).
TEST_F(CarrierContainerTest, RequestsThatMayNotStartSendNothingAndNeverRunTheirHandler) {
  // pinned limits switches to one role, and None sets no limit. Each case gives a different reason
  // why the second request may not start.
  struct Case {
    const char* name;
    bool secondWhileFirstRuns;
    CarrierType pinned;
  };
  const Case cases[] = {
      {"while another switch runs", true, CarrierType::None},
      {"for a role other than the pinned one", false, CarrierType::Router},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SwitchEnd end(io_, 1, clock_->Factory());
    end.Add(CarrierType::Router);
    end.Add(CarrierType::UdpToPartner);
    end.container->SetPinnedCarrierType(c.pinned);
    SwitchOutcome first;
    SwitchOutcome refused;
    // This request stays unanswered, so in the first case the later ones meet a switch that is
    // still running.
    if (c.secondWhileFirstRuns) end.container->RequestCarrierSwitch(CarrierType::UdpToPartner, first.Handler());
    Poll();
    // Counted after the first request went out: 1 body in the first case and 0 in the second. The
    // refused requests must not add to it.
    const std::size_t before = end.SwitchBodies().size();
    end.container->RequestCarrierSwitch(CarrierType::UdpToPartner, refused.Handler());
    // The same refused request, made through the variant that reports: its handler gets false
    // without any step of the clock, while the plain one stays silent.
    SwitchOutcome told;
    end.container->RequestCarrierSwitchOrRefuse(CarrierType::UdpToPartner, told.Handler());
    Poll();
    EXPECT_EQ(end.SwitchBodies().size(), before);
    EXPECT_EQ(told.results, std::vector<bool>{false});
    Advance(pt::seconds(10));  // the first one, if any, ends alone
    EXPECT_TRUE(refused.results.empty());
    EXPECT_EQ(told.results, std::vector<bool>{false});
    // The running switch was not disturbed by the refusals: unanswered, it still ends with true
    // after its ten seconds.
    EXPECT_EQ(first.results, c.secondWhileFirstRuns ? std::vector<bool>{true} : std::vector<bool>{});
  }
}

// Follows an unanswered request through its whole course: nothing after nine seconds, the timeout
// at ten, then a switch in two phases. The Router carrier is deactivated first, and only when that
// is done does the UDP carrier become active and the handler run.
TEST_F(CarrierContainerTest, WithoutAnAnswerTheAskingEndSwitchesAloneAfterTenSeconds) {
  auto router = end_.Add(CarrierType::Router);
  auto udp = end_.Add(CarrierType::UdpToPartner);
  // Keeps the deactivation open so that the state between the two carriers can be seen. Without
  // it, one Poll would run on to the finished switch.
  router->holdDeactivation = true;
  SwitchOutcome outcome;
  end_.container->RequestCarrierSwitch(CarrierType::UdpToPartner, outcome.Handler());
  Poll();
  Advance(pt::seconds(9));
  EXPECT_FALSE(log_.Contains(L"CarrierContainer.CarrierSwitchTimeout"));
  Advance(pt::seconds(1));
  EXPECT_TRUE(log_.Contains(L"CarrierContainer.CarrierSwitchTimeout", 200));

  // The Router carrier is being deactivated: selections throw, roles answer.
  ASSERT_TRUE(router->HasHeldDeactivation());
  EXPECT_EQ(end_.container->GetActiveCarrierType(), CarrierType::Transitioning);
  EXPECT_THROW(end_.container->GetCarrier(CarrierType::PrimaryCarrier), oxasiolib::CarrierTransistioningException);
  EXPECT_EQ(end_.container->GetCarrierByRole(CarrierType::Router), router);
  EXPECT_EQ(end_.container->GetCarrier(CarrierType::Router), router);
  EXPECT_TRUE(outcome.results.empty());

  router->ReleaseDeactivation();
  Poll();
  // The last body now has state 2 for role 2: this end tells the peer that it has switched,
  // although the peer never answered.
  EXPECT_EQ(end_.SwitchBodies().back(), (std::vector<std::uint8_t>{0x0C, 0, 0, 0, 0x02, 0, 0, 0, 0x02, 0, 0, 0}));
  EXPECT_EQ(end_.container->GetActiveCarrierType(), CarrierType::UdpToPartner);
  EXPECT_EQ(end_.container->GetCarrier(CarrierType::PrimaryCarrier), udp);
  EXPECT_EQ(outcome.results, std::vector<bool>{true});
  EXPECT_EQ(udp->activations, 1);
  ASSERT_EQ(router->states.size(), 1u);
  EXPECT_EQ(router->states[0]->DisclosedTo(), (std::vector<std::shared_ptr<oxasiolib::Carrier>>{udp}))
      << "what the Router carrier left goes over the UDP carrier";
  // Passing through Transitioning does not count as a change of its own, so a whole switch reports
  // exactly one.
  EXPECT_EQ(end_.session->ActiveCarrierChanges(), 1);
  EXPECT_EQ(end_.container->GetSwitchTarget(), CarrierType::None);
}

// State 2 settles the request with true and state 3 with false, and both clear the target and the
// timer. An unknown state such as 7 settles nothing: it is logged, and the request goes on waiting
// as if no answer had come.
TEST_F(CarrierContainerTest, ThePeersAnswerDecidesTheRequestedSwitch) {
  struct Case {
    const char* name;
    std::int32_t state;
    std::vector<bool> results;
    CarrierType active;
    bool stillWaiting;
  };
  const Case cases[] = {
      {"finished", 2, {true}, CarrierType::UdpToPartner, false},
      {"refused", 3, {false}, CarrierType::Router, false},
      {"invalid", 7, {}, CarrierType::Router, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one log, and a line left by an earlier case would falsify the check for the
    // invalid state.
    log_.Clear();
    SwitchEnd end(io_, 2, clock_->Factory());
    end.Add(CarrierType::Router);
    end.Add(CarrierType::UdpToPartner);
    SwitchOutcome outcome;
    end.container->RequestCarrierSwitch(CarrierType::UdpToPartner, outcome.Handler());
    Poll();
    end.Receive(2, c.state);
    Poll();
    EXPECT_EQ(outcome.results, c.results);
    EXPECT_EQ(end.container->GetActiveCarrierType(), c.active);
    EXPECT_EQ(end.container->IsSwitchTimerPending(), c.stillWaiting);
    EXPECT_EQ(end.container->GetSwitchTarget(), c.stillWaiting ? CarrierType::UdpToPartner : CarrierType::None);
    EXPECT_EQ(log_.Contains(L"CarrierContainer.ProcessCarrierSwitch: invalid state 7", 300), c.state == 7);
    EXPECT_EQ(end.SwitchBodies().size(), 1u) << "the asking end answers nothing";
    // Runs out the timer that the invalid answer left pending, so that it does not stay on the
    // clock shared with other cases.
    Advance(pt::seconds(10));
  }
}

// ---- being asked ----

TEST_F(CarrierContainerTest, TheAskedEndSwitchesOrRefuses) {
  // activates is what the UDP carrier replies when it is to become active, and answer is the state
  // sent back: 2 for switched, 3 for refused. nullLine separates the two kinds of refusal, since a
  // carrier that is present but does not activate is refused without that log line.
  struct Case {
    const char* name;
    std::int32_t role;
    bool udpCarrier;
    bool activates;
    std::int32_t answer;
    CarrierType active;
    bool nullLine;
  };
  // Being asked for the role that is already active counts as success and changes nothing. Roles 7
  // and -1 have no slot and must end like an empty one, not reach outside the slots.
  const Case cases[] = {
      {"a present role", 2, true, true, 2, CarrierType::UdpToPartner, false},
      {"the active role", 1, true, true, 2, CarrierType::Router, false},
      {"a carrier that does not activate", 2, true, false, 3, CarrierType::Router, false},
      {"an empty role", 2, false, true, 3, CarrierType::Router, true},
      {"a role above the slots", 7, true, true, 3, CarrierType::Router, true},
      {"a negative role", -1, true, true, 3, CarrierType::Router, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    SwitchEnd end(io_, 3, clock_->Factory());
    end.Add(CarrierType::Router);
    // The reply has to be set before Receive, because the request activates the carrier during the
    // next Poll.
    if (c.udpCarrier) end.Add(CarrierType::UdpToPartner)->activateAnswer = c.activates;
    end.Receive(c.role, 1);
    Poll();
    ASSERT_EQ(end.SwitchBodies().size(), 1u);
    // The answer repeats the role as the peer sent it, even 7 or -1, and not the role that is
    // active here.
    EXPECT_EQ(end.SwitchBodies()[0], SwitchBody(c.role, c.answer));
    EXPECT_EQ(end.container->GetActiveCarrierType(), c.active);
    EXPECT_EQ(log_.Contains(L"CarrierContainer.ProcessCarrierSwitchRequest: carrier is NULL!", 300), c.nullLine);
  }
}

// The peer asks for the same role this end has requested, yet gets neither state 2 nor state 3:
// while a request of its own is pending, the end drops the peer's.
TEST_F(CarrierContainerTest, AnEndWithASwitchOfItsOwnIgnoresThePeersRequest) {
  end_.Add(CarrierType::Router);
  end_.Add(CarrierType::UdpToPartner);
  end_.container->RequestCarrierSwitch(CarrierType::UdpToPartner, {});
  Poll();
  end_.Receive(2, 1);
  Poll();
  EXPECT_EQ(end_.SwitchBodies().size(), 1u) << "only its own request";
}

// Only a complete body of 12 bytes may be read. The lengths cut a valid request short, down to 11,
// one byte less than needed; had it been accepted, role 2 would become active and an answer would
// go out.
TEST_F(CarrierContainerTest, AShortSwitchBodyIsIgnored) {
  end_.Add(CarrierType::Router);
  end_.Add(CarrierType::UdpToPartner);
  const std::vector<std::uint8_t> body = SwitchBody(2, 1);
  for (std::size_t length : {std::size_t{0}, std::size_t{4}, std::size_t{11}}) {
    end_.container->ProcessCarrierSwitch(body.data(), length);
  }
  // The length alone would pass here, so the null pointer has to be turned away by itself.
  end_.container->ProcessCarrierSwitch(nullptr, 12);
  // Gives anything that was started by mistake the chance to run before the checks that nothing
  // was sent.
  Poll();
  EXPECT_TRUE(end_.session->SentCommands().empty());
  EXPECT_EQ(end_.container->GetActiveCarrierType(), CarrierType::Router);
  EXPECT_TRUE(log_.Contains(L"CarrierContainer.ProcessCarrierSwitch: length 11 < sizeof(tCarrierSwitch)", 300));
}

TEST_F(CarrierContainerTest, AFinishedReportDuringASwitchKeepsTheRequestAlive) {
  // This end is asked, and while its Router carrier deactivates it asks for
  // a switch of its own; a finished report arrives in the middle.
  auto router = end_.Add(CarrierType::Router);
  end_.Add(CarrierType::UdpToPartner);
  // Holding the Router carrier keeps the container in Transitioning while the request and the
  // report below arrive.
  router->holdDeactivation = true;
  end_.Receive(2, 1);
  Poll();
  ASSERT_EQ(end_.container->GetActiveCarrierType(), CarrierType::Transitioning);
  SwitchOutcome outcome;
  // Asks for the very role that is being left, which is accepted even in the middle of the other
  // switch.
  end_.container->RequestCarrierSwitch(CarrierType::Router, outcome.Handler());
  Poll();
  // The report names role 2, while the pending request is for Router, so it must not settle that
  // request.
  end_.Receive(2, 2);
  Poll();
  EXPECT_TRUE(end_.container->IsSwitchTimerPending()) << "the report leaves the request's timer";
  router->ReleaseDeactivation();
  Poll();
  // The held switch has ended with the release. The end's own request was never answered, so it
  // completes by timeout and leads back to the Router carrier.
  Advance(pt::seconds(10));
  EXPECT_EQ(end_.container->GetSwitchTarget(), CarrierType::None);
  EXPECT_EQ(outcome.results, std::vector<bool>{true});
  EXPECT_EQ(end_.container->GetActiveCarrierType(), CarrierType::Router);
}

// ---- the target leaves while the old carrier deactivates ----

TEST_F(CarrierContainerTest, ASwitchWhoseTargetWentLeavesTheOldCarrierActive) {
  // routerStays decides whether there is a carrier to fall back to once the target has gone. In
  // both cases the request ends with false.
  struct Case {
    const char* name;
    bool routerStays;
    CarrierType active;
  };
  const Case cases[] = {
      {"the old carrier is still there", true, CarrierType::Router},
      {"the old carrier went too", false, CarrierType::UdpToPartner},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    SwitchEnd end(io_, 5, clock_->Factory());
    auto router = end.Add(CarrierType::Router);
    auto udp = end.Add(CarrierType::UdpToPartner);
    router->holdDeactivation = true;
    SwitchOutcome outcome;
    end.container->RequestCarrierSwitch(CarrierType::UdpToPartner, outcome.Handler());
    Poll();
    // The finished answer starts the switch without waiting ten seconds; it then stops at the held
    // deactivation.
    end.Receive(2, 2);
    Poll();
    ASSERT_TRUE(router->HasHeldDeactivation());
    // Both removals are in one posted function, so the container sees the target go, and in the
    // second case the old carrier too, before the deactivation is released.
    boost::asio::post(end.session->GetStrand(), [&]() {
      end.container->RemoveCarrier(CarrierType::UdpToPartner, udp, nullptr, {});
      if (!c.routerStays) end.container->RemoveCarrier(CarrierType::Router, router, nullptr, {});
    });
    Poll();
    // The Router carrier may have been activated before, so only the difference shows whether the
    // fallback activates it again.
    const int activationsBefore = router->activations;
    router->ReleaseDeactivation();
    Poll();
    EXPECT_EQ(end.container->GetActiveCarrierType(), c.active);
    EXPECT_EQ(outcome.results, std::vector<bool>{false});
    EXPECT_EQ(end.session->ActiveCarrierChanges(), 1) << "deferred sends go out";
    EXPECT_TRUE(log_.Contains(L"CarrierContainer.FinishPerformSwitch", 300));
    EXPECT_EQ(router->activations, activationsBefore + (c.routerStays ? 1 : 0));
    ASSERT_EQ(router->states.size(), 1u);
    EXPECT_EQ(router->states[0]->DisclosedTo(),
              c.routerStays ? std::vector<std::shared_ptr<oxasiolib::Carrier>>{router}
                            : std::vector<std::shared_ptr<oxasiolib::Carrier>>{})
        << "what the Router carrier handed over goes back to it";
    // With no carrier left the state is not disclosed to anyone, but it must not be discarded
    // either.
    EXPECT_EQ(router->states[0]->discards, 0);
    // In neither case may the container stay in Transitioning, which would make this selection
    // throw, even if no carrier is there to return.
    EXPECT_NO_THROW(end.container->GetCarrier(CarrierType::PrimaryCarrier));
  }
}

// ---- removal ----

TEST_F(CarrierContainerTest, LosingTheActiveCarrierSwitchesToTheOtherOneFirst) {
  auto router = end_.Add(CarrierType::Router);
  auto udp = end_.Add(CarrierType::UdpToPartner);
  std::vector<std::shared_ptr<oxasiolib::Carrier>> routerSlotAtChange;
  // Samples the Router slot at each change of the active carrier. The order of switch and removal
  // shows only here, because afterwards the slot is empty either way.
  end_.session->SetActiveCarrierChangedHook(
      [&]() { routerSlotAtChange.push_back(end_.container->GetCarrierByRole(CarrierType::Router)); });
  auto routerState = std::make_shared<RecordingDeactivationState>(CarrierType::Router);
  EXPECT_EQ(Remove(CarrierType::Router, router, routerState), router);
  EXPECT_EQ(routerSlotAtChange, (std::vector<std::shared_ptr<oxasiolib::Carrier>>{router}))
      << "UdpToPartner is active before the Router slot empties";
  EXPECT_EQ(end_.container->GetActiveCarrierType(), CarrierType::UdpToPartner);
  EXPECT_EQ(end_.container->GetCarrierByRole(CarrierType::Router), nullptr);
  // The state of the removed carrier stays under its role, and what it holds goes to the carrier
  // that took over.
  EXPECT_EQ(end_.container->GetCarrierInfo(CarrierType::Router), routerState);
  EXPECT_EQ(routerState->DisclosedTo(), (std::vector<std::shared_ptr<oxasiolib::Carrier>>{udp}));
  EXPECT_EQ(end_.SwitchBodies().back(), SwitchBody(2, 2)) << "the peer is told";

  // Back to the Router carrier when the UDP carrier goes, and a later
  // request for the UDP carrier is sent again.
  auto router2 = end_.Add(CarrierType::Router);
  EXPECT_EQ(Remove(CarrierType::UdpToPartner, udp, nullptr), udp);
  EXPECT_EQ(end_.container->GetActiveCarrierType(), CarrierType::Router);
  EXPECT_EQ(end_.container->GetSwitchTarget(), CarrierType::None);
  auto udp2 = end_.Add(CarrierType::UdpToPartner);
  // This request goes out only if the earlier switches left nothing running, since a request made
  // during another switch sends nothing.
  end_.container->RequestCarrierSwitch(CarrierType::UdpToPartner, {});
  Poll();
  EXPECT_EQ(end_.SwitchBodies().back(), SwitchBody(2, 1));
}

// Both switches have the same target but are settled apart: the local one takes over and ends with
// true, the requested one with false. The request's timer stops as well, so ten seconds later
// there is no timeout line and no second call of its handler.
TEST_F(CarrierContainerTest, ALocalSwitchEndsARequestedOneWithFalse) {
  auto router = end_.Add(CarrierType::Router);
  end_.Add(CarrierType::UdpToPartner);
  SwitchOutcome requested;
  end_.container->RequestCarrierSwitch(CarrierType::UdpToPartner, requested.Handler());
  Poll();
  SwitchOutcome forced;
  end_.container->SwitchToCarrier(CarrierType::UdpToPartner, forced.Handler(), nullptr);
  Poll();
  EXPECT_EQ(requested.results, std::vector<bool>{false});
  EXPECT_EQ(forced.results, std::vector<bool>{true});
  EXPECT_FALSE(end_.container->IsSwitchTimerPending());
  Advance(pt::seconds(10));
  EXPECT_FALSE(log_.Contains(L"CarrierContainer.CarrierSwitchTimeout"));
  EXPECT_EQ(requested.results.size(), 1u);
  EXPECT_EQ(end_.container->GetSwitchTarget(), CarrierType::None);
}

// Removal compares the carrier and not just the role. The stranger has the role of an occupied
// slot and the other one meets an empty slot; both handlers still get the carrier that was passed
// in, while the slots and the stored states stay as they are.
TEST_F(CarrierContainerTest, ACarrierThatNeverHeldTheSlotRemovesNothing) {
  auto kept = end_.Add(CarrierType::Router);
  auto stranger = RoleCarrier::Create(end_.session, CarrierType::Router);
  // A slot that is taken keeps its carrier; adding another one for the same role does not replace
  // it.
  end_.container->AddCarrier(stranger);
  EXPECT_EQ(end_.container->GetCarrierByRole(CarrierType::Router), kept);
  auto other = RoleCarrier::Create(end_.session, CarrierType::UdpToPartner);

  EXPECT_EQ(Remove(CarrierType::Router, stranger, nullptr), stranger);
  EXPECT_EQ(Remove(CarrierType::UdpToPartner, other, nullptr), other) << "an empty slot";
  EXPECT_EQ(end_.container->GetCarrierByRole(CarrierType::Router), kept);
  EXPECT_EQ(end_.container->CountOperationalCarriers(), 1);
  EXPECT_EQ(end_.container->GetCarrierInfo(CarrierType::Router), nullptr);
  EXPECT_TRUE(log_.Contains(L"CarrierContainer[4711]::RemoveCarrier", 200));
}

TEST_F(CarrierContainerTest, RolesOutsideTheSlotsAreEmpty) {
  end_.Add(CarrierType::Router);
  end_.Add(CarrierType::UdpToPartner);
  auto stray = RoleCarrier::Create(end_.session, CarrierType::Router);
  // The last value is the lowest 32-bit number. It is written as a subtraction because 2147483648
  // does not fit an int before the minus is applied.
  for (const int value : {-1, 4, 7, 999, -2147483647 - 1}) {
    SCOPED_TRACE(value);
    const CarrierType role = Role(value);
    EXPECT_EQ(end_.container->GetCarrierByRole(role), nullptr);
    EXPECT_EQ(end_.container->GetCarrier(role), nullptr);
    EXPECT_EQ(end_.container->GetCarrierInfo(role), nullptr);
    EXPECT_FALSE(end_.container->IsCarrierAlive(role));
    EXPECT_EQ(end_.container->GetActiveSeconds(role), 0u);
    // Even for a role without a slot the handler runs and gets the carrier back, so a caller that
    // waits for the removal can go on.
    EXPECT_EQ(Remove(role, stray, nullptr), stray);
    log_.Clear();
    end_.container->ProcessRemoteDeactivationState(oxhelper::CCommand(113), role);
    EXPECT_TRUE(log_.Contains(L"::ProcessRemoteDeactivationState: no carrier deactivation state for carrier", 200));
  }
  // Five removals with impossible roles have left both real carriers in their slots.
  EXPECT_EQ(end_.container->GetAllCarriers().size(), 2u);
}

// ---- lookups ----

TEST_F(CarrierContainerTest, ListsAndCountsLeaveOutEmptySlotsAndEndingCarriers) {
  auto router = end_.Add(CarrierType::Router);
  auto udp = end_.Add(CarrierType::UdpToPartner);
  auto lossy = end_.Add(CarrierType::UdpToRouter);
  auto lossyState = std::make_shared<RecordingDeactivationState>(CarrierType::UdpToRouter);
  // The slot empties but the state stays, so this role appears in GetCarrierInfos and in none of
  // the carrier lists.
  Remove(CarrierType::UdpToRouter, lossy, lossyState);
  // An ending carrier keeps its slot: the full list still has two carriers, while the live list
  // and the count have one.
  udp->EndCarrier(false, nullptr);
  Poll();
  using Carriers = std::vector<std::shared_ptr<oxasiolib::Carrier>>;
  EXPECT_EQ(end_.container->GetAllCarriers(), (Carriers{router, udp}));
  EXPECT_EQ(end_.container->GetLiveCarriers(), (Carriers{router}));
  EXPECT_EQ(end_.container->CountOperationalCarriers(), 1);
  EXPECT_TRUE(end_.container->IsCarrierAlive(CarrierType::Router));
  EXPECT_FALSE(end_.container->IsCarrierAlive(CarrierType::UdpToPartner));
  EXPECT_EQ(end_.container->GetCarrierInfos(),
            (std::vector<std::shared_ptr<oxasiolib::CarrierDeactivationState>>{lossyState}));
}

// The same selections are looked up with the Router carrier active and again with the UDP carrier
// active. PassiveCarrier gives the other one of the two. PreferLossy gives the UdpToRouter carrier
// at first, but the UdpToPartner carrier once that is active. UdpToRouter names a slot and does
// not depend on the switch.
TEST_F(CarrierContainerTest, SelectionsPickTheirCarrier) {
  auto router = end_.Add(CarrierType::Router);
  auto udp = end_.Add(CarrierType::UdpToPartner);
  auto lossy = end_.Add(CarrierType::UdpToRouter);
  struct Case {
    CarrierType value;
    std::shared_ptr<RoleCarrier> whileRouterActive;
    std::shared_ptr<RoleCarrier> whileUdpActive;
  };
  // The value 1005 picks nothing in either state and must not fall back to the active carrier.
  const Case cases[] = {
      {CarrierType::PrimaryCarrier, router, udp}, {CarrierType::BestCarrier, router, udp},
      {CarrierType::PassiveCarrier, udp, router}, {CarrierType::PreferLossy, lossy, udp},
      {Role(1005), nullptr, nullptr},             {CarrierType::UdpToRouter, lossy, lossy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.value));
    EXPECT_EQ(end_.container->GetCarrier(c.value), c.whileRouterActive);
  }
  // A local switch needs no answer from the peer, so Poll alone finishes it and the clock need not
  // move.
  end_.container->SwitchToCarrier(CarrierType::UdpToPartner, {}, nullptr);
  Poll();
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.value));
    EXPECT_EQ(end_.container->GetCarrier(c.value), c.whileUdpActive);
  }
  // The flag decides only what BestCarrier turns into; PassiveCarrier comes back as it was given.
  EXPECT_EQ(CarrierContainer::ResolveBestCarrier(CarrierType::BestCarrier, true), CarrierType::PreferLossy);
  EXPECT_EQ(CarrierContainer::ResolveBestCarrier(CarrierType::BestCarrier, false), CarrierType::PrimaryCarrier);
  EXPECT_EQ(CarrierContainer::ResolveBestCarrier(CarrierType::PassiveCarrier, true), CarrierType::PassiveCarrier);
}

TEST_F(CarrierContainerTest, PreferLossyAsksForAUdpToRouterCarrierOnce) {
  for (const bool allowed : {true, false}) {
    SCOPED_TRACE(allowed);
    // The second case expects the trigger line to be missing, so the line of the first case has to
    // go.
    log_.Clear();
    SwitchEnd end(io_, 9, clock_->Factory());
    end.session->SetUdpToRouterAllowed(allowed);
    auto router = end.Add(CarrierType::Router);
    // With no UdpToRouter carrier the lookup falls back to the Router carrier and, as a side
    // effect, asks the session for the missing one. Three lookups must lead to one request, or to
    // none where the session does not allow it.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(end.container->GetCarrier(CarrierType::PreferLossy), router);
    Poll();
    const auto requests = end.session->CarrierRequests();
    ASSERT_EQ(requests.size(), allowed ? 1u : 0u);
    if (allowed) {
      EXPECT_EQ(requests[0].role, CarrierType::UdpToRouter);
      EXPECT_TRUE(requests[0].flag);
    }
    EXPECT_EQ(log_.Contains(L"CarrierContainer[9]: trigger UdpToRouter carrier", 100), allowed);
  }
}

TEST_F(CarrierContainerTest, TransportKindsComeFromTheCarrierOrItsState) {
  auto router = end_.Add(CarrierType::Router);
  auto udp = end_.Add(CarrierType::UdpToPartner);
  router->transportKind = 4;
  udp->transportKind = 3;
  EXPECT_EQ(end_.container->GetTransportKind(CarrierType::PrimaryCarrier), std::optional<std::int32_t>(4));
  // The Router carrier is active, so PassiveCarrier means the UdpToPartner role, here and after
  // its slot has emptied below.
  EXPECT_EQ(end_.container->GetTransportKind(CarrierType::PassiveCarrier), std::optional<std::int32_t>(3));

  // Once the carrier is gone, the kind has to come from the state it left.
  auto state = std::make_shared<RecordingDeactivationState>(CarrierType::UdpToPartner);
  state->SetTransportKind(3);
  Remove(CarrierType::UdpToPartner, udp, state);
  EXPECT_EQ(end_.container->GetTransportKind(CarrierType::PassiveCarrier), std::optional<std::int32_t>(3));
  // A second carrier that leaves no state also takes away the state kept from the first; otherwise
  // 3 would still be reported.
  Remove(CarrierType::UdpToPartner, end_.Add(CarrierType::UdpToPartner), nullptr);
  EXPECT_EQ(end_.container->GetTransportKind(CarrierType::PassiveCarrier), std::nullopt);
}

// The value is 0 before there was a carrier, 2 while one is present, and 1 after one was lost with
// its heartbeat.
TEST_F(CarrierContainerTest, TheUdpToRouterStateFollowsTheCarrierAndItsLoss) {
  EXPECT_EQ(end_.container->GetUdpToRouterState(), 0);
  auto lossy = end_.Add(CarrierType::UdpToRouter);
  EXPECT_EQ(end_.container->GetUdpToRouterState(), 2);
  auto state = std::make_shared<RecordingDeactivationState>(CarrierType::UdpToRouter);
  state->SetHeartbeatLost(1);
  Remove(CarrierType::UdpToRouter, lossy, state);
  EXPECT_EQ(end_.container->GetUdpToRouterState(), 1);
  // This state is not marked with a lost heartbeat, so the value goes back to 2 although the slot
  // is empty again.
  Remove(CarrierType::UdpToRouter, end_.Add(CarrierType::UdpToRouter),
         std::make_shared<RecordingDeactivationState>(CarrierType::UdpToRouter));
  EXPECT_EQ(end_.container->GetUdpToRouterState(), 2);
}

// ---- re-establishing a lost UDP carrier ----

TEST_F(CarrierContainerTest, ALostUdpCarrierIsAskedForAgainFourTimes) {
  EnableReestablish();
  end_.Add(CarrierType::Router);
  Remove(CarrierType::UdpToPartner, end_.Add(CarrierType::UdpToPartner), UdpLossState());
  // The count rises when the loss starts the timer, not when the request goes out: none is sent in
  // the next 29 seconds.
  EXPECT_EQ(end_.container->GetReestablishCount(), 1);
  Advance(pt::seconds(29));
  EXPECT_EQ(RequestsFor(CarrierType::UdpToPartner), 0u);
  const std::size_t expected[] = {1, 2, 3, 4};
  // Seconds from one request to the next. The first entry completes the 29 already passed to 30;
  // the following waits are 150, 270 and 390, each 120 longer than the one before.
  const long delays[] = {1, 150, 270, 390};
  for (int i = 0; i < 4; ++i) {
    // Stops one second short of each request to show that it does not come early. For i = 0 this
    // is a step of 0 seconds.
    Advance(pt::seconds(delays[i] - 1));
    EXPECT_EQ(RequestsFor(CarrierType::UdpToPartner), expected[i] - 1) << i;
    Advance(pt::seconds(1));
    EXPECT_EQ(RequestsFor(CarrierType::UdpToPartner), expected[i]) << i;
  }
  Advance(pt::hours(2));
  EXPECT_EQ(RequestsFor(CarrierType::UdpToPartner), 4u) << "no fifth time";
}

TEST_F(CarrierContainerTest, TheFifthLossMakesNoTimerAndANewCarrierEndsTheWait) {
  EnableReestablish();
  end_.Add(CarrierType::Router);
  for (int loss = 1; loss <= 5; ++loss) {
    SCOPED_TRACE(loss);
    // The carrier that takes the role first takes the last loss's timer away.
    Remove(CarrierType::UdpToPartner, end_.Add(CarrierType::UdpToPartner), UdpLossState());
    // The count stops at 4: the fifth loss gives std::min(5, 4) = 4 and starts no timer.
    EXPECT_EQ(end_.container->GetReestablishCount(), std::min(loss, 4));
    // A timer left over from the loss before would make this 2 in the second round.
    EXPECT_EQ(clock_->PendingWaits(), loss <= 4 ? 1u : 0u);
  }
  Advance(pt::hours(2));
  // The clock stood still during the losses, so each of the four timers was taken away before it
  // could fire.
  EXPECT_EQ(RequestsFor(CarrierType::UdpToPartner), 0u);
}

TEST_F(CarrierContainerTest, NoReestablishWithoutItsConditions) {
  // Each case breaks exactly one condition and meets the others, so every condition is shown to be
  // needed by itself.
  struct Case {
    const char* name;
    bool setting;
    bool state;
    int creationFlag;
    int heartbeatLost;
    bool stopping;
  };
  const Case cases[] = {
      {"setting off", false, true, 1, 1, false},  {"no state", true, false, 1, 1, false},
      {"not a created carrier", true, true, 0, 1, false}, {"heartbeat not lost", true, true, 1, 0, false},
      {"the session stops", true, true, 1, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The settings outlive a case, so each one sets them anew, whether on or off.
    if (c.setting) {
      EnableReestablish();
    } else {
      oxnetwork::SetGlobalMachineSettings(nullptr);
    }
    SwitchEnd end(io_, 8, clock_->Factory());
    end.session->SetStopping(c.stopping);
    end.Add(CarrierType::Router);
    // The fixture's Remove works on end_, so a case with its own end posts the removal itself.
    boost::asio::post(end.session->GetStrand(), [&]() {
      end.container->RemoveCarrier(CarrierType::UdpToPartner, end.Add(CarrierType::UdpToPartner),
                                   c.state ? UdpLossState(c.creationFlag, c.heartbeatLost) : nullptr, {});
    });
    Poll();
    // An hour is far more than the 30 seconds after which the first request would go out.
    Advance(pt::hours(1));
    EXPECT_TRUE(end.session->CarrierRequests().empty());
  }
}

// ---- the activators' switch to the UDP carrier ----

TEST_F(CarrierContainerTest, TheSwitchToTheUdpCarrierStopsOrEndsTheRouterCarrier) {
  // graceful turns out as the opposite of flag when the switch succeeds. stops lists the reasons
  // the Router carrier was stopped with, and ended tells whether it was ended instead.
  struct Case {
    const char* name;
    bool flag;
    bool udpActivates;
    CarrierType pinned;
    bool graceful;
    std::vector<std::uint16_t> stops;
    bool ended;
    CarrierType active;
  };
  // The two failures differ: with Router pinned the switch is not allowed and the Router carrier
  // is ended, while a UDP carrier that does not activate leaves it running, neither stopped nor
  // ended. The active role stays Router in both.
  const Case cases[] = {
      {"switched", true, true, CarrierType::None, false, {14}, false, CarrierType::UdpToPartner},
      {"switched, graceful", false, true, CarrierType::None, true, {14}, false, CarrierType::UdpToPartner},
      {"switch not allowed", true, true, CarrierType::Router, false, {}, true, CarrierType::Router},
      {"UDP carrier does not activate", true, false, CarrierType::None, false, {}, false, CarrierType::Router},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SwitchEnd end(io_, 6, clock_->Factory());
    auto router = end.Add(CarrierType::Router);
    end.Add(CarrierType::UdpToPartner)->activateAnswer = c.udpActivates;
    end.container->SetPinnedCarrierType(c.pinned);
    boost::asio::post(end.session->GetStrand(), [&]() { end.container->ProcessDisconnectSwitchToUDP(c.flag); });
    Poll();
    EXPECT_EQ(router->IsShutdownGraceful(), c.graceful);
    EXPECT_EQ(router->stopReasons, c.stops);
    EXPECT_EQ(router->IsEnding(), c.ended);
    EXPECT_EQ(end.container->GetActiveCarrierType(), c.active);
  }
  log_.Clear();
  end_.Add(CarrierType::Router);
  // No Poll follows, so the line about the missing UDP carrier has to be written within the call
  // itself.
  end_.container->ProcessDisconnectSwitchToUDP(true);
  EXPECT_TRUE(log_.Contains(L"CarrierContainer::ProcessDisconnectSwitchToUDP: UdpCarrier is NULL", 300));
}

// ---- deactivation reports and clearing ----

TEST_F(CarrierContainerTest, ThePeersDeactivationReportReachesTheRolesState) {
  // The report takes one of three ways: a carrier in the slot is deactivated to get a state for
  // it, an empty slot uses the state that was kept, and a role with neither only logs.
  auto udp = end_.Add(CarrierType::UdpToPartner);
  const oxhelper::CCommand report(113);
  end_.container->ProcessRemoteDeactivationState(report, CarrierType::UdpToPartner);
  ASSERT_EQ(udp->states.size(), 1u) << "the carrier is deactivated for it";
  EXPECT_EQ(udp->states[0]->remoteReports.size(), 1u);

  auto kept = std::make_shared<RecordingDeactivationState>(CarrierType::UdpToPartner);
  Remove(CarrierType::UdpToPartner, udp, kept);
  // The slot is empty now, so the report must reach the kept state without a carrier to
  // deactivate.
  end_.container->ProcessRemoteDeactivationState(report, CarrierType::UdpToPartner);
  EXPECT_EQ(kept->remoteReports.size(), 1u);

  end_.container->ProcessRemoteDeactivationState(report, CarrierType::UdpToRouter);
  EXPECT_TRUE(log_.Contains(L"CarrierContainer[4711]::ProcessRemoteDeactivationState: no carrier deactivation state "
                            L"for carrier 'UdpToRouter'",
                            200));
}

// Sets up what Clear has to end: a kept state, the timer for a lost UDP carrier and the timer of
// an unanswered switch.
TEST_F(CarrierContainerTest, ClearDiscardsTheStatesAndStopsTheTimers) {
  EnableReestablish();
  auto router = end_.Add(CarrierType::Router);
  end_.Add(CarrierType::UdpToRouter);
  auto lost = UdpLossState();
  Remove(CarrierType::UdpToPartner, end_.Add(CarrierType::UdpToPartner), lost);
  SwitchOutcome outcome;
  // Its target is the UdpToRouter role, because the UdpToPartner carrier has just been removed.
  end_.container->RequestCarrierSwitch(CarrierType::UdpToRouter, outcome.Handler());
  Poll();
  end_.container->Clear();
  // Long enough for both the 30 seconds of the lost carrier and the ten of the switch, so a timer
  // that survived Clear would show in the requests or the log.
  Advance(pt::hours(1));
  EXPECT_EQ(lost->discards, 1);
  EXPECT_TRUE(end_.session->CarrierRequests().empty());
  EXPECT_FALSE(log_.Contains(L"CarrierContainer.CarrierSwitchTimeout"));
  EXPECT_EQ(end_.container->GetCarrierByRole(CarrierType::Router), router) << "carriers stay";
}

}  // namespace

}  // namespace oxtest::carrier_container_test
