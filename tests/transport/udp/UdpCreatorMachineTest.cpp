/*
 * Drives the base state machine for creating a UDP connection through a small derived machine
 * whose main region is scripted by the tests. Raise offers an event to four regions, three of the
 * base and the scripted one; an event raised while another is being handled waits its turn. Queues
 * of datagrams go out one write at a time, and a further queue is deferred until the current one
 * is finished. The scripted socket holds and completes the writes, so the tests decide when the
 * machine moves on. Results reach the fixture through callbacks that record them.
 */
#include "transport/udp/UdpCreatorMachine.h"

#include "core/runtime/Logging.h"
#include "support/LogCapture.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "tests/transport/TransportFixture.h"
#include "tests/transport/udp/ScriptedUdpSocket.h"
#include "transport/udp/CUdpConnection.h"
#include "transport/udp/EmergingUdpConnection.h"
#include "transport/udp/IUdpCmdBuffer.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace oxtest::udp_creator_machine_test {
namespace {

using namespace oxasiolib::oxudpsm;

// Poke runs the test's action; Echo has none and only leaves a trace of when it was handled.
struct Poke : EventOf<Poke> {};
struct Echo : EventOf<Echo> {};
// The one state of ScriptRegion; only its type name matters, as it shows in the log.
struct Idle {};

// A main region whose one row runs what the test gives it on Poke, and records the events it sees.
class ScriptRegion : public Region {
 public:
  const std::type_info& ActiveState() const override { return typeid(Idle); }
  void Reset() override {}
  // None tells the machine that this region has no row for the event. "Poke done" is added after
  // the action, so an event handled inside the action would show up between the two entries, and
  // an action that throws leaves the second one out.
  Outcome Offer(const Event& event) override {
    if (dynamic_cast<const Poke*>(&event) != nullptr) {
      seen.push_back("Poke");
      if (onPoke) onPoke();
      seen.push_back("Poke done");
      return Outcome::Handled;
    }
    if (dynamic_cast<const Echo*>(&event) != nullptr) {
      seen.push_back("Echo");
      return Outcome::Handled;
    }
    return Outcome::None;
  }
  std::function<void()> onPoke;
  std::vector<std::string> seen;
};

class TestMachine : public oxasiolib::UdpCreatorMachine {
 public:
  TestMachine(std::shared_ptr<oxasiolib::EmergingUdpConnection> connection, ResultCallback result,
              FinishedCallback finished, oxhelper::DeadlineTimerFactory timers)
      : UdpCreatorMachine(std::move(connection), true, std::move(result), std::move(finished),
                          Settings{L"TestCreator exception: ", L"TestCreator shutting down",
                                   boost::posix_time::seconds(30)},
                          std::move(timers)) {
    // Done in the body because script is a member of this class and does not exist yet while the
    // base is being constructed.
    AddMainRegion(&script);
  }
  void HandleDatagram(std::size_t, const std::shared_ptr<oxasiolib::IUdpCmdBuffer>&,
                      const std::shared_ptr<oxasiolib::IUdpSocket::Endpoint>&) override {
    ++datagrams;
  }
  ScriptRegion script;
  int datagrams = 0;
};

class UdpCreatorMachineTest : public transporttest::TransportFixture {
 protected:
  void SetUp() override {
    // At level 100 the state part stays out of the lines; States lowers the level for a moment to
    // get it.
    oxhelper::SetLogLevel(100);
    connection_ = udptest::MakeScriptedConnection(io_, clock_->Factory(), socket_);
    machine_ = std::make_shared<TestMachine>(
        std::make_shared<oxasiolib::EmergingUdpConnection>(connection_, session_),
        [this](oxasiolib::ConnectResult result, bool, const std::shared_ptr<oxasiolib::CUdpConnection>&) {
          results_.push_back(result);
        },
        [this]() { ++finished_; }, clock_->Factory());
  }
  void TearDown() override {
    // The machine is stopped first, and the Poll lets its pending work run before the connection
    // under it closes.
    machine_->StopMachine();
    Poll();
    connection_->Close(false);
    Poll();
  }
  // The buffers come from the connection's own factory, so they are of the kind that connection
  // works with. With 0 the queue is empty but not null.
  std::shared_ptr<NextPacket::Queue> Queue(int datagrams) {
    auto queue = std::make_shared<NextPacket::Queue>();
    const oxhelper::CCommand command(72, nullptr, 0);
    for (int i = 0; i < datagrams; ++i) {
      queue->push_back({connection_->GetBufferFactory()->CreateCmdBuffer(command),
                        oxasiolib::IUdpSocket::Endpoint(boost::asio::ip::make_address("127.0.0.1"), 40000), 1});
    }
    return queue;
  }
  // The state part as a line at level 70 shows it.
  std::wstring States() {
    oxhelper::SetLogLevel(70);
    // Clearing drops the lines captured so far, so a test must make its checks on them before
    // calling this.
    log_.Clear();
    machine_->Log(L"", 100);
    oxhelper::SetLogLevel(100);
    return log_.Lines().empty() ? L"" : log_.Lines().back().second;
  }

  LogCapture log_;
  std::shared_ptr<transporttest::RecordingRemoteSession> session_ =
      std::make_shared<transporttest::RecordingRemoteSession>(io_);
  std::shared_ptr<oxasiolib::CUdpConnection> connection_;
  udptest::ScriptedUdpSocket* socket_ = nullptr;
  std::shared_ptr<TestMachine> machine_;
  std::vector<oxasiolib::ConnectResult> results_;
  int finished_ = 0;
};

TEST_F(UdpCreatorMachineTest, AnEventRaisedInsideAnActionRunsAfterTheCurrentOne) {
  machine_->script.onPoke = [this]() { machine_->Raise(Echo()); };
  machine_->Raise(Poke());
  // Handled at once, Echo would stand between the two Poke entries.
  EXPECT_EQ(machine_->script.seen, (std::vector<std::string>{"Poke", "Poke done", "Echo"}));
}

TEST_F(UdpCreatorMachineTest, AnExceptionInAnActionFailsTheAttemptWithThePrefix) {
  machine_->script.onPoke = []() { throw std::runtime_error("boom"); };
  // The exception does not leave Raise: it turns into one Failed result and one call of the
  // finished callback.
  machine_->Raise(Poke());
  EXPECT_TRUE(log_.Contains(L"UDP: create udp connection was not successful: TestCreator exception: boom: (*)", 100));
  EXPECT_EQ(results_, std::vector<oxasiolib::ConnectResult>{oxasiolib::ConnectResult::Failed});
  EXPECT_EQ(finished_, 1);
  // Terminated: later events are dropped without a line.
  log_.Clear();
  machine_->Raise(Echo());
  EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(UdpCreatorMachineTest, AnEventWithoutARowWritesOneLinePerRegion) {
  machine_->Raise(AllPacketsSent());
  // These are typeid names as GCC and Clang give them, with the length before each part, as in
  // 5AllOk. The first three are the states in which the base's regions start; the last is Idle of
  // the scripted one.
  for (const wchar_t* state : {L"N9oxasiolib7oxudpsm5AllOkE", L"N9oxasiolib7oxudpsm12NotReceivingE",
                               L"N9oxasiolib7oxudpsm11ReadyToSendE", L"N6oxtest24udp_creator_machine_test12_GLOBAL__N_14IdleE"}) {
    SCOPED_TRACE(std::wstring(state).size());
    EXPECT_TRUE(log_.Contains(std::wstring(L"UDP: no transition from state ") + state +
                                  L" on event N9oxasiolib7oxudpsm14AllPacketsSentE: (*)",
                              100));
  }
  EXPECT_EQ(log_.Lines().size(), 4u);
}

TEST_F(UdpCreatorMachineTest, AnEmptyQueueReturnsAtOnceAndASecondQueueWaitsForTheFirst) {
  // There is nothing to send, so the machine is back in ReadyToSend without a Poll.
  machine_->Raise(SendingStarted(Queue(0)));
  EXPECT_EQ(States(), L"UDP: (N9oxasiolib7oxudpsm5AllOkE|N9oxasiolib7oxudpsm12NotReceivingE|"
                      L"N9oxasiolib7oxudpsm11ReadyToSendE|N6oxtest24udp_creator_machine_test12_GLOBAL__N_14IdleE)");
  socket_->holdSends = true;
  machine_->Raise(SendingStarted(Queue(2)));
  // The first queue's write is held, so this queue waits and only one datagram has gone out.
  machine_->Raise(SendingStarted(Queue(1)));
  Poll();
  EXPECT_EQ(socket_->sent.size(), 1u);
  // A failed send still moves on to the next task.
  ASSERT_TRUE(socket_->CompleteHeld(boost::asio::error::network_unreachable));
  Poll();
  // This is the second datagram of the first queue; the one of the waiting queue follows as the
  // third.
  EXPECT_EQ(socket_->sent.size(), 2u);
  EXPECT_TRUE(log_.Contains(L"UDP: UHP.PacketSentFunctor error=", 300));
  ASSERT_TRUE(socket_->CompleteHeld({}));
  Poll();
  EXPECT_EQ(socket_->sent.size(), 3u);
  ASSERT_TRUE(socket_->CompleteHeld({}));
  Poll();
  EXPECT_NE(States().find(L"ReadyToSendE"), std::wstring::npos);
}

// A partner that floods early signalling must not grow the deferred queue without bound.
TEST_F(UdpCreatorMachineTest, TheDeferredQueueHoldsThirtyTwoEvents) {
  socket_->holdSends = true;
  machine_->Raise(SendingStarted(Queue(1)));
  // The event raised before the loop is already being worked on, so it is not among the 32 that
  // wait. The next one after them finds the queue full and is dropped.
  for (int i = 0; i < 32; ++i) machine_->Raise(SendingStarted(Queue(1)));
  EXPECT_FALSE(log_.Contains(L"deferred queue full"));
  machine_->Raise(SendingStarted(Queue(1)));
  EXPECT_TRUE(log_.Contains(L"UDP: deferred queue full, N9oxasiolib7oxudpsm14SendingStartedE dropped: (*)", 200));
  // Each completion lets the next write start. The limit of 40 is above the 33 expected, 1 under
  // way and 32 deferred, so a surplus datagram would show in the count.
  for (int i = 0; i < 40 && socket_->CompleteHeld({}); ++i) Poll();
  EXPECT_EQ(socket_->sent.size(), 33u);
}

TEST_F(UdpCreatorMachineTest, ACancelledReceiveNeitherLogsNorRestarts) {
  machine_->Raise(StartReceiving());
  ASSERT_TRUE(socket_->IsReceiving());
  const int receives = socket_->receives;
  log_.Clear();
  ASSERT_TRUE(socket_->Fail(boost::asio::error::operation_aborted));
  Poll();
  // An unchanged count shows that no new receive was started after the cancellation.
  EXPECT_EQ(socket_->receives, receives);
  EXPECT_TRUE(log_.Lines().empty());
  // A cancelled receive is not a failure of the attempt, so no result is reported.
  EXPECT_TRUE(results_.empty());
}

}  // namespace
}  // namespace oxtest::udp_creator_machine_test
