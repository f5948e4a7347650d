/*
 * Checks the probe's answers for held and free mutexes, asked from one thread, from eight at once
 * and across a fork.
 */
#include "tests/support/MutexProbe.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <vector>

namespace oxtest::mutex_probe_test {

namespace {

TEST(MutexProbe, AHeldMutexIsBusyAndAFreeOneFreeFromAnyThread) {
  std::mutex mutex;
  EXPECT_TRUE(IsFreeForAnotherThread(mutex));
  {
    std::lock_guard held(mutex);
    EXPECT_FALSE(IsFreeForAnotherThread(mutex));
  }
  EXPECT_TRUE(IsFreeForAnotherThread(mutex));

  // Threads asking at once each get the answer for their own mutex.
  std::vector<std::mutex> mutexes(8);
  // Each asker writes only its own element, so no lock is needed; the counts are read after the
  // joins.
  std::vector<int> wrong(8, 0);
  std::vector<std::thread> askers;
  for (std::size_t i = 0; i < mutexes.size(); ++i) {
    askers.emplace_back([&, i] {
      for (int round = 0; round < 50; ++round) {
        // Even askers hold their mutex and must hear busy, odd ones must hear free, so answers
        // swapped between them are counted.
        if (i % 2 == 0) {
          std::lock_guard held(mutexes[i]);
          if (IsFreeForAnotherThread(mutexes[i])) ++wrong[i];
        } else if (!IsFreeForAnotherThread(mutexes[i])) {
          ++wrong[i];
        }
      }
    });
  }
  for (auto& asker : askers) asker.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

TEST(MutexProbe, AForkedChildGetsAnswersAfterItsParentAsked) {
  std::mutex mutex;
  ASSERT_TRUE(IsFreeForAnotherThread(mutex));  // the parent's probe runs
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // The inherited probe carries the parent's process id, so this question starts a new one; the
    // old one's thread does not exist in the child.
    bool right = IsFreeForAnotherThread(mutex);
    {
      std::lock_guard held(mutex);
      right = right && !IsFreeForAnotherThread(mutex);
    }
    ::_exit(right ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(IsFreeForAnotherThread(mutex));
}

}  // namespace

}  // namespace oxtest::mutex_probe_test
