/*
 * Tests the client end of the IPC channel, the endpoint that a process uses to talk to the network
 * side and to other processes through it. The tests put three kinds of counterpart behind it: the
 * real hub, a hub played by hand that can answer wrongly or late, and a fake connector whose hooks
 * run inside a send or a receive. The endpoint's state goes from 0 through 1 (connecting) and 2
 * (initialising) to 3 (initialised), and that state decides whether commands are queued or go out
 * at once. Received commands have a separate switch, StartQueuedCommandProcessing, and wait in
 * their own queue until it is turned on. Reply callbacks end with 0 for an answer, 1 for a timeout
 * or 2 for an abort.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/commands/Command.h"
#include "core/runtime/CTimedCallback.h"
#include "ipc/CBCommandCallback.h"
#include "ipc/ControlCommandType.h"
#include "ipc/DefaultIpcCommandHandler.h"
#include "platform/ThreadInfo.h"
#include "tests/ipc/ClientEndpointFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/HexText.h"

namespace oxtest::inter_process_base_test {

using namespace oxtest::endpointtest;
using oxclientbase::CBCommandCallback;
using oxhelper::CProcessConnector;
using oxinterprocessbase::InterProcessBase;

namespace {

// A command that names itself in parameter 1.
oxhelper::BCommand Numbered(std::uint8_t type, std::uint8_t commandClass, std::int32_t number) {
  oxhelper::BCommand command(type, commandClass, std::shared_ptr<const oxhelper::BCommand>());
  command.AddParamInt(1, number);
  return command;
}

std::int32_t NumberOf(const oxhelper::BCommand& command) { return command.GetParamInt(1).second; }

// Records the results a reply callback receives and the thread it ran on. The
// callbacks share the record, so a callback aborted after the test's end
// still has it.
class ReplyLog {
 public:
  // The returned function captures the shared state and not this object. It may be requested
  // several times; all copies append to the same record.
  CBCommandCallback::Function Callback() {
    return [state = m_state](const oxhelper::BCommand& answer, CBCommandCallback::ECallbackResult result) {
      // Needed because a timeout is reported on the timed callback thread while the test thread
      // reads.
      std::lock_guard lock(state->mutex);
      state->results.push_back(result);
      state->answerTypes.push_back(answer.GetCommandType());
      state->threads.push_back(oxplatform::CurrentThreadId());
    };
  }
  // Returns a copy made under the lock, so the caller can compare it while callbacks still arrive.
  std::vector<int> Results() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->results;
  }
  std::vector<std::uint8_t> AnswerTypes() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->answerTypes;
  }
  std::vector<std::uint64_t> Threads() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->threads;
  }

 private:
  // The three vectors grow together under one lock, so the same index in each describes the same
  // call.
  struct State {
    std::mutex mutex;
    std::vector<int> results;
    std::vector<std::uint8_t> answerTypes;
    std::vector<std::uint64_t> threads;
  };
  std::shared_ptr<State> m_state = std::make_shared<State>();
};

class InterProcessBaseTest : public ClientEndpointFixture {};

// ---- the handshake ------------------------------------------------------------------------

TEST_F(InterProcessBaseTest, TheHandshakeWithTheHubInitialisesTheChannel) {
  // Opened before connecting, because the lines looked for are written during the handshake.
  LogCapture log;
  ConnectToHub();
  EXPECT_EQ(endpoint->GetConnectedMask() & 1u, 1u);
  // The running mask is 1 for the network side plus 2 for this GUI endpoint.
  EXPECT_EQ(endpoint->GetRunningMask(), 3u);
  EXPECT_EQ(endpoint->GetNetworkConnector()->GetIPCAuthStatus(), CProcessConnector::IPCAuth_Authenticated);
  EXPECT_EQ(endpoint->GetInitialisedEvent().GetState(), 1);
  EXPECT_EQ(endpoint->serviceInitialized.load(), 1);
  EXPECT_TRUE(log.Contains(L"Received Control_InitIPC_Response processtype=1", 100));
  EXPECT_TRUE(log.Contains(L"Received Control_InitIPC_Response runningProcesses=3", 100));
  EXPECT_TRUE(log.Contains(L"Control_InitIPC_Response: all processes 3 completely initialized", 100));
  // The hub registered the endpoint with its process id, type and session.
  const auto ends = hub->GetIntraProcessServer()->GetConnectors();
  ASSERT_EQ(ends.size(), 1u);
  // The same connection seen from both ends: the hub knows its peer as type 2, and the endpoint
  // knows its own as type 1.
  EXPECT_EQ(ends[0]->GetProcessType(), 2u);
  EXPECT_EQ(ends[0]->GetProcessID(), oxplatform::CurrentProcessId());
  EXPECT_EQ(ends[0]->GetSessionID(), oxplatform::GetUserId());
  EXPECT_EQ(endpoint->GetNetworkConnector()->GetProcessType(), 1u);
}

TEST_F(InterProcessBaseTest, TheClientProvesTheClientKeyAndAnnouncesItselfToEveryOtherType) {
  // The hand-played hub does not answer by itself, so the endpoint can be examined after its first
  // message.
  ConnectToHandPlayedHub();
  const Command challenge = handHub.Last(1, 45);
  ASSERT_TRUE(challenge);
  EXPECT_EQ(challenge->GetParam(9).first, 16u);
  EXPECT_FALSE(challenge->HasParam(255)) << "handshake messages go straight through the connector";
  EXPECT_EQ(endpoint->GetState(), 2);

  handHub.Clear();
  handHub.AnswerChallenge(Counting16());
  Pump();
  const auto received = handHub.Received();
  // Proof and registration leave together; the endpoint does not wait for the hub to confirm the
  // proof before it registers.
  ASSERT_EQ(received.size(), 2u);
  // The proof as Python's hashlib.md5(hub_challenge + client_key) computes it.
  EXPECT_EQ(received[0]->GetCommandType(), 45);
  EXPECT_EQ(oxtest::HexText(received[0]->GetParam(10)), "dcfb6711c4589f279269ebc2d61ed086");
  EXPECT_FALSE(received[0]->HasParam(9));

  const oxhelper::BCommand& init = *received[1];
  EXPECT_EQ(init.GetCommandType(), 1);
  // The target mask covers all types but its own: 0xFCFFF without bits 1 and 2 is 0xFCFFC, and
  // adding the network side's 1 gives 0xFCFFD.
  EXPECT_EQ(init.GetParamUInt(253).second, 1u | (0xFCFFFu & ~3u));
  // Parameter 243 names the sending type, here the GUI's 2, while 253 above names the receivers.
  EXPECT_EQ(init.GetParamUInt(243).second, 2u);
  EXPECT_EQ(init.GetParamInt(1).second, oxplatform::CurrentProcessId());
  EXPECT_EQ(init.GetParamUInt(2).second, 2u);
  EXPECT_EQ(init.GetParamBool(3), std::make_pair(1u, false));
  EXPECT_EQ(init.GetParamBool(13), std::make_pair(1u, false));
  EXPECT_EQ(init.GetParamString(9).second, L"11");
  EXPECT_EQ(init.GetParamString(10).second, L"0");
  EXPECT_EQ(init.GetParamString(11).second, L"71671");
  EXPECT_EQ(init.GetParamUInt(121).second, static_cast<std::uint32_t>(oxplatform::GetUserId()));
  EXPECT_EQ(endpoint->GetState(), 2) << "initialised only by the response";
}

TEST_F(InterProcessBaseTest, AHubProofThatIsNotExactlyTheDigestDropsTheConnection) {
  struct Case {
    const char* name;
    int lengthChange;
    bool wrongKey;
    bool keyFirst;
  };
  // The digest must have exactly 16 bytes, use the hub's key and be taken over the challenge
  // followed by the key. Each row breaks one of these.
  for (const Case& c : {Case{"15 bytes", -1, false, false}, Case{"17 bytes", 1, false, false},
                        Case{"client key", 0, true, false}, Case{"key before challenge", 0, false, true}}) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    // One endpoint goes through all the cases, so the counter has to start again for each.
    endpoint->connectFailed = 0;
    ConnectToHandPlayedHub();
    handHub.Clear();
    handHub.AnswerChallenge(Counting16(), c.lengthChange,
                            c.wrongKey ? oxhelper::IPCHandshake::ClientKey() : oxhelper::IPCHandshake::HubKey(),
                            c.keyFirst);
    Pump();
    EXPECT_TRUE(log.Contains(L"InterProcessBase::Received_IPCAuth() invalid response", 300));
    EXPECT_FALSE(endpoint->GetNetworkConnector());
    EXPECT_EQ(endpoint->connectFailed.load(), 1);
    // The hub has to prove itself first: after a bad proof the endpoint gives away neither its own
    // proof nor its registration data.
    EXPECT_TRUE(handHub.Received().empty()) << "no proof and no registration follow";
  }
}

TEST_F(InterProcessBaseTest, BeforeAuthenticationOnlyTheAuthenticationIsProcessedAndTheConnectionEndsOnAnythingElse) {
  LogCapture log;
  ConnectToHandPlayedHub();
  // The connector outlives its dropping (as a connection's own handlers keep it).
  const auto held = endpoint->GetNetworkConnector();
  // A command other than the authentication, then a termination in the same
  // batch: the first ends the connection, the second is never processed.
  handHub.Send(*Make(oxhelper::Control_SettingValue, 1));
  handHub.Send(*Make(oxhelper::Control_TerminateProcess, 1));
  Pump();
  EXPECT_TRUE(log.Contains(L"InterProcessBase::ProcessCommand expected Control_IPCAuth, received CC=1 CT=3, state=1", 300));
  EXPECT_TRUE(log.Contains(L"InterProcessBase::AbortInitializingIPC(): resetting m_NetworkConnector", 100));
  EXPECT_FALSE(endpoint->GetNetworkConnector());
  EXPECT_EQ(endpoint->connectFailed.load(), 1);
  // Shows that the termination was not carried out, although it was already delivered in the same
  // batch as the setting.
  EXPECT_EQ(endpoint->terminated.load(), 0);
  EXPECT_TRUE(endpoint->RoutedCommands().empty());
  EXPECT_TRUE(log.Contains(L"InterProcessBase::ProcessCommand(): connection no longer current, CC=1 CT=12 dropped", 200));
}

TEST_F(InterProcessBaseTest, AnAuthenticationAfterTheHandshakeIsNoHandshakeMessage) {
  // With the handshake done, type 45 runs through the ordinary control dispatch, which has no case
  // for it. It is logged and otherwise ignored: the connection and state 3 stay, and no new proof
  // is sent.
  InitialiseWithHandPlayedHub();
  LogCapture log;
  handHub.Clear();
  handHub.AnswerChallenge(Counting16());
  Pump();
  EXPECT_TRUE(log.Contains(L"InterProcessBase::ProcessControlCommand Command 45 not handled", 300));
  EXPECT_TRUE(endpoint->GetNetworkConnector());
  EXPECT_EQ(endpoint->GetState(), 3);
  EXPECT_TRUE(handHub.Received().empty());
}

TEST_F(InterProcessBaseTest, InitialisationWaitsForEveryRunningProcess) {
  ConnectToHandPlayedHub();
  handHub.AnswerChallenge(Counting16());
  Pump();
  // Running mask 0 never completes.
  handHub.SendInitResponse(0);
  Pump();
  EXPECT_EQ(endpoint->GetState(), 2);
  // A running mask naming the session process, which has not answered yet.
  handHub.SendInitResponse(7);
  // Mask 7 is 1 | 2 | 4. The network side has answered and type 2 is the endpoint itself, which
  // leaves type 4 open.
  Pump();
  EXPECT_EQ(endpoint->GetState(), 2);
  // The endpoint's own bit is not part of the connected mask.
  EXPECT_EQ(endpoint->GetConnectedMask(), 1u);
  // The session process's own answer completes it.
  handHub.SendInitResponse(0, 4, 4004);
  // With type 4's answer the processes named by the earlier mask 7 are complete, although this
  // answer names no running processes itself.
  Pump();
  EXPECT_EQ(endpoint->GetState(), 3);
  EXPECT_EQ(endpoint->sessionProcessConnected.load(), 1);
  EXPECT_EQ(endpoint->GetProcessEntry(4)->processId, 4004);
  // The notice to the hub goes out on completion, not on the hub's first response.
  EXPECT_TRUE(handHub.Last(1, oxhelper::Control_IPC_Connected));
}

TEST_F(InterProcessBaseTest, AnotherProcessAnnouncingItselfIsAnsweredAndCounted) {
  ConnectToHub();
  std::vector<unsigned> initialised;
  // Connected after the endpoint's own initialisation, so the list holds just what the peer
  // causes.
  endpoint->ConnectProcessInitialised([&](unsigned type) { initialised.push_back(type); });
  const auto peer = Peer(4, true);
  EXPECT_EQ(initialised, std::vector<unsigned>{4});
  EXPECT_EQ(endpoint->GetConnectedMask() & 4u, 4u);
  EXPECT_EQ(endpoint->sessionProcessConnected.load(), 1);
  EXPECT_EQ(endpoint->GetProcessEntry(4)->processId, 5004);
  // The client form of the answer reached the peer through the hub, beside the hub's own.
  Command response;
  for (const auto& candidate : peer->All(1, 2)) {
    // The peer has two commands of type 2, told apart by parameter 1: the hub's names type 1, the
    // endpoint's names type 2.
    if (candidate->GetParamUInt(1).second == 2) response = candidate;
  }
  ASSERT_TRUE(response);
  EXPECT_EQ(response->GetParamInt(4).second, oxplatform::CurrentProcessId());
  EXPECT_EQ(response->GetParamInt(6).second, 2);
  EXPECT_EQ(response->GetParamString(10).second, L"71671");
  // The answer is addressed to the announcing process alone.
  EXPECT_EQ(response->GetParamUInt(253).second, 4u);
  EXPECT_FALSE(response->HasParam(3)) << "only the hub names the running processes";
}

// ---- sending before the channel is initialised -----------------------------------------------

TEST_F(InterProcessBaseTest, CommandsSentBeforeAnyConnectionLeaveInOrderRightAfterInitialisation) {
  LogCapture log;
  for (std::int32_t n = 1; n <= 3; ++n) {
    oxhelper::BCommand command = Numbered(oxhelper::Control_Statistic, 1, n);
    // A queued command already has its id, so a caller cannot tell from the result whether it was
    // sent or is waiting.
    EXPECT_NE(endpoint->SendCommand(command, 1), 0u);
  }
  EXPECT_EQ(endpoint->GetOutgoingQueueSize(), 3u);
  InitialiseWithHandPlayedHub();

  std::vector<std::pair<int, std::int32_t>> wire;
  // Handshake messages get a number here too, but for them the test compares the type and nothing
  // else.
  for (const auto& command : handHub.Received()) wire.emplace_back(command->GetCommandType(), NumberOf(*command));
  // Challenge, proof, registration, the three queued commands, then Control_IPC_Connected.
  ASSERT_EQ(wire.size(), 7u);
  EXPECT_EQ(wire[2].first, 1);
  EXPECT_EQ(wire[3], std::make_pair(23, 1));
  EXPECT_EQ(wire[4], std::make_pair(23, 2));
  EXPECT_EQ(wire[5], std::make_pair(23, 3));
  EXPECT_EQ(wire[6].first, 60);
  EXPECT_EQ(endpoint->GetOutgoingQueueSize(), 0u);

  // Positions are stored as index plus one, so 0 means that the line was not found.
  std::size_t initialised = 0, sending = 0;
  const auto lines = log.Lines();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].second == L"Control_InitIPC_Response: all processes 3 completely initialized") initialised = i + 1;
    if (lines[i].second == L"InterProcess: Sending 3 queued command(s).") {
      EXPECT_EQ(lines[i].first, 70);
      sending = i + 1;
    }
  }
  EXPECT_NE(initialised, 0u);
  // The queue is flushed after the completion line, never while processes are still missing.
  EXPECT_GT(sending, initialised);
}

TEST_F(InterProcessBaseTest, WhileInitialisingOnlyTheHandshakeTypesGoOutAtOnce) {
  // Authenticated but without a response yet, which keeps the endpoint in the initialising state
  // for the whole test.
  ConnectToHandPlayedHub();
  handHub.AnswerChallenge(Counting16());
  Pump();
  handHub.Clear();
  struct Case {
    std::uint8_t commandClass;
    std::uint8_t type;
    bool atOnce;
  };
  // Class and type have to match together: types 1 and 97 pass in class 1 but wait in class 2. The
  // four rows marked false make up the queue size checked at the end.
  const Case cases[] = {{1, 1, true}, {1, 97, true}, {1, 108, true}, {1, 2, false},
                        {1, 23, false}, {2, 1, false}, {2, 97, false}};
  for (const Case& c : cases) {
    oxhelper::BCommand command(c.type, c.commandClass, std::shared_ptr<const oxhelper::BCommand>());
    endpoint->SendCommand(command, 1);
  }
  Pump();
  std::vector<std::pair<int, int>> sent;
  for (const auto& command : handHub.Received()) sent.emplace_back(command->GetCommandClass(), command->GetCommandType());
  EXPECT_EQ(sent, (std::vector<std::pair<int, int>>{{1, 1}, {1, 97}, {1, 108}}));
  EXPECT_EQ(endpoint->GetOutgoingQueueSize(), 4u);
}

// While the queued commands go out, a sender must not yet see the initialised
// state: it would send at once and overtake what it queued before.
TEST_F(InterProcessBaseTest, TheInitialisedStateBeginsOnlyAfterTheQueueHasGoneOut) {
  // Starts in state 2, initialising, so both commands below are queued.
  const auto connector = UseFakeConnector(CProcessConnector::kConnectionTypeIntraProcess, 2);
  for (std::int32_t n = 1; n <= 2; ++n) {
    oxhelper::BCommand command = Numbered(oxhelper::Control_Statistic, 1, n);
    endpoint->SendCommand(command, 1);
  }
  std::vector<int> statesWhileFlushing;
  std::vector<std::int32_t> order;
  // Runs inside the endpoint's send and so can see its state in the middle of the flush.
  connector->onSend = [&](const oxhelper::BCommand& command) {
    if (command.GetCommandType() != oxhelper::Control_Statistic) return;
    order.push_back(NumberOf(command));
    // One look is enough, taken at the first queued command while the second still waits.
    if (NumberOf(command) != 1) return;
    statesWhileFlushing.push_back(endpoint->GetState());
    // Another sender, deciding now, as it does from another thread.
    if (endpoint->GetState() == InterProcessBase::State_Initialised) {
      oxhelper::BCommand later = Numbered(oxhelper::Control_Statistic, 1, 3);
      endpoint->SendCommand(later, 1);
    }
  };
  auto response = Make(oxhelper::Control_InitIPC_Response, 1);
  response->AddParamUInt(1, 1);
  // Running mask 3 asks for the network side and the endpoint itself, so this single response
  // completes the initialisation.
  response->AddParamInt(3, 3);
  // Called directly, so the flush happens within this call and the results can be checked without
  // pumping.
  endpoint->ProcessCommand(response);
  EXPECT_EQ(endpoint->GetState(), 3);
  EXPECT_EQ(statesWhileFlushing, std::vector<int>{2});
  oxhelper::BCommand last = Numbered(oxhelper::Control_Statistic, 1, 3);
  endpoint->SendCommand(last, 1);
  EXPECT_EQ(order, (std::vector<std::int32_t>{1, 2, 3}));
}

TEST_F(InterProcessBaseTest, OneSendersCommandsKeepTheirOrderAcrossTheInitialisation) {
  std::atomic<bool> go{false};
  // Large enough for the sender to be likely to span the change of state, with the first commands
  // queued and later ones sent directly. The expected order is the same wherever the change falls.
  constexpr std::int32_t kCount = 300;
  std::thread sender([&] {
    while (!go.load()) std::this_thread::yield();
    for (std::int32_t n = 1; n <= kCount; ++n) {
      oxhelper::BCommand command = Numbered(oxhelper::Control_Statistic, 1, n);
      endpoint->SendCommand(command, 1);
    }
  });
  ConnectToHandPlayedHub();
  handHub.AnswerChallenge(Counting16());
  Pump();
  // The sender is released just before the response is handed over, so that its sends run
  // alongside the initialisation.
  go = true;
  handHub.SendInitResponse(3);
  Pump();
  sender.join();
  // Pumped again after the join, for commands the sender passed on after the previous pump.
  Pump();
  std::vector<std::int32_t> numbers;
  for (const auto& command : handHub.Received()) {
    if (command->GetCommandType() == oxhelper::Control_Statistic) numbers.push_back(NumberOf(*command));
  }
  ASSERT_EQ(numbers.size(), static_cast<std::size_t>(kCount));
  for (std::int32_t n = 0; n < kCount; ++n) EXPECT_EQ(numbers[static_cast<std::size_t>(n)], n + 1);
}

TEST_F(InterProcessBaseTest, ACommandForTheOwnTypeIsProcessedAtOnceAndSentOnlyForTheOtherTypes) {
  ConnectToHub();
  // The connection itself routes commands; without this they would be in the list compared below.
  endpoint->ClearRouted();
  oxhelper::BCommand local(9, 26, std::shared_ptr<const oxhelper::BCommand>());
  // Mask 2 is the endpoint's own type. The command is dispatched inside SendCommand, which is why
  // there is no pump before the check.
  endpoint->SendCommand(local, 2);
  EXPECT_EQ(endpoint->RoutedCommands(), (std::vector<TestClientEndpoint::Routed>{{26, 9}})) << "synchronously";
  auto peer = Peer(4);
  endpoint->ClearRouted();
  oxhelper::BCommand both(10, 26, std::shared_ptr<const oxhelper::BCommand>());
  // Mask 6 is split: bit 2 is handled locally and removed, so the peer receives the command with 4
  // in parameter 253.
  endpoint->SendCommand(both, 6);
  Pump();
  EXPECT_EQ(endpoint->RoutedCommands(), (std::vector<TestClientEndpoint::Routed>{{26, 10}}));
  const Command forwarded = peer->Last(26, 10);
  ASSERT_TRUE(forwarded);
  EXPECT_EQ(forwarded->GetParamUInt(253).second, 4u);
  EXPECT_FALSE(peer->Last(26, 9));
}

// ---- reply callbacks ----------------------------------------------------------------------

TEST_F(InterProcessBaseTest, AnAnswerReachesItsCallbackAndIsRoutedOnlyWhenItAsksForIt) {
  ConnectToHub();
  // Without this, commands of class 26 would wait in the incoming queue and the routing checks
  // would find nothing.
  endpoint->StartQueuedCommandProcessing(true);
  auto peer = Peer(4);
  for (bool routeToo : {false, true}) {
    SCOPED_TRACE(routeToo);
    endpoint->ClearRouted();
    ReplyLog replies;
    oxhelper::BCommand request(31, 26, std::shared_ptr<const oxhelper::BCommand>());
    const std::uint32_t id = endpoint->SendCommand(request, 4, replies.Callback(), 30);
    ASSERT_NE(id, 0u);
    Pump();
    const Command received = peer->Last(26, 31);
    ASSERT_TRUE(received);
    // The id returned by SendCommand travels in parameter 255, where the answering side finds it.
    EXPECT_EQ(received->GetParamUInt(255).second, id);
    // Built from the received request, which is what links the answer to it.
    oxhelper::BCommand answer(32, 26, *received);
    // Parameter 240 asks for ordinary routing in addition to the callback; otherwise the callback
    // takes the answer and nobody else sees it.
    if (routeToo) answer.AddParamBool(240, true);
    peer->Send(answer, 2);
    Pump();
    EXPECT_EQ(replies.Results(), std::vector<int>{0});
    EXPECT_EQ(replies.AnswerTypes(), std::vector<std::uint8_t>{32});
    EXPECT_EQ(endpoint->RoutedCommands().size(), routeToo ? 1u : 0u);
    // The callback is gone: the same answer again is only routed.
    peer->Send(answer, 2);
    Pump();
    // The first answer removed the callback, so a duplicate cannot call it twice.
    EXPECT_EQ(replies.Results().size(), 1u);
  }
}

TEST_F(InterProcessBaseTest, AClass3AnswerWithItsIdOnlyInParameter255FindsItsCallback) {
  ConnectToHub();
  endpoint->StartQueuedCommandProcessing(true);
  auto peer = Peer(4);
  endpoint->ClearRouted();
  ReplyLog replies;
  oxhelper::BCommand request(40, 3, std::shared_ptr<const oxhelper::BCommand>());
  const std::uint32_t id = endpoint->SendCommand(request, 4, replies.Callback(), 0);
  Pump();
  // Built without the request, so the id put into parameter 255 by hand is the one link back to
  // the callback.
  oxhelper::BCommand answer(41, 3, std::shared_ptr<const oxhelper::BCommand>());
  answer.AddParamUInt(255, id);
  peer->Send(answer, 2);
  Pump();
  EXPECT_EQ(replies.Results(), std::vector<int>{0});
  EXPECT_TRUE(endpoint->RoutedCommands().empty());
}

TEST_F(InterProcessBaseTest, AReplyTimesOutOnTheTimedCallbackThread) {
  LogCapture log;
  ConnectToHub();
  ReplyLog replies;
  oxhelper::BCommand request(31, 26, std::shared_ptr<const oxhelper::BCommand>());
  // A timeout of 5 seconds, measured on the test's clock, which moves when the test advances it.
  endpoint->SendCommand(request, 4, replies.Callback(), 5);
  platformClock->AdvanceMicroseconds(4'000'000);
  oxhelper::BCommand other(33, 26, std::shared_ptr<const oxhelper::BCommand>());
  // Sent 4 seconds in, with timeout 0, meaning no deadline. It must neither set off the first
  // callback nor renew its 5 seconds.
  endpoint->SendCommand(other, 4, replies.Callback(), 0);
  EXPECT_TRUE(replies.Results().empty());
  // Now 6 seconds have passed, beyond the deadline of 5. Had the second send renewed it, it would
  // be due at 9 and nothing would fire.
  platformClock->AdvanceMicroseconds(2'000'000);
  // The callback runs on another thread, so the result may come a moment after the clock has
  // moved.
  ASSERT_TRUE(Eventually([&] { return !replies.Results().empty(); }));
  // A single timeout: the callback registered with 0 is still waiting.
  EXPECT_EQ(replies.Results(), std::vector<int>{1});
  EXPECT_NE(replies.Threads()[0], oxplatform::CurrentThreadId());
  EXPECT_TRUE(log.Contains(L"Thread: TimedCallback", 70));
}

TEST_F(InterProcessBaseTest, AfterStopEveryCallbackIsAbortedAlsoALaterOne) {
  ConnectToHub();
  ReplyLog replies;
  for (std::uint8_t type : {31, 32}) {
    oxhelper::BCommand request(type, 26, std::shared_ptr<const oxhelper::BCommand>());
    // One callback without a deadline and one with 60 seconds, since the stop has to end both
    // kinds.
    endpoint->SendCommand(request, 4, replies.Callback(), type == 31 ? 0 : 60);
  }
  endpoint->StopCommunication(oxhelper::DisconnectReason_UserEnd);
  EXPECT_EQ(replies.Results(), (std::vector<int>{2, 2}));
  oxhelper::BCommand later(34, 26, std::shared_ptr<const oxhelper::BCommand>());
  endpoint->SendCommand(later, 4, replies.Callback(), 0);
  // A callback handed over after the stop is aborted within SendCommand; it is not left waiting
  // for an answer that cannot come.
  EXPECT_EQ(replies.Results(), (std::vector<int>{2, 2, 2}));
  Pump();
}

// Aborted callbacks run outside the registry's lock: one that sends again
// (registering a new callback) does not deadlock the stop.
TEST_F(InterProcessBaseTest, AnAbortedCallbackMaySendAgain) {
  ConnectToHub();
  std::atomic<int> calls{0};
  // Declared before it is assigned so that the lambda can name itself and pass itself to the next
  // send.
  std::function<void(const oxhelper::BCommand&, CBCommandCallback::ECallbackResult)> resend;
  resend = [&](const oxhelper::BCommand&, CBCommandCallback::ECallbackResult result) {
    // Ends the chain after one repeat. A send after the stop is aborted at once, so without this
    // limit the callback would call itself over and over.
    if (++calls > 1 || result != CBCommandCallback::Result_Aborted) return;
    oxhelper::BCommand again(35, 26, std::shared_ptr<const oxhelper::BCommand>());
    endpoint->SendCommand(again, 4, resend, 0);
  };
  oxhelper::BCommand request(31, 26, std::shared_ptr<const oxhelper::BCommand>());
  endpoint->SendCommand(request, 4, resend, 0);
  std::atomic<bool> stopped{false};
  // The stop runs on its own thread, so a deadlock shows up as a failed wait instead of hanging
  // the test program.
  std::thread stopper([&] {
    endpoint->StopCommunication(oxhelper::DisconnectReason_UserEnd);
    stopped = true;
  });
  const bool ended = Eventually([&] { return stopped.load(); });
  if (!ended) {
    // A thread that is still joinable when destroyed ends the program through std::terminate, and
    // joining a deadlocked one would never return.
    stopper.detach();
    FAIL() << "the stop deadlocked in an aborted callback";
  }
  stopper.join();
  // The first call is the abort by the stop, the second the abort of the command sent from within
  // it.
  EXPECT_EQ(calls.load(), 2);
  Pump();
}

TEST_F(InterProcessBaseTest, OnlyIfConnectedTowardsAnUnconnectedTypeAbortsAndSendsNothing) {
  ConnectToHub();
  ReplyLog replies;
  oxhelper::BCommand request(31, 26, std::shared_ptr<const oxhelper::BCommand>());
  // The last argument restricts sending to connected types. Type 4 is not connected, so the id is
  // 0 and the callback is aborted before SendCommand returns.
  EXPECT_EQ(endpoint->SendCommand(request, 4, replies.Callback(), 0, true), 0u);
  EXPECT_EQ(replies.Results(), std::vector<int>{2});
  // The refusal comes before the command is given an id, so the caller's object is unchanged.
  EXPECT_FALSE(request.HasParam(255));
  // Towards the connected network side it is sent.
  oxhelper::BCommand toService(31, 26, std::shared_ptr<const oxhelper::BCommand>());
  EXPECT_NE(endpoint->SendCommand(toService, 1, replies.Callback(), 0, true), 0u);
  // Still the one abort from before: the callback of the command that was sent is waiting.
  EXPECT_EQ(replies.Results().size(), 1u);
}

TEST_F(InterProcessBaseTest, ADepartingProcessFailsTheProcessWideCallbacksThatWaitForIt) {
  // A registry for the whole process, separate from the callbacks given to the endpoint's
  // SendCommand. It stays installed until it is replaced, hence the reset at the end of the test.
  auto registry = std::make_shared<oxclientbase::CTimedCallback>(utcClock);
  oxclientbase::SetProcessTimedCallback(registry);
  ReplyLog replies;
  // The second argument is the process type the callback waits for, and a departure is matched
  // against it.
  auto forSession = std::make_shared<CBCommandCallback>(replies.Callback(), 4);
  auto forService = std::make_shared<CBCommandCallback>(replies.Callback(), 1);
  CBCommandCallback::Register(*registry, 11, forSession, 0);
  CBCommandCallback::Register(*registry, 12, forService, 0);

  InitialiseWithHandPlayedHub();
  handHub.SendInitResponse(0, 4, 4004);
  Pump();
  // The connected mask is now 1 | 4, the network side and the session process.
  ASSERT_EQ(endpoint->GetConnectedMask(), 5u);
  LogCapture log;
  auto disconnect = Make(oxhelper::Control_DisconnectIPC, 1);
  disconnect->AddParamInt(1, 5);
  // Parameter 2 names the process that leaves, not the sender: the notice comes from the network
  // side, whose own bit stays set.
  disconnect->AddParamUInt(2, 4);
  handHub.Send(*disconnect);
  Pump();
  EXPECT_TRUE(log.Contains(L"Received Control_DisconnectIPC processtype=4", 100));
  EXPECT_EQ(endpoint->GetConnectedMask(), 1u);
  EXPECT_EQ(endpoint->GetProcessEntry(4)->processId, 0);
  EXPECT_EQ(replies.Results(), std::vector<int>{2});
  EXPECT_EQ(registry->Size(), 1u) << "the callback waiting for the network side stays";
  // With argument 1 the mask covers connected processes other than the network side, and type 4
  // was the last of them.
  EXPECT_EQ(endpoint->GetBroadcastProcessMask(1), 0u);
  // Uninstalled before it is stopped, so that later tests in this program do not meet a stopped
  // registry.
  oxclientbase::SetProcessTimedCallback(nullptr);
  registry->Stop();
}

// ---- held-back incoming commands --------------------------------------------------------------

TEST_F(InterProcessBaseTest, ReceivedCommandsWaitUntilProcessingIsEnabledExceptTheHandshakeTypes) {
  ConnectToHub();
  auto peer = Peer(4);
  endpoint->ClearRouted();
  // Pairs of class and type. Types 3, 12, 22 and 83 of class 1 are routed at once; class 1 type 7
  // and the commands of the other classes wait.
  const std::vector<std::pair<std::uint8_t, std::uint8_t>> sent = {
      {1, 7}, {1, 3}, {2, 5}, {1, 12}, {26, 9}, {1, 22}, {1, 83}, {4, 1}};
  for (const auto& [commandClass, type] : sent) {
    auto command = Make(type, commandClass);
    if (type == 22) command->AddParamUInt(2, 8);
    peer->Send(*command, 2);
  }
  Pump();
  EXPECT_EQ(endpoint->RoutedCommands(),
            (std::vector<TestClientEndpoint::Routed>{{1, 3}, {1, 12}, {1, 22}, {1, 83}}));
  // Eight commands came in and four were routed, so four are left.
  EXPECT_EQ(endpoint->GetIncomingQueueSize(), 4u);

  LogCapture log;
  endpoint->ClearRouted();
  // Drains the queue in order of arrival. Seen over both phases, commands of the passing types
  // have overtaken older ones that were held back.
  endpoint->StartQueuedCommandProcessing(true);
  Pump();
  EXPECT_TRUE(log.Contains(L"InterProcessBase: Processing 4 commands", 70));
  EXPECT_EQ(endpoint->RoutedCommands(), (std::vector<TestClientEndpoint::Routed>{{1, 7}, {2, 5}, {26, 9}, {4, 1}}));
  // The event tells a waiting thread that the backlog has been worked off.
  EXPECT_EQ(endpoint->GetDrainedEvent().GetState(), 1);
  // From now on commands are processed as they arrive.
  peer->Send(*Make(9, 26), 2);
  Pump();
  EXPECT_EQ(endpoint->RoutedCommands().back(), TestClientEndpoint::Routed(26, 9));
  EXPECT_EQ(endpoint->GetIncomingQueueSize(), 0u);
}

TEST_F(InterProcessBaseTest, EnablingWithoutAConnectorStillProcessesTheQueueAndSaysItIsUnsafe) {
  LogCapture log;
  endpoint->StartQueuedCommandProcessing(true);
  // The drained event is set even though the queue was empty, so a waiter is released in this case
  // as well.
  Pump();
  EXPECT_TRUE(log.Contains(L"Unsafe processing of queued commands.", 400));
  EXPECT_EQ(endpoint->GetDrainedEvent().GetState(), 1);
}

// A stop that finds the read loop busy is applied after the command in hand,
// and the next enabling consumes it: later commands are not held back again.
TEST_F(InterProcessBaseTest, ADeferredStopHoldsBackUntilProcessingIsEnabledAgain) {
  // State 3, initialised, so that from here on the processing switch alone decides about held
  // commands.
  const auto connector = UseFakeConnector(CProcessConnector::kConnectionTypeIntraProcess, 3);
  endpoint->StartQueuedCommandProcessing(true);
  Pump();
  bool stopOnce = true;
  connector->onReceive = [&] {
    if (!stopOnce) return;
    // Cleared before the stop is requested, so the hook acts for the first command and lets later
    // receives through.
    stopOnce = false;
    // Another thread asks to stop while this one drains.
    std::thread([&] { endpoint->StartQueuedCommandProcessing(false); }).join();
  };
  connector->Push(Make(9, 26));
  connector->Push(Make(10, 26));
  endpoint->EventFunctionInternal(connector, CProcessConnector::EventFuncError_DataAvailable);
  Pump();
  // The command in hand is finished, and the second one is read but stays in the queue.
  EXPECT_EQ(endpoint->RoutedCommands(), (std::vector<TestClientEndpoint::Routed>{{26, 9}}));
  EXPECT_EQ(endpoint->GetIncomingQueueSize(), 1u);

  endpoint->StartQueuedCommandProcessing(true);
  Pump();
  EXPECT_EQ(endpoint->RoutedCommands().size(), 2u);
  // Proves that the stop is used up: if it were still pending, this third command would be held
  // back again.
  connector->Push(Make(11, 26));
  endpoint->EventFunctionInternal(connector, CProcessConnector::EventFuncError_DataAvailable);
  Pump();
  EXPECT_EQ(endpoint->RoutedCommands().back(), TestClientEndpoint::Routed(26, 11));
  EXPECT_EQ(endpoint->GetIncomingQueueSize(), 0u);
}

TEST_F(InterProcessBaseTest, TheIncomingQueueIsCappedAndCountsWhatItDrops) {
  const auto connector = UseFakeConnector(CProcessConnector::kConnectionTypeIntraProcess, 3);
  // Processing has not been enabled, so nothing leaves the queue and the last five commands exceed
  // the limit.
  for (std::size_t i = 0; i < InterProcessBase::kMaxIncomingQueue + 5; ++i) connector->Push(Make(9, 26));
  LogCapture log;
  endpoint->EventFunctionInternal(connector, CProcessConnector::EventFuncError_DataAvailable);
  EXPECT_EQ(endpoint->GetIncomingQueueSize(), InterProcessBase::kMaxIncomingQueue);
  // One line gives the total for the whole read, not one line per dropped command.
  EXPECT_TRUE(log.Contains(L"InterProcessBase: incoming queue is full, 5 commands dropped", 300));
}

TEST_F(InterProcessBaseTest, TheOutgoingQueueIsCappedAndCountsWhatItDrops) {
  LogCapture log;
  // The endpoint has no connection yet, so everything is queued and the last three commands find
  // it full.
  for (std::size_t i = 0; i < InterProcessBase::kMaxOutgoingQueue + 3; ++i) {
    oxhelper::BCommand command(oxhelper::Control_Statistic, 1, std::shared_ptr<const oxhelper::BCommand>());
    endpoint->SendCommand(command, 1);
  }
  EXPECT_EQ(endpoint->GetOutgoingQueueSize(), InterProcessBase::kMaxOutgoingQueue);
  // The line looked for has a count of 1, the one written at the first drop; unlike incoming data,
  // sends arrive one at a time and there is no end of a batch to report at.
  EXPECT_TRUE(log.Contains(L"InterProcessBase::SendCommand(): outgoing queue is full, 1 commands dropped", 300));
}

// A command that arrives while older ones still wait in the incoming queue
// (as at a re-initialisation, with processing already enabled) waits behind them.
TEST_F(InterProcessBaseTest, AnArrivalWaitsBehindTheCommandsStillHeldBack) {
  const auto connector = UseFakeConnector(CProcessConnector::kConnectionTypeIntraProcess, 3);
  endpoint->StartQueuedCommandProcessing(true);
  Pump();
  // Sends the endpoint back to initialising, where the next arrival is held although processing is
  // switched on.
  endpoint->SetState(InterProcessBase::State_Initialising);
  connector->Push(Make(1, 26));
  endpoint->EventFunctionInternal(connector, CProcessConnector::EventFuncError_DataAvailable);
  endpoint->SetState(InterProcessBase::State_Initialised);
  // Arrives in the initialised state with processing on. If that were enough to route it, the
  // order would be 2 before 1; the older command in the queue makes it wait.
  connector->Push(Make(2, 26));
  endpoint->EventFunctionInternal(connector, CProcessConnector::EventFuncError_DataAvailable);
  EXPECT_EQ(endpoint->GetIncomingQueueSize(), 2u);
  // Enabling again is what starts the drain, even though the switch was already on.
  endpoint->StartQueuedCommandProcessing(true);
  Pump();
  EXPECT_EQ(endpoint->RoutedCommands(), (std::vector<TestClientEndpoint::Routed>{{26, 1}, {26, 2}}));
}

// ---- control commands and stopping ------------------------------------------------------------

TEST_F(InterProcessBaseTest, TerminationThenShutdownFromTwoThreadsSendsOneDisconnect) {
  InitialiseWithHandPlayedHub();
  // ShutdownIPC is a free function without an endpoint argument and works on the shared instance.
  InterProcessBase::SetSharedInstance(endpoint);
  LogCapture log;
  handHub.Send(*Make(oxhelper::Control_TerminateProcess, 1));
  Pump();
  EXPECT_TRUE(log.Contains(L"Received Control_TerminateProcess", 100));
  EXPECT_EQ(endpoint->terminated.load(), 1);
  // A termination command marks the endpoint and informs it, but does not yet take the channel
  // down; that is left to the shutdown below.
  EXPECT_TRUE(endpoint->IsTerminating());
  handHub.Clear();

  // Two calls race and a third follows after both have ended. One disconnect covers concurrent
  // calls as well as repeated ones.
  std::thread first([] { oxinterprocessbase::ShutdownIPC(1); });
  std::thread second([] { oxinterprocessbase::ShutdownIPC(1); });
  first.join();
  second.join();
  oxinterprocessbase::ShutdownIPC(1);
  Pump();
  std::vector<Command> disconnects;
  for (const auto& command : handHub.Received()) {
    if (command->GetCommandType() == oxhelper::Control_DisconnectIPC) disconnects.push_back(command);
  }
  ASSERT_EQ(disconnects.size(), 1u);
  // The reason passed in is 1, but the command carries 4 in parameter 1 and the reason's name as
  // text in parameter 7.
  EXPECT_EQ(disconnects[0]->GetParamInt(1).second, 4);
  EXPECT_EQ(disconnects[0]->GetParamString(7).second, L"UserEnd");
  EXPECT_EQ(disconnects[0]->GetParamUInt(2).second, 2u);
  EXPECT_EQ(disconnects[0]->GetParamUInt(253).second, 1u);
  EXPECT_EQ(controlCenter->shutdowns, 1);
  // Like the control center's shutdown, the final step runs once for the three calls.
  EXPECT_EQ(endpoint->afterShutdown.load(), 1);
}

TEST_F(InterProcessBaseTest, StoppingWithTheHubClosesTheConnectionThroughItsCloseEvent) {
  ConnectToHub();
  LogCapture log;
  // In the initialised state the stop just begins here. The connector remains until its close
  // event is pumped, and the checks after Pump() describe the finished stop.
  endpoint->StopCommunication(oxhelper::DisconnectReason_Logoff);
  EXPECT_TRUE(endpoint->GetNetworkConnector()) << "the close event finishes the stop";
  Pump();
  EXPECT_TRUE(log.Contains(L"InterProcessBase::EventFunctionInternal(): IPC-Connection Closed", 200));
  EXPECT_FALSE(endpoint->GetNetworkConnector());
  EXPECT_EQ(endpoint->GetState(), 0);
  // Set on closing, so a thread waiting for the connection does not wait on.
  EXPECT_EQ(endpoint->GetConnectionEvent().GetState(), 1);
  EXPECT_TRUE(hub->GetIntraProcessServer()->GetConnectors().empty());
  EXPECT_FALSE(endpoint->HasTimer(InterProcessBase::Timer_InitIpc));
}

TEST_F(InterProcessBaseTest, StoppingOutsideTheInitialisedStateDropsTheConnectorAtOnce) {
  ConnectToHandPlayedHub();
  LogCapture log;
  // The endpoint is still initialising, so there is no close event to wait for: connector and
  // state are reset before the call returns, without a pump.
  endpoint->StopCommunication(oxhelper::DisconnectReason_UserEnd);
  EXPECT_TRUE(log.Contains(L"InterProcessBase::StopCommunication(): resetting m_NetworkConnector", 100));
  EXPECT_FALSE(endpoint->GetNetworkConnector());
  EXPECT_EQ(endpoint->GetState(), 0);
  EXPECT_EQ(endpoint->GetDisconnectReason(), 1);
}

TEST_F(InterProcessBaseTest, ControlCommandsReachTheirServices) {
  InitialiseWithHandPlayedHub();
  endpoint->StartQueuedCommandProcessing(true);
  Pump();
  LogCapture log;
  // Router time without a clock.
  handHub.Send(*Make(oxhelper::Control_RouterTime, 1));
  Pump();
  EXPECT_TRUE(log.Contains(L"InterProcessBase::Receive_RouterTime() No clock.", 200));

  const auto clock = endpoint->SubscribeToRouterClock();
  ASSERT_EQ(routerClocks.size(), 1u);
  // The local variable keeps the clock alive. The second call then returns the same object, and
  // the subscription count stays at 1.
  EXPECT_EQ(clock, endpoint->SubscribeToRouterClock()) << "one clock while it lives";
  EXPECT_EQ(routerClocks[0]->subscriptions, 1);
  EXPECT_TRUE(routerClocks[0]->ready());
  handHub.Clear();
  oxhelper::BCommand subscribe(oxhelper::Control_SubscribeRouterTime, 1, std::shared_ptr<const oxhelper::BCommand>());
  // The clock sends through a function the endpoint gave it, which addresses the network side,
  // mask 1.
  routerClocks[0]->send(subscribe);
  Pump();
  ASSERT_TRUE(handHub.Last(1, oxhelper::Control_SubscribeRouterTime));
  EXPECT_EQ(handHub.Last(1, oxhelper::Control_SubscribeRouterTime)->GetParamUInt(253).second, 1u);

  // Sent as one batch; the counts below show that each type reached its own service and not a
  // neighbour's.
  for (std::uint8_t type : {oxhelper::Control_RouterTime, oxhelper::Control_ControlCenter,
                            oxhelper::Control_Configuration, oxhelper::Control_HubQuery}) {
    auto command = Make(type, 1);
    command->AddParamBool(1, true);
    handHub.Send(*command);
  }
  Pump();
  EXPECT_EQ(routerClocks[0]->times.size(), 1u);
  EXPECT_EQ(controlCenter->received.size(), 1u);
  EXPECT_EQ(configurationHub->responses.size(), 1u);
  EXPECT_EQ(configurationHubsMade, 1);
  EXPECT_EQ(endpoint->GetControl53Event().GetState(), 1);

  // An unknown control type is logged.
  handHub.Send(*Make(200, 1));
  Pump();
  EXPECT_TRUE(log.Contains(L"InterProcessBase::ProcessControlCommand Command 200 not handled", 300));
}

TEST_F(InterProcessBaseTest, EveryInitialisationSubscribesTheClockAndConnectsTheConfigurationHubAgain) {
  // Counts as the first subscription although there is no connection, which is why the
  // initialisation below brings the number to 2.
  const auto clock = endpoint->SubscribeToRouterClock();
  ASSERT_TRUE(clock);
  EXPECT_FALSE(routerClocks[0]->ready()) << "not ready before the channel is initialised";
  // Asking for the hub creates it before the channel exists; its connect follows at the
  // initialisation.
  ASSERT_TRUE(endpoint->GetConfigurationHub());
  InitialiseWithHandPlayedHub();
  EXPECT_EQ(routerClocks[0]->subscriptions, 2);
  EXPECT_EQ(configurationHub->connects, 1);

  // The connection goes and comes back.
  handHub.End()->Stop();
  Pump();
  ASSERT_EQ(endpoint->GetState(), 0);
  InitialiseWithHandPlayedHub();
  // The services are not rebuilt after a reconnect. The same objects are subscribed and connected
  // again, or they would stay silent on the new connection.
  EXPECT_EQ(routerClocks[0]->subscriptions, 3);
  EXPECT_EQ(configurationHub->connects, 2);
}

TEST_F(InterProcessBaseTest, RegisteredHandlersReceiveTheirClassesCommands) {
  ConnectToHub();
  endpoint->StartQueuedCommandProcessing(true);
  // Takes the control commands that have no special handling, as the direct dispatch of type 7
  // below shows. Kept in a variable so that it lives through the test.
  auto handler = oxinterprocessbase::DefaultIpcCommandHandler::Create(endpoint);
  struct Counting : oxinterprocessbase::IpcCommandHandlerBase {
    bool HandleIpcCommand(const Command&) override {
      ++calls;
      return true;
    }
    void GetCommandRegistrations(oxinterprocessbase::IpcCommandRegistrations& registrations) const override {
      // The first index is the command class and the set holds the types, so this registers for
      // type 31 of class 3.
      registrations[3][1] = {31};
      registrations[99][1] = {31};  // a class without a dispatcher is ignored
    }
    int calls = 0;
  };
  auto counting = std::make_shared<Counting>();
  // The handler is passed as a shared pointer besides being the object called, because a plain
  // this could not share its ownership.
  counting->RegisterForCommands(counting, endpoint);
  auto peer = Peer(4);
  peer->Send(*Make(31, 3), 2);
  Pump();
  EXPECT_EQ(counting->calls, 1);
  EXPECT_TRUE(endpoint->DispatchToCommandClassHandler(Make(7, 1))) << "the default handler takes control type 7";
  // The result tells whether a handler took the command. Registering for class 99 succeeded
  // quietly but had no effect.
  EXPECT_FALSE(endpoint->DispatchToCommandClassHandler(Make(31, 99)));
}

TEST(ControlCommandCatalogue, TheConnectedNoticeIsTheTypedCommandOfType60) {
  const oxhelper::Command<oxhelper::Control_IPC_Connected> connected(oxhelper::kControlCommandClass);
  // Compares the serialized bytes, so a change of the type, the class or the parameter layout
  // becomes visible here.
  EXPECT_EQ(oxtest::HexText(connected.Serialize()), "3c01fe0100000001");
}

TEST_F(InterProcessBaseTest, TheBroadcastMaskOfAGuiEndpoint) {
  // All types in 0xFCFFF without the network side's 1 and the GUI's own 2, connected or not.
  EXPECT_EQ(endpoint->GetBroadcastProcessMask(0), 0xFCFFCu);
  EXPECT_EQ(endpoint->GetBroadcastProcessMask(2), 0xFCFFCu);
  EXPECT_EQ(endpoint->GetBroadcastProcessMask(1), 0u);
  ConnectToHub();
  auto peer = Peer(4);
  // Argument 1 limits the mask to connected processes: 0 before the connection, then 4 for the
  // peer. The network side is connected too but is not a broadcast target.
  EXPECT_EQ(endpoint->GetBroadcastProcessMask(1), 4u);
  EXPECT_FALSE(endpoint->IsIpcInitialized()) << "the network side reports its flag false";
}

TEST_F(InterProcessBaseTest, ConnectorEventsOfOtherKinds) {
  struct Case {
    CProcessConnector::EventFuncError event;
    int state;
    int readFailed;
    int connectFailed;
    int reconnects;
    bool connectionEvent;
  };
  // A broken connection is judged by state: while initialising it leads to a reconnect, once
  // initialised it counts as a failed read. Only the events that end an established channel set
  // the connection event.
  const Case cases[] = {
      {CProcessConnector::EventFuncError_ConnectFailed, 1, 0, 1, 0, false},
      {CProcessConnector::EventFuncError_ReadFailed, 3, 1, 0, 0, true},
      {CProcessConnector::EventFuncError_ConnectionBroken, 2, 0, 0, 1, false},
      {CProcessConnector::EventFuncError_ConnectionBroken, 3, 1, 0, 0, true},
  };
  for (const Case& c : cases) {
    // Event and state are joined into one number, because the event alone would give the two
    // broken-connection rows the same label.
    SCOPED_TRACE(static_cast<int>(c.event) * 10 + c.state);
    // A new endpoint starts with its counters at zero; the TCP collaborator is shared between the
    // cases and has to be reset by hand.
    endpoint = MakeEndpoint();
    tcpStart->reconnects = 0;
    const auto connector = UseFakeConnector(CProcessConnector::kConnectionTypeTcp, c.state);
    endpoint->EventFunctionInternal(connector, c.event);
    EXPECT_EQ(endpoint->readFailed.load(), c.readFailed);
    EXPECT_EQ(endpoint->connectFailed.load(), c.connectFailed);
    EXPECT_EQ(tcpStart->reconnects, c.reconnects);
    EXPECT_EQ(endpoint->GetConnectionEvent().GetState(), c.connectionEvent ? 1 : 0);
    // The fake connector is taken away before the stop, so that the stop does not find a
    // connection to close.
    endpoint->SetNetworkConnector(nullptr);
    endpoint->StopCommunication(1);
  }
}

TEST_F(InterProcessBaseTest, AnEventOfAReplacedConnectorIsLogged) {
  const auto current = UseFakeConnector(CProcessConnector::kConnectionTypeIntraProcess, 3);
  const auto old = FakeConnector::Create(io, CProcessConnector::kConnectionTypeIntraProcess);
  LogCapture log;
  // The event comes from a connector the endpoint no longer uses. It is matched against the
  // current one, so a late event cannot change the new connection.
  endpoint->EventFunctionInternal(old, CProcessConnector::EventFuncError_DataAvailable);
  EXPECT_TRUE(log.Contains(L"InterProcessBase::EventFunctionInternal(): processConnector no longer valid", 200));
}

TEST_F(InterProcessBaseTest, TheLocalTcpStartIsTheTcpCollaboratorsAndArmsTheInitTimerForTcpOnly) {
  // The start is delegated: the collaborator records port 6000, and no connection is opened by
  // this call in the test.
  EXPECT_TRUE(endpoint->StartCommunication(std::uint16_t{6000}, false, true, nullptr, 0));
  ASSERT_EQ(tcpStart->starts.size(), 1u);
  EXPECT_EQ(tcpStart->starts[0], std::optional<std::uint16_t>(6000));
  EXPECT_EQ(endpoint->GetIPCPort(), 6000);
  EXPECT_TRUE(endpoint->IsServiceRunning());

  const auto tcp = UseFakeConnector(CProcessConnector::kConnectionTypeTcp, 1);
  // An unauthenticated connector in state 1 is what a fresh TCP connection looks like. The first
  // data event then moves the endpoint to state 2, sends the challenge and arms the timer.
  tcp->SetIPCAuthStatus(CProcessConnector::IPCAuth_None);
  endpoint->EventFunctionInternal(tcp, CProcessConnector::EventFuncError_DataAvailable);
  EXPECT_EQ(endpoint->GetState(), 2);
  EXPECT_EQ(tcpStart->armed, 1);
  ASSERT_EQ(tcp->Sent().size(), 1u);
  EXPECT_EQ(tcp->Sent()[0].GetCommandType(), 45);
  endpoint->SetNetworkConnector(nullptr);

  // The count is still the 1 from the TCP part, although this connection went through the same
  // handshake start.
  ConnectToHandPlayedHub();
  EXPECT_EQ(tcpStart->armed, 1) << "not for an intra-process connector";
}

TEST_F(InterProcessBaseTest, AnEndpointDestroyedWithoutShutdownSaysSo) {
  ConnectToHub();
  LogCapture log;
  // Must drop the last reference, since the lines below come from the destructor. Each names
  // something a proper shutdown would have dealt with: the connector, the missing ShutdownIPC call
  // and the thread or timer.
  endpoint.reset();
  EXPECT_TRUE(log.Contains(L"InterProcessBase::KillNetworkConnector(): m_NetworkConnector is not NULL. EventFuncError_Closed not received", 200));
  EXPECT_TRUE(log.Contains(L"IPC deleted without calling ShutdownIPC", 400));
  EXPECT_TRUE(log.Contains(L"IPC deleted but thread or timer still alive", 400));
}

}  // namespace
}  // namespace oxtest::inter_process_base_test
