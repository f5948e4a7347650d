/*
 * Drives a remote support session through setup, running, teardown and end, and checks what it
 * sends, what it logs and what its getters say. A test builds a World, which holds the session, a
 * recording socket, side channel and participant manager, and a clock that moves on request.
 * Session calls made from the test's thread are posted to the strand, so Drain has to run before
 * their effects are checked; OnStrand runs a step on the strand itself. Advance moves the clock
 * and so triggers the watchdogs. Commands wait in a cache per stream type until that stream is
 * subscribed, which many of the tests build on.
 */
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "authentication/records/RCAccessControl.h"
#include "authentication/records/RSCommandAccessControlHelper.h"
#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "core/runtime/RecurringTimer.h"
#include "core/settings/EventTypes.h"
#include "core/settings/EventValues.h"
#include "ipc/CIPCMessageBox.h"
#include "ipc/CPseudoSocket.h"
#include "remotesupport/CRemoteSupportSession.h"
#include "tests/remotesupport/RemoteSupportSessionWorld.h"
#include "tests/support/HexText.h"
#include "tests/support/LogCapture.h"

namespace oxtest::c_remote_support_session_test {

using oxclientbase::RCAccessControl;
using oxhelper::BCommand;
using oxremotesupport::CRemoteSupportSession;
using State = oxremotesupport::CStatefulSession::SessionState;
using World = RemoteSupportSessionWorld;

namespace {

// The states are single bits, so a set of allowed states can be given as a mask, such as 6 for
// setup or running. The partner's state uses the same numbers, but starts at 1.
constexpr std::uint32_t kSetup = 2;
constexpr std::uint32_t kRunning = 4;
constexpr std::uint32_t kTeardown = 8;
constexpr std::uint32_t kTeardownDone = 16;
constexpr std::uint32_t kEnded = 32;

class RemoteSupportSessionTest : public ::testing::Test {
 protected:
  // Saves the process-wide log level and lowers it to 50, so that the lines of level 70 that
  // several tests look for are written. TearDown puts the old level back.
  void SetUp() override {
    m_level = oxhelper::GetLogLevel();
    oxhelper::SetLogLevel(50);
  }
  void TearDown() override { oxhelper::SetLogLevel(m_level); }

  // The hub's events of one type, each as its integer properties.
  static std::shared_ptr<std::vector<std::map<std::int32_t, std::int32_t>>> Record(
      World& world, oxshared::eEventType type, std::vector<boost::signals2::scoped_connection>& connections) {
    // The handler shares ownership of the list, so the list stays valid for as long as either the
    // connection or the test needs it. The connection ends when the caller's vector of scoped
    // connections is destroyed, so that vector has to live as long as events are wanted.
    auto events = std::make_shared<std::vector<std::map<std::int32_t, std::int32_t>>>();
    connections.emplace_back(world.hub->ConnectEvent(
        type, [events](oxshared::eEventType, const std::shared_ptr<oxshared::CEventProperties>& properties) {
          std::map<std::int32_t, std::int32_t> values;
          // The map's own value is used for nothing but its key; the number is read through
          // GetInt.
          for (const auto& [id, value] : properties->GetValues()) values[id] = properties->GetInt(id);
          events->push_back(values);
        }));
    return events;
  }
  static std::vector<int> Types(const std::vector<PipeSocket::SentRecord>& sent) {
    std::vector<int> types;
    for (const auto& record : sent) types.push_back(record.command.GetCommandType());
    return types;
  }
  // Gives the bytes in the order they are sent, lowest first for an integer: 1 reads "01000000".
  static std::string Param(const BCommand& command, std::uint8_t id) { return HexText(command.GetParam(id)); }

 private:
  int m_level = 100;
};

TEST_F(RemoteSupportSessionTest, ANewSessionIsInSetupWithTheDeviceProfilesAndTheStreamTable) {
  World world;
  EXPECT_EQ(world.session->GetState(), kSetup);
  EXPECT_EQ(world.session->GetPartnerState(), 1u);
  EXPECT_EQ(world.session->GetTeardownSource(), 0u);
  EXPECT_EQ(world.session->GetNegotiatedFlags(), 0u);
  EXPECT_FALSE(world.session->AreAccessControlsReceived());
  EXPECT_EQ(world.session->GetAccessControls().GetAccessControlType(), 0);
  const auto& table = CRemoteSupportSession::GetStreamPropertiesTable();
  // Stream type to priority. The size check below rules out additional types in the table, and
  // at() throws for one that is absent.
  const std::map<std::uint32_t, std::int32_t> priorities = {{14, 192}, {15, 128}, {16, 64},  {17, 128}, {18, 128},
                                                            {19, 128}, {20, 64},  {21, 128}, {22, 192}, {23, 64}};
  ASSERT_EQ(table.size(), priorities.size());
  for (const auto& [type, priority] : priorities) {
    SCOPED_TRACE(type);
    const oxshared::StreamProperties& properties = table.at(type);
    EXPECT_EQ(properties.priority, priority);
    EXPECT_EQ(properties.prioritized, 0);
    EXPECT_EQ(properties.compression, 2);
    EXPECT_EQ(properties.flags106And102, 0);
    EXPECT_EQ(properties.features, 1u);
    EXPECT_EQ(properties.bucket, 0);
    EXPECT_FALSE(properties.target.IsValid());
  }
}

// A teardown started on this side does not wait for the partner: teardown (12) and end (15) go out
// together, and the session passes through 8 and 16 to 32 in one go.
TEST_F(RemoteSupportSessionTest, ALocalTeardownSendsTeardownAndEndAndEndsTheSession) {
  World world;
  world.Running();
  std::vector<boost::signals2::scoped_connection> connections;
  const auto states = Record(world, oxshared::EventStatefulSessionStateChanged, connections);
  const auto ends = Record(world, oxshared::EventSessionEnded, connections);
  // Drops what the way to running sent on the channel, so that exactly one disabling command can
  // be expected below.
  world.channel->Clear();
  // Sent() covers the whole life of the socket, so new commands are found by counting from here.
  const std::size_t before = world.Sent().size();
  world.session->SendSessionTeardown(0);  // from the test's thread: posted to the strand
  world.Drain();

  const auto sent = world.Sent();
  ASSERT_EQ(sent.size(), before + 2);
  const BCommand& teardown = sent[before].command;
  const BCommand& end = sent[before + 1].command;
  EXPECT_EQ(teardown.GetCommandType(), 12);
  EXPECT_EQ(teardown.GetCommandClass(), 12);
  // Parameter 1 tells the two kinds of teardown message apart: 1 here, and 2 in the answer to a
  // partner's teardown.
  EXPECT_EQ(Param(teardown, 1), "01000000");
  EXPECT_EQ(end.GetCommandType(), 15);
  EXPECT_EQ(end.GetCommandClass(), 12);
  EXPECT_EQ(end.GetParams().size(), 2u) << "only the class and the stream ID";
  for (std::size_t i = before; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].command.GetStreamId(), static_cast<std::int32_t>(World::kStream14Id));
    EXPECT_EQ(sent[i].priorityClass, 136);
    EXPECT_EQ(sent[i].processTypes, 1u);
  }
  std::vector<std::int32_t> stateValues;
  for (const auto& event : *states) {
    EXPECT_EQ(event.at(oxshared::EventParam::SessionId), World::kSessionId);
    stateValues.push_back(event.at(oxshared::EventParam::StatefulSessionState));
  }
  // The event is fired for the passing states too, so listeners can see 8 and 16 although no
  // getter call from the test would catch them.
  EXPECT_EQ(stateValues, (std::vector<std::int32_t>{8, 16, 32}));
  ASSERT_EQ(ends->size(), 1u);
  EXPECT_EQ(ends->at(0), (std::map<std::int32_t, std::int32_t>{{1000, World::kSessionId}, {1013, 10}, {1015, 3}}));
  // The arguments are the command type and then its class. The same command of type 4 and class 2
  // marks the session's end in the set-up watchdog test.
  const auto disabling = world.channel->SentOf(4, 2);
  ASSERT_EQ(disabling.size(), 1u);
  EXPECT_EQ(disabling[0].GetParamInt(252).second, World::kSessionId);
  EXPECT_FALSE(disabling[0].HasParam(1));
  EXPECT_EQ(world.channel->SentCommands().back().processTypes, 0xFCFFFu);
  EXPECT_EQ(world.session->GetState(), kEnded);
  // 1 stands for a teardown from this side; the tests below get 2 when the partner began it and 3
  // when a watchdog did the ending.
  EXPECT_EQ(world.session->GetTeardownSource(), 1u);
  // The partner has not answered the teardown, so the request stays listed even after the end.
  EXPECT_EQ(world.session->GetPendingRequests(), std::vector<std::uint8_t>{12});

  // Outside setup and running nothing more is sent.
  LogCapture log;
  world.session->SendSessionTeardown(0);
  world.Drain();
  EXPECT_EQ(world.Sent().size(), sent.size());
  EXPECT_TRUE(log.Contains(L"CRemoteSupportSession::SendSessionTeardown: state: 32 ", 70));
}

// After answering a partner's teardown the session stops at teardown done and waits up to three
// seconds for the partner's end. Both ways out are run: the partner's end, and the watchdog when
// none comes.
TEST_F(RemoteSupportSessionTest, APartnerTeardownIsAnsweredAndEndsWithThePartnersEndOrTheWatchdog) {
  for (const bool partnerEnds : {true, false}) {
    SCOPED_TRACE(partnerEnds ? "the partner ends" : "the watchdog ends");
    World world;
    world.Running();
    LogCapture log;
    world.PartnerSends(World::RS(12));
    const auto sent = world.Sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().command.GetCommandType(), 13);
    EXPECT_EQ(Param(sent.back().command, 1), "02000000");
    EXPECT_TRUE(
        log.Contains(L"CRemoteSupportSession::StartSessionEndTimeout: started teardown phase watchdog (3 sec)", 70));
    EXPECT_EQ(world.session->GetState(), kTeardownDone);
    EXPECT_EQ(world.session->GetPartnerState(), kTeardown);
    EXPECT_EQ(world.session->GetTeardownSource(), 2u);
    // The answer is itself a tracked request, listed while the partner's end is awaited.
    EXPECT_EQ(world.session->GetPendingRequests(), std::vector<std::uint8_t>{13});

    // Two of the three seconds, so the watchdog must still be waiting.
    world.Advance(boost::posix_time::seconds(2));
    EXPECT_EQ(world.session->GetState(), kTeardownDone);
    if (partnerEnds) {
      world.PartnerSends(World::RS(15));
      EXPECT_EQ(world.session->GetState(), kEnded);
      EXPECT_EQ(world.session->GetPartnerState(), kEnded);
      EXPECT_EQ(world.session->GetTeardownSource(), 2u);
      // Seven seconds in all, well past the three: the partner's end must have stopped the
      // watchdog.
      world.Advance(boost::posix_time::seconds(5));
      EXPECT_FALSE(log.Contains(L"TimerCallbackSessionEnd"));
    } else {
      // The third second completes the watchdog's time.
      world.Advance(boost::posix_time::seconds(1));
      EXPECT_TRUE(
          log.Contains(L"CRemoteSupportSession::TimerCallbackSessionEnd: returned from waiting for pending commands, "
                       L"set state ended.",
                       100));
      EXPECT_EQ(world.session->GetState(), kEnded);
      // The watchdog replaces the source, which was 2 until now; when the partner ends the session
      // in time, 2 remains.
      EXPECT_EQ(world.session->GetTeardownSource(), 3u);
    }
    EXPECT_EQ(Types(world.Sent()), Types(sent)) << "nothing is sent after the teardown response";
  }
}

TEST_F(RemoteSupportSessionTest, TeardownAndEndOutsideTheirStatesAreRefused) {
  struct Case {
    const char* name;
    std::uint8_t command;
    // The partner's state is updated even though the command is refused for this side's own state.
    std::uint32_t partnerState;
    std::wstring line;
  };
  const Case cases[] = {
      {"teardown after the end", 12, kTeardown, L"CRemoteSupportSession::Received_SessionTeardown: wrong state: 32"},
      {"end after the end", 15, kEnded, L"CRemoteSupportSession::Received_SessionEnd: wrong state: 32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    world.Running();
    // Brings the session to its end first, so that state 32 is the one that refuses the command.
    world.session->SendSessionTeardown(0);
    world.Drain();
    const std::size_t sent = world.Sent().size();
    LogCapture log;
    world.PartnerSends(World::RS(c.command));
    EXPECT_TRUE(log.Contains(c.line, 300));
    EXPECT_EQ(world.session->GetPartnerState(), c.partnerState);
    EXPECT_EQ(world.Sent().size(), sent);
  }
  World running;
  running.Running();
  LogCapture log;
  // An end without a teardown before it is refused as well, and the session keeps running.
  running.PartnerSends(World::RS(15));
  EXPECT_TRUE(log.Contains(L"CRemoteSupportSession::Received_SessionEnd: wrong state: 4", 300));
  EXPECT_EQ(running.session->GetState(), kRunning);
  // Both flags start as true, so the false found later must have come from the calls.
  bool teardown = true;
  bool destroy = true;
  running.OnStrand([&] {
    teardown = running.session->TeardownSession();
    destroy = running.session->DestroySession();
  });
  EXPECT_FALSE(teardown);
  EXPECT_FALSE(destroy);
  EXPECT_TRUE(log.Contains(L"CRemoteSupportSession::TeardownSession: wrong state: 4", 300));
  EXPECT_TRUE(log.Contains(L"CRemoteSupportSession::DestroySession: wrong state: 4", 300));
}

// A response is matched to the oldest request that it answers: 13 answers 12, and 23 answers 22.
// It clears that entry and records the partner's state, without changing a session that is running
// or has ended.
TEST_F(RemoteSupportSessionTest, AnAnswerRemovesItsPendingRequestAndMovesOnlyATeardownOn) {
  // The partner's teardown response: in running it only clears the request;
  // after the session's own teardown nothing moves either.
  for (const bool ended : {false, true}) {
    SCOPED_TRACE(ended ? "ended" : "running");
    World world;
    world.Running();
    if (ended) {
      world.session->SendSessionTeardown(0);
    } else {
      // Lists a teardown request without tearing anything down, which is how a running session can
      // have 12 pending.
      world.session->SendRSCommandTracked(World::RS(12), 14);
    }
    world.Drain();
    EXPECT_EQ(world.session->GetPendingRequests(), std::vector<std::uint8_t>{12});
    const std::uint32_t state = world.session->GetState();
    world.PartnerSends(World::RS(13));
    EXPECT_TRUE(world.session->GetPendingRequests().empty());
    EXPECT_EQ(world.session->GetPartnerState(), kTeardownDone);
    EXPECT_EQ(world.session->GetState(), state);
  }
  // Only the first pending entry of the answered type goes.
  World world;
  world.Running();
  world.session->SendRSCommandTracked(World::RS(22), 14);
  world.session->SendRSCommandTracked(World::RS(20), 14);
  world.session->SendRSCommandTracked(World::RS(22), 14);
  world.Drain();
  world.PartnerSends(World::RS(23));
  // The list was 22, 20, 22. One answer removes the first 22 and leaves the later one, so the
  // order of the rest is kept.
  EXPECT_EQ(world.session->GetPendingRequests(), (std::vector<std::uint8_t>{20, 22}));
}

// Partners that fall silent one after another do not stack boxes on the
// user's screen: the box shows once until the user answers it.
TEST_F(RemoteSupportSessionTest, SilentPartnersShowOneSetUpTimeOutBoxAtATime) {
  // Picks out the message boxes by the process type they are addressed to, since the channel also
  // records other commands.
  const auto boxes = [](const RecordingNetworkSideChannel& channel) {
    std::vector<RecordingNetworkSideChannel::Sent> shown;
    for (const auto& sent : channel.SentCommands()) {
      if (sent.processTypes == oxshared::CIPCMessageBox::kGuiProcessType) shown.push_back(sent);
    }
    return shown;
  };
  World first;
  World::Options options;
  // The later worlds send over the first world's channel, so all boxes can be counted in one
  // place.
  options.channel = first.channel;
  World second(options);
  // Fifteen seconds is the set-up time limit; none of these sessions gets a partner.
  first.Advance(boost::posix_time::seconds(15));
  ASSERT_EQ(boxes(*first.channel).size(), 1u);
  LogCapture log;
  second.Advance(boost::posix_time::seconds(15));
  // The session ends as usual; holding back the box must not hold back the end.
  EXPECT_EQ(second.session->GetState(), kEnded);
  EXPECT_EQ(boxes(*first.channel).size(), 1u);
  EXPECT_TRUE(log.Contains(L"CRemoteSupportSession::TimerCallbackSessionSetup: the set-up time-out box is showing, not "
                           L"shown again (1 so far)",
                           100));

  // The user taps OK: the next silent partner's box shows.
  const RecordingNetworkSideChannel::Sent shown = boxes(*first.channel).at(0);
  // Builds by hand the answer the box would send: button index 0, and the ID read from the shown
  // box so that the answer belongs to it.
  BCommand answer(10);
  answer.SetCommandClass(1);
  answer.AddParamInt(oxshared::CIPCMessageBox::kAnswerParamIndex, 0);
  answer.AddParamInt(oxshared::CIPCMessageBox::kAnswerParamId,
                     shown.command.GetParamInt(oxshared::CIPCMessageBox::Param_Id).second);
  // Handing over the answer marks the box as closed, which lets the next one through.
  shown.callback(answer, oxclientbase::CBCommandCallback::Result_Answer);
  World third(options);
  third.Advance(boost::posix_time::seconds(15));
  EXPECT_EQ(boxes(*first.channel).size(), 2u);
}

// The session gets its stream 14 but goes no further, so the limit of fifteen seconds runs out in
// setup. It is approached in two steps, 14 and 1, to show that the watchdog does not fire early.
TEST_F(RemoteSupportSessionTest, TheSetupWatchdogEndsASessionThatDidNotCompleteAndShowsTheBoxWithoutWaiting) {
  World world;
  world.ConnectStream14();
  LogCapture log;
  world.Advance(boost::posix_time::seconds(14));
  EXPECT_EQ(world.session->GetState(), kSetup);
  world.Advance(boost::posix_time::seconds(1));
  EXPECT_TRUE(log.Contains(L"CRemoteSupportSession::TimerCallbackSessionSetup", 70));
  EXPECT_TRUE(log.Contains(
      L"CRemoteSupportSession::TimerCallbackSessionSetup: setup phase did not complete in time, initiating teardown!",
      400));
  EXPECT_EQ(world.session->GetState(), kEnded);
  EXPECT_EQ(world.session->GetTeardownSource(), 3u);
  ASSERT_FALSE(world.Sent().empty());
  EXPECT_EQ(world.Sent().back().command.GetCommandType(), 15);

  // The box follows the end, and is sent without asking for an answer.
  std::vector<RecordingNetworkSideChannel::Sent> toGui;
  // Set once the channel has carried the command that goes with the session's end; a box met
  // before that point fails the check in the loop.
  bool endedBefore = false;
  for (const auto& sent : world.channel->SentCommands()) {
    if (sent.command.GetCommandClass() == 2 && sent.command.GetCommandType() == 4) endedBefore = true;
    if (sent.processTypes == oxshared::CIPCMessageBox::kGuiProcessType) {
      EXPECT_TRUE(endedBefore);
      toGui.push_back(sent);
    }
  }
  ASSERT_EQ(toGui.size(), 1u);
  const BCommand& box = toGui[0].command;
  EXPECT_EQ(box.GetParamString(oxshared::CIPCMessageBox::Param_CaptionId).second, L"IDS_OXBRINDLE_TITLE");
  EXPECT_EQ(box.GetParamString(oxshared::CIPCMessageBox::Param_TextId).second, L"IDS_REMOTESUPPORT_SETUP_TIMEOUT");
  // No answer is expected, so the end of the session does not depend on the user.
  EXPECT_FALSE(box.GetParamBool(oxshared::CIPCMessageBox::Param_AnswerExpected).second);
  EXPECT_TRUE(box.HasParam(oxshared::CIPCMessageBox::Param_Button0Caption));
  // The button captions are numbered upwards from button 0, so this proves that the box has a
  // single button.
  EXPECT_FALSE(box.HasParam(oxshared::CIPCMessageBox::Param_Button0Caption + 1));
}

TEST_F(RemoteSupportSessionTest, TheSetupWatchdogIsStoppedOnLeavingSetupAndActsOnlyInSetup) {
  World world;
  world.Running();
  // Going to running must cancel the wait itself; a timer left to fire and be ignored would still
  // count here.
  EXPECT_EQ(world.clock->PendingWaits(), 0u);
  LogCapture log;
  world.Advance(boost::posix_time::seconds(20));
  EXPECT_FALSE(log.Contains(L"TimerCallbackSessionSetup"));
  // Called in running all the same: it only says so.
  world.OnStrand([&] { world.session->TimerCallbackSessionSetup(); });
  EXPECT_TRUE(log.Contains(L"CRemoteSupportSession::TimerCallbackSessionSetup", 70));
  EXPECT_TRUE(log.Contains(L"CRemoteSupportSession::TimerCallbackSessionSetup: wrong session state: 4", 300));
  EXPECT_EQ(world.session->GetState(), kRunning);
  // The end watchdog's handler after the end says so and changes nothing.
  world.session->SendSessionTeardown(0);
  world.Drain();
  log.Clear();
  // Calls the handler directly, as a timer that had already been queued might. It must notice that
  // the state is 32 and leave it alone.
  world.OnStrand([&] { world.session->TimerCallbackSessionEnd(); });
  EXPECT_TRUE(log.Contains(L"CRemoteSupportSession::TimerCallbackSessionTeardown: wrong session state: 32", 300));
  EXPECT_FALSE(log.Contains(L"setState"));
}

// Starting the set-up watchdog again at 10 seconds moves its end from 15 to 25. At 15 the session
// must still be in setup, and at 25 it must have ended.
TEST_F(RemoteSupportSessionTest, AReplacedWatchdogIsStoppedAndNeverFires) {
  World world;
  world.ConnectStream14();
  EXPECT_EQ(world.clock->PendingWaits(), 1u);
  world.Advance(boost::posix_time::seconds(10));
  world.session->StartSetupTimeoutTimer();
  world.Drain();
  // The first watchdog's wait is gone with it.
  EXPECT_EQ(world.clock->PendingWaits(), 1u);
  LogCapture log;
  world.Advance(boost::posix_time::seconds(5));
  EXPECT_EQ(world.session->GetState(), kSetup);
  world.Advance(boost::posix_time::seconds(10));
  EXPECT_EQ(world.session->GetState(), kEnded);
  // Gives a forgotten wait time to fire after the end, where its handler would log the wrong
  // state.
  world.Advance(boost::posix_time::seconds(30));
  EXPECT_FALSE(log.Contains(L"wrong session state"));
}

TEST_F(RemoteSupportSessionTest, ForwardingPassesOnlyWhenEveryBitOfTheStateIsInTheMask) {
  // Module 12 is offered in version 1.0 and, by the next line, takes command 48. A refusal below
  // therefore comes from the state mask and not from the lack of a receiver.
  World world(World::Options{.supported = {{12, {1, 0}}}});
  world.factory->scripts[12].rsTypes = {48};
  world.ConnectStream14();
  ASSERT_NE(world.Module(12, oxremotesupport::RunState_Started), nullptr);
  const auto command = std::make_shared<BCommand>(World::RS(48));
  std::map<std::uint32_t, std::map<std::uint32_t, bool>> passed;
  // Tries masks 4, 6 and 12 in the given state. Running (4) fits all three, setup (2) fits just 6,
  // and teardown (8) just 12.
  const auto check = [&](std::uint32_t state) {
    for (std::uint32_t mask : {4u, 6u, 12u}) passed[state][mask] = world.session->ForwardToModuleManager(command, mask);
  };
  // Teardown (8) lasts only within its entry: it is checked from the state signal.
  boost::signals2::scoped_connection connection =
      world.session->ConnectStateChanged([&](State state) { check(state); });
  LogCapture log;
  // The session is already in setup, so no state signal will come for it and the check is made by
  // hand.
  world.OnStrand([&] { check(kSetup); });
  world.OnStrand([&] { world.session->setState(kRunning); });
  // One call that passes through 8, 16 and 32; the signal handler fills in the results for each.
  world.session->SendSessionTeardown(0);
  world.Drain();
  const std::map<std::uint32_t, std::map<std::uint32_t, bool>> expected = {
      {kSetup, {{4, false}, {6, true}, {12, false}}},    {kRunning, {{4, true}, {6, true}, {12, true}}},
      {kTeardown, {{4, false}, {6, false}, {12, true}}}, {kTeardownDone, {{4, false}, {6, false}, {12, false}}},
      {kEnded, {{4, false}, {6, false}, {12, false}}},
  };
  EXPECT_EQ(passed, expected);
  EXPECT_TRUE(log.Contains(
      L"CRemoteSupportSession::ForwardToModuleManager: Received BCommand 48 in wrong session state: 2", 300));
  EXPECT_TRUE(log.Contains(
      L"CRemoteSupportSession::ForwardToModuleManager: Received BCommand 48 in wrong session state: 16", 300));

  world.session->SetModuleManager(nullptr);
  log.Clear();
  bool forwarded = true;
  // The mask fits state 32, so it is the absent module manager that makes this fail.
  world.OnStrand([&] { forwarded = world.session->ForwardToModuleManager(command, 32); });
  EXPECT_FALSE(forwarded);
  EXPECT_TRUE(log.Contains(L"CRemoteSupportSession::ForwardToModuleManager: module manager is not available!", 300));
}

// Among these cases, command 23 without flag 2 is the one that goes unmentioned. With the flag, or
// with another type, an unhandled command is logged.
TEST_F(RemoteSupportSessionTest, UnhandledStreamCommandsAreLoggedOnlyWhenTheyMayMatter) {
  struct Case {
    std::uint64_t flags;
    std::uint8_t type;
    bool logged;
  };
  const Case cases[] = {{2, 23, true}, {0, 23, false}, {0, 24, true}, {2, 6, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.flags) + " " + std::to_string(c.type));
    World world;
    world.Running();
    world.session->SetNegotiatedFlags(c.flags);
    LogCapture log;
    world.PartnerSends(World::Stream(c.type));
    EXPECT_EQ(log.Contains(L"CRemoteSupportSession::ProcessTVCommand: Command: " + std::to_wstring(c.type) +
                               L" was not handled!",
                           200),
              c.logged);
  }
}

TEST_F(RemoteSupportSessionTest, StreamCommandsReachAStartedModuleOnlyWhileRunning) {
  World world;
  // Module 3 listens on stream type 22 for command 6 and answers with a command of the same type.
  world.factory->scripts[3] = {.streamType = 22, .streamCommandTypes = {6}, .answerType = 6};
  world.ConnectStream14();
  const auto module = world.Module(3, oxremotesupport::RunState_Started);
  ASSERT_NE(module, nullptr);
  world.OwnStreamSubscribed(22, 2201);
  LogCapture log;
  BCommand message = World::Stream(6);
  message.AddParamInt(1, 5);
  // The module has started but the session is still in setup, so the command is refused, and then
  // logged as not handled because no one took it.
  world.PartnerSends(message);
  EXPECT_TRUE(
      log.Contains(L"CRemoteSupportSession::ForwardToModuleManager: Received BCommand 6 in wrong session state: 2"));
  EXPECT_TRUE(log.Contains(L"CRemoteSupportSession::ProcessTVCommand: Command: 6 was not handled!", 200));
  world.OnStrand([&] { world.session->setState(kRunning); });
  world.PartnerSends(message);
  const auto sent = world.Sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().command.GetCommandClass(), 4);
  // The answer leaves on this side's own stream of type 22, subscribed above as 2201, and carries
  // the received value 5 back.
  EXPECT_EQ(sent.back().command.GetStreamId(), 2201);
  EXPECT_EQ(Param(sent.back().command, 1), "05000000");
  // Commands of other classes are dropped without a word.
  log.Clear();
  BCommand other(6);
  // Class 35 is neither of the two kinds the session handles here, and its arrival must not leave
  // a log line.
  other.SetCommandClass(35);
  world.PartnerSends(other);
  EXPECT_TRUE(log.Lines().empty());
}

// A stream command reaches only the module whose stream type its stream has,
// and only when the stream is the session partner's: a chat line on the
// clipboard's stream is no chat line, and another participant's stream
// reaches no module.
TEST_F(RemoteSupportSessionTest, AStreamCommandReachesOnlyTheModuleOfThePartnersStreamOfItsType) {
  const oxhelper::ParticipantIdentifier partner(World::kSessionId, 987654321);
  const oxhelper::ParticipantIdentifier third(World::kSessionId, 55555);
  // The stream decides the receiver: command 6 on the clipboard's stream goes to the clipboard
  // module, although that module was set up for type 11. A command that names no stream is matched
  // by its type instead, which leads to the chat module.
  struct Case {
    const char* name;
    std::int32_t streamId;  // 0: the command names none
    std::vector<std::string> chatCalls, clipboardCalls;
    // Whether the command is refused with a log line because its stream is not one of the
    // partner's.
    bool dropped;
  };
  const Case cases[] = {
      {"the partner's chat stream", 2202, {"stream 6"}, {}, false},
      {"the partner's clipboard stream", 1502, {}, {"stream 6"}, false},
      {"another participant's chat stream", 2203, {}, {}, true},
      {"a stream nobody registered", 999, {}, {}, true},
      {"no stream named", 0, {"stream 6"}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    world.factory->scripts[3] = {.streamType = 22, .streamCommandTypes = {6}};
    world.factory->scripts[4] = {.streamType = 15, .streamCommandTypes = {11}};
    world.Running();
    // Must come before the command: the owner of a stream is compared with this partner.
    world.OnStrand([&] { world.session->SetSessionPartner(partner); });
    world.participants->DeclareStream(2202, 22, partner);
    world.participants->DeclareStream(1502, 15, partner);
    world.participants->DeclareStream(2203, 22, third);
    const auto chat = world.Module(3, oxremotesupport::RunState_Started);
    const auto clipboard = world.Module(4, oxremotesupport::RunState_Started);
    ASSERT_NE(chat, nullptr);
    ASSERT_NE(clipboard, nullptr);
    // Forgets the calls that starting the modules made, so the lists hold the dispatched command
    // alone.
    chat->ClearCalls();
    clipboard->ClearCalls();
    BCommand message = World::Stream(6);
    if (c.streamId != 0) message.SetStreamId(c.streamId);
    LogCapture log;
    world.PartnerSends(message);
    EXPECT_EQ(chat->Calls(), c.chatCalls);
    EXPECT_EQ(clipboard->Calls(), c.clipboardCalls);
    EXPECT_EQ(log.Contains(L"RSModuleManager_Base::DispatchStreamCommandToModules: command 6 on stream " +
                               std::to_wstring(c.streamId) + L", not a stream of the session's partner, dropped",
                           300),
              c.dropped);
  }
}

TEST_F(RemoteSupportSessionTest, CommandsWaitForTheirStreamAndLeaveInOrderOnceItIsSubscribed) {
  World world;
  world.Running();
  world.OnStrand([&] { world.session->CreateModuleStream(16); });
  // Two entries, as stream 14 was registered on the way to running; the one asked for here has
  // index 1.
  ASSERT_EQ(world.participants->Registrations().size(), 2u);
  EXPECT_EQ(world.participants->Registrations()[1].streamType, 16);
  EXPECT_EQ(world.participants->Registrations()[1].properties.priority, 64);
  LogCapture log;
  BCommand first = World::RS(17);
  // The values 1 and 2 make the two commands distinguishable, so that the order can be checked
  // after the flush.
  first.AddParamInt(1, 1);
  BCommand second = World::RS(17);
  second.AddParamInt(1, 2);
  const std::size_t before = world.Sent().size();
  world.session->SendRSCommand(first, 16);
  world.session->SendRSCommand(second, 16);
  world.Drain();
  // Type 16 has been asked for but has no stream ID yet, so both commands have to wait in the
  // cache.
  EXPECT_EQ(world.Sent().size(), before);
  std::size_t caching = 0;
  for (const auto& [level, line] : log.Lines()) {
    if (line ==
        L"CRemoteSupportSession::GetStreamIDForStreamTypeWithCaching: caching command CC=12 CT=17 for stream "
        L"type '16'") {
      EXPECT_EQ(level, 100);
      ++caching;
    }
  }
  EXPECT_EQ(caching, 2u);
  EXPECT_FALSE(world.session->IsStreamRegistered(16));

  // The report supplies the ID. It is written into the waiting commands, which then leave in the
  // order they were sent.
  world.OwnStreamSubscribed(16, 1601);
  EXPECT_TRUE(world.session->IsStreamRegistered(16));
  auto sent = world.Sent();
  ASSERT_EQ(sent.size(), before + 2);
  EXPECT_EQ(Param(sent[before].command, 1), "01000000");
  EXPECT_EQ(Param(sent[before + 1].command, 1), "02000000");
  EXPECT_EQ(sent[before].command.GetStreamId(), 1601);
  EXPECT_EQ(sent[before + 1].command.GetStreamId(), 1601);
  // A second report finds the cache empty.
  world.OwnStreamSubscribed(16, 1601);
  EXPECT_EQ(world.Sent().size(), before + 2);
  // From now on commands go at once.
  world.session->SendRSCommand(first, 16);
  world.Drain();
  EXPECT_EQ(world.Sent().size(), before + 3);

  log.Clear();
  // Type 25 is not in the stream table, which runs from 14 to 23, and was not asked for. The
  // command is dropped with an error, not cached.
  world.session->SendRSCommand(first, 25);
  world.Drain();
  EXPECT_TRUE(
      log.Contains(L"CRemoteSupportSession::GetStreamIDForStreamTypeWithCaching: stream type '25' not found", 300));
  EXPECT_EQ(world.Sent().size(), before + 3);
}

// A repeated wish for a stream is logged and otherwise ignored. The line ends in "- pending" until
// the stream is subscribed, so the registration's answer alone does not change it.
TEST_F(RemoteSupportSessionTest, AStreamIsAskedForOnce) {
  World world;
  world.Running();
  LogCapture log;
  world.OnStrand([&] { world.session->CreateModuleStream(16); });
  world.OnStrand([&] { world.session->CreateModuleStream(16); });
  EXPECT_TRUE(
      log.Contains(L"CRemoteSupportSession::CreateModuleStream: registration already triggered - pending", 200));
  // The first argument is the index of the registration, here the second one after stream 14; the
  // second argument is the stream ID given.
  world.participants->AnswerRegistration(1, 1601);
  world.Drain();
  EXPECT_TRUE(
      log.Contains(L"CRemoteSupportSession::StreamRegisteredCallback: Datastream registered with id 1601", 100));
  log.Clear();
  world.OnStrand([&] { world.session->CreateModuleStream(16); });
  EXPECT_TRUE(
      log.Contains(L"CRemoteSupportSession::CreateModuleStream: registration already triggered - pending", 200));
  world.OwnStreamSubscribed(16, 1601);
  log.Clear();
  world.session->CreateModuleStream(16);  // from the test's thread: posted
  world.Drain();
  EXPECT_TRUE(log.Contains(L"CRemoteSupportSession::CreateModuleStream: registration already triggered", 200));
  // The stream is now usable, so the line must come without its ending.
  EXPECT_FALSE(log.Contains(L"- pending"));
  EXPECT_EQ(world.participants->Registrations().size(), 2u);

  // A type without stream properties is remembered but not registered.
  log.Clear();
  world.OnStrand([&] { world.session->CreateModuleStream(25); });
  EXPECT_TRUE(log.Contains(L"CRemoteSupportSession::CreateModuleStream: Stream properties not found", 300));
  EXPECT_EQ(world.participants->Registrations().size(), 2u);
}

// With small commands the limit is 1024, so one of 1025 is lost; with a payload of 1 MiB each,
// three of five are kept. Losing commands of a module's stream leaves the session running, while a
// loss on stream 14 ends it.
TEST_F(RemoteSupportSessionTest, AStreamCacheHoldsAtMostItsCapAndOnlyStream14sOverflowEndsTheSession) {
  struct Case {
    const char* name;
    std::uint32_t streamType;
    std::size_t sends;
    std::size_t payload;  // bytes of parameter 1
    std::size_t kept;
    std::uint32_t state;
  };
  const Case cases[] = {
      {"commands", 16, 1025, 0, 1024, kRunning},
      {"bytes", 16, 5, 1024 * 1024, 3, kRunning},
      {"the session's own stream", 14, 1025, 0, 1024, kEnded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    world.Synchronised();  // stream 14 asked for, never subscribed
    // Sets running directly, since with stream 14 not subscribed the session would not get there.
    world.OnStrand([&] {
      world.session->setState(kRunning);
      world.session->CreateModuleStream(16);
    });
    oxhelper::SetLogLevel(200);  // not a line per cached command
    LogCapture log;
    BCommand command = World::RS(17);
    if (c.payload != 0) {
      const std::string payload(c.payload, 'x');
      command.AddParam(1, payload.data(), payload.size());
    }
    for (std::size_t i = 0; i < c.sends; ++i) world.session->SendRSCommand(command, c.streamType);
    world.Drain();
    EXPECT_EQ(world.session->GetState(), c.state);
    if (c.state != kEnded) {
      // The drops are counted quietly and reported once, with their total, when the session ends.
      EXPECT_FALSE(log.Contains(L"over the cap"));
      world.session->SendSessionTeardown(0);  // cached on 14, the end counts the drops of 16
      world.Drain();
    }
    // The number in the line is sends minus kept: 1025 - 1024 = 1 for commands, and 5 - 3 = 2 for
    // the large ones.
    EXPECT_TRUE(log.Contains(L"CRemoteSupportSession: cache of stream type " + std::to_wstring(c.streamType) +
                                 L" over the cap, " + std::to_wstring(c.sends - c.kept) + L" commands dropped",
                             300));
    // What was kept leaves at the subscription.
    const std::size_t before = world.Sent().size();
    // The session has ended by now, and the kept commands must still be delivered.
    world.OwnStreamSubscribed(c.streamType, 1701);
    std::size_t flushed = 0;
    for (const auto& sent : world.Sent()) {
      // Counts the test's own commands; teardown messages cached on stream 14 may leave in the
      // same flush, hence the looser check of the total below.
      if (sent.command.GetCommandType() == 17) ++flushed;
    }
    EXPECT_EQ(flushed, c.kept);
    EXPECT_GE(world.Sent().size() - before, c.kept);
  }
}

// Once a registration is refused, no subscription can follow, so the waiting commands are dropped
// and later ones for the type are no longer cached.
TEST_F(RemoteSupportSessionTest, ARefusedRegistrationDropsWhatWaitsAndWhatFollows) {
  World world;
  world.Running();
  world.OnStrand([&] { world.session->CreateModuleStream(18); });
  world.session->SendRSCommand(World::RS(34), 18);
  world.session->SendRSCommand(World::RS(35), 18);
  world.Drain();
  LogCapture log;
  // Index 1 is the stream of type 18; ID 0 with error 5 makes it a refusal.
  world.participants->AnswerRegistration(1, 0, 5);
  world.Drain();
  EXPECT_TRUE(
      log.Contains(L"CRemoteSupportSession::StreamRegisteredCallback: Stream registration failed with error 5", 300));
  EXPECT_TRUE(log.Contains(L"CRemoteSupportSession::StreamRegisteredCallback: 2 cached commands dropped", 300));
  world.session->SendRSCommand(World::RS(35), 18);
  world.Drain();
  EXPECT_FALSE(log.Contains(L"caching command"));
  const std::size_t before = world.Sent().size();
  world.session->SendSessionTeardown(0);
  world.Drain();
  EXPECT_EQ(world.Sent().size(), before + 2) << "teardown and end only";
  // Drops due to a refusal are reported at once and must not turn up again at the end as cache
  // overflow.
  EXPECT_FALSE(log.Contains(L"over the cap"));
}

TEST_F(RemoteSupportSessionTest, RegistrationAnswersAreTakenOnlyForTheOwnParticipantAndATimeOutRegistersAgain) {
  World world;
  world.Running();
  world.OnStrand([&] { world.session->CreateModuleStream(19); });
  LogCapture log;
  // The same registration answered for participant 55. It must be ignored, so the stream is still
  // unregistered when the time-out comes.
  world.participants->AnswerRegistration(1, 1901, 0, oxhelper::ParticipantIdentifier(World::kSessionId, 55));
  world.Drain();
  EXPECT_FALSE(log.Contains(L"Datastream registered"));
  world.participants->FailRegistration(1, oxclientbase::CBCommandCallback::Result_TimedOut);
  world.Drain();
  EXPECT_TRUE(log.Contains(
      L"CRemoteSupportSession::StreamRegisteredCallback: Unable to register stream, callback result 1", 200));
  EXPECT_TRUE(log.Contains(L"CRemoteSupportSession::StreamRegisteredCallback: try again to register stream", 100));
  // Stream 14, the first try for 19 and its repeat, with the same properties as before.
  ASSERT_EQ(world.participants->Registrations().size(), 3u);
  EXPECT_EQ(world.participants->Registrations()[2].streamType, 19);
  EXPECT_EQ(world.participants->Registrations()[2].properties.priority, 128);
  // An aborted call is final: unlike the time-out it leads to no further try, and the count stays
  // at three.
  world.participants->FailRegistration(2, oxclientbase::CBCommandCallback::Result_Aborted);
  world.Drain();
  EXPECT_EQ(world.participants->Registrations().size(), 3u);
}

// To be subscribed, a stream has to be of type 14 to 23, come from the own participant and not be
// private. 13 and 24 check both edges of the range; the last two cases break one of the other
// rules each.
TEST_F(RemoteSupportSessionTest, OnlyTheOwnRemoteSupportStreamsAreSubscribed) {
  const oxhelper::ParticipantIdentifier own(World::kSessionId, World::kOwnClient);
  const oxhelper::ParticipantIdentifier partner(World::kSessionId, World::kPartnerClient);
  struct Case {
    const char* name;
    std::uint32_t type;
    oxhelper::ParticipantIdentifier source;
    bool isPrivate;
    bool subscribed;
  };
  const Case cases[] = {
      {"14", 14, own, false, true},      {"23", 23, own, false, true},  {"20", 20, own, false, true},
      {"13", 13, own, false, false},     {"24", 24, own, false, false}, {"the partner's", 16, partner, false, false},
      {"private", 16, own, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    LogCapture log;
    oxhelper::DataStream stream = RecordingParticipantManager::Stream(c.type, 99, c.source);
    stream.m_private = c.isPrivate;
    world.participants->ReportNewStream(stream);
    world.Drain();
    EXPECT_EQ(world.participants->SubscribeRequests().size(), c.subscribed ? 1u : 0u);
    // Type 20 is the one in this list that gets a log line of its own.
    EXPECT_EQ(log.Contains(L" NewStream : StreamType_RS_Logs", 100), c.type == 20);
  }
}

// A meeting refuses a participant's subscription of its own stream: the
// partner's subscription is the report that makes the stream usable.
TEST_F(RemoteSupportSessionTest, TheFirstSubscriptionOfAnAskedOwnStreamFlushesItsCache) {
  const oxhelper::ParticipantIdentifier own(World::kSessionId, World::kOwnClient);
  const oxhelper::ParticipantIdentifier partner(World::kSessionId, World::kPartnerClient);
  // The session asks for type 16 and has one command waiting. Who subscribes does not matter, but
  // the stream has to be this side's, public, outside the standard slots and of a type that was
  // asked for.
  struct Case {
    const char* name;
    oxhelper::ParticipantIdentifier subscriber;
    oxhelper::ParticipantIdentifier source;
    std::uint32_t type;
    bool isPrivate;
    std::uint32_t standardSlot;
    bool flushed;
    // Empty when the report is passed over silently; the check then makes sure that the method
    // wrote nothing.
    std::wstring line;
  };
  const Case cases[] = {
      {"own", own, own, 16, false, 0, true,
       L"CRemoteSupportSession::RemoteSupportStreamSubscribed: Datastream registered with id 77"},
      {"the partner", partner, own, 16, false, 0, true,
       L"CRemoteSupportSession::RemoteSupportStreamSubscribed: Datastream registered with id 77"},
      // This side subscribing the partner's stream of the same type: not its own stream's ID.
      {"the partner's stream", own, partner, 16, false, 0, false, L""},
      {"private", own, own, 16, true, 0, false, L""},
      {"a standard slot", own, own, 16, false, 3, false, L""},
      {"unknown type", own, own, 0, false, 0, false,
       L"CRemoteSupportSession::RemoteSupportStreamSubscribed: StreamType_Unknown"},
      {"never asked for", own, own, 17, false, 0, false,
       L"CRemoteSupportSession::RemoteSupportStreamSubscribed: StreamRegisteredCallback 77 not found for type 17 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    world.Running();
    world.OnStrand([&] { world.session->CreateModuleStream(16); });
    world.session->SendRSCommand(World::RS(17), 16);
    world.Drain();
    const std::size_t before = world.Sent().size();
    LogCapture log;
    oxhelper::DataStream stream = RecordingParticipantManager::Stream(c.type, 77, c.source);
    stream.m_private = c.isPrivate;
    stream.m_standardSlot = c.standardSlot;
    world.participants->ReportSubscription(stream, c.subscriber);
    world.Drain();
    // The one waiting command is all that can leave, so the count grows by one or not at all.
    EXPECT_EQ(world.Sent().size(), before + (c.flushed ? 1 : 0));
    EXPECT_EQ(world.session->IsStreamRegistered(16), c.flushed);
    if (!c.line.empty()) EXPECT_TRUE(log.Contains(c.line));
    if (c.line.empty()) EXPECT_FALSE(log.Contains(L"RemoteSupportStreamSubscribed"));
  }
}

TEST_F(RemoteSupportSessionTest, TheSynchronisationOfTheOwnParticipantManagerAsksForStream14) {
  World world;
  LogCapture log;
  // A synchronisation reported with 8 does not concern this session, and no stream may be
  // registered for it.
  world.Synchronised(8);
  EXPECT_TRUE(world.participants->Registrations().empty());
  world.Synchronised();
  ASSERT_EQ(world.participants->Registrations().size(), 1u);
  const auto registration = world.participants->Registrations()[0];
  EXPECT_EQ(registration.streamType, 14);
  EXPECT_EQ(registration.properties.priority, 192);
  auto properties = std::make_shared<oxshared::CEventProperties>();
  // Subscribes the session to an event that it does not handle, to check that such an event is
  // logged and otherwise harmless.
  world.hub->RegisterEvent(oxshared::EventSessionStarted, world.session);
  world.hub->FireEvent(oxshared::EventSessionStarted, properties);
  world.Drain();
  EXPECT_TRUE(log.Contains(L"CRemoteSupportSession::HandleEvent(): unexpected event 1014", 200));
  // Once ended, the session no longer listens.
  world.session->SendSessionTeardown(0);
  world.Drain();
  // The one registration left is the one this test made above; the session has removed its own.
  EXPECT_EQ(world.hub->CountRegistrations(world.session.get()), 1u);
}

// A session made after its participant manager finished the synchronisation
// (the partner handed the meeting over quickly) has missed the event: it asks
// for stream 14 when it starts to listen, and once only.
TEST_F(RemoteSupportSessionTest, AParticipantManagerSynchronisedBeforeTheSessionListenedGetsStream14Asked) {
  RemoteSupportSessionWorld::Options options;
  // Keeps the session from listening, so that the synchronisation can finish unnoticed.
  options.registerHandlers = false;
  World world(options);
  LogCapture log;
  world.participants->ReportSynchronisationState(oxclientbase::SyncState_Synchronised);
  // Starting to listen includes a look at the current state, which replaces the missed event.
  world.session->RegisterStreamHandlers();
  world.Drain();
  ASSERT_EQ(world.participants->Registrations().size(), 1u);
  EXPECT_EQ(world.participants->Registrations()[0].streamType, 14);
  world.Synchronised();
  EXPECT_EQ(world.participants->Registrations().size(), 1u);
  // The late event must not even try to register again; a try would leave this line.
  EXPECT_FALSE(log.Contains(L"registration already triggered"));
}

TEST_F(RemoteSupportSessionTest, AccessControlsAreExchangedOnlyWithASecondVersionPartner) {
  // The device's profile. Together with the partner's below, each side is the stricter one for one
  // item, so a combination that merely copied one side would be noticed.
  RCAccessControl device(RCAccessControl::Custom);
  device.SetFileTransfer(0);
  device.SetRemoteControl(1);
  for (const bool version2 : {false, true}) {
    SCOPED_TRACE(version2 ? "version 2" : "version 1");
    World world(RemoteSupportSessionWorld::Options{.supported = {{2, {1, 0}}, {3, {1, 0}}}});
    world.Running();
    // Flag 2 is what makes the partner count as version 2; without it both directions are refused.
    world.session->SetNegotiatedFlags(version2 ? 2 : 0);
    world.session->SetLocalAccessControls(device);
    world.param->SetAccessControl(device);
    world.manager->AddCommonModule(2, {1, 0});
    world.manager->AddCommonModule(3, {1, 0});
    LogCapture log;
    const std::size_t before = world.Sent().size();
    BCommand partnerProfile = World::RS(58);
    RCAccessControl partner(RCAccessControl::Custom);
    partner.SetFileTransfer(2);
    partner.SetRemoteControl(0);
    oxclientbase::RSCommandAccessControlHelper::AppendAccessControlToRSCommand(partner, partnerProfile);
    // Starts as the opposite of the expected result, so a call that did not run cannot pass for a
    // correct one.
    bool applied = !version2;
    world.OnStrand([&] {
      world.session->SendAccessControls(true);
      applied = world.session->ApplyRemoteAccessControls(std::make_shared<BCommand>(partnerProfile));
    });
    EXPECT_EQ(applied, version2);
    EXPECT_EQ(world.session->AreAccessControlsReceived(), version2);
    if (!version2) {
      EXPECT_TRUE(log.Contains(L"CRemoteSupportSession::SendAccessControls: Only supported since RS Version 2", 300));
      EXPECT_TRUE(
          log.Contains(L"CRemoteSupportSession::ApplyRemoteAccessControls: Only supported since RS Version 2", 300));
      EXPECT_EQ(world.Sent().size(), before);
      EXPECT_TRUE(world.manager->GetModules().empty());
      continue;
    }
    const auto sent = world.Sent();
    ASSERT_EQ(sent.size(), before + 1);
    // Reads the sent command back into an empty profile, so the comparison covers the items as the
    // partner would receive them.
    RCAccessControl read(RCAccessControl::Undefined);
    oxclientbase::RSCommandAccessControlHelper::ApplyAccessControlFromRSCommand(read, sent.back().command);
    EXPECT_EQ(read, device);
    EXPECT_TRUE(log.Contains(L"CRemoteSupportSession::SendAccessControls: Sending RCAccessControls: " +
                                 oxclientbase::RCAccessControlToString(device),
                             100));
    EXPECT_EQ(world.session->GetPendingRequests(), std::vector<std::uint8_t>{58});
    const RCAccessControl effective = world.session->GetAccessControls();
    // The stricter value of each item counts. For file transfer that is the partner's 2, a denial,
    // which is why module 2 is blocked below.
    EXPECT_EQ(effective, RCAccessControl::CombineMostRestrictive(device, partner));
    EXPECT_EQ(world.session->GetLocalAccessControls(), device);
    EXPECT_EQ(world.session->GetRemoteAccessControls().GetFileTransfer(), 2);
    // File transfer is denied by the partner; chat is governed by no item.
    EXPECT_TRUE(world.manager->IsModuleBlocked(2));
    EXPECT_NE(world.manager->GetModule(3), nullptr);
    // The partner's RS 58 answers the device's.
    world.PartnerSends(partnerProfile);
    EXPECT_TRUE(world.session->GetPendingRequests().empty());
  }
}

// Without a module manager the partner's restrictions cannot be applied to modules, so the session
// is torn down instead of running on without them.
TEST_F(RemoteSupportSessionTest, APartnerProfileWithoutAModuleManagerEndsTheSession) {
  World world;
  world.Running();
  world.session->SetNegotiatedFlags(2);
  world.session->SetModuleManager(nullptr);
  LogCapture log;
  bool applied = true;
  world.OnStrand(
      [&] { applied = world.session->ApplyRemoteAccessControls(std::make_shared<BCommand>(World::RS(58))); });
  EXPECT_FALSE(applied);
  EXPECT_TRUE(
      log.Contains(L"CRemoteSupportSession::Received_SendAccessControls: module manager is not available!", 300));
  EXPECT_EQ(world.session->GetState(), kEnded);
  // The whole list of sent commands, so the teardown and the end are all that went out.
  EXPECT_EQ(Types(world.Sent()), (std::vector<int>{12, 15}));
  // A profile without a type denies everything.
  EXPECT_EQ(world.session->GetAccessControls().GetRemoteControl(), 2);
  EXPECT_EQ(world.session->GetAccessControls().GetFileTransfer(), 2);
}

// A closed socket ends a session that is waiting for the partner's end. It also stops that
// watchdog, and the teardown source stays 2 since the partner had begun.
TEST_F(RemoteSupportSessionTest, AClosedSocketEndsTheSessionOnce) {
  World world;
  world.Running();
  world.PartnerSends(World::RS(12));  // the end watchdog runs
  ASSERT_EQ(world.clock->PendingWaits(), 1u);
  LogCapture log;
  world.socket->Close(false);
  world.session->NewSocketData();
  world.Drain();
  EXPECT_EQ(world.session->GetState(), kEnded);
  EXPECT_TRUE(log.Contains(L"CRemoteSupportSession::NewSocketData: status=3", 200));
  EXPECT_EQ(world.clock->PendingWaits(), 0u);
  log.Clear();
  // Further wake-ups of a closed socket may still come after the end and must pass without a log
  // line.
  world.session->NewSocketData();
  world.Drain();
  EXPECT_TRUE(log.Lines().empty());
  // Longer than the three seconds of the end watchdog, which would have changed the source to 3.
  world.Advance(boost::posix_time::seconds(5));
  EXPECT_EQ(world.session->GetTeardownSource(), 2u);
}

// Both ways of sending are blocked by the ended state. The tracked command must not be listed as
// pending either, so the teardown's 12 remains alone.
TEST_F(RemoteSupportSessionTest, NothingIsSentAfterTheEnd) {
  World world;
  world.Running();
  world.session->SendSessionTeardown(0);
  world.Drain();
  const std::size_t before = world.Sent().size();
  world.session->SendRSCommand(World::RS(17), 14);
  world.session->SendRSCommandTracked(World::RS(20), 14);
  world.Drain();
  EXPECT_EQ(world.Sent().size(), before);
  EXPECT_EQ(world.session->GetPendingRequests(), std::vector<std::uint8_t>{12});
}

// setState returns the state it found. When that equals the new one, no event is fired and no line
// is logged, so listeners see real changes only.
TEST_F(RemoteSupportSessionTest, ASecondSetStateOfTheSameStateDoesNothing) {
  World world;
  world.Running();
  std::vector<boost::signals2::scoped_connection> connections;
  const auto states = Record(world, oxshared::EventStatefulSessionStateChanged, connections);
  LogCapture log;
  std::uint32_t old = 0;
  world.OnStrand([&] { old = world.session->setState(kRunning); });
  EXPECT_EQ(old, kRunning);
  EXPECT_TRUE(states->empty());
  EXPECT_FALSE(log.Contains(L"setState"));
  world.OnStrand([&] { old = world.session->setState(kTeardownDone); });
  EXPECT_EQ(old, kRunning);
  EXPECT_TRUE(log.Contains(L"CRemoteSupportSession::setState: new: 16 old: 4", 100));
}

TEST_F(RemoteSupportSessionTest, AReceiverOfTheEndMayLetGoOfTheSessionsLastOwner) {
  World world;
  world.Running();
  std::vector<boost::signals2::scoped_connection> connections;
  std::weak_ptr<TestRemoteSupportSession> weak = world.session;
  connections.emplace_back(world.hub->ConnectEvent(
      oxshared::EventStatefulSessionStateChanged,
      [&](oxshared::eEventType, const std::shared_ptr<oxshared::CEventProperties>& properties) {
        // Waits for the ended state; the handler is called from inside setState, so the session
        // loses its owner while its own method is still running.
        if (properties->GetInt(oxshared::EventParam::StatefulSessionState) != 32) return;
        world.manager->SetSession(nullptr);
        world.session.reset();
      }));
  // A plain pointer, because a shared one captured by the step below would be another owner and
  // spoil the test.
  TestRemoteSupportSession* session = world.session.get();
  world.OnStrand([session] { session->setState(kEnded); });
  // The session has to stay alive until setState returns and be destroyed right after, with no
  // owner left over.
  EXPECT_TRUE(weak.expired());
}

// One thread sends 200 numbered commands, which must reach the socket in the same order through
// the strand.
TEST_F(RemoteSupportSessionTest, CommandsHandedOverFromAnotherThreadLeaveInOrderWithNoLockHeldWhileSending) {
  World world;
  world.Running();
  // The partner's end reads the session while the socket sends: a lock held
  // meanwhile would keep this other thread waiting for ever.
  std::vector<bool> registered;
  // Called by the socket during each send. Joining the reader here means the send cannot finish
  // until all four getters have returned.
  world.socket->SetPartner([&](PipeSocket&, const BCommand&) {
    std::thread reader([&] {
      registered.push_back(world.session->IsStreamRegistered(14));
      world.session->GetPendingRequests();
      world.session->GetState();
      world.session->GetAccessControls();
    });
    reader.join();
  });
  const std::size_t before = world.Sent().size();
  std::thread sender([&] {
    for (std::int32_t i = 0; i < 200; ++i) {
      BCommand command = World::RS(17);
      command.AddParamInt(1, i);
      world.session->SendRSCommand(command, 14);
    }
  });
  sender.join();
  world.Drain();
  const auto sent = world.Sent();
  ASSERT_EQ(sent.size(), before + 200);
  for (std::int32_t i = 0; i < 200; ++i) EXPECT_EQ(sent[before + i].command.GetParamInt(1).second, i);
  // One entry for each of the 200 commands, so the reader did run during every one of these sends.
  EXPECT_EQ(registered, std::vector<bool>(200, true));
}

TEST_F(RemoteSupportSessionTest, ThePseudoSocketsWakeUpReadsWhatArrives) {
  World world;
  world.Running();
  // Uses the real pseudo socket in place of the recording one, to check that its notifications
  // reach the session without the test calling NewSocketData.
  const std::shared_ptr<oxshared::CPseudoSocket> socket = oxshared::CPseudoSocket::Create();
  oxshared::CPseudoSocket::Register(socket, 4711);
  auto session = TestRemoteSupportSession::Create(
      socket, world.param, world.factory,
      oxremotesupport::RemoteSupportSessionCollaborators{&world.io, world.clock->Factory(), world.channel, world.hub},
      world.manager, world.participants);
  // Delivered before the callback is registered, so registering has to read what is already
  // waiting; otherwise this command would lie there until the next one arrived.
  socket->Deliver(std::make_shared<BCommand>(World::RS(13)));
  session->RegisterSocketDataCallback();
  world.Drain();
  EXPECT_EQ(session->GetPartnerState(), kTeardownDone);
  // This one arrives afterwards and is read through the wake-up. The session is still in setup and
  // refuses the end for itself, but the partner's state is recorded.
  socket->Deliver(std::make_shared<BCommand>(World::RS(15)));
  world.Drain();
  EXPECT_EQ(session->GetPartnerState(), kEnded);
  // Closing is reported through the same callback and ends the session.
  socket->Close(false);
  world.Drain();
  EXPECT_EQ(session->GetState(), kEnded);
}

}  // namespace
}  // namespace oxtest::c_remote_support_session_test
