/*
 * Drives a keep-alive client through its send queue and its connection states and checks which
 * batches reach the recorded session and what the queue counts afterwards. Nothing runs in the
 * background: each test queues work or fires a recorded callback, and Run() then executes what is
 * ready. A command is queued, posted in a batch, reported as written and finally reported as
 * acknowledged; writing frees room for more sends, while only the acknowledgement removes the
 * entry. Connections are made up too, so a test must bring an attempt up itself before anything is
 * posted.
 */
#include "transport/keepalive/KeepAliveSession.h"

#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "tests/transport/keepalive/KeepAliveTestSupport.h"
#include "transport/connection/AsioLibCategory.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace oxtest::keep_alive_session_test {

namespace {

using keepalivetest::BatchRecordingSession;
using keepalivetest::ScriptedKeepAliveClient;
using oxhelper::CCommand;

// The fill byte marks a command, so that a test can tell from GetData()[0] which one ended up in a
// batch.
CCommand Sized(std::uint32_t length, std::uint8_t fill = 0) {
  std::vector<std::uint8_t> body(length, fill);
  return CCommand(46, body.data(), length);
}

std::vector<std::size_t> BatchSizes(BatchRecordingSession& session) {
  std::vector<std::size_t> sizes;
  for (const auto& batch : session.Batches()) sizes.push_back(batch.commands.size());
  return sizes;
}

// The client is declared last and so released first, before the clock and the I/O context it was
// built on.
class KeepAliveSessionTest : public ::testing::Test {
 protected:
  KeepAliveSessionTest() { client = std::make_shared<ScriptedKeepAliveClient>(io, clock->Factory()); }
  // The recorded callbacks hold the client.
  ~KeepAliveSessionTest() override {
    // Client, attempts and callbacks form a ring of shared pointers. Without the clear, releasing
    // the member would not destroy the client, which keeps a reference to the io member.
    if (client) client->attempts.clear();
  }
  void Run() { keepalivetest::RunReady(io); }
  // Starts the client and brings its first connection up.
  BatchRecordingSession& Running() {
    client->StartKeepAlive();
    Run();
    // The attempt is only recorded during the Run() above. With an empty list the index would wrap
    // around and at() would throw.
    client->BringUp(client->attempts.size() - 1);
    Run();
    EXPECT_EQ(client->GetState(), 4);
    // The attempt record owns the session, so the reference is not to be used after
    // attempts.clear().
    return *client->attempts.back().session;
  }

  boost::asio::io_context io;
  std::shared_ptr<oxtest::ManualClock> clock = oxtest::ManualClock::Create();
  std::shared_ptr<ScriptedKeepAliveClient> client;
};

// Eleven 100000-byte commands: five batches of two within the 1 MiB of
// unwritten bytes; the eleventh waits for a send completion.
TEST_F(KeepAliveSessionTest, BatchesAreBoundedByChunkSizeAndUnwrittenBytes) {
  BatchRecordingSession& session = Running();
  std::vector<CCommand> commands;
  for (int i = 0; i < 11; ++i) commands.push_back(Sized(100000, static_cast<std::uint8_t>(i)));
  client->SendCommands(std::move(commands), true);
  Run();
  // Ten commands make 1000000 unwritten bytes; the eleventh would make 1100000, above 1048576.
  EXPECT_EQ(BatchSizes(session), (std::vector<std::size_t>{2, 2, 2, 2, 2}));
  EXPECT_EQ(client->GetQueueState().unwrittenBytes, 1000000u);
  // Reports the first batch as written but not acknowledged. Unwritten bytes fall to 800000, which
  // leaves room for the last command although no entry has left the queue.
  session.Complete(0, {}, {}, false);
  Run();
  ASSERT_EQ(BatchSizes(session), (std::vector<std::size_t>{2, 2, 2, 2, 2, 1}));
  EXPECT_EQ(session.Batches()[5].commands[0].GetData()[0], 10);
  for (std::size_t i = 0; i < 6; ++i) session.Complete(i, {}, {}, i != 0);
  // The first batch is acknowledged after all the others, and the queue must still end up empty
  // with its byte counts at 0.
  session.Batches()[0].acknowledged({});
  Run();
  const auto state = client->GetQueueState();
  EXPECT_EQ(state.entries, 0u);
  EXPECT_EQ(state.queuedBytes, 0u);
  EXPECT_EQ(state.unwrittenBytes, 0u);
  EXPECT_EQ(state.unacknowledgedBytes, 0u);
}

// A command longer than the unwritten-bytes limit goes alone when nothing is
// unwritten, and the commands behind it follow once it was written.
TEST_F(KeepAliveSessionTest, ACommandAboveTheLimitGoesAloneAndDoesNotBlockTheQueue) {
  BatchRecordingSession& session = Running();
  client->SendCommand(Sized(10), true);
  client->SendCommand(Sized(2 * 1048576), true);
  client->SendCommand(Sized(20), true);
  Run();
  // The large command waits while 10 bytes are unwritten. The 20-byte command would fit but waits
  // as well, because it may not overtake the one before it.
  ASSERT_EQ(BatchSizes(session), (std::vector<std::size_t>{1}));
  session.Complete(0);
  Run();
  ASSERT_EQ(BatchSizes(session), (std::vector<std::size_t>{1, 1}));
  EXPECT_EQ(session.Batches()[1].commands[0].GetLength(), 2u * 1048576u);
  session.Complete(1);
  Run();
  ASSERT_EQ(BatchSizes(session), (std::vector<std::size_t>{1, 1, 1}));
  EXPECT_EQ(session.Batches()[2].commands[0].GetLength(), 20u);
}

// Completions: an ack error 6 counts as acknowledged; any other error keeps
// the entries; a completion of another session changes nothing.
TEST_F(KeepAliveSessionTest, CompletionsRetireOnlyWhatTheCurrentSessionConfirmed) {
  // Each row gives the error of the acknowledgement, the distance of the reported session ID from
  // the expected one, and the entries left of the single one queued.
  struct Case {
    boost::system::error_code ackError;
    std::uint64_t sessionOffset;
    std::size_t entriesLeft;
  } cases[] = {
      {{}, 0, 0},
      {oxasiolib::MakeAsioLibError(6), 0, 0},
      {oxasiolib::MakeAsioLibError(3), 0, 1},
      {{}, 1, 1},
  };
  for (const Case& c : cases) {
    // Every row gets a new client, since an entry kept by one row would be counted in the next.
    // The clear lets the old client go.
    client->attempts.clear();
    client = std::make_shared<ScriptedKeepAliveClient>(io, clock->Factory());
    Running();
    client->SendCommand(Sized(100), true);
    Run();
    const std::uint64_t id = client->GetExpectedSessionID() + c.sessionOffset;
    // The flag tells the two reports apart: false is written, true is acknowledged. The written
    // report always succeeds here, so the row's error only affects the acknowledgement.
    client->HandleWriteAck({}, false, 1, id);
    client->HandleWriteAck(c.ackError, true, 1, id);
    EXPECT_EQ(client->GetQueueState().entries, c.entriesLeft) << c.ackError.message() << "/" << c.sessionOffset;
  }
}

TEST_F(KeepAliveSessionTest, ACountBeyondTheQueueIsRefused) {
  Running();
  client->SendCommand(Sized(100), true);
  Run();
  oxtest::LogCapture log;
  client->HandleWriteAck({}, false, 1, client->GetExpectedSessionID());
  // The first report moved the send index to 1. One more would make 2 with only one entry queued,
  // so it is logged and the index stays.
  client->HandleWriteAck({}, false, 1, client->GetExpectedSessionID());
  EXPECT_TRUE(log.Contains(L"KeepAliveSession::HandleWriteAck(): Count 1, SendQueue 1 (100 Bytes)", 400));
  EXPECT_EQ(client->GetQueueState().sendIndex, 1u);
}

// After a reconnect the entries that need not survive it are gone; the rest
// go again from the head with both indexes at 0.
TEST_F(KeepAliveSessionTest, AReconnectSendsTheKeptEntriesAgainFromTheHead) {
  // The first attempt stays in the list after the reconnect, so this reference can still be used
  // for the late acknowledgement at the end.
  BatchRecordingSession& first = Running();
  client->SendCommand(Sized(10, 1), true);
  client->SendCommand(Sized(10, 2), false);
  client->SendCommand(Sized(10, 3), true);
  // An empty list must not produce a batch.
  client->SendCommands(std::vector<CCommand>{}, true);
  Run();
  ASSERT_EQ(BatchSizes(first), (std::vector<std::size_t>{1, 1, 1}));
  // Command 1 is written but not acknowledged when the connection ends, so it has to be sent
  // again.
  first.Batches()[0].sent({});
  Run();
  client->attempts[0].connectEnded(client->attempts[0].session);
  Run();
  EXPECT_EQ(client->GetState(), 5);
  clock->Advance(boost::posix_time::seconds(1));
  Run();
  ASSERT_EQ(client->attempts.size(), 2u);
  client->BringUp(1);
  Run();
  BatchRecordingSession& second = *client->attempts[1].session;
  // Both kept commands are already queued when the channel comes up, so they share one batch,
  // unlike the single sends before.
  ASSERT_EQ(BatchSizes(second), (std::vector<std::size_t>{2}));
  EXPECT_EQ(second.Batches()[0].commands[0].GetData()[0], 1);
  EXPECT_EQ(second.Batches()[0].commands[1].GetData()[0], 3);
  const auto state = client->GetQueueState();
  EXPECT_EQ(state.sendIndex, 0u);
  EXPECT_EQ(state.ackIndex, 0u);
  EXPECT_EQ(state.queuedBytes, 20u);
  // The first connection's late acknowledgement changes nothing.
  first.Batches()[0].acknowledged({});
  Run();
  EXPECT_EQ(client->GetQueueState().entries, 2u);
}

// The queue is capped, also while no connection exists: what arrives beyond
// the cap is dropped and counted in one line once the queue takes commands
// again; everything it kept goes out in order when the channel comes up.
TEST_F(KeepAliveSessionTest, TheQueueIsCappedAlsoOfflineAndTheDroppedAreCountedInOneLine) {
  oxtest::LogCapture log;
  constexpr std::uint32_t kSize = 32768;
  constexpr std::uint32_t kKept = oxasiolib::KeepAliveSession::kMaxQueueBytes / kSize;
  std::vector<CCommand> commands;
  for (std::uint32_t i = 0; i < kKept + 44; ++i) commands.push_back(Sized(kSize, static_cast<std::uint8_t>(i)));
  // The client has not been started yet, so this fills the queue without a connection.
  client->SendCommands(std::move(commands), true);
  Run();
  auto state = client->GetQueueState();
  EXPECT_EQ(state.entries, kKept);
  EXPECT_EQ(state.queuedBytes, kKept * kSize);
  EXPECT_TRUE(log.Contains(L"KeepAliveSession::Enqueue(): SendQueue full", 300));
  EXPECT_FALSE(log.Contains(L"were dropped"));

  BatchRecordingSession& session = Running();
  std::size_t sent = 0;
  std::size_t done = 0;
  // Completing batches makes room for new ones, so this repeats until a round adds none. The limit
  // of 1000 rounds stops a queue that never drains.
  for (int round = 0; round < 1000 && done < session.Batches().size(); ++round) {
    for (const std::size_t batches = session.Batches().size(); done < batches; ++done) {
      sent += session.Batches()[done].commands.size();
      session.Complete(done);
    }
    Run();
  }
  EXPECT_EQ(sent, kKept);
  EXPECT_EQ(client->GetQueueState().entries, 0u);
  // The summary of the drops is only logged when a command is accepted again: 44 times 32768 is
  // 1441792 bytes.
  client->SendCommand(Sized(10), true);
  Run();
  EXPECT_TRUE(log.Contains(L"KeepAliveSession::Enqueue(): 44 commands (1441792 Bytes) were dropped while the "
                           L"SendQueue was full",
                           300));
  EXPECT_EQ(client->GetQueueState().entries, 1u);
}

TEST_F(KeepAliveSessionTest, EndingTheSessionWarnsWhenTheOldOneIsStillAlive) {
  Running();
  oxtest::LogCapture log;
  boost::asio::dispatch(client->GetStrand(), [this] { client->HandleEndRemoteSession(); });
  Run();
  EXPECT_TRUE(log.Contains(L"KeepAliveSession::HandleEndRemoteSession: old remote session still alive", 200));
  log.Clear();
  // The attempt record was what kept the old session alive; without it the same call must not
  // warn.
  client->attempts.clear();
  boost::asio::dispatch(client->GetStrand(), [this] { client->HandleEndRemoteSession(); });
  Run();
  EXPECT_FALSE(log.Contains(L"still alive"));
}

}  // namespace

}  // namespace oxtest::keep_alive_session_test
