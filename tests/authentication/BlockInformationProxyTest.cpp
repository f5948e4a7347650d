/*
 * Tests the record of failed logins and blocks that is kept for each partner on the network side.
 * Building a BlockInformationProxy loads the record over a channel and waits for the answer, a
 * BlockInformationAdapter applies the blocking rules to it, and letting go of the last reference
 * sends the changes back. The first tests use a recording channel and a manual clock. The hub
 * tests run the same path through a real hub and endpoint, with a second thread serving the
 * io_context. Loads that may wait run on a thread of their own, so that the test can move the
 * clock.
 */
#include "authentication/BlockInformationProxy.h"

#include "authentication/BlockInformationAdapter.h"
#include "core/runtime/CEvent.h"
#include "core/runtime/Logging.h"
#include "core/settings/MachineSettings.h"
#include "ipc/CInterProcessNetwork.h"
#include "ipc/HubServices.h"
#include "ipc/IPCHandshake.h"
#include "ipc/InterProcessShared.h"
#include "platform/Clock.h"
#include "support/Eventually.h"
#include "support/HexText.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/RecordingNetworkSideChannel.h"
#include "support/ScriptedChannelClient.h"
#include "support/TestClientEndpoint.h"

#include <boost/asio/executor_work_guard.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace oxtest::block_information_proxy_test {

namespace {

using oxhelper::BCommand;
using oxshared::BlockInformationAdapter;
using oxshared::BlockInformationProxy;

constexpr std::uint32_t kPartner = 123456789;

// Builds the reply to a load: parameter 2 is the time the block ends, 3 the number of blocks and 6
// the failed attempts. A write-back uses the same numbers, but there 2 and 3 are differences.
std::optional<BCommand> Answer(std::uint32_t blockedUntil, std::uint32_t blockCount, std::uint32_t failedAttempts) {
  BCommand answer(46, 1, std::shared_ptr<const BCommand>());
  answer.AddParamUInt(2, blockedUntil);
  answer.AddParamUInt(3, blockCount);
  answer.AddParamUInt(6, failedAttempts);
  return answer;
}

class BlockInformationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oxhelper::SetLogLevel(50);
    // The platform clock is global to the process, so the former one is kept and put back in
    // TearDown for the tests that follow.
    previousClock = oxplatform::SetClock(platformClock);
  }
  void TearDown() override { oxplatform::SetClock(previousClock); }

  // A channel that answers the load at once with the record.
  void AnswerWith(std::uint32_t blockedUntil, std::uint32_t blockCount, std::uint32_t failedAttempts) {
    // Loads and write-backs are the same command, 46 with 1; parameter 4 is true only in a load. A
    // write-back gets no answer here.
    channel->SetAnswer([=](const BCommand& request) -> std::optional<BCommand> {
      if (!request.GetParamBool(4).second) return std::nullopt;
      return Answer(blockedUntil, blockCount, failedAttempts);
    });
  }
  std::shared_ptr<BlockInformationProxy> Load() {
    return std::make_shared<BlockInformationProxy>(kPartner, channel, utcClock);
  }
  // Picks out the commands whose parameter 4 is false or missing, so the load that each proxy
  // sends first is not counted.
  std::vector<BCommand> WriteBacks() const {
    std::vector<BCommand> writeBacks;
    for (const BCommand& command : channel->SentOf(46, 1)) {
      if (!command.GetParamBool(4).second) writeBacks.push_back(command);
    }
    return writeBacks;
  }

  // Boot time 1,000 s: the monotonic clock of the blocks.
  std::shared_ptr<oxplatform::ManualClock> platformClock =
      std::make_shared<oxplatform::ManualClock>(1000ULL * 1'000'000'000ULL);
  // Wraps platformClock and so must be declared after it, since members are initialized in the
  // order of their declaration.
  std::shared_ptr<oxhelper::IUtcClock> utcClock = oxhelper::MakeUtcClock(platformClock);
  std::shared_ptr<const oxplatform::IClock> previousClock;
  std::shared_ptr<RecordingNetworkSideChannel> channel = std::make_shared<RecordingNetworkSideChannel>();
};

// ---- the proxy --------------------------------------------------------------------------------

TEST_F(BlockInformationTest, ABlockIsWrittenBackAsDeltasWhenTheLastReferenceGoes) {
  AnswerWith(0, 0, 4);
  auto proxy = Load();
  const auto sent = channel->SentCommands();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(HexText(sent[0].command.Serialize()), "2e03010400000015cd5b070401000000" "01fe0100000001");
  EXPECT_EQ(sent[0].processTypes, 1u);
  // The channel gives up after two seconds, one second before the load's own wait of three seconds
  // runs out.
  EXPECT_EQ(sent[0].timeoutSeconds, 2u);
  EXPECT_TRUE(proxy->IsLoaded());
  EXPECT_EQ(proxy->GetFailedAttempts(), 4u);
  {
    BlockInformationAdapter adapter(proxy);
    adapter.AddFailedAttempt();
    EXPECT_EQ(adapter.GetFailedAttempts(), 5u);
    adapter.Block();
    // The clock stands at 1000 s and a first block lasts 30 s, hence 1030. Blocking also starts
    // the failed attempts again at 0.
    EXPECT_EQ(proxy->GetBlockedUntil(), 1030u);
    EXPECT_EQ(proxy->GetBlockCount(), 1u);
    EXPECT_EQ(proxy->GetFailedAttempts(), 0u);
    // Drops only the test's own reference. The record is sent when the adapter goes at the end of
    // this scope.
    proxy.reset();
    EXPECT_THAT(WriteBacks(), ::testing::IsEmpty());  // the adapter still holds the record
  }
  const auto writeBacks = WriteBacks();
  ASSERT_EQ(writeBacks.size(), 1u);
  // The loaded time and count were 0, so the differences equal the new values, 1030 and 1. The
  // failed attempts are sent as they stand, 0, and not as a difference from the loaded 4.
  EXPECT_EQ(HexText(writeBacks[0].Serialize()),
            "2e070104000000" "15cd5b07020400000006040000030400000001000000040100000000050100000000060400000000"
            "000000fe0100000001");
}

TEST_F(BlockInformationTest, AnEarlierBlockedUntilChangesNoDelta) {
  // The record only moves forward: an earlier time or a smaller count than the loaded one is
  // ignored.
  AnswerWith(5000, 2, 1);
  {
    auto proxy = Load();
    proxy->SetBlockedUntil(4000);
    proxy->SetBlockCount(1);
    EXPECT_EQ(proxy->GetBlockedUntil(), 5000u);
    EXPECT_EQ(proxy->GetBlockCount(), 2u);
    proxy->SetBlockedUntil(6000);
    EXPECT_EQ(proxy->GetBlockedUntil(), 6000u);
    proxy->SetBlockedUntil(4500);  // below the loaded time: the delta stays
  }
  const auto writeBacks = WriteBacks();
  ASSERT_EQ(writeBacks.size(), 1u);
  // 6000 - 5000 = 1000; the later call with 4500 did not lower it. The count did not change and
  // gives 0, while the failed attempts are the plain value 1.
  EXPECT_EQ(writeBacks[0].GetParamUInt(2).second, 1000u);
  EXPECT_EQ(writeBacks[0].GetParamUInt(3).second, 0u);
  EXPECT_EQ(writeBacks[0].GetParamUInt(6).second, 1u);
  EXPECT_FALSE(writeBacks[0].GetParamBool(5).second);
}

TEST_F(BlockInformationTest, AnUnchangedProxyWritesNothingBack) {
  AnswerWith(5000, 2, 1);
  {
    auto proxy = Load();
    // Setting the values that were loaded does not count as a change, so nothing is sent.
    proxy->SetFailedAttempts(1);
    proxy->SetBlockCount(2);
  }
  EXPECT_THAT(WriteBacks(), ::testing::IsEmpty());
}

TEST_F(BlockInformationTest, AnUnansweredLoadIsZerosAndWritesNothingBack) {
  // Nothing answers: the load waits three seconds on its clock, then goes on.
  auto loaded = std::async(std::launch::async, [this] { return Load(); });
  // The clock may be moved only after the request has gone out; moved earlier, its three seconds
  // would pass before the load began to wait.
  ASSERT_TRUE(Eventually([&] { return channel->SentCount() == 1; }));
  // These 50 ms are real time, during which the manual clock stands still, so the load must still
  // be waiting.
  EXPECT_EQ(loaded.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  platformClock->AdvanceMilliseconds(3000);
  // Should the load hang, its callback is called by hand. Otherwise the future from std::async
  // would block the test when its result is fetched or when it is destroyed.
  if (loaded.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the load still waits";
    channel->SentCommands()[0].callback(BCommand(), oxclientbase::CBCommandCallback::Result_TimedOut);
  }
  LogCapture log;
  {
    // get() moves the pointer out of the future, so this scope holds the only references and the
    // record ends with it.
    auto proxy = loaded.get();
    EXPECT_FALSE(proxy->IsLoaded());
    EXPECT_EQ(proxy->GetBlockedUntil(), 0u);
    EXPECT_EQ(proxy->GetBlockCount(), 0u);
    EXPECT_EQ(proxy->GetFailedAttempts(), 0u);
    BlockInformationAdapter adapter(proxy);
    EXPECT_EQ(adapter.GetMaxAttempts(), 5u);
    // Changes the record on purpose: without a change, an empty list of write-backs would prove
    // nothing about the failed load.
    adapter.Block();
  }
  EXPECT_THAT(WriteBacks(), ::testing::IsEmpty());
  EXPECT_TRUE(log.Contains(L"BlockInformationProxy: the block information of partner 123456789 was not loaded, its "
                           L"changes are not written back",
                           300));
  // An answer that comes after all changes nothing.
  channel->SentCommands()[0].callback(*Answer(1, 1, 1), oxclientbase::CBCommandCallback::Result_Answer);
}

TEST_F(BlockInformationTest, AFailedOrRefusedLoadDoesNotWait) {
  // The channel's time-out.
  channel->SetAnswer([this](const BCommand&) -> std::optional<BCommand> {
    // Reports the time-out from inside the answer function, for the command just recorded, without
    // any move of the clock. A load that waited for the clock here would never return.
    channel->SentCommands().back().callback(BCommand(), oxclientbase::CBCommandCallback::Result_TimedOut);
    return std::nullopt;
  });
  EXPECT_FALSE(Load()->IsLoaded());
  // A refused send.
  channel->SetAnswer({});
  // The channel now refuses the send, so no callback can be expected and the load has to notice
  // the refusal itself.
  channel->SetAccept(false);
  LogCapture log;
  auto loaded = std::async(std::launch::async, [this] { return Load(); });
  if (loaded.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "a refused load waits";
    // Lets a load that wrongly waits run into its three-second limit, so that get() below returns
    // and the failure is reported.
    platformClock->AdvanceMilliseconds(3000);
  }
  EXPECT_FALSE(loaded.get()->IsLoaded());
  EXPECT_TRUE(log.Contains(L"BlockInformationProxy: the block information of partner 123456789 could not be requested",
                           300));
}

// ---- the adapter ------------------------------------------------------------------------------

TEST_F(BlockInformationTest, BlocksLastLongerWithEveryEarlierBlock) {
  struct Case {
    std::uint32_t blockCount;
    std::uint32_t seconds;
  };
  // The time doubles with each earlier block: 30 s times 2 to the power of the count, so 2 gives
  // 120 and 26 gives 2013265920. From there it stays the same; another doubling would give
  // 4026531840, more than a signed 32-bit number holds.
  const Case cases[] = {{0, 30}, {1, 60}, {2, 120}, {26, 2013265920u}, {27, 2013265920u}};
  for (const Case& c : cases) {
    AnswerWith(0, c.blockCount, 3);
    auto proxy = Load();
    BlockInformationAdapter adapter(proxy);
    // A partner without an earlier block has five attempts, one that was blocked before has two.
    // Block() raises the count, so the check further down expects 2 in all cases.
    EXPECT_EQ(adapter.GetMaxAttempts(), c.blockCount == 0 ? 5u : 2u);
    adapter.Block();
    EXPECT_EQ(proxy->GetBlockedUntil(), 1000u + c.seconds) << c.blockCount;
    EXPECT_EQ(adapter.GetBlockCount(), c.blockCount + 1);
    EXPECT_EQ(adapter.GetFailedAttempts(), 0u);
    EXPECT_EQ(adapter.GetMaxAttempts(), 2u);
    EXPECT_EQ(adapter.GetRemainingBlockTime(), boost::posix_time::seconds(c.seconds));
  }
}

TEST_F(BlockInformationTest, TheRemainingBlockTime) {
  AnswerWith(1010, 1, 0);
  auto proxy = Load();
  BlockInformationAdapter adapter(proxy);
  EXPECT_EQ(adapter.GetRemainingBlockTime(), boost::posix_time::seconds(10));
  platformClock->AdvanceMilliseconds(9000);
  EXPECT_EQ(adapter.GetRemainingBlockTime(), boost::posix_time::seconds(1));
  platformClock->AdvanceMilliseconds(1000);
  // At 1010, the very second at which the block ends, nothing remains. The adapter then gives
  // not-a-date-time and not a duration of zero, so callers must test for that value.
  EXPECT_TRUE(adapter.GetRemainingBlockTime().is_not_a_date_time());
  platformClock->AdvanceMilliseconds(60000);
  EXPECT_TRUE(adapter.GetRemainingBlockTime().is_not_a_date_time());
}

TEST_F(BlockInformationTest, AReleasedRecordIsResetOnTheNetworkSide) {
  // The block ended at 900, before the clock's 1000, so the partner may log in and the record can
  // be released.
  AnswerWith(900, 1, 1);
  {
    auto proxy = Load();
    BlockInformationAdapter adapter(proxy);
    // Leaves the adapter as the only holder, so that Release alone decides when the record goes
    // back.
    proxy.reset();
    adapter.Release();
    EXPECT_EQ(adapter.GetFailedAttempts(), 0u);
    // After Release the adapter accepts further calls but they have no effect: no new block shows
    // up and no second command is sent.
    adapter.AddFailedAttempt();
    adapter.Block();
    EXPECT_TRUE(adapter.GetRemainingBlockTime().is_not_a_date_time());
    // Read while the adapter still exists: the reset is sent by Release and does not wait for the
    // destructor. Parameter 5 marks it as a reset instead of a change by differences.
    const auto writeBacks = WriteBacks();
    ASSERT_EQ(writeBacks.size(), 1u);
    EXPECT_TRUE(writeBacks[0].GetParamBool(5).second);
    EXPECT_EQ(writeBacks[0].GetParamUInt(2).second, 0u);
  }
}

// ---- through the network side's hub -----------------------------------------------------------

class BlockInformationHubTest : public BlockInformationTest {
 protected:
  // The order matters: the endpoint is connected and started by pumping the io_context on this
  // thread, then made the shared instance, and only then does the runner thread take over. A
  // failed ASSERT returns before the runner exists, which is why TearDown asks whether it is
  // joinable.
  void SetUp() override {
    BlockInformationTest::SetUp();
    hub = oxnetwork::CInterProcessNetwork::Create(std::make_shared<oxnetwork::MachineSettings>(), io,
                                                  timers->Factory());
    oxinterprocessbase::ClientEndpointCollaborators collaborators;
    collaborators.service = &io;
    collaborators.timers = timers->Factory();
    collaborators.clock = utcClock;
    endpoint = oxshared::InterProcessShared::Create<TestClientEndpoint>(2, collaborators);
    endpoint->StartIntraProcessConnection(*hub, io);
    ScriptedChannelClient::Pump(io);
    ASSERT_EQ(endpoint->GetState(), 3);
    endpoint->StartQueuedCommandProcessing(true);
    ScriptedChannelClient::Pump(io);
    // LoadThroughHub gives the proxy no channel, so it uses the process's own, which needs this
    // instance.
    oxinterprocessbase::InterProcessBase::SetSharedInstance(endpoint);
    runner = std::thread([this] { io.run(); });
  }
  void TearDown() override {
    // Gives up the work guard, stops the loop and joins the runner first, so that no other thread
    // runs handlers while the endpoint and the hub are taken down. What they still post is pumped
    // on this thread.
    work.reset();
    io.stop();
    if (runner.joinable()) runner.join();
    oxinterprocessbase::InterProcessBase::SetSharedInstance(nullptr);
    endpoint->StopCommunication(oxhelper::DisconnectReason_UserEnd);
    hub->Stop();
    ScriptedChannelClient::Pump(io);
    endpoint.reset();
    BlockInformationTest::TearDown();
  }
  // A proxy loaded through the process's channel; should no answer come, the
  // clock is moved on so that the load gives up instead of holding the test.
  std::shared_ptr<BlockInformationProxy> LoadThroughHub() {
    auto loaded = std::async(std::launch::async,
                             [this] { return std::make_shared<BlockInformationProxy>(kPartner, nullptr, utcClock); });
    if (loaded.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the load was not answered";
      platformClock->AdvanceMilliseconds(3000);
    }
    return loaded.get();
  }
  // The stored record in the order blocked until, block count, failed attempts, read straight from
  // the hub and not through a proxy.
  std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> Stored() const {
    return hub->GetServices().GetBlockInformation(kPartner);
  }

  boost::asio::io_context io;
  // Keeps io.run() from returning while no handler is pending. It is optional so that TearDown can
  // drop it, and it needs `io` declared before it.
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{io.get_executor()};
  // Drives the timers of hub and endpoint and is separate from platformClock, which gives the time
  // of the blocks.
  std::shared_ptr<ManualClock> timers = ManualClock::Create();
  std::shared_ptr<oxnetwork::CInterProcessNetwork> hub;
  std::shared_ptr<TestClientEndpoint> endpoint;
  std::thread runner;
};

TEST_F(BlockInformationHubTest, TheRecordRoundTripsThroughTheHubsStore) {
  // Four failed attempts stored by an earlier login.
  BCommand earlier(46, 1, std::shared_ptr<const BCommand>());
  earlier.AddParamUInt(1, kPartner);
  // False marks this as a write. Time and count are left out and stay 0 in the store.
  earlier.AddParamBool(4, false);
  earlier.AddParamUInt(6, 4);
  ASSERT_TRUE(oxshared::GetProcessNetworkSideChannel()->SendCommand(earlier, 1));
  // The command is handled on the runner thread, so the store is polled until the change shows.
  ASSERT_TRUE(Eventually([&] { return Stored() == std::make_tuple(0u, 0u, 4u); }));

  {
    auto proxy = LoadThroughHub();
    ASSERT_TRUE(proxy->IsLoaded());
    EXPECT_EQ(proxy->GetFailedAttempts(), 4u);
    BlockInformationAdapter adapter(proxy);
    adapter.AddFailedAttempt();
    adapter.Block();
  }
  // The differences 1030 and 1 are added to the stored zeros, and the failed attempts are
  // replaced: 4 becomes 0.
  EXPECT_TRUE(Eventually([&] { return Stored() == std::make_tuple(1030u, 1u, 0u); }));

  // The next login sees the block; its success resets the record.
  {
    auto proxy = LoadThroughHub();
    BlockInformationAdapter adapter(proxy);
    EXPECT_EQ(adapter.GetMaxAttempts(), 2u);
    // The clock has not moved from 1000, so the whole 30 s of the block ending at 1030 remain.
    EXPECT_EQ(adapter.GetRemainingBlockTime(), boost::posix_time::seconds(30));
    adapter.Release();
  }
  // A reset removes the record from the store; it does not leave one with zeros behind.
  EXPECT_TRUE(Eventually([&] { return hub->GetServices().GetBlockInformationCount() == 0; }));
}

}  // namespace

}  // namespace oxtest::block_information_proxy_test
