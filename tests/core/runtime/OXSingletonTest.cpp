/*
 * Checks that each class gets one shared instance of its own until a reset, and that threads
 * racing for the first request all receive the same one.
 */
#include "core/runtime/OXSingleton.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace oxtest::ox_singleton_test {

namespace {

class FirstShared : public OXSingleton {};
class SecondShared : public OXSingleton {};

TEST(OXSingleton, OneInstancePerClassUntilReset) {
  const auto first = OXSingleton::sharedInstance<FirstShared>();
  EXPECT_EQ(first, OXSingleton::sharedInstance<FirstShared>());
  EXPECT_NE(static_cast<void*>(first.get()), static_cast<void*>(OXSingleton::sharedInstance<SecondShared>().get()));
  // The local pointer keeps the old object alive past the reset, so the new instance cannot happen
  // to get the same address.
  OXSingleton::resetSharedInstances();
  EXPECT_NE(first, OXSingleton::sharedInstance<FirstShared>());
}

TEST(OXSingleton, ConcurrentFirstRequestsGetTheSameInstance) {
  OXSingleton::resetSharedInstances();
  std::vector<std::shared_ptr<FirstShared>> seen(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own element and the vector is not resized meanwhile, so no lock is
  // needed; the results are read after the joins.
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = OXSingleton::sharedInstance<FirstShared>(); });
  for (auto& thread : threads) thread.join();
  for (const auto& instance : seen) EXPECT_EQ(instance, seen[0]);
}

}  // namespace

}  // namespace oxtest::ox_singleton_test
