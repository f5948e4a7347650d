#include "ipc/BlockInformationStore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/commands/BCommand.h"

namespace oxtest::block_information_store_test {

namespace {

using oxhelper::BCommand;
using oxnetwork::BlockInformationStore;
using Store = BlockInformationStore;

constexpr std::uint32_t kPartner = 4242;

class BlockInformationStoreTest : public ::testing::Test {
 protected:
  Store store{[this] { return now; }};
  std::uint64_t now = 1000;
};

// A partner's attempts, one login after the other: five failures in all block
// it for 30 s, and while blocked no attempt begins; after the block two
// failures block it again, for twice as long; a success clears the record.
TEST_F(BlockInformationStoreTest, FailuresAreCountedAcrossAttemptsUntilTheStoreBlocks) {
  Store::Attempt first = store.BeginAttempt(kPartner, 1);
  EXPECT_EQ(first.verdict, oxnetwork::BlockAttempt_Granted);
  EXPECT_EQ(first.maxAttempts, 5u);
  EXPECT_FALSE(store.AddFailure(kPartner, 1));
  EXPECT_FALSE(store.AddFailure(kPartner, 1));
  store.EndAttempt(kPartner, 1);

  const Store::Attempt second = store.BeginAttempt(kPartner, 2);
  EXPECT_EQ(second.verdict, oxnetwork::BlockAttempt_Granted);
  EXPECT_EQ(second.failedAttempts, 2u);
  EXPECT_FALSE(store.AddFailure(kPartner, 2));
  EXPECT_FALSE(store.AddFailure(kPartner, 2));
  EXPECT_TRUE(store.AddFailure(kPartner, 2));
  EXPECT_EQ(store.Get(kPartner), std::make_tuple(1030u, 1u, 0u));
  store.EndAttempt(kPartner, 2);

  now += 29;
  const Store::Attempt blocked = store.BeginAttempt(kPartner, 3);
  EXPECT_EQ(blocked.verdict, oxnetwork::BlockAttempt_Blocked);
  EXPECT_EQ(blocked.remainingSeconds, 1u);

  now += 1;
  const Store::Attempt after = store.BeginAttempt(kPartner, 4);
  EXPECT_EQ(after.verdict, oxnetwork::BlockAttempt_Granted);
  EXPECT_EQ(after.maxAttempts, 2u);
  EXPECT_FALSE(store.AddFailure(kPartner, 4));
  EXPECT_TRUE(store.AddFailure(kPartner, 4));
  EXPECT_EQ(store.Get(kPartner), std::make_tuple(static_cast<std::uint32_t>(now + 60), 2u, 0u));
  store.EndAttempt(kPartner, 4);

  now += 60;
  ASSERT_EQ(store.BeginAttempt(kPartner, 5).verdict, oxnetwork::BlockAttempt_Granted);
  store.Succeed(kPartner, 5);
  EXPECT_EQ(store.Get(kPartner), std::make_tuple(0u, 0u, 0u));
  EXPECT_EQ(store.Count(), 0u);
}

// One attempt of a partner at a time: a second login's begin is refused while
// the first is under way, and granted once it ended (whatever its outcome),
// or once the first has held the partner for longer than an attempt may.
TEST_F(BlockInformationStoreTest, OnlyOneAttemptOfAPartnerIsUnderWay) {
  struct Case {
    const char* name;
    std::function<void(Store&, std::uint64_t&)> firstEnds;
  };
  const Case cases[] = {
      {"ended", [](Store& s, std::uint64_t&) { s.EndAttempt(kPartner, 1); }},
      {"succeeded", [](Store& s, std::uint64_t&) { s.Succeed(kPartner, 1); }},
      {"gave up (blocked until then)", [](Store& s, std::uint64_t& t) {
         s.GiveUp(kPartner, 1);
         t += Store::kFirstBlockSeconds;
       }},
      {"never ended", [](Store&, std::uint64_t& t) { t += Store::kAttemptHoldSeconds; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store fresh([this] { return now; });
    ASSERT_EQ(fresh.BeginAttempt(kPartner, 1).verdict, oxnetwork::BlockAttempt_Granted);
    EXPECT_EQ(fresh.BeginAttempt(kPartner, 2).verdict, oxnetwork::BlockAttempt_Busy);
    EXPECT_EQ(fresh.BeginAttempt(kPartner + 1, 2).verdict, oxnetwork::BlockAttempt_Granted) << "another partner";
    // Another login's end or success does not free the first one's hold.
    fresh.EndAttempt(kPartner, 2);
    fresh.Succeed(kPartner, 2);
    EXPECT_EQ(fresh.BeginAttempt(kPartner, 3).verdict, oxnetwork::BlockAttempt_Busy);
    c.firstEnds(fresh, now);
    EXPECT_EQ(fresh.BeginAttempt(kPartner, 4).verdict, oxnetwork::BlockAttempt_Granted);
  }
}

// A surrender blocks the partner unless its last failure did already; a
// partner blocked by a surrender waits as long as one blocked by failures.
TEST_F(BlockInformationStoreTest, ASurrenderBlocksOnlyAPartnerThatIsNotBlocked) {
  ASSERT_EQ(store.BeginAttempt(kPartner, 1).verdict, oxnetwork::BlockAttempt_Granted);
  EXPECT_TRUE(store.GiveUp(kPartner, 1));
  EXPECT_EQ(store.Get(kPartner), std::make_tuple(1030u, 1u, 0u));
  now += 30;
  ASSERT_EQ(store.BeginAttempt(kPartner, 2).verdict, oxnetwork::BlockAttempt_Granted);
  store.AddFailure(kPartner, 2);
  EXPECT_TRUE(store.AddFailure(kPartner, 2));
  EXPECT_FALSE(store.GiveUp(kPartner, 2));
  EXPECT_EQ(store.Get(kPartner), std::make_tuple(static_cast<std::uint32_t>(now + 60), 2u, 0u));
}

// The commands of an attempt as the hub receives them: the begin is answered
// with the verdict and the counts, the reports are not answered; a command
// without an attempt ID is ignored, since it could end another's hold.
TEST_F(BlockInformationStoreTest, AttemptCommandsAreAnsweredByTheirBeginOnly) {
  const auto command = [](std::uint32_t operation, std::optional<std::uint32_t> id) {
    BCommand sent(46, 1, std::shared_ptr<const BCommand>());
    sent.AddParamUInt(1, kPartner);
    sent.AddParamUInt(7, operation);
    if (id) sent.AddParamUInt(8, *id);
    return sent;
  };
  BCommand answer(46);
  ASSERT_TRUE(store.Handle(command(oxnetwork::BlockAttempt_Begin, 7), answer));
  EXPECT_EQ(answer.GetParamUInt(1).second, kPartner);
  EXPECT_EQ(answer.GetParamUInt(8).second, 7u);
  EXPECT_EQ(answer.GetParamUInt(9).second, 0u);
  EXPECT_EQ(answer.GetParamUInt(11).second, 5u);

  for (int i = 0; i < 4; ++i) {
    BCommand none(46);
    EXPECT_FALSE(store.Handle(command(oxnetwork::BlockAttempt_Failure, 7), none));
    EXPECT_TRUE(none.GetParams().empty());
  }
  BCommand ignored(46);
  EXPECT_FALSE(store.Handle(command(oxnetwork::BlockAttempt_Failure, std::nullopt), ignored));
  EXPECT_FALSE(store.Handle(command(oxnetwork::BlockAttempt_End, 0), ignored));
  EXPECT_EQ(std::get<2>(store.Get(kPartner)), 4u);

  BCommand busy(46);
  ASSERT_TRUE(store.Handle(command(oxnetwork::BlockAttempt_Begin, 8), busy));
  EXPECT_EQ(busy.GetParamUInt(9).second, static_cast<std::uint32_t>(oxnetwork::BlockAttempt_Busy));
  EXPECT_EQ(busy.GetParamUInt(6).second, 4u);

  EXPECT_FALSE(store.Handle(command(oxnetwork::BlockAttempt_Failure, 7), ignored));
  BCommand blocked(46);
  ASSERT_TRUE(store.Handle(command(oxnetwork::BlockAttempt_Begin, 8), blocked));
  EXPECT_EQ(blocked.GetParamUInt(9).second, static_cast<std::uint32_t>(oxnetwork::BlockAttempt_Blocked));
  EXPECT_EQ(blocked.GetParamUInt(10).second, 30u);
  EXPECT_EQ(blocked.GetParamUInt(3).second, 1u);
}

}  // namespace

}  // namespace oxtest::block_information_store_test
