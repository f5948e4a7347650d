/*
 * Checks in which order GetDisplayName asks a cache for a name, and that the process-wide slot
 * keeps the cache it got first. A double with fixed answers records each question, so the tests
 * see which sources were asked as well as which answer won. The slot is static state, so the
 * second test needs it empty and empties it again.
 */
#include "ipc/CNameCache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace oxtest::c_name_cache_test {

namespace {

class AskedNameCache : public oxshared::CNameCache {
 public:
  AskedNameCache(std::wstring primary, std::wstring secondary, std::wstring tertiary)
      : m_primary(std::move(primary)), m_secondary(std::move(secondary)), m_tertiary(std::move(tertiary)) {}
  std::wstring GetPrimaryName(std::uint32_t id) override { return Ask("primary", id, m_primary); }
  std::wstring GetSecondaryName(std::uint32_t id) override { return Ask("secondary", id, m_secondary); }
  std::wstring GetTertiaryName(std::uint32_t id) override { return Ask("tertiary", id, m_tertiary); }
  std::vector<std::string> asked;

 private:
  std::wstring Ask(const std::string& which, std::uint32_t id, const std::wstring& answer) {
    // Recorded before answering, so a source that knows nothing still leaves a trace.
    asked.push_back(which + " " + std::to_string(id));
    return answer;
  }
  std::wstring m_primary, m_secondary, m_tertiary;
};

TEST(CNameCache, TheDisplayNameIsTheFirstSourceThatKnowsOne) {
  AskedNameCache onlyTertiary(L"P", L"", L"T");
  // The cache lives on the stack, so the deleter does nothing.
  const std::shared_ptr<oxshared::CNameCache> cache(&onlyTertiary, [](oxshared::CNameCache*) {});
  // With false the known primary name is not even asked for: secondary is empty, so tertiary's T
  // wins.
  EXPECT_EQ(oxshared::GetDisplayName(cache, 12, false), L"T");
  EXPECT_THAT(onlyTertiary.asked, ::testing::ElementsAre("secondary 12", "tertiary 12"));
  onlyTertiary.asked.clear();
  EXPECT_EQ(oxshared::GetDisplayName(cache, 12, true), L"P");
  EXPECT_THAT(onlyTertiary.asked, ::testing::ElementsAre("primary 12"));

  AskedNameCache none(L"", L"", L"");
  EXPECT_EQ(oxshared::GetDisplayName(std::shared_ptr<oxshared::CNameCache>(&none, [](oxshared::CNameCache*) {}), 1,
                                     true),
            L"");
  EXPECT_EQ(oxshared::GetDisplayName(nullptr, 1, true), L"");
}

TEST(CNameCache, TheFirstCacheInTheSlotStays) {
  EXPECT_EQ(oxshared::CNameCache::GetInstance(), nullptr);
  auto first = std::make_shared<AskedNameCache>(L"", L"", L"");
  auto second = std::make_shared<AskedNameCache>(L"", L"", L"");
  EXPECT_EQ(oxshared::CNameCache::SetInstance(first), first);
  EXPECT_EQ(oxshared::CNameCache::SetInstance(second), first);
  EXPECT_EQ(oxshared::CNameCache::GetInstance(), first);
  // The base knows no primary name and ignores what the channel brings.
  EXPECT_EQ(first->oxshared::CNameCache::GetPrimaryName(5), L"");
  first->HandleNameRequest(nullptr);
  first->HandleNamePush(nullptr);
  // Null empties the slot even though it is taken, unlike a second cache.
  EXPECT_EQ(oxshared::CNameCache::SetInstance(nullptr), nullptr);
  EXPECT_EQ(oxshared::CNameCache::GetInstance(), nullptr);
}

}  // namespace

}  // namespace oxtest::c_name_cache_test
