/*
 * Drives two linked in-process connectors on an io_context that the fixture pumps by hand, so a
 * posted event runs when the test says so. A server makes the second end from the client, and both
 * report into one shared EventLog, which the tests read after pumping. Commands themselves do not
 * wait for the pump: the receiving end can take them as soon as Send has returned. The last test
 * runs the context on two worker threads instead and closes the ends while another thread still
 * uses them.
 */
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/commands/BCommand.h"
#include "ipc/CIntraProcessConnector.h"
#include "ipc/CIntraProcessConnectorServer.h"
#include "tests/support/ScriptedChannelClient.h"

namespace oxtest::c_intra_process_connector_test {

using oxhelper::BCommand;
using oxhelper::CIntraProcessConnector;
using oxhelper::CIntraProcessConnectorServer;
using oxhelper::CProcessConnector;

namespace {

using Event = CProcessConnector::EventFuncError;

// Events as (connector, event), in the order they ran.
struct EventLog {
  // Guards the events in the event function, Count and Size. Tests clear the vector without it,
  // which works because nothing else runs between pumps.
  std::mutex mutex;
  std::vector<std::pair<CProcessConnector*, Event>> events;

  // The closure keeps a bare pointer to this log, so the log has to outlive any event that still
  // runs.
  CProcessConnector::EventFunction Function() {
    return [this](const std::weak_ptr<CProcessConnector>& connector, Event event) {
      // A connector that is already gone is logged as null: Size counts such an entry, but Count
      // with the old address does not find it.
      const auto live = connector.lock();
      std::lock_guard lock(mutex);
      events.emplace_back(live.get(), event);
    };
  }
  int Count(CProcessConnector* connector, Event event) {
    std::lock_guard lock(mutex);
    int count = 0;
    // The comparison yields 0 or 1, so the sum is the number of matching entries.
    for (const auto& entry : events) count += entry.first == connector && entry.second == event;
    return count;
  }
  std::size_t Size() {
    std::lock_guard lock(mutex);
    return events.size();
  }
};

BCommand MakeCommand(std::uint8_t type, std::size_t payload) {
  BCommand command(type, 4, std::shared_ptr<const BCommand>());
  // A payload of 0 gives an empty text, which the size test expects to take no bytes at all.
  command.AddParamStringA(1, std::string(payload, 'x'));
  return command;
}

class IntraProcessConnectorTest : public ::testing::Test {
 protected:
  void Pump() { oxtest::ScriptedChannelClient::Pump(io); }
  // A linked pair: the client end and the server's end.
  void Link() {
    // Calling Link again replaces all three objects, the old server first, while the log keeps its
    // earlier entries.
    server = std::make_unique<CIntraProcessConnectorServer>(log.Function(), io);
    client = CIntraProcessConnector::Create(log.Function(), io);
    serverEnd = server->Connect(client);
  }

  // Declared first and so destroyed last: the connectors are given this context and must not
  // outlive it.
  boost::asio::io_context io;
  EventLog log;
  std::unique_ptr<CIntraProcessConnectorServer> server;
  std::shared_ptr<CIntraProcessConnector> client;
  std::shared_ptr<CIntraProcessConnector> serverEnd;
};

TEST_F(IntraProcessConnectorTest, EachSendIsOneDataEventAndCountsTheSerializedSize) {
  Link();
  std::uint64_t expected = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    const BCommand command = MakeCommand(static_cast<std::uint8_t>(10 + i), i * 7);
    // 2 + per parameter 5 + length: the class byte and the text.
    expected += 2 + (5 + 1) + (i == 0 ? 0 : 5 + i * 7);
    ASSERT_TRUE(client->Send(command));
  }
  EXPECT_EQ(client->GetBytesSent(), expected);
  EXPECT_EQ(log.Size(), 0u) << "events are posted, never run inside Send";
  Pump();
  // Five sends give five events; they are not merged although nothing was read in between.
  EXPECT_EQ(log.Count(serverEnd.get(), CProcessConnector::EventFuncError_DataAvailable), 5);

  // The first drain takes all five in order; later events find nothing.
  for (std::uint8_t type = 10; type < 15; ++type) {
    const auto received = serverEnd->ReceiveCommand();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->GetCommandType(), type);
  }
  EXPECT_FALSE(serverEnd->ReceiveCommand());
  EXPECT_EQ(serverEnd->GetBytesReceived(), expected);
}

TEST_F(IntraProcessConnectorTest, TheReceiverHoldsItsOwnCopy) {
  Link();
  BCommand command = MakeCommand(7, 3);
  ASSERT_TRUE(client->Send(command));
  // Both a new parameter and an overwritten one are tried, since a queue that shared the sender's
  // command would show either change.
  command.AddParamInt(2, 99);
  command.AddParamStringA(1, "changed");
  // Works without a pump, because the command is queued by Send and only its event is posted.
  const auto received = serverEnd->ReceiveCommand();
  ASSERT_TRUE(received);
  EXPECT_FALSE(received->HasParam(2));
  EXPECT_EQ(received->GetParamStringA(1).second, "xxx");
}

TEST_F(IntraProcessConnectorTest, AGoneReceiverRefusesSendsAndStopTellsOnlyTheSender) {
  Link();
  ASSERT_TRUE(client->Send(MakeCommand(1, 1)));
  const std::uint64_t sent = client->GetBytesSent();
  // Kept for comparing addresses and never dereferenced, as the object is about to go.
  CProcessConnector* const gone = serverEnd.get();
  // The server is dropped together with the test's own pointer, so that neither keeps the
  // receiving end alive.
  server.reset();
  serverEnd.reset();
  // Runs the data event left from the first send, so that clearing the log leaves nothing that
  // could be mistaken for a result of Stop.
  Pump();
  log.events.clear();

  EXPECT_FALSE(client->Send(MakeCommand(2, 10)));
  EXPECT_EQ(client->GetBytesSent(), sent);
  EXPECT_FALSE(client->GetStrand().has_value()) << "no strand once the peer is gone";

  client->Stop();
  Pump();
  EXPECT_EQ(log.Count(client.get(), CProcessConnector::EventFuncError_Closed), 1);
  EXPECT_EQ(log.Count(gone, CProcessConnector::EventFuncError_Closed), 0);
  // The total matters here: an event for the vanished end would be logged under null and slip past
  // the count above.
  EXPECT_EQ(log.Size(), 1u);
}

TEST_F(IntraProcessConnectorTest, StopTellsBothEndsAndKeepsTheLink) {
  Link();
  serverEnd->Stop();
  Pump();
  EXPECT_EQ(log.Count(client.get(), CProcessConnector::EventFuncError_Closed), 1);
  EXPECT_EQ(log.Count(serverEnd.get(), CProcessConnector::EventFuncError_Closed), 1);
  // Stop merely announces Closed to both ends. Sending still works afterwards, unlike after
  // CloseConnection.
  EXPECT_TRUE(client->Send(MakeCommand(1, 1)));
}

TEST_F(IntraProcessConnectorTest, CloseConnectionReportsOnlyAReasonOtherThanZeroAndOnlyOnce) {
  struct Case {
    int reason;
    int expectedEvents;
  };
  // The reason doubles as the event value: 3 is reported as event 3, while 0 closes silently.
  for (const Case& c : {Case{0, 0}, Case{3, 1}}) {
    SCOPED_TRACE(c.reason);
    Link();
    // The second round would otherwise start with the entries of the first.
    log.events.clear();
    client->CloseConnection(c.reason);
    Pump();
    EXPECT_EQ(log.Count(client.get(), static_cast<Event>(c.reason)), c.expectedEvents);
    EXPECT_EQ(log.Count(serverEnd.get(), static_cast<Event>(c.reason)), 0) << "the peer is not told";
    EXPECT_FALSE(client->Send(MakeCommand(1, 1))) << "the closed end has no peer";
    // The peer still reaches the closed end's queue, but nothing is announced.
    EXPECT_TRUE(serverEnd->Send(MakeCommand(1, 1)));
    client->Stop();
    // A repeated close stays silent even in the round that closed with 0, where reason 3 has not
    // been reported before.
    client->CloseConnection(3);
    Pump();
    EXPECT_EQ(log.Size(), static_cast<std::size_t>(c.expectedEvents));
  }
}

TEST_F(IntraProcessConnectorTest, StrandsAndConnectionTypes) {
  Link();
  EXPECT_EQ(client->GetConnectionType(), 2);
  ASSERT_TRUE(client->GetStrand().has_value());
  ASSERT_TRUE(serverEnd->GetStrand().has_value());
  // Data events towards the client run on the server end's strand and vice versa.
  EXPECT_TRUE(*client->GetStrand() != *serverEnd->GetStrand());
  // Asking twice must give the same strand, or handlers bound to the two answers could overlap.
  EXPECT_TRUE(*client->GetStrand() == *client->GetStrand());
}

TEST_F(IntraProcessConnectorTest, ServerStopsNewestFirstAndRemovesByIdentity) {
  server = std::make_unique<CIntraProcessConnectorServer>(log.Function(), io);
  std::vector<std::shared_ptr<CIntraProcessConnector>> clients;
  std::vector<std::shared_ptr<CIntraProcessConnector>> ends;
  std::vector<CProcessConnector*> stopOrder;
  std::mutex orderMutex;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(CIntraProcessConnector::Create(
        [&, i](const std::weak_ptr<CProcessConnector>&, Event event) {
          // The closure finds its client by index when the event runs. At creation clients[i] does
          // not exist yet; by the time of the pump all three are in place.
          std::lock_guard lock(orderMutex);
          if (event == CProcessConnector::EventFuncError_Closed) stopOrder.push_back(clients[i].get());
        },
        io));
    ends.push_back(server->Connect(clients.back()));
  }
  EXPECT_EQ(server->GetConnectors().size(), 3u);
  EXPECT_FALSE(server->Connect(nullptr));

  // Each client hears of its stop on its own end's strand, in the order stopped.
  server->StopAll();
  // The list is emptied by StopAll itself, before any of the posted events has run.
  EXPECT_TRUE(server->GetConnectors().empty());
  Pump();
  ASSERT_EQ(stopOrder.size(), 3u);
  EXPECT_EQ(stopOrder[0], clients[2].get());
  EXPECT_EQ(stopOrder[2], clients[0].get());

  const auto again = server->Connect(clients[0]);
  // This end left the list with StopAll, so removing it must not touch the newly connected one:
  // the size stays 1.
  server->Remove(ends[1]);
  EXPECT_EQ(server->GetConnectors().size(), 1u);
  server->Remove(again);
  EXPECT_TRUE(server->GetConnectors().empty());
}

// A connector whose connection errors are retryable, for the start-up phase.
class RetryingConnector final : public CProcessConnector {
 public:
  RetryingConnector() : CProcessConnector(nullptr) {}
  bool Send(const BCommand&) override { return false; }
  std::shared_ptr<BCommand> ReceiveCommand() override { return nullptr; }
  void Stop() override {}
  void CloseConnection(int) override {}
  int GetConnectionType() const override { return 1; }
  std::optional<Strand> GetStrand() const override { return std::nullopt; }
  // Accepts any error code, so the answer of ShouldRetryOnError depends on the start-up flag
  // alone.
  bool IsRetryableError(int) const override { return true; }
};

TEST(ProcessConnectorFields, DefaultsAndTheStartUpPhase) {
  RetryingConnector connector;
  EXPECT_EQ(connector.GetSessionID(), -1);
  EXPECT_EQ(connector.GetIPCAuthStatus(), 0);
  EXPECT_TRUE(connector.IsInitResponsePending());
  EXPECT_FALSE(connector.IsStopped());
  EXPECT_TRUE(connector.ShouldRetryOnError(111));
  connector.SetRetryOnConnectionErrors(false);
  // The same code 111 as above now gets the opposite answer, so the flag made the difference.
  EXPECT_FALSE(connector.ShouldRetryOnError(111));

  boost::asio::io_context io;
  EXPECT_FALSE(CIntraProcessConnector::Create(nullptr, io)->ShouldRetryOnError(111))
      << "the intra-process kind has no retryable errors";
}

// One end closes while the other sends and stops from other threads: the link
// and the event function are never read while they are being changed.
TEST(IntraProcessConnectorRace, CloseWhileThePeerSendsAndStops) {
  boost::asio::io_context io;
  // Keeps run() from returning while no handler is pending; otherwise the workers could end before
  // the first round posts anything.
  auto work = boost::asio::make_work_guard(io);
  std::vector<std::thread> workers;
  for (int i = 0; i < 2; ++i) workers.emplace_back([&io] { io.run(); });

  std::atomic<int> delivered{0};
  // A closure too large for the function's own storage, so that a torn copy shows.
  const std::string ballast(256, 'b');
  auto function = [&delivered, ballast](const std::weak_ptr<CProcessConnector>& connector, Event) {
    // The connectors of a round may be destroyed before their last events run, hence the lock
    // before use.
    if (const auto live = connector.lock()) {
      while (live->ReceiveCommand()) delivered.fetch_add(ballast.empty() ? 0 : 1);
    }
  };
  const BCommand command = MakeCommand(9, 16);
  for (int round = 0; round < 300; ++round) {
    CIntraProcessConnectorServer server(function, io);
    auto a = CIntraProcessConnector::Create(function, io);
    auto b = server.Connect(a);
    // Capturing the round's locals by reference works because both threads are joined before the
    // round ends.
    std::thread sender([&] {
      for (int i = 0; i < 20; ++i) {
        a->Send(command);
        b->Send(command);
        a->Stop();
        (void)a->GetStrand();
      }
    });
    std::thread closer([&] {
      b->CloseConnection(3);
      a->CloseConnection(0);
    });
    sender.join();
    closer.join();
  }
  // Must come before the joins: with the guard still held, run() would never return.
  work.reset();
  for (auto& worker : workers) worker.join();
  // How many commands arrive depends on timing, so the number is not checked. Passing means that
  // no round crashed or hung.
  SUCCEED() << delivered.load();
}

}  // namespace

}  // namespace oxtest::c_intra_process_connector_test
