/*
 * Drives a bounded ring of key digests over a store kept in memory. A ring gets its load and save
 * callbacks from a MemoryStore, so a test can seed the stored bytes before first use, then look at
 * the bytes and the number of saves. The digests are made from small numbers, which lets a test
 * name the oldest, the newest or a repeated one.
 */
#include "network/session/AcceptedSessionKeys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace oxtest::accepted_session_keys_test {
namespace {

using oxnetwork::AcceptedSessionKeys;

// The low three bytes of n go in, least significant first, so numbers below 2^24 give different
// input; 258 becomes 2, 1, 0.
AcceptedSessionKeys::Digest Numbered(std::uint32_t n) {
  const std::uint8_t bytes[] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                static_cast<std::uint8_t>(n >> 16)};
  return AcceptedSessionKeys::DigestOf(bytes, sizeof bytes);
}

struct MemoryStore {
  std::optional<std::vector<std::uint8_t>> stored;
  int saves = 0;
  // Both callbacks capture this, so the MemoryStore must stay in place and outlive the ring built
  // from them.
  AcceptedSessionKeys::Store Store() {
    return {[this] { return stored; },
            [this](const std::vector<std::uint8_t>& bytes) {
              stored = bytes;
              ++saves;
            }};
  }
};

// Bounded: the oldest digest goes first, and what goes is forgotten.
TEST(AcceptedSessionKeysTest, TheRingKeepsTheNewestDigestsAndStoresThem) {
  MemoryStore memory;
  AcceptedSessionKeys ring(memory.Store());
  // The bound is inclusive: one digest more than fits, so the last insert drops number 0 and
  // leaves 1 to kCapacity.
  for (std::uint32_t n = 0; n <= AcceptedSessionKeys::kCapacity; ++n) ASSERT_TRUE(ring.Remember(Numbered(n)));
  EXPECT_EQ(ring.Size(), AcceptedSessionKeys::kCapacity);
  EXPECT_FALSE(ring.Contains(Numbered(0)));
  // Number 1 is now the oldest kept and kCapacity the newest; both are repeats, hence false.
  EXPECT_FALSE(ring.Remember(Numbered(1)));
  EXPECT_FALSE(ring.Remember(Numbered(AcceptedSessionKeys::kCapacity)));
  ASSERT_TRUE(memory.stored);
  EXPECT_EQ(memory.stored->size(), AcceptedSessionKeys::kCapacity * AcceptedSessionKeys::kDigestSize);
  // A repeat changes nothing, so nothing is written.
  EXPECT_EQ(memory.saves, static_cast<int>(AcceptedSessionKeys::kCapacity) + 1);
}

TEST(AcceptedSessionKeysTest, WhatWasStoredIsReadOnFirstUse) {
  struct Case {
    const char* name;
    std::optional<std::vector<std::uint8_t>> stored;
    std::size_t known;
  };
  std::vector<std::uint8_t> two;
  for (std::uint32_t n : {7u, 8u}) {
    const auto digest = Numbered(n);
    two.insert(two.end(), digest.begin(), digest.end());
  }
  std::vector<std::uint8_t> torn = two;
  torn.resize(torn.size() + 5, 0xEE);
  for (const Case& c : {Case{"two digests", two, 2}, Case{"two digests and a torn one", torn, 2},
                        Case{"nothing stored", std::vector<std::uint8_t>{}, 0}, Case{"unreadable", std::nullopt, 0}}) {
    SCOPED_TRACE(c.name);
    MemoryStore memory;
    memory.stored = c.stored;
    AcceptedSessionKeys ring(memory.Store());
    EXPECT_EQ(ring.Size(), c.known);
    EXPECT_EQ(ring.Remember(Numbered(7)), c.known == 0);
    EXPECT_EQ(ring.Remember(Numbered(8)), c.known == 0);
    EXPECT_TRUE(ring.Remember(Numbered(9)));
    ASSERT_TRUE(memory.stored);
    // Three digests in each case: two loaded plus number 9, or three new ones. The torn tail is
    // not written back.
    EXPECT_EQ(memory.stored->size(), 3 * AcceptedSessionKeys::kDigestSize);
  }
}

}  // namespace
}  // namespace oxtest::accepted_session_keys_test
