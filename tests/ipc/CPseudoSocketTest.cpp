/*
 * Exercises the per-session sockets that sit between the client endpoint and their readers.
 * Incoming commands enter through Deliver, are offered to the handlers and, if none takes them,
 * wait in a queue for Receive. Outgoing ones are stamped by Send and passed to the shared
 * endpoint, where a fake connector records them. Receive answers 1 with a command, 4 when open and
 * empty, 2 while closing, 3 when closed and 0 for a socket without a session. The registry is
 * static, so the tests use different session numbers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/commands/BCommand.h"
#include "ipc/CPseudoSocket.h"
#include "platform/UserInfo.h"
#include "tests/ipc/ClientEndpointFixture.h"
#include "tests/support/LogCapture.h"

namespace oxtest::c_pseudo_socket_test {

using namespace oxtest::endpointtest;
using oxhelper::BCommand;
using oxshared::CPseudoSocket;

namespace {

class PseudoSocketTest : public ClientEndpointFixture {
 protected:
  // The endpoint as the process's client endpoint, initialised on a
  // connector double that records what leaves.
  std::shared_ptr<FakeConnector> WithEndpoint() {
    auto connector = UseFakeConnector(oxhelper::CProcessConnector::kConnectionTypeIntraProcess, 3);
    // Sockets look the endpoint up through this shared instance when they send, so it has to be
    // set before the first Send.
    oxinterprocessbase::InterProcessBase::SetSharedInstance(endpoint);
    return connector;
  }
  // Picks one class out of everything the connector recorded and keeps the order of sending, which
  // lets the statistics test index the result.
  static std::vector<BCommand> OfClass(const std::vector<BCommand>& sent, std::uint8_t commandClass) {
    std::vector<BCommand> found;
    for (const auto& command : sent) {
      if (command.GetCommandClass() == commandClass) found.push_back(command);
    }
    return found;
  }
};

// Counts the wake-ups of a socket.
struct WakeUps {
  std::shared_ptr<int> count = std::make_shared<int>(0);
  boost::signals2::connection Connect(CPseudoSocket& socket) {
    // The slot gets its own shared reference to the count, so it can still add to it after this
    // object is gone.
    auto counter = count;
    return socket.ConnectWakeUp([counter] { ++*counter; }, counter);
  }
};

TEST_F(PseudoSocketTest, ReceiveReportsQueuedCommandsFirstAndTheStateOtherwise) {
  const auto socket = CPseudoSocket::GetOrCreate(11);
  WakeUps wakeUps;
  wakeUps.Connect(*socket);
  std::shared_ptr<BCommand> received;
  EXPECT_EQ(socket->Receive(received, false, {}), 4) << "open and empty";
  EXPECT_EQ(received, nullptr);

  socket->Deliver(Make(30, 4));
  socket->Deliver(Make(31, 4));
  // One wake-up per delivery, even though the first command is still unread when the second
  // arrives.
  EXPECT_EQ(*wakeUps.count, 2);
  ASSERT_EQ(socket->Receive(received, false, {}), 1);
  EXPECT_EQ(received->GetCommandType(), 30);

  EXPECT_TRUE(socket->Close(true));
  EXPECT_EQ(*wakeUps.count, 3) << "closing wakes the readers";
  EXPECT_TRUE(socket->IsClosingOrClosed());
  EXPECT_TRUE(socket->GetCloseFlag());
  ASSERT_EQ(socket->Receive(received, true, {}), 1) << "queued before the close, still read, without waiting";
  EXPECT_EQ(received->GetCommandType(), 31);
  EXPECT_EQ(socket->Receive(received, true, {}), 3);

  // A second close only records its flag.
  EXPECT_TRUE(socket->Close(false));
  // The flag follows the latest call, while the state and the readers are left alone.
  EXPECT_FALSE(socket->GetCloseFlag());
  EXPECT_EQ(*wakeUps.count, 3);
}

TEST_F(PseudoSocketTest, CloseWakesAReaderThatWaitsWithoutLimit) {
  const auto socket = CPseudoSocket::GetOrCreate(12);
  // Receive does not answer -1, so this value would show that the reader never stored a result.
  std::atomic<int> status{-1};
  std::thread reader([&] {
    std::shared_ptr<BCommand> received;
    // Without a limit only the close can end this wait; a lost wake-up would leave the join below
    // hanging.
    status = socket->Receive(received, true, boost::posix_time::time_duration(boost::posix_time::pos_infin));
  });
  // May run before the reader has begun to wait or after it; the reader has to return in both
  // orders.
  socket->Close(false);
  reader.join();
  // The reader answers the state it wakes to: closing (2), or closed (3)
  // when the close has finished first.
  EXPECT_TRUE(status.load() == 2 || status.load() == 3) << status.load();
}

TEST_F(PseudoSocketTest, HandlersInConnectionOrderTheFirstThatTakesACommandKeepsItFromTheQueue) {
  const auto socket = CPseudoSocket::GetOrCreate(13);
  WakeUps wakeUps;
  wakeUps.Connect(*socket);
  std::vector<std::string> calls;
  // A handler stays connected only as long as its owner lives, so the test holds both owners
  // itself.
  auto owner = std::make_shared<int>(0);
  auto second = std::make_shared<int>(0);
  socket->ConnectCommandHandler(
      [&calls](const std::shared_ptr<BCommand>&) {
        calls.push_back("first");
        // False passes the command on to the next handler.
        return false;
      },
      owner);
  socket->ConnectCommandHandler(
      [&calls](const std::shared_ptr<BCommand>&) {
        calls.push_back("second");
        // True takes the command, which ends its way here: no queue entry and no wake-up.
        return true;
      },
      second);
  socket->Deliver(Make(40, 4));
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
  std::shared_ptr<BCommand> received;
  EXPECT_EQ(socket->Receive(received, false, {}), 4) << "taken, not queued";
  EXPECT_EQ(*wakeUps.count, 0) << "and nobody woken";

  // The second handler's owner goes: its connection ends, the command is queued.
  second.reset();
  calls.clear();
  socket->Deliver(Make(41, 12));
  EXPECT_EQ(calls, std::vector<std::string>{"first"});
  // The remaining handler declined, so the command is queued just as if there were no handlers.
  ASSERT_EQ(socket->Receive(received, false, {}), 1);
  EXPECT_EQ(received->GetCommandType(), 41);
  EXPECT_EQ(*wakeUps.count, 1);
}

TEST_F(PseudoSocketTest, SendStampsTheSessionAndHandsTheCommandToTheEndpoint) {
  const auto connector = WithEndpoint();
  const auto socket = CPseudoSocket::GetOrCreate(21);
  struct Case {
    const char* what;
    std::uint8_t commandClass;
    bool withCallback;
    std::uint8_t expectedClass;
  };
  const Case cases[] = {
      {"no class: class 4", 0, false, 4},
      {"class 12 stays", 12, false, 12},
      {"with a reply callback", 4, true, 4},
  };
  std::uint64_t bytes = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BCommand command(50);
    // Class 0 in the table means that none is set, leaving it to Send to fill in 4.
    if (c.commandClass != 0) command.SetCommandClass(c.commandClass);
    CPseudoSocket::ReplyCallback callback;
    if (c.withCallback) callback = [](const BCommand&, oxclientbase::CBCommandCallback::ECallbackResult) {};
    // The connector keeps everything it was ever given, so growth is measured against the count
    // just before the call.
    const std::size_t before = connector->Sent().size();
    ASSERT_TRUE(socket->Send(command, CPseudoSocket::kDefaultPriorityClass, 1, callback, 30));
    ASSERT_EQ(connector->Sent().size(), before + 1);
    const BCommand sent = connector->Sent().back();
    EXPECT_EQ(sent.GetCommandClass(), c.expectedClass);
    EXPECT_EQ(sent.GetParamInt(252).second, 21);
    // Parameter 251 carries the priority class, so the default passed above has to arrive as 136.
    EXPECT_EQ(sent.GetParamInt(251).second, 136);
    EXPECT_EQ(sent.GetParamUInt(253).second, 1u);
    // Parameters 242, the user ID, and 241 go along only when a reply callback is given.
    EXPECT_EQ(sent.HasParam(242), c.withCallback);
    EXPECT_EQ(sent.HasParam(241), c.withCallback);
    if (c.withCallback) {
      EXPECT_EQ(sent.GetParamInt(242).second, oxplatform::GetUserId());
      EXPECT_TRUE(sent.GetParamBool(241).second);
    }
    // Taken after Send, so whatever Send added to the command is included in the expected total.
    bytes += command.GetSerializedSize();
    EXPECT_EQ(socket->GetBytesSent(), bytes);
  }

  // Disabled: accepted, nothing sent, nothing counted.
  LogCapture log;
  socket->SetEnabled(false);
  EXPECT_TRUE(log.Contains(L"PseudoSocket set enabled from 1 to 0", 70));
  const std::size_t before = connector->Sent().size();
  BCommand dropped(51);
  // A caller cannot tell from the result that the command was dropped, as a disabled socket still
  // answers true.
  EXPECT_TRUE(socket->Send(dropped, 136, 1));
  EXPECT_EQ(connector->Sent().size(), before);
  EXPECT_EQ(socket->GetBytesSent(), bytes);
  EXPECT_FALSE(dropped.HasParam(252));
  // Enabled again because the refusals below are about the missing endpoint and the close, not
  // about this switch.
  socket->SetEnabled(true);

  // Closed, or without the endpoint: refused.
  BCommand late(52);
  oxinterprocessbase::InterProcessBase::SetSharedInstance(nullptr);
  EXPECT_FALSE(socket->Send(late, 136, 1));
  // The endpoint is back before the close, so the second refusal can only come from the socket's
  // state.
  oxinterprocessbase::InterProcessBase::SetSharedInstance(endpoint);
  socket->Close(false);
  EXPECT_FALSE(socket->Send(late, 136, 1));
  EXPECT_EQ(connector->Sent().size(), before);
}

TEST_F(PseudoSocketTest, StatisticsGoToTheNetworkSideWhateverTheSocketsState) {
  const auto connector = WithEndpoint();
  const auto socket = CPseudoSocket::GetOrCreate(22);
  // Neither disabling the socket nor closing it further down may hold back a statistic, although
  // both stop an ordinary Send.
  socket->SetEnabled(false);
  socket->SetStatisticsFlag(true);
  socket->SendStatisticUInt64(7, 0xFFFFFFFFFFull);
  socket->SendStatisticString(8, L"text");
  socket->Close(false);
  socket->SendStatisticInt64(9, -3);
  socket->SendStatisticBool(10, true);
  EXPECT_TRUE(socket->GetStatisticsFlag());

  const auto sent = OfClass(connector->Sent(), 2);
  // The flag and the four values make one command each.
  ASSERT_EQ(sent.size(), 5u);
  for (const auto& command : sent) {
    EXPECT_EQ(command.GetCommandType(), 13);
    EXPECT_EQ(command.GetParamInt(252).second, 22);
    EXPECT_EQ(command.GetParamUInt(253).second, 1u);
  }
  // The flag travels in parameter 4 without a statistic ID. The others put their ID in parameter 1
  // and the value in a parameter that depends on its type: 2, 3, 5 or 6.
  EXPECT_TRUE(sent[0].GetParamBool(4).second);
  EXPECT_FALSE(sent[0].HasParam(1));
  EXPECT_EQ(sent[1].GetParamInt(1).second, 7);
  // The value needs 40 bits, so a cut to 32 bits on the way would show.
  EXPECT_EQ(sent[1].GetParamUInt64(2).second, 0xFFFFFFFFFFull);
  EXPECT_EQ(sent[2].GetParamString(3).second, L"text");
  EXPECT_EQ(sent[3].GetParamInt64(5).second, -3);
  EXPECT_EQ(sent[4].GetParamInt(1).second, 10);
  EXPECT_TRUE(sent[4].GetParamBool(6).second);

  // Without an endpoint nothing is sent.
  oxinterprocessbase::InterProcessBase::SetSharedInstance(nullptr);
  socket->SendStatisticBool(11, false);
  EXPECT_EQ(OfClass(connector->Sent(), 2).size(), 5u);
}

TEST_F(PseudoSocketTest, TheRegistryHoldsOneSocketPerSessionUntilItCloses) {
  const auto connector = WithEndpoint();
  const auto first = CPseudoSocket::GetOrCreate(31);
  EXPECT_EQ(CPseudoSocket::GetOrCreate(31), first);
  EXPECT_EQ(CPseudoSocket::Find(31), first);
  EXPECT_EQ(first->GetSessionID(), 31);
  EXPECT_EQ(first->GetState(), 1);
  EXPECT_EQ(CPseudoSocket::Find(32), nullptr);
  first->Close(false);
  EXPECT_EQ(CPseudoSocket::Find(31), nullptr);
  const auto second = CPseudoSocket::GetOrCreate(31);
  // The closed socket is still held here, so the new one cannot have been given its address by
  // chance.
  EXPECT_NE(second, first);

  // Session 0 is never registered: a new socket each time, which cannot be used.
  const auto zero = CPseudoSocket::GetOrCreate(0);
  EXPECT_NE(CPseudoSocket::GetOrCreate(0), zero);
  EXPECT_EQ(CPseudoSocket::Find(0), nullptr);
  EXPECT_EQ(zero->GetState(), 0);
  BCommand command(60);
  // The endpoint is set, so this refusal comes from the socket's own state 0.
  EXPECT_FALSE(zero->Send(command, 136, 1));
  std::shared_ptr<BCommand> received;
  EXPECT_EQ(zero->Receive(received, false, {}), 0);
  EXPECT_TRUE(OfClass(connector->Sent(), 4).empty());

  // A socket that goes away leaves the registry.
  auto gone = CPseudoSocket::GetOrCreate(33);
  // This was the last reference: the registry does not keep a socket alive by itself.
  gone.reset();
  EXPECT_EQ(CPseudoSocket::Find(33), nullptr);
}

TEST_F(PseudoSocketTest, ClosingAReplacedSocketLeavesItsSuccessorRegistered) {
  const auto replaced = CPseudoSocket::GetOrCreate(41);
  const auto successor = CPseudoSocket::Create();
  // Takes over the entry for 41 while the earlier socket is still open and held by its user.
  CPseudoSocket::Register(successor, 41);
  ASSERT_EQ(CPseudoSocket::Find(41), successor);
  // Close may remove the entry only if it still names this very socket; removing by number alone
  // would cut off the successor.
  replaced->Close(false);
  EXPECT_EQ(replaced->GetState(), 3);
  EXPECT_EQ(CPseudoSocket::Find(41), successor) << "the entry names the successor, not the closed socket";
  // Registering under the ID it already has changes nothing.
  CPseudoSocket::Register(replaced, 41);
  EXPECT_EQ(replaced->GetState(), 3);
  // Nor does the closed socket get its old place back.
  EXPECT_EQ(CPseudoSocket::Find(41), successor);
}

// A login waiting for its user must not lose a partner's command to a full
// queue: past a cap the socket closes, and the login ends on the closed socket.
TEST_F(PseudoSocketTest, UnderAReceiveCapTheCommandPastItClosesTheSocketInsteadOfBeingLost) {
  // The unit for the byte caps below. The test relies on commands that differ only in their type
  // having the same size.
  const std::uint64_t size = Make(50, 4)->GetSerializedSize();
  struct Case {
    const char* name;
    CPseudoSocket::ReceiveCap cap;
    int fitting;
  };
  // A cap holds a number of commands and a number of bytes, and the first one exceeded closes the
  // socket. Reaching it exactly is allowed: 2 * size takes two commands, and so does 2.5 * size,
  // because a third would need 3 * size. With size - 1 even the first command is too much.
  const Case cases[] = {
      {"three commands", {3, 1u << 20}, 3},
      {"two and a half commands' bytes", {100, 2 * size + size / 2}, 2},
      {"exactly two commands' bytes", {100, 2 * size}, 2},
      {"a command larger than the cap", {100, size - 1}, 0},
  };
  // Counted up before use, so the cases run on sessions 61 to 64.
  std::int32_t session = 60;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto socket = CPseudoSocket::GetOrCreate(++session);
    socket->SetReceiveCap(c.cap);
    // A fresh capture per case, so the line count below starts from zero.
    LogCapture log;
    for (int i = 0; i < c.fitting; ++i) socket->Deliver(Make(static_cast<std::uint8_t>(50 + i), 4));
    EXPECT_FALSE(socket->IsClosingOrClosed()) << "up to the cap everything is queued";
    socket->Deliver(Make(70, 4));
    // Arrives at a socket that is already closed: it must neither be queued nor logged again.
    socket->Deliver(Make(71, 4));
    EXPECT_TRUE(socket->IsClosingOrClosed());
    EXPECT_EQ(CPseudoSocket::Find(session), nullptr) << "a closed socket leaves the registry";
    const std::wstring line = L"PseudoSocket[" + std::to_wstring(session) + L"]: receive queue over the cap, closing";
    int lines = 0;
    for (const auto& [level, text] : log.Lines()) {
      if (text.find(L"receive queue over the cap") != std::wstring::npos) {
        ++lines;
        EXPECT_EQ(level, 300);
        EXPECT_NE(text.find(line), std::wstring::npos) << text;
      }
    }
    EXPECT_EQ(lines, 1) << "logged by the delivery that closed it, not by later ones";
    std::shared_ptr<BCommand> received;
    for (int i = 0; i < c.fitting; ++i) {
      ASSERT_EQ(socket->Receive(received, true, {}), 1) << "what was queued before is still read";
      // The types run from 50 upwards, so this also checks that the order survived the close.
      EXPECT_EQ(received->GetCommandType(), 50 + i);
    }
    EXPECT_EQ(socket->Receive(received, true, {}), 3) << "then the reader learns of the close";
  }
}

TEST_F(PseudoSocketTest, AReceiveCapCountsOnlyWhatWaitsAndCanBeLifted) {
  const auto socket = CPseudoSocket::GetOrCreate(80);
  const std::uint64_t size = Make(50, 4)->GetSerializedSize();
  // Both limits are set to exactly two commands, so one left uncounted on reading would close the
  // socket in the second round.
  socket->SetReceiveCap(CPseudoSocket::ReceiveCap{2, 2 * size});
  std::shared_ptr<BCommand> received;
  for (int round = 0; round < 5; ++round) {
    socket->Deliver(Make(50, 4));
    socket->Deliver(Make(50, 4));
    ASSERT_EQ(socket->Receive(received, false, {}), 1);
    ASSERT_EQ(socket->Receive(received, false, {}), 1);
  }
  EXPECT_FALSE(socket->IsClosingOrClosed()) << "read commands no longer count, in number or bytes";

  socket->Deliver(Make(50, 4));
  socket->Deliver(Make(50, 4));
  // Lifted while the queue is exactly full, so the very next delivery would have closed the
  // socket.
  socket->SetReceiveCap(std::nullopt);
  for (int i = 0; i < 10; ++i) socket->Deliver(Make(50, 4));
  EXPECT_FALSE(socket->IsClosingOrClosed()) << "lifted: the queue takes more again";
  int read = 0;
  while (socket->Receive(received, false, {}) == 1) ++read;
  // The two from before the lift and the ten after it: lifting the cap discards nothing.
  EXPECT_EQ(read, 12);
  socket->Close(false);
}

TEST_F(PseudoSocketTest, ThreadsStartingOneSessionTogetherShareOneSocket) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  int split = 0;
  for (int round = 0; round < kRounds; ++round) {
    // A new session per round, so the threads have to create the socket rather than find an old
    // one.
    const std::int32_t session = 1000 + round;
    // Sized beforehand so that each thread writes its own element without a lock. The vector also
    // keeps the sockets alive until they are compared.
    std::vector<std::shared_ptr<CPseudoSocket>> got(kThreads);
    // Holds the threads until all eight have arrived; otherwise the first might register its
    // socket before the others even start.
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        got[t] = CPseudoSocket::GetOrCreate(session);
      });
    }
    // All results must be written before they are read below.
    for (auto& thread : threads) thread.join();
    const auto registered = CPseudoSocket::Find(session);
    ASSERT_NE(registered, nullptr);
    for (const auto& socket : got) {
      // Counted over all rounds rather than failing at once, so a failure shows how often callers
      // were split.
      if (socket != registered) ++split;
    }
    registered->Close(false);
  }
  EXPECT_EQ(split, 0) << "every caller got the registered socket";
}

}  // namespace

}  // namespace oxtest::c_pseudo_socket_test
