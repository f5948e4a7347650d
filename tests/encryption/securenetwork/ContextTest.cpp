/*
 * Checks the typed value store that travels with packets. A key's identity, not its value type,
 * selects the entry; reading an absent entry throws, and setting it again replaces the value. The
 * last test covers the two shared keys for the secure network and the target ID.
 */
#include "encryption/securenetwork/Context.h"

#include "encryption/securenetwork/ISecureNetwork.h"
#include "tests/peers/securenetwork/RecordingSecureNetwork.h"
#include "tests/peers/securenetwork/TestSecureNetworkPlattform.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace oxtest::context_test {
namespace {

using oxencrypt::Context;

TEST(ContextTest, ValuesAreFoundByTheirKeyOnly) {
  const Context::Key<std::string> name;
  const Context::Key<std::string> other;
  EXPECT_NE(name.GetId(), other.GetId());
  // Checks the size of the returned type; sizeof does not evaluate the call.
  EXPECT_EQ(sizeof name.GetId(), 16u);

  Context context;
  EXPECT_FALSE(context.Has(name));
  EXPECT_THROW(context.Get(name), std::out_of_range);
  context.Set(name, std::string("first"));
  EXPECT_EQ(context.Get(name), "first");
  EXPECT_THROW(context.Get(other), std::out_of_range);
  context.Set(name, std::string("second"));
  EXPECT_EQ(context.Get(name), "second");
}

TEST(ContextTest, CopiesAreValuesOfTheirOwn) {
  const Context::Key<int> number;
  Context original;
  original.Set(number, 1);
  Context copy = original;
  // Changing the copy must leave the original alone, so a context can be extended for one receiver
  // only.
  copy.Set(number, 2);
  EXPECT_EQ(original.Get(number), 1);
  EXPECT_EQ(copy.Get(number), 2);
}

TEST(ContextTest, TheSecureChannelsKeys) {
  EXPECT_NE(oxencrypt::TargetIDKey().GetId(), oxencrypt::SecureNetworkKey().GetId());
  // Compares addresses: each call must return the same key object, or values stored earlier would
  // not be found.
  EXPECT_EQ(&oxencrypt::TargetIDKey(), &oxencrypt::TargetIDKey());

  const auto network = std::make_shared<RecordingSecureNetwork>(
      std::make_shared<TestSecureNetworkPlattform>(1, std::vector<std::uint32_t>{}));
  Context context = oxencrypt::MakeSecureNetworkContext(network);
  EXPECT_EQ(context.Get(oxencrypt::SecureNetworkKey()), network);
  // The helper fills in the network only; the target ID has to be set separately.
  EXPECT_THROW(context.Get(oxencrypt::TargetIDKey()), std::out_of_range);
  context.Set(oxencrypt::TargetIDKey(), 4711u);
  EXPECT_EQ(context.Get(oxencrypt::TargetIDKey()), 4711u);
}

}  // namespace
}  // namespace oxtest::context_test
