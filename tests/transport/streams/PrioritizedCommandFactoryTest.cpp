/*
 * Tests the factory that packs a command, its priority, attribute and stream id, and its handlers
 * into a numbered record. Numbers begin at 0 and rise by one with each Create, also when several
 * threads share one factory. The handlers stay in the record until CompleteShare calls them.
 */
#include "core/commands/CCommand.h"
#include "transport/streams/PrioritizedCommand.h"
#include "transport/streams/PrioritizedCommandFactory.h"

#include <gtest/gtest.h>

#include <boost/system/error_code.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace oxtest::prioritized_command_factory_test {
namespace {

using oxasiolib::PrioritizedCommand;
using oxasiolib::PrioritizedCommandFactory;

TEST(PrioritizedCommandFactoryTest, RecordsAreNumberedInOrderAndCarryWhatTheyWereGiven) {
  PrioritizedCommandFactory factory;
  const std::uint8_t data[] = {0x0C, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0E, 0x00, 0x00, 0x00, 0x42};
  oxhelper::CCommand command(107, data, sizeof data);
  // Nonzero flags on the command, so that the flag word of 0 checked below cannot simply have been
  // copied from it.
  command.SetFlags(0x03);

  int sent = 0;
  const auto first = factory.Create(command, 200, true, 14, [&sent](const boost::system::error_code&) { ++sent; },
                                    nullptr);
  const auto second = factory.Create(command, 7, false, 15, nullptr, nullptr);
  EXPECT_EQ(first->sequenceNumber, 0);
  EXPECT_EQ(second->sequenceNumber, 1);
  EXPECT_EQ(first->flagWord, 0u) << "this factory writes flag word 0, whatever the command's flags";
  EXPECT_EQ(first->priority, 200);
  EXPECT_TRUE(first->prioritizedAttribute);
  EXPECT_EQ(first->streamId, 14u);
  EXPECT_FALSE(first->preSend);
  EXPECT_EQ(first->command.GetCommandType(), 107);
  EXPECT_EQ(std::vector<std::uint8_t>(first->command.GetData(), first->command.GetData() + first->command.GetLength()),
            std::vector<std::uint8_t>(data, data + sizeof data));
  ASSERT_TRUE(first->sentHandler);
  EXPECT_FALSE(first->ackHandler) << "an empty handler stays empty";
  EXPECT_FALSE(second->sentHandler);
  EXPECT_FALSE(second->ackHandler);

  // The first call runs the counting handler; the second finds both handlers empty and must not
  // fail. The count of 1 confirms both.
  first->CompleteShare(boost::system::error_code());
  second->CompleteShare(boost::system::error_code());  // nothing to call
  EXPECT_EQ(sent, 1);
}

TEST(PrioritizedCommandFactoryTest, FactoriesSharedBetweenThreadsHandOutDistinctNumbers) {
  PrioritizedCommandFactory factory;
  const oxhelper::CCommand command(107);
  constexpr int kThreads = 8;
  constexpr int kPerThread = 2000;
  // Sized before the threads start, and each thread appends only to its own inner vector, so no
  // lock is needed.
  std::vector<std::vector<std::int32_t>> numbers(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) numbers[t].push_back(factory.Create(command, 0, false, 1, {}, {})->sequenceNumber);
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<std::int32_t> all;
  for (const auto& some : numbers) {
    EXPECT_TRUE(std::is_sorted(some.begin(), some.end())) << "increasing within each thread";
    all.insert(all.end(), some.begin(), some.end());
  }
  std::sort(all.begin(), all.end());
  // 8 threads with 2000 records each must yield exactly 0 to 15999. After sorting, a repeated or
  // skipped number shifts the sequence and fails at the first position that is off, which the
  // per-thread order check alone would not reveal.
  for (int i = 0; i < kThreads * kPerThread; ++i) ASSERT_EQ(all[i], i);
}

}  // namespace
}  // namespace oxtest::prioritized_command_factory_test
