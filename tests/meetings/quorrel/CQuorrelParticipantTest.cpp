/*
 * Follows a participant record from the command that creates it to the command it writes, and then
 * through the rules that change its roles. Records come from Build or from the fixture's Add,
 * which hand an add command and the default rights to FromAddCommand; the rights turn role bits
 * into permission counts. The role tests pass such a record to RoleRules and compare return value,
 * role value, counts and log text, because these must agree after a refusal too. The last group
 * works on a whole table, where giving one participant a role can take it from another.
 */
#include "meetings/quorrel/CQuorrelParticipant.h"

#include "core/commands/BCommand.h"
#include "meetings/MeetingChangeRoleMessage.h"
#include "core/runtime/CException.h"
#include "meetings/quorrel/RoleRules.h"
#include "participants/MeetingAddParticipantMessage.h"
#include "participants/MeetingMessage.h"
#include "participants/records/MeetingAccessControl.h"
#include "tests/meetings/quorrel/QuorrelTestSupport.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace oxtest::quorrel {
namespace {

using oxclientbase::MeetingAccessControl;
using oxclientbase::quorrel::CQuorrelParticipant;
using oxclientbase::quorrel::QuorrelParticipantTable;
using oxclientbase::quorrel::RoleChange;
using oxclientbase::quorrel::RoleRules;
using Message = oxhelper::MeetingAddParticipantMessage;

// Default-constructed with no alterations added, so roles bring no permission counts into the
// tests that look at other fields of the record.
const oxhelper::MeetingSetDefaultRightsMessage kNoRights;

CQuorrelParticipant Build(const oxhelper::BCommand& command,
                          const oxhelper::MeetingSetDefaultRightsMessage& rights = kNoRights) {
  return CQuorrelParticipant::FromAddCommand(command, rights);
}

TEST(CQuorrelParticipantTest, ReadsTheAddCommandWithItsDefaults) {
  // Only the source is set, so the values checked below are the reader's defaults. Roles fall back
  // to 2, which has neither the presenter bit 1 nor the organizer bit 4.
  Message bare;
  bare.SetSource(Pid(1, 7));
  const auto plain = Build(bare.GetCommand());
  EXPECT_EQ(plain.GetIdentifier(), Pid(1, 7));
  EXPECT_EQ(plain.GetRoles(), 2);
  EXPECT_FALSE(plain.GetAccountId().has_value());
  EXPECT_TRUE(plain.GetName().empty());
  EXPECT_EQ(plain.GetCapabilities(), 0U);
  EXPECT_EQ(plain.GetShowMyDesktopStatus(), 0);
  EXPECT_TRUE(plain.GetKnownStreamFeatures().empty());
  EXPECT_FALSE(plain.IsVisible());
  EXPECT_EQ(plain.GetAccessControl(), MeetingAccessControl(0));
  // 3 stands for a permission without a custom value and leaves the decision to the role counts.
  for (std::int32_t value : plain.GetCustomPermissions()) EXPECT_EQ(value, 3);

  auto zeroType = AddCommand(Pid(1, 7), 0);
  zeroType.AddEmptyParam(103);  // an empty access control is level 0, not unreadable
  const auto zero = Build(zeroType);
  // A type that is present but 0 ends as 2, just like a missing one, so neither form leaves a
  // record without role bits.
  EXPECT_EQ(zero.GetRoles(), 2);
  EXPECT_EQ(zero.GetAccessControl(), MeetingAccessControl(0));

  Message full;
  full.SetSource(Pid(1, 7));
  auto& c = full.GetCommand();
  c.AddParamInt(Message::kParamType, 5);
  c.AddParamString(Message::kParamName, L"Ann");
  c.AddParamUInt(Message::kParamAccountID, 0);
  c.AddParamStringA(Message::kParamAccountPictureURL, "https://pic");
  c.AddParamBool(Message::kParamVisible, true);
  // The status is not taken as it comes: 7 is stored as 2, and a later write sends that 2.
  c.AddParamInt(Message::kParamShowMyDesktopStatus, 7);
  // Twenty bytes hold two whole 8-byte entries and 4 spare bytes, which are dropped. Equal bytes
  // keep the expected entry the same in either byte order.
  const std::vector<std::uint8_t> twentyBytes(20, 0x01);
  c.AddParam(Message::kParamKnownStreamFeatures, twentyBytes.data(), twentyBytes.size());
  c.AddParamUInt(Message::kParamCompatibilityFlags, 0x55);
  // Only the lower 32 bits are kept, so 0xFFFF0000'00004001 becomes 0x4001.
  c.AddParamUInt64(Message::kParamCapabilities, 0xFFFF0000'00004001ULL);
  const auto record = Build(c);
  EXPECT_EQ(record.GetRoles(), 5);
  EXPECT_EQ(record.GetName(), L"Ann");
  EXPECT_FALSE(record.GetAccountId().has_value()) << "account 0 is no account";
  EXPECT_EQ(record.GetAccountPictureURL(), "https://pic");
  EXPECT_TRUE(record.IsVisible());
  EXPECT_EQ(record.GetShowMyDesktopStatus(), 2);
  ASSERT_EQ(record.GetKnownStreamFeatures().size(), 2U);
  EXPECT_EQ(record.GetStreamFeatures(1), 0x0101010101010101ULL);
  // Index 2 is one past the two entries and -1 lies before them; both give 0, so a caller need not
  // check the size first.
  EXPECT_EQ(record.GetStreamFeatures(2), 0U);
  EXPECT_EQ(record.GetStreamFeatures(-1), 0U);
  EXPECT_EQ(record.GetCompatibilityFlags(), 0x55U);
  EXPECT_EQ(record.GetCapabilities(), 0x4001U);
}

// A record written (as the meeting's replay sends it) and read again keeps
// its account: a participant without one is written with account 0, which
// reads back as none, not as an account numbered 0.
TEST(CQuorrelParticipantTest, TheAccountSurvivesTheRecordsRoundTrip) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> sent;  // parameter 107, none: absent
    std::optional<std::uint32_t> account;
  };
  const Case cases[] = {
      {"absent", std::nullopt, std::nullopt},
      {"zero", 0U, std::nullopt},
      {"an account", 5000U, 5000U},
      {"the largest account", 0xFFFFFFFFU, 0xFFFFFFFFU},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto command = AddCommand(Pid(1, 7), 2);
    if (c.sent) command.AddParamUInt(Message::kParamAccountID, *c.sent);
    const auto record = Build(command);
    EXPECT_EQ(record.GetAccountId(), c.account);
    oxhelper::BCommand written;
    record.WriteToCommand(written);
    // The first half of the pair is the number of bytes read. It tells a written 0 from a
    // parameter that is not there, which the value alone could not.
    const auto [found, value] = written.GetParamUInt(Message::kParamAccountID);
    EXPECT_NE(found, 0U);
    EXPECT_EQ(value, c.account.value_or(0)) << "the record's form: 0 for none";
    // The second read closes the loop: none is written as 0 and 0 must give none again, while
    // 0xFFFFFFFF has to come back as an ordinary account number.
    EXPECT_EQ(Build(written).GetAccountId(), c.account);
  }
}

TEST(CQuorrelParticipantTest, CanTestsOnlyBitsZeroToThirteen) {
  // Sets the lower 32 bits except bit 5, so a refusal of any other number has to come from the
  // range check and not from a missing bit.
  const auto record = Build(AddCommand(Pid(1, 7), 2, 0xFFFFFFFFULL & ~(1ULL << 5)));
  EXPECT_TRUE(record.Can(0));
  EXPECT_FALSE(record.Can(5));
  EXPECT_TRUE(record.Can(13));
  // Bits 14 and 31 are set in the mask and are still refused. For -1 and 64 the range check must
  // come before the shift, which C++ leaves undefined for such counts on a 64-bit value.
  for (std::int32_t c : {14, 31, -1, 64}) EXPECT_FALSE(record.Can(c)) << c;
}

TEST(CQuorrelParticipantTest, MayBecomeFollowsCapabilitiesAndAccessControl) {
  struct Case {
    std::uint64_t caps;
    std::uint8_t restrictedEntry;  // 8: none
    bool presenter, organizer, share, download;
  };
  // 0x183 sets bits 0, 1, 7 and 8, enough for all four answers. The later rows keep it and
  // restrict one access control entry each: 0 denies presenter, 7 organizer, 5 sharing and 6
  // download. The second row shows that without the bits an unrestricted access control grants
  // nothing.
  const Case cases[] = {
      {0x183, 8, true, true, true, true},
      {0x000, 8, false, false, false, false},
      {0x183, 0, false, true, true, true},
      {0x183, 7, true, false, true, true},
      {0x183, 5, true, true, false, true},
      {0x183, 6, true, true, true, false},
  };
  for (const auto& tc : cases) {
    auto command = AddCommand(Pid(1, 7), 2, tc.caps);
    // Entry 8 writes no parameter 103 at all, so those rows run on the record's default access
    // control.
    if (tc.restrictedEntry < 8) {
      MeetingAccessControl access(0);
      access.Set(tc.restrictedEntry, 1);
      access.WriteToBCommand(103, command);
    }
    const auto record = Build(command);
    SCOPED_TRACE(testing::Message() << "caps " << tc.caps << " entry " << int(tc.restrictedEntry));
    EXPECT_EQ(record.MayBecomePresenter(), tc.presenter);
    EXPECT_EQ(record.MayBecomeOrganizer(), tc.organizer);
    EXPECT_EQ(record.MayShareFilesWithPresenters(), tc.share);
    EXPECT_EQ(record.MayDownloadSharedFiles(), tc.download);
  }
}

TEST(CQuorrelParticipantTest, CustomValuesOverrideTheRoleCounts) {
  // Maps role 2 to permission 4 with value 1. The record starts with one count for permission 4
  // and none for 3.
  const auto rights = DefaultRights({{2, {{4, 1}}}});
  auto record = Build(AddCommand(Pid(1, 7), 2), rights);
  EXPECT_TRUE(record.AllowedTo(4));
  EXPECT_FALSE(record.AllowedTo(3));
  // A custom value wins over the counts in both directions: permission 4 is refused despite its
  // count of 1, and 3 is allowed below with a count of 0.
  record.SetCustomPermission(4, false);
  EXPECT_FALSE(record.AllowedTo(4));
  record.SetCustomPermission(3, true);
  EXPECT_TRUE(record.AllowedTo(3));
  // Setting a number past the known permissions has no effect, and asking for it is still refused.
  record.SetCustomPermission(14, true);
  EXPECT_FALSE(record.AllowedTo(14));
}

TEST(CQuorrelParticipantTest, WritesTheRecordBack) {
  // The upper half of the capabilities is there to be lost: only 3 is left when the record is
  // written.
  auto command = AddCommand(Pid(3, 9), 4, 0xFFFFFFFF'00000003ULL);
  command.AddParamInt(Message::kParamShowMyDesktopStatus, 7);
  command.AddParamBool(Message::kParamVisible, true);
  command.AddParamUInt(Message::kParamCompatibilityFlags, 6);
  MeetingAccessControl(1).WriteToBCommand(103, command);
  const auto record = Build(command);
  oxhelper::BCommand written;
  record.WriteToCommand(written);
  EXPECT_EQ(written.GetCommandType(), Message::kCommandType);
  EXPECT_EQ(written.GetCommandClass(), 6);
  const Message back(written);
  EXPECT_EQ(back.GetSource(), Pid(3, 9));
  EXPECT_EQ(written.GetParamInt(100).second, 4);
  // Reading gives the size and the value, so 4U is the four bytes of an integer and 2 the status
  // that 7 was stored as.
  EXPECT_EQ(written.GetParamInt(104), std::make_pair(4U, 2));
  EXPECT_EQ(written.GetParamBool(102), std::make_pair(1U, true));
  EXPECT_EQ(written.GetParamInt(107), std::make_pair(4U, 0));
  EXPECT_EQ(written.GetParamInt(106).second, 6);
  EXPECT_EQ(written.GetParamUInt64(120).second, 3ULL);
  // Parameter 105 was not given, yet it is written with length 0. Presence needs its own check,
  // since the size is 0 for an empty parameter.
  EXPECT_TRUE(written.HasParam(105));
  EXPECT_EQ(written.GetParam(105).first, 0U);
  EXPECT_TRUE(written.HasParam(108));
  // The access control came in with parameter 103 but does not go out again, so a reader of the
  // written form falls back to level 0 although this record was given level 1.
  EXPECT_FALSE(written.HasParam(103));
  EXPECT_FALSE(written.HasParam(121));

  // Without parameter 102 the flag is written as false.
  oxhelper::BCommand plain;
  Build(AddCommand(Pid(3, 9), 2)).WriteToCommand(plain);
  EXPECT_EQ(plain.GetParamBool(102), std::make_pair(1U, false));
}

TEST(RoleRulesTest, GivingAndTakingAPresenterMovesOnlyItsAllowedCounts) {
  // Only alterations with value 1 are counted. Role 1 therefore raises permissions 0 and 5, while
  // 9 with its value 2 stays at 0.
  const auto rights = DefaultRights({{1, {{0, 1}, {5, 1}, {9, 2}}}});
  auto record = Build(AddCommand(Pid(1, 7), 2), rights);
  EXPECT_TRUE(RoleRules::SetPresenterRole(record, true, rights));
  EXPECT_EQ(record.GetRoles(), 3);
  EXPECT_EQ(record.GetPermissionCounts()[0], 1);
  EXPECT_EQ(record.GetPermissionCounts()[5], 1);
  EXPECT_EQ(record.GetPermissionCounts()[9], 0);
  LogCapture log;
  // Giving the role again must be refused before counting. Otherwise permission 0 would rise to 2,
  // and taking the role once would leave it allowed.
  EXPECT_FALSE(RoleRules::SetPresenterRole(record, true, rights));
  EXPECT_TRUE(log.Contains(L"ChangeRoleBasedPermissionValues - role already set for pid = ", 300));
  EXPECT_TRUE(RoleRules::SetPresenterRole(record, false, rights));
  EXPECT_EQ(record.GetRoles(), 2);
  EXPECT_EQ(record.GetPermissionCounts()[0], 0);
  EXPECT_EQ(record.GetPermissionCounts()[5], 0);
  EXPECT_FALSE(RoleRules::SetPresenterRole(record, false, rights));
  EXPECT_TRUE(log.Contains(L"ChangeRoleBasedPermissionValues - role already reset for pid = ", 300));
}

TEST(RoleRulesTest, RolesSharingAPermissionCountItTwice) {
  // Roles 3 is 1 plus 2, and both bits bring permission 3, hence the count of 2. Permission 4 has
  // value 3, which adds nothing.
  const auto rights = DefaultRights({{1, {{3, 1}}}, {2, {{3, 1}, {4, 3}}}});
  auto record = Build(AddCommand(Pid(1, 7), 3), rights);
  EXPECT_EQ(record.GetPermissionCounts()[3], 2);
  EXPECT_EQ(record.GetPermissionCounts()[4], 0);
  // Counts, not flags, make this work: losing the presenter bit lowers permission 3 from 2 to 1,
  // and the remaining role still allows it.
  EXPECT_TRUE(RoleRules::SetPresenterRole(record, false, rights));
  EXPECT_EQ(record.GetPermissionCounts()[3], 1);
  EXPECT_TRUE(record.AllowedTo(3));
}

TEST(RoleRulesTest, ACombinedRoleValueIsCountedButNotGiven) {
  const auto rights = DefaultRights({{5, {{2, 1}}}});
  // When a record is built, an entry applies if it shares a bit with the roles: 1, 4 and 5 each
  // overlap with key 5, while 2 does not.
  for (std::int32_t roles : {1, 4, 5}) {
    auto record = Build(AddCommand(Pid(1, 7), roles), rights);
    EXPECT_EQ(record.GetPermissionCounts()[2], 1) << roles;
  }
  auto spectator = Build(AddCommand(Pid(1, 7), 2), rights);
  EXPECT_EQ(spectator.GetPermissionCounts()[2], 0);
  LogCapture log;
  // A role change looks for an entry whose key is exactly the role. Key 5 does not serve for role
  // 1, so the change is refused before the record is touched.
  EXPECT_FALSE(RoleRules::ChangeRoleInternal(spectator, 1, true, rights));
  EXPECT_TRUE(log.Contains(L"ChangeRoleInternal - default rights not found", 300));
  EXPECT_EQ(spectator.GetRoles(), 2);
}

TEST(RoleRulesTest, MissingCapabilityRefusesTheRoleWithoutChange) {
  const auto rights = DefaultRights({{1, {{0, 1}}}, {4, {{1, 1}}}});
  // Capabilities of 0 deny both presenter, which needs bit 0, and organizer, which needs bit 1.
  // The calls below pass their permissions directly, so the lookup in the default rights cannot be
  // what refuses them.
  auto record = Build(AddCommand(Pid(1, 7), 2, 0), rights);
  EXPECT_FALSE(RoleRules::ChangeRoleBasedPermissionValues(record, 1, true, {{oxhelper::ParticipantPermission(0), 1}}));
  EXPECT_FALSE(RoleRules::ChangeRoleBasedPermissionValues(record, 4, true, {{oxhelper::ParticipantPermission(1), 1}}));
  EXPECT_FALSE(RoleRules::ChangeRoleBasedPermissionValues(record, 8, true, {{oxhelper::ParticipantPermission(1), 1}}));
  EXPECT_EQ(record.GetRoles(), 2);
  // Value-initialised, so all counts are 0: the capability is checked before anything is counted.
  EXPECT_EQ(record.GetPermissionCounts(), CQuorrelParticipant::PermissionValues{});
}

TEST(RoleRulesTest, MalformedDefaultRightsThrowBeforeAnyChange) {
  oxhelper::MeetingSetDefaultRightsMessage broken;
  const std::uint8_t bytes[] = {0xFF, 0xFF, 0xFF, 0x7F, 1};
  broken.GetCommand().AddParam(oxhelper::MeetingSetDefaultRightsMessage::kParamAlterations, bytes, sizeof bytes);
  // Built with the empty rights, because the broken message would already throw here and the role
  // change would not be reached.
  auto record = Build(AddCommand(Pid(1, 7), 2));
  EXPECT_THROW(RoleRules::ChangeRoleInternal(record, 1, true, broken), oxhelper::CException);
  EXPECT_EQ(record.GetRoles(), 2);
  EXPECT_THROW(Build(AddCommand(Pid(1, 7), 2), broken), oxhelper::CException);
}

// Holds what ChangeParticipantRoleValue works on: the table, the default rights, and its two
// outputs, the changed flag and the list of role changes.
class ChangeRoleTest : public testing::Test {
 protected:
  // The default capabilities 0x3 allow both presenter and organizer. A second Add for the same
  // identifier would keep the first record, since emplace does not replace.
  void Add(const oxhelper::ParticipantIdentifier& id, std::int32_t roles, std::uint64_t caps = 0x3) {
    table.emplace(id, CQuorrelParticipant::FromAddCommand(AddCommand(id, roles, caps), rights));
  }
  bool Change(const oxhelper::ParticipantIdentifier& id, std::int32_t roles) {
    oxhelper::MeetingChangeRoleMessage message;
    message.SetParticipantToBeChanged(id);
    message.SetNewRoleValue(roles);
    // Only the list is cleared for each request. The flag is left alone, so a test that expects
    // false has to check it before a request that sets it.
    changes.clear();
    return RoleRules::ChangeParticipantRoleValue(table, message, rights, changed, changes);
  }
  std::int32_t Roles(const oxhelper::ParticipantIdentifier& id) const { return table.at(id).GetRoles(); }

  oxhelper::MeetingSetDefaultRightsMessage rights = DefaultRights({{1, {{0, 1}}}, {4, {{1, 1}}}});
  QuorrelParticipantTable table;
  bool changed = false;
  std::vector<RoleChange> changes;
  LogCapture log;
};

TEST_F(ChangeRoleTest, ANewPresenterStripsTheFormerOne) {
  const auto a = Pid(1, 1), b = Pid(1, 2);
  Add(a, 3);
  Add(b, 2);
  EXPECT_TRUE(Change(b, 3));
  EXPECT_TRUE(changed);
  EXPECT_EQ(Roles(a), 2);
  EXPECT_EQ(Roles(b), 3);
  EXPECT_EQ(table.at(a).GetPermissionCounts()[0], 0);
  EXPECT_EQ(table.at(b).GetPermissionCounts()[0], 1);
  // The list names the requested participant first and the stripped one after it, each with the
  // role value it ends with.
  EXPECT_EQ(changes, (std::vector<RoleChange>{{b, 3}, {a, 2}}));
}

TEST_F(ChangeRoleTest, ARefusedPresenterStillStripsAndReportsWhatChanged) {
  const auto a = Pid(1, 1), b = Pid(1, 2);
  Add(a, 3);
  Add(b, 2, 0x2);  // can be organizer, not presenter
  // Role 7 asks for presenter and organizer. Capability 0x2 allows only the second, so b goes from
  // 2 to 6 and the call still returns false.
  EXPECT_FALSE(Change(b, 7));
  EXPECT_TRUE(log.Contains(L"ChangeParticipantRoleValue - pid ", 300));
  EXPECT_TRUE(log.Contains(L"role could not be changed", 300));
  // A false result does not mean that nothing happened: the former presenter has lost the role and
  // the table has none now.
  EXPECT_TRUE(changed);
  EXPECT_EQ(Roles(a), 2);
  EXPECT_EQ(Roles(b), 6);
  // The organizer role given before the refusal is reported, as is the stripped presenter.
  EXPECT_EQ(changes, (std::vector<RoleChange>{{b, 6}, {a, 2}}));

  // Refused outright: only the stripped presenter is named.
  const auto c = Pid(1, 3);
  Add(c, 2, 0);
  // Puts a presenter back so that the next refusal has someone to strip.
  ASSERT_TRUE(Change(a, 3));
  EXPECT_FALSE(Change(c, 3));
  EXPECT_EQ(Roles(c), 2);
  EXPECT_EQ(changes, (std::vector<RoleChange>{{a, 2}}));
}

TEST_F(ChangeRoleTest, RefusalsAndNoOps) {
  const auto a = Pid(1, 1);
  Add(a, 2);
  EXPECT_FALSE(Change(oxhelper::ParticipantIdentifier(), 3));
  EXPECT_TRUE(log.Contains(L"ChangeParticipantRoleValue - no real pid set", 300));
  EXPECT_FALSE(Change(Pid(9, 9), 3));
  EXPECT_TRUE(log.Contains(L"ChangeParticipantRoleValue - participantId ", 300));
  // The value asked for is the one the participant has, which counts as a refusal and leaves the
  // flag false.
  EXPECT_FALSE(Change(a, 2));
  EXPECT_FALSE(changed);
  EXPECT_TRUE(log.Contains(L"ChangeParticipantRoleValue - nothing to be changed for pid ", 300));
  // Bits other than presenter and organizer are not applied: nothing changes, nothing is named.
  EXPECT_TRUE(Change(a, 0));
  // The flag turns true although the role value stays 2, so it cannot be read as proof that a role
  // moved; the list tells that.
  EXPECT_TRUE(changed);
  EXPECT_EQ(Roles(a), 2);
  EXPECT_TRUE(changes.empty());
}

}  // namespace
}  // namespace oxtest::quorrel
