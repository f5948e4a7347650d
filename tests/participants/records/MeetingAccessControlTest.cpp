/*
 * Checks the link between the level of a MeetingAccessControl and its eight entries, where 1 means
 * restricted and 0 means lifted. Building from a level fills the entries; reading from a command
 * goes the other way and derives the level from the entries found. The cases share one principle:
 * whatever is absent, of the wrong width or unreadable counts as restricted. Wrapped builds the
 * nested command that the reading tests feed in.
 */
#include "participants/records/MeetingAccessControl.h"

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace oxtest::meeting_access_control_test {

namespace {

using oxclientbase::MeetingAccessControl;
using Entries = MeetingAccessControl::Entries;

// A command whose parameter 171 holds an inner command with the given
// one-byte parameters (id 100 + index -> value).
oxhelper::BCommand Wrapped(const std::vector<std::pair<int, std::uint8_t>>& entries) {
  // Just the pairs given become parameters, so a test makes an entry absent by leaving it out. The
  // pair {3, 0} becomes parameter 103 with value 0.
  oxhelper::BCommand inner(16);
  for (const auto& [index, value] : entries) inner.AddParamByte(static_cast<std::uint8_t>(100 + index), value);
  oxhelper::BCommand outer(11);
  outer.AddParamByteArray(171, inner.Serialize());
  return outer;
}

TEST(MeetingAccessControlTest, LevelsGiveTheirPresetEntries) {
  EXPECT_EQ(MeetingAccessControl(0).GetEntries(), (Entries{0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(MeetingAccessControl(1).GetEntries(), (Entries{0, 0, 1, 1, 1, 1, 1, 0}));
  // From 2 upwards the level number is kept as given, but the entries are those of level 2.
  for (std::uint8_t level : {2, 3, 200}) {
    const MeetingAccessControl m(level);
    EXPECT_EQ(m.GetLevel(), level);
    EXPECT_EQ(m.GetEntries(), (Entries{1, 1, 1, 1, 1, 1, 1, 1}));
  }
}

TEST(MeetingAccessControlTest, ReadingDerivesTheLevelFromTheEntries) {
  struct Case {
    std::vector<std::pair<int, std::uint8_t>> params;
    std::uint8_t level;
    Entries entries;
  };
  // The level is 0 or 1 when the entries equal that preset exactly, otherwise 2. The third row
  // differs from preset 1 in entry 7 alone and so gets level 2, while its entries stay as read. In
  // the fourth, one lifted entry leaves the other seven at 1.
  const Case cases[] = {
      {{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}}, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
      {{{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 0}}, 1, {0, 0, 1, 1, 1, 1, 1, 0}},
      {{{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}}, 2, {0, 0, 1, 1, 1, 1, 1, 1}},
      {{{3, 0}}, 2, {1, 1, 1, 0, 1, 1, 1, 1}},
      {{{0, 0}, {1, 0}, {7, 0}}, 1, {0, 0, 1, 1, 1, 1, 1, 0}},  // absent entries stay restricted
  };
  for (const Case& c : cases) {
    const MeetingAccessControl m(171, Wrapped(c.params));
    EXPECT_EQ(m.GetLevel(), c.level);
    EXPECT_EQ(m.GetEntries(), c.entries);
  }
}

TEST(MeetingAccessControlTest, MissingOrBrokenParameterLeavesEverythingRestricted) {
  oxhelper::SetLogLevel(0);
  oxtest::LogCapture log;

  const MeetingAccessControl missing(171, oxhelper::BCommand(11));
  EXPECT_EQ(missing, MeetingAccessControl(2));
  EXPECT_EQ(MeetingAccessControl(171, std::shared_ptr<const oxhelper::BCommand>()), MeetingAccessControl(2));

  // An entry of the wrong width does not lift its restriction.
  oxhelper::BCommand inner(16);
  inner.AddParamInt(100, 0);
  oxhelper::BCommand wide(11);
  wide.AddParamByteArray(171, inner.Serialize());
  EXPECT_EQ(MeetingAccessControl(171, wide).Get(0), 1);

  const std::uint8_t truncated[] = {16, 2, 100, 1, 0, 0, 0, 0};  // two parameters announced, one there
  oxhelper::BCommand broken(11);
  broken.AddParam(171, truncated, sizeof truncated);
  // Starts from level 0, with everything lifted, to show that a failed read resets the object to
  // restricted and does not keep its old values. The readable entry 100 with value 0 is not
  // applied either. The failure is logged and does not throw.
  MeetingAccessControl m(0);
  m.ReadFromBCommand(171, broken);
  EXPECT_EQ(m, MeetingAccessControl(2));
  EXPECT_TRUE(log.Contains(L"MeetingAccessControl.ReadFromBCommand", 300));
}

TEST(MeetingAccessControlTest, WrittenFormReadsBackWithItsLevel) {
  for (std::uint8_t level : {0, 1, 3}) {
    oxhelper::BCommand outer(11);
    MeetingAccessControl(level).WriteToBCommand(171, outer);
    const MeetingAccessControl back(171, outer);
    // The level is derived again from the entries on reading, so level 3, whose entries equal
    // those of level 2, comes back as 2.
    EXPECT_EQ(back.GetLevel(), level == 3 ? 2 : level);
    EXPECT_EQ(back.GetEntries(), MeetingAccessControl(level).GetEntries());
  }
  oxhelper::BCommand outer(11);
  MeetingAccessControl(1).WriteToBCommand(171, outer);
  const auto inner = oxhelper::BCommand::CreateFromByteArray(outer.GetParam(171));
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->GetCommandType(), 16);
  EXPECT_EQ(inner->GetCommandClass(), 4);
  EXPECT_EQ(inner->GetParams().size(), 9u);  // the class and the eight entries
}

TEST(MeetingAccessControlTest, SetKeepsTheLevelUntilNormalised) {
  MeetingAccessControl m(2);
  // Gives 0,0,1,1,1,1,1,0, the preset of level 1, while the level still says 2 until
  // NormaliseLevel compares them.
  for (std::uint8_t i = 0; i < 8; ++i) m.Set(i, (i >= 2 && i <= 6) ? 1 : 0);
  m.Set(8, 0);  // past the last entry: ignored
  // An index without an entry reads as restricted.
  EXPECT_EQ(m.Get(8), 1);
  EXPECT_EQ(m.GetLevel(), 2);
  m.NormaliseLevel();
  EXPECT_EQ(m.GetLevel(), 1);
  EXPECT_EQ(m.ToString(), L"MeetingAccessControl = (1) [ 0,0,1,1,1,1,1,0]");

  // All entries end up 0, which is the preset of level 0, yet the level stays 3.
  MeetingAccessControl unread(3);
  unread.Set(0, 0);
  for (std::uint8_t i = 0; i < 8; ++i) unread.Set(i, 0);
  unread.NormaliseLevel();  // only level 2 is normalised
  EXPECT_EQ(unread.GetLevel(), 3);
}

}  // namespace

}  // namespace oxtest::meeting_access_control_test
