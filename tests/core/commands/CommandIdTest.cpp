// The process-wide command id counter, in a process of its own so that its first value is seen.
#include <gtest/gtest.h>

#include "core/commands/BCommand.h"

#include <set>
#include <thread>
#include <vector>

namespace oxtest::command_id_test {

TEST(CommandId, FirstIdIsOneAndIdsAreUniqueAcrossThreads) {
  EXPECT_EQ(oxhelper::NextCommandId(), 1u);
  constexpr int kThreads = 4;
  constexpr int kPerThread = 1000;
  std::vector<std::vector<std::uint32_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&ids, t] {
      for (int i = 0; i < kPerThread; ++i) ids[t].push_back(oxhelper::NextCommandId());
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::uint32_t> all;
  for (const auto& list : ids) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kPerThread));
  EXPECT_EQ(*all.begin(), 2u);
  EXPECT_EQ(*all.rbegin(), static_cast<std::uint32_t>(kThreads * kPerThread + 1));
}

}  // namespace oxtest::command_id_test
