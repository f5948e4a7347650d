/*
 * Checks participant records that take their values through a constructor, a setter, an update or
 * an assignment and give them back through getters or as a command of type 4. An absent parameter
 * and one that is present but empty mean different things here, so several tests check for
 * presence as well as for the value. The free functions for role names, stream feature masks and
 * filtered parameter copies are covered too. Each test builds its own records, some through one
 * shared helper, so no state passes from test to test.
 */
#include "participants/CParticipant.h"

#include "core/commands/MeetingBCommand.h"
#include "core/commands/StreamType.h"
#include "participants/ParticipantRole.h"
#include "participants/StreamFeatures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace oxtest::c_participant_test {

namespace {

using oxhelper::BCommand;
using oxhelper::CParticipant;
using oxhelper::ParticipantIdentifier;

// The role is 1 | 4 = 5 and the flags 68 are 64 + 4. Several tests expect these numbers after a
// copy or an update, so a changed value here has to be changed there too.
CParticipant FullRecord() {
  return CParticipant(ParticipantIdentifier(7, 123456789), oxhelper::Role_Presenter | oxhelper::Role_Organizer,
                      L"Anna", 4711, true, 1, oxhelper::CreateDefaultStreamFeatures(), 68, "https://pic");
}

TEST(CParticipantTest, FullRecordWritesItsParameters) {
  const CParticipant record = FullRecord();
  EXPECT_EQ(record.GetIdentifier(), ParticipantIdentifier(7, 123456789));
  EXPECT_EQ(record.GetRole(), 5);
  EXPECT_TRUE(record.IsPresenter());
  EXPECT_TRUE(record.IsOrganizer());
  // One common bit is enough for HasRole: the mask 2 | 4 meets role 5 in the 4, while the mask 2
  // alone shares nothing with it.
  EXPECT_TRUE(record.HasRole(oxhelper::Role_Spectator | oxhelper::Role_Organizer));
  EXPECT_FALSE(record.HasRole(oxhelper::Role_Spectator));
  EXPECT_EQ(record.GetName(), L"Anna");
  EXPECT_EQ(record.GetAccountId(), 4711);
  EXPECT_TRUE(record.IsVisible());
  EXPECT_EQ(record.GetShowMyDesktopStatus(), 1);
  EXPECT_EQ(record.GetCompatibilityFlags(), 68);
  EXPECT_EQ(record.GetAccountPictureURL(), "https://pic");

  const BCommand command = record.GetCommand();
  EXPECT_EQ(command.GetCommandType(), 4);
  // The pair holds size and value: 121 is written with its full 8 bytes although the value is 0,
  // so a reader can tell it from a missing parameter.
  EXPECT_EQ(command.GetParamUInt64(121), (std::pair<std::uint32_t, std::uint64_t>(8, 0)));
  // The default list has 27 entries of 8 bytes, 216 bytes in all.
  EXPECT_EQ(command.GetParam(105).first, 27u * 8);

  // Without an account id, 107 is absent; an empty feature list is present and empty.
  const CParticipant plain(ParticipantIdentifier(1, 2), 2, L"", std::nullopt, false, 0, {}, 0, "");
  EXPECT_FALSE(plain.GetAccountId().has_value());
  EXPECT_FALSE(plain.GetCommand().HasParam(107));
  EXPECT_TRUE(plain.GetCommand().HasParam(105));
  EXPECT_TRUE(plain.GetCommand().HasParam(108));
  EXPECT_EQ(plain.GetKnownStreamFeature(1), 0u);
}

TEST(CParticipantTest, RecordsFromAnIdentifierOrAnotherCommand) {
  const CParticipant fromIdentifier(ParticipantIdentifier(5, 7));
  EXPECT_EQ(fromIdentifier.GetRole(), 0);
  EXPECT_EQ(fromIdentifier.GetCompatibilityFlags(), 0);
  EXPECT_FALSE(fromIdentifier.GetCommand().HasParam(101));
  EXPECT_FALSE(fromIdentifier.IsVisible());
  EXPECT_TRUE(fromIdentifier.HasValidIdentifier());
  // An own record (session, 0) counts as valid; only (0, 0) does not.
  EXPECT_TRUE(CParticipant(ParticipantIdentifier(5, 0)).HasValidIdentifier());
  EXPECT_FALSE(CParticipant(ParticipantIdentifier()).HasValidIdentifier());

  // From a command of type 11 the record ends up with a single parameter besides the command
  // class, and with role 2. The type 4 command further down keeps its own parameters instead, so
  // removing its 100 makes the role read 0.
  BCommand other = oxhelper::CreateMeetingBCommand(11);
  other.AddParamInt(120, 99);
  const CParticipant fromOther(other);
  BCommand held = fromOther.GetCommand();
  held.RemoveParam(oxhelper::BCommandParam::CommandClass);
  ASSERT_EQ(held.GetParams().size(), 1u);
  EXPECT_EQ(fromOther.GetRole(), 2);

  BCommand participantRecord = FullRecord().GetCommand();
  participantRecord.RemoveParam(100);
  const CParticipant fromRecord(participantRecord);
  EXPECT_EQ(fromRecord.GetName(), L"Anna");
  EXPECT_EQ(fromRecord.GetRole(), 0);  // the command replaces the default role
}

TEST(CParticipantTest, KnownStreamFeaturesAreReadWithinTheList) {
  std::vector<std::uint64_t> features = oxhelper::CreateDefaultStreamFeatures();
  // Entry 0 gets a 9 so that the 0 read for type 0 cannot come from the list: types below 1 are
  // answered without it. The stored list still holds the 9, as the last comparison of this block
  // shows.
  features[0] = 9;
  const CParticipant record(ParticipantIdentifier(1, 1), 0, L"", std::nullopt, false, 0, features, 0, "");
  EXPECT_EQ(record.GetKnownStreamFeature(0), 0u);
  EXPECT_EQ(record.GetKnownStreamFeature(-1), 0u);
  EXPECT_EQ(record.GetKnownStreamFeature(14), 1u);
  EXPECT_EQ(record.GetKnownStreamFeature(12), 0u);
  // 26 is the last index of the 27 entries; 27 is one past the end and reads 0.
  EXPECT_EQ(record.GetKnownStreamFeature(26), 1u);
  EXPECT_EQ(record.GetKnownStreamFeature(27), 0u);
  EXPECT_EQ(record.GetKnownStreamFeatures(), features);

  // A remainder of fewer than 8 bytes is no entry.
  BCommand odd = record.GetCommand();
  // 12 / 8 gives one whole entry. The 5 lies in the four bytes left over, so a read of type 1 that
  // trusted them would not return 0.
  const std::uint8_t bytes[12] = {0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0};
  odd.AddParam(105, bytes, sizeof bytes);
  const CParticipant oddRecord(odd);
  EXPECT_EQ(oddRecord.GetKnownStreamFeature(1), 0u);
  EXPECT_EQ(oddRecord.GetKnownStreamFeatures().size(), 1u);
}

TEST(CParticipantTest, CompatibilityIgnoresFlag64UnlessRequired) {
  struct Case {
    std::int32_t required;
    std::int32_t flags;
    bool compatible;
  };
  // Flags 2 satisfy a required 4 just as flags 4 do, and flags 8 do not. With 68 = 64 + 4
  // required, flags 4 pass without the 64, while flags 65 = 64 + 1 fail although they share it:
  // the 64 neither helps nor hinders.
  const Case cases[] = {
      {4, 4, true},   {4, 68, true},  {4, 2, true},   {4, 66, true},  {4, 8, false},
      {4, 0, false},  {68, 68, true}, {68, 4, true},  {68, 65, false}, {68, 8, false},
  };
  for (const Case& c : cases) {
    const CParticipant record(ParticipantIdentifier(1, 1), 0, L"", std::nullopt, false, 0, {}, c.flags, "");
    EXPECT_EQ(record.IsFullyCompatible(c.required), c.compatible) << c.required << " " << c.flags;
  }
}

TEST(CParticipantTest, UpdateTakesOnlyNameAndAccountFields) {
  CParticipant record = FullRecord();
  // The change offers new values for role, visibility, desktop status and flags (100, 102, 104,
  // 106), and the record must keep its own. It carries no account id, and a field missing from the
  // change leaves the old value, here 4711.
  BCommand change = oxhelper::CreateMeetingBCommand(24);
  change.AddParamInt(100, oxhelper::Role_Spectator);
  change.AddParamString(101, L"Bob");
  change.AddParamBool(102, false);
  change.AddParamInt(104, 0);
  change.AddParamInt(106, 0);
  // Present but empty, so it clears the picture URL; treated as absent, it would leave the old one
  // in place.
  change.AddEmptyParam(108);
  change.AddParamInt(112, 3);
  record.Update(oxhelper::MeetingAddParticipantMessage(change));
  EXPECT_EQ(record.GetName(), L"Bob");
  EXPECT_EQ(record.GetAccountPictureURL(), "");
  EXPECT_TRUE(record.GetCommand().HasParam(108));
  EXPECT_EQ(record.GetCommand().GetParamInt(112).second, 3);
  EXPECT_EQ(record.GetRole(), 5);
  EXPECT_TRUE(record.IsVisible());
  EXPECT_EQ(record.GetShowMyDesktopStatus(), 1);
  EXPECT_EQ(record.GetCompatibilityFlags(), 68);
  EXPECT_EQ(record.GetAccountId(), 4711);
}

TEST(CParticipantTest, CopiesAreIndependentAndSelfAssignmentKeepsTheRecord) {
  CParticipant record = FullRecord();
  CParticipant copy = record;
  copy.SetName(L"Copy");
  EXPECT_EQ(record.GetName(), L"Anna");
  record = copy;
  EXPECT_EQ(record.GetName(), L"Copy");
  // Both sides of the next assignment are one object, so the two locks an assignment takes would
  // be one and the same lock.
  CParticipant& self = record;
  record = self;
  EXPECT_EQ(record.GetName(), L"Copy");
  record.SetAccountId(std::nullopt);
  EXPECT_FALSE(record.GetAccountId().has_value());
}

// Two records assigned to each other from two threads at once: each assignment
// takes both locks together, so neither waits for the other for ever.
TEST(CParticipantTest, CrosswiseAssignmentsFromTwoThreadsFinish) {
  CParticipant a = FullRecord();
  CParticipant b(ParticipantIdentifier(1, 2));
  // Holds both threads back until each exists, so that the loops overlap; otherwise the first
  // could finish before the second starts. If the assignments blocked each other, the test would
  // hang in join rather than fail an expectation.
  std::atomic<bool> go{false};
  std::thread left([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < 2000; ++i) a = b;
  });
  std::thread right([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < 2000; ++i) b = a;
  });
  go = true;
  left.join();
  right.join();
  // Whichever assignment runs last makes both records equal, so the test can compare them but
  // cannot say which of the two identifiers won.
  EXPECT_EQ(a.GetIdentifier(), b.GetIdentifier());
}

TEST(CParticipantTest, RoleNamesAndMainRole) {
  EXPECT_EQ(oxhelper::RoleToString(5, true), L"Role_Presenter, Role_Organizer");
  EXPECT_EQ(oxhelper::RoleToString(0, false), L"Unknown");
  EXPECT_EQ(oxhelper::RoleToString(0, true), L"Role_Unknown");
  EXPECT_EQ(oxhelper::RoleToString(16, true), L"Role_SipClient");
  // 64 has no name and is skipped without a trace, whereas a value of 0 yields the word for
  // unknown.
  EXPECT_EQ(oxhelper::RoleToString(31 | 64, false), L"Presenter, Spectator, Organizer, Conferencee, SipClient");

  // The lowest named bit decides, and the index is its position counted from 1: 6 = 2 + 4 gives 2,
  // and 24 = 8 + 16 gives 4. 32 has no name and gives 0, like no role at all.
  const std::pair<std::int32_t, std::int32_t> mainRoles[] = {{0, 0}, {1, 1}, {2, 2}, {6, 2}, {4, 3},
                                                             {8, 4}, {24, 4}, {16, 5}, {32, 0}};
  for (const auto& [roles, index] : mainRoles) EXPECT_EQ(oxhelper::GetMainRoleIndex(roles), index) << roles;
}

TEST(CParticipantTest, SupportedStreamFeatureMasks) {
  // The range starts below the first supported type and ends above the last, 26, so both limits
  // are crossed. Types 2 and 10 answer with a mask instead of a plain 1.
  for (std::int64_t type = -1; type <= 28; ++type) {
    std::uint64_t expected = 1;
    if (type < 1 || type > 26 || type == 4 || type == 7 || type == 8 || type == 9 || type == 13 || type == 24) {
      expected = 0;
    } else if (type == 2 || type == 10) {
      expected = oxhelper::GetDefaultScreenStreamMask();
    }
    EXPECT_EQ(oxhelper::IsStreamTypeSupported(type), expected) << type;
  }
  // The defaults are not the same set as the supported types: type 4 is unsupported yet has a
  // default of 1, and type 11 is supported yet has a default of 0.
  const std::vector<std::uint64_t> defaults = oxhelper::CreateDefaultStreamFeatures();
  ASSERT_EQ(defaults.size(), 27u);
  for (std::size_t type = 0; type < defaults.size(); ++type) {
    EXPECT_EQ(defaults[type], type == 0 || (type >= 11 && type <= 13) ? 0u : 1u) << type;
  }
}

TEST(CParticipantTest, FilteredParameterCopy) {
  BCommand base(4);
  base.AddParamInt(1, 1);
  base.AddParamInt(2, 2);
  BCommand update(24);
  update.AddParamInt(2, 20);
  update.AddEmptyParam(3);
  update.AddParamInt(4, 40);
  // The list names what may be taken from the update: 2 is overwritten, 3 is added as an empty
  // parameter and 4 stays out. The command type comes from the base, which is itself left
  // unchanged.
  const BCommand copy = oxhelper::CopyBCommandParams(base, update, {2, 3});
  EXPECT_EQ(copy.GetCommandType(), 4);
  EXPECT_EQ(copy.GetParamInt(1).second, 1);
  EXPECT_EQ(copy.GetParamInt(2).second, 20);
  EXPECT_TRUE(copy.HasParam(3));
  EXPECT_EQ(copy.GetParam(3).first, 0u);
  EXPECT_FALSE(copy.HasParam(4));
  EXPECT_EQ(base.GetParamInt(2).second, 2);
}

}  // namespace

}  // namespace oxtest::c_participant_test
