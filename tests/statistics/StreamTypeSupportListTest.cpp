#include "statistics/StreamTypeSupportList.h"

#include "core/commands/StreamType.h"
#include "core/runtime/Edition.h"
#include "participants/StreamFeatures.h"

#include <gtest/gtest.h>

#include <set>

namespace oxtest::stream_type_support_list_test {
namespace {

using oxhelper::CreateStreamTypeSupportList;

const std::set<std::size_t> kUnsupported = {0, 4, 7, 8, 9, 13, 24};

TEST(StreamTypeSupportList, ThisApplicationSupportsTwentyOfTheTwentySevenTypesPlainly) {
  const std::vector<std::uint64_t> list = CreateStreamTypeSupportList();
  ASSERT_EQ(list.size(), oxhelper::kStreamTypeCount);
  for (std::size_t type = 0; type < list.size(); ++type) {
    EXPECT_EQ(list[type], kUnsupported.count(type) != 0 ? 0u : 1u) << type;
  }
}

// Editions outside the screen group announce the full screen mask on both
// screen types; every other entry stays as it is.
TEST(StreamTypeSupportList, ScreenTypesCarryTheEditionsScreenMask) {
  oxhelper::SetEdition(28);
  const std::vector<std::uint64_t> list = CreateStreamTypeSupportList();
  oxhelper::SetEdition(oxhelper::kApplicationEdition);
  ASSERT_EQ(list.size(), oxhelper::kStreamTypeCount);
  for (std::size_t type = 0; type < list.size(); ++type) {
    const std::uint64_t expected = (type == oxhelper::StreamType_Screen || type == oxhelper::StreamType_ScreenVideo)
                                       ? 127u
                                       : (kUnsupported.count(type) != 0 ? 0u : 1u);
    EXPECT_EQ(list[type], expected) << type;
  }
}

// The list and the participant model's support predicate must change
// together: entry by entry they agree, in this application's edition and in
// one whose screen mask is the full one.
TEST(StreamTypeSupportList, EveryEntryIsWhatTheParticipantModelSupports) {
  for (const std::uint32_t edition : {oxhelper::kApplicationEdition, 28u}) {
    oxhelper::SetEdition(edition);
    const std::vector<std::uint64_t> list = CreateStreamTypeSupportList();
    std::vector<std::uint64_t> predicate;
    for (std::size_t type = 0; type < oxhelper::kStreamTypeCount; ++type) {
      predicate.push_back(oxhelper::IsStreamTypeSupported(static_cast<std::int64_t>(type)));
    }
    EXPECT_EQ(list, predicate) << "edition " << edition;
  }
  oxhelper::SetEdition(oxhelper::kApplicationEdition);
}

TEST(StreamTypeSupportList, EachCallGivesAFreshList) {
  std::vector<std::uint64_t> first = CreateStreamTypeSupportList();
  first[oxhelper::StreamType_Screen] = 0;
  EXPECT_EQ(CreateStreamTypeSupportList()[oxhelper::StreamType_Screen], 1u);
}

}  // namespace
}  // namespace oxtest::stream_type_support_list_test
