/*
 * Drives a CQuorrelManager with incoming meeting commands and checks three things together: the
 * result code, the stored state and the hooks that a recording subclass collects. In these tests 2
 * stands for handled, 1 for ignored or nothing to change, and 3 for refused because the meeting is
 * not synchronised. Requests made locally take the other direction: they are sent out and leave
 * the stored setting alone until the message comes back. Many tests run a table of steps against
 * one manager, so a step often depends on what the steps before it left behind.
 */
#include "core/commands/BCommand.h"
#include "core/commands/MeetingBCommand.h"
#include "meetings/CMeetingSettings.h"
#include "meetings/MeetingChangeParticipantMessage.h"
#include "meetings/MeetingChangeRoleMessage.h"
#include "meetings/MeetingSetCustomRightsMessage.h"
#include "meetings/MeetingSetSettingsMessage.h"
#include "meetings/quorrel/CQuorrelManager.h"
#include "participants/RightsMap.h"
#include "support/LogCapture.h"
#include "tests/meetings/quorrel/QuorrelTestSupport.h"
#include "tests/meetings/quorrel/RecordingQuorrelManager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace oxtest::quorrel {
namespace {

using oxclientbase::RegisteredStream;
using oxclientbase::quorrel::CQuorrelManager;
using UpdRole = RecordingQuorrelManager::RoleReport;
using UpdStrings = std::vector<std::string>;

// Builds a command with no parameters beyond its class. Class 6 is also what the manager's own
// settings request is expected to carry.
oxhelper::BCommand UpdMeeting(std::uint8_t type) {
  oxhelper::BCommand command(type);
  command.SetCommandClass(6);
  return command;
}

oxhelper::BCommand UpdRoleChange(const oxhelper::ParticipantIdentifier& target, std::int32_t roles) {
  oxhelper::MeetingChangeRoleMessage message;
  message.SetParticipantToBeChanged(target);
  message.SetNewRoleValue(roles);
  return message.GetCommand();
}

// The map hands over its entries by ascending parameter number, so the order in which a test
// writes them is lost: {98, 96, 97} is set as 96, 97, 98.
oxhelper::BCommand UpdSettings(const std::map<std::uint8_t, bool>& values) {
  oxhelper::CMeetingSettings settings;
  for (const auto& [parameter, value] : values) settings.SetValue(parameter, value);
  oxhelper::MeetingSetSettingsMessage message;
  message.SetNewSettings(settings);
  return message.GetCommand();
}

oxhelper::BCommand UpdWithError(oxhelper::BCommand command, std::int32_t error) {
  command.AddParamInt(4, error);
  return command;
}

// Takes the expected bytes from the same encoder the messages use, by writing the identifier into
// a throwaway command and reading the field back. A comparison with it shows that the right
// identifier was sent, not that the encoding itself is right.
std::vector<std::uint8_t> UpdIdentifierBytes(const oxhelper::ParticipantIdentifier& id) {
  oxhelper::BCommand scratch(1);
  oxhelper::SetParamParticipantIdentifier(scratch, 1, id);
  return Wire(scratch)->params.at(1);
}

// Starts each test with three records: own with role 4, a as the presenter with role 1, and b with
// role 2. The default rights are in place before the records are added, so a holds right 2 and b
// right 6. Add reports to no hook, which is why tests can expect an empty hook list without
// clearing it first.
class CQuorrelManagerUpdatesTest : public testing::Test {
 protected:
  void SetUp() override {
    manager.SetDefaultRights(DefaultRights({{2, {{6, 1}}}, {1, {{2, 1}}}}));
    ASSERT_TRUE(manager.Add(AddCommand(own, 4)));
    ASSERT_TRUE(manager.Add(AddCommand(a, 1)));
    ASSERT_TRUE(manager.Add(AddCommand(b, 2)));
    log.Clear();
  }

  const oxhelper::ParticipantIdentifier own = Pid(1, 5), a = Pid(1, 7), b = Pid(1, 8);
  RecordingQuorrelManager manager{own};
  LogCapture log;
};

TEST_F(CQuorrelManagerUpdatesTest, DispatchTable) {
  // These types are accepted with result 2 even as bare commands, without any hook or change in
  // the participant count.
  for (std::uint8_t type : {1, 2, 3, 4, 5, 6, 18}) {
    SCOPED_TRACE(static_cast<int>(type));
    auto command = UpdMeeting(type);
    EXPECT_EQ(manager.UpdateManagerByCommand(command), 2);
  }
  EXPECT_TRUE(manager.hooks.empty());
  EXPECT_EQ(manager.GetParticipantCount(), 3U);
  for (std::uint8_t type : {0, 7, 9, 17, 19, 20, 26, 255}) {
    SCOPED_TRACE(static_cast<int>(type));
    log.Clear();
    auto command = UpdMeeting(type);
    EXPECT_EQ(manager.UpdateManagerByCommand(command), 1);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].first, 300);
    const std::wstring suffix = L") - unhandled cmd " + std::to_wstring(type);
    // The hexadecimal value after the prefix is not compared, so only the start and the end of the
    // line are. rfind with position 0 matches at the very beginning or not at all.
    EXPECT_EQ(lines[0].second.rfind(L"UpdateManagerByCommand(0x", 0), 0U);
    EXPECT_TRUE(lines[0].second.ends_with(suffix));
  }
  EXPECT_TRUE(manager.hooks.empty());
}

TEST_F(CQuorrelManagerUpdatesTest, MeetingTypeSetsTheRestrictionFlags) {
  struct Case {
    std::optional<std::int32_t> type;
    bool first, second;
  };
  // Each command sets both flags, so going from 4 to 3 also clears the second one. Type 3 comes
  // again before the command without a type, so that this last step has a flag to clear: a missing
  // type counts as neither preset.
  for (const Case& c : {Case{4, false, true}, Case{3, true, false}, Case{7, false, false}, Case{3, true, false},
                        Case{std::nullopt, false, false}}) {
    SCOPED_TRACE(c.type.value_or(-1));
    auto command = UpdMeeting(25);
    if (c.type) command.AddParamInt(100, *c.type);
    EXPECT_EQ(manager.UpdateManagerByCommand(command), 2);
    EXPECT_EQ(manager.IsMeetingOptionsPresetA(), c.first);
    EXPECT_EQ(manager.IsMeetingOptionsPresetB(), c.second);
  }
}

TEST_F(CQuorrelManagerUpdatesTest, ErrorRepliesAreNotApplied) {
  // Gives b right 9, which its role does not include, so that the bounced revocation below has
  // something to take away. Value 1 grants and value 2 revokes.
  ASSERT_EQ(manager.HandleSetParticipantCustomRights([&] {
    oxhelper::MeetingSetCustomRightsMessage message;
    message.SetAlterations({{b, {{oxhelper::ParticipantPermission(9), 1}}}});
    return message.GetCommand();
  }()),
            2);
  manager.hooks.clear();
  oxhelper::MeetingSetCustomRightsMessage revoke;
  revoke.SetAlterations({{b, {{oxhelper::ParticipantPermission(9), 2}}}});
  oxhelper::BCommand readd = AddCommand(b, 1);
  // Each of these messages would change something if it were applied, for example b from role 2 to
  // role 1, so the unchanged state at the end proves that they were dropped. The error may be
  // negative as well.
  const std::vector<std::pair<const char*, oxhelper::BCommand>> bounced{
      {"own add bounced", UpdWithError(readd, 8)},
      {"custom rights", UpdWithError(revoke.GetCommand(), 5)},
      {"role change", UpdWithError(UpdRoleChange(b, 1), 4)},
      {"settings", UpdWithError(UpdSettings({{96, true}}), 1)},
      {"meeting type", UpdWithError([] {
         auto command = UpdMeeting(25);
         command.AddParamInt(100, 3);
         return command;
       }(), -1)},
  };
  for (auto [name, command] : bounced) {
    SCOPED_TRACE(name);
    log.Clear();
    EXPECT_TRUE(CQuorrelManager::IsIgnoredErrorReply(command));
    // Exactly one line is expected from the direct call and again from the full update, so one
    // bounced message must not be logged twice on its way through the manager.
    EXPECT_EQ(log.Lines().size(), 1U);
    log.Clear();
    EXPECT_EQ(manager.UpdateManagerByCommand(command), 1);
    const std::wstring line = L"IsIgnoredErrorReply - cmd " + std::to_wstring(command.GetCommandType()) +
                              L" with error " + std::to_wstring(command.GetParamInt(4).second) + L" ignored";
    EXPECT_TRUE(log.Contains(line, 200));
    EXPECT_EQ(log.Lines().size(), 1U);
  }
  EXPECT_TRUE(manager.hooks.empty());
  EXPECT_TRUE(manager.AllowedTo(b, 9));
  EXPECT_EQ(manager.GetParticipantType(b), 2);
  EXPECT_FALSE(manager.GetMeetingSetting(3));
  EXPECT_FALSE(manager.IsMeetingOptionsPresetA());
  EXPECT_FALSE(CQuorrelManager::IsIgnoredErrorReply(UpdWithError(readd, 0)));
  EXPECT_FALSE(CQuorrelManager::IsIgnoredErrorReply(readd));
}

// An Error field that cannot be read as a number is not "no error": the
// message is a bounce all the same and changes nothing.
TEST_F(CQuorrelManagerUpdatesTest, AnErrorOfAnotherWidthIsNotReadAsSuccess) {
  oxhelper::MeetingSetCustomRightsMessage revoke;
  revoke.SetAlterations({{a, {{oxhelper::ParticipantPermission(2), 2}}}});
  const std::vector<std::pair<const char*, oxhelper::BCommand>> bounced{
      {"add", AddCommand(a, 2)},
      {"custom rights", revoke.GetCommand()},
      {"role change", UpdRoleChange(b, 1)},
      {"settings", UpdSettings({{96, true}})},
  };
  // The fields are 0, 1, 2 and 8 bytes long; four bytes, the size of the 32-bit error used
  // elsewhere, is left out. The first byte is 8 where there is one, but even a field with no bytes
  // counts as a bounce.
  const std::vector<std::vector<std::uint8_t>> widths{{}, {8}, {8, 0}, {8, 0, 0, 0, 0, 0, 0, 0}};
  for (const auto& [name, original] : bounced) {
    for (const auto& bytes : widths) {
      SCOPED_TRACE(std::string(name) + " width " + std::to_string(bytes.size()));
      oxhelper::BCommand command = original;
      if (bytes.empty()) {
        command.AddEmptyParam(4);
      } else {
        command.AddParam(4, bytes.data(), bytes.size());
      }
      log.Clear();
      EXPECT_TRUE(CQuorrelManager::IsIgnoredErrorReply(command));
      EXPECT_TRUE(log.Contains(L"IsIgnoredErrorReply - cmd " + std::to_wstring(command.GetCommandType()), 200));
      EXPECT_EQ(manager.UpdateManagerByCommand(command), 1);
    }
  }
  EXPECT_TRUE(manager.hooks.empty());
  EXPECT_TRUE(manager.AllowedTo(a, 2));
  EXPECT_EQ(manager.GetParticipantType(a), 1);
  EXPECT_EQ(manager.GetParticipantType(b), 2);
  EXPECT_FALSE(manager.GetMeetingSetting(3));
}

TEST_F(CQuorrelManagerUpdatesTest, ParticipantsComeAndGoWhenSynchronised) {
  struct Step {
    const char* name;
    std::int32_t state;
    bool add;  // else remove
    oxhelper::ParticipantIdentifier who;
    std::int32_t result;
    UpdStrings hooks;
  };
  const auto c = Pid(1, 9);
  // The order matters: c is added in the second step, survives the refused removal in the third
  // and is really removed in the fifth, so the sixth finds nothing. Adding works from state 1 on,
  // while removing needs state 2. A missing identifier gives 1 even when synchronised.
  const std::vector<Step> steps{
      {"add, not synchronised", 0, true, c, 3, {}},
      {"add while synchronising", 1, true, c, 2, {"OnAddedParticipant"}},
      {"remove while synchronising", 1, false, c, 3, {}},
      {"add without identifier", 2, true, {}, 1, {}},
      {"remove", 2, false, c, 2, {"OnRemovedParticipant"}},
      {"remove again", 2, false, c, 1, {}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    manager.syncState = step.state;
    manager.hooks.clear();
    log.Clear();
    EXPECT_EQ(step.add ? manager.AddParticipant(AddCommand(step.who, 2)) : manager.RemoveParticipant(step.who),
              step.result);
    EXPECT_EQ(manager.hooks, step.hooks);
  }
  // The log is cleared at the start of each step, so this line comes from the last one, the second
  // removal.
  EXPECT_TRUE(log.Contains(L"RemoveParticipant Participant " + c.ToString() + L" was already removed", 200));
  manager.syncState = 0;
  log.Clear();
  EXPECT_EQ(manager.AddParticipant(AddCommand(c, 2)), 3);
  EXPECT_TRUE(log.Contains(L"AddParticipant: not synchronized.", 200));
  manager.syncState = 1;
  EXPECT_EQ(manager.RemoveParticipant(a), 3);
  EXPECT_TRUE(log.Contains(L"RemoveParticipant: not synchronized.", 200));
  EXPECT_TRUE(manager.HasParticipant(a));
}

TEST_F(CQuorrelManagerUpdatesTest, ARemovedParticipantTakesItsStreams) {
  // Two streams belong to a, so dropping just the first one found would not pass. They vanish with
  // their owner, and the only hook is the one for the participant.
  for (std::uint32_t id : {3U, 9U}) ASSERT_EQ(manager.AddRegStream(Stream(id, a, 2)), 2);
  log.Clear();
  EXPECT_EQ(manager.RemoveParticipant(a), 2);
  EXPECT_TRUE(log.Contains(L"RemoveParticipant pid " + a.ToString() + L" removed", 100));
  EXPECT_EQ(manager.hooks, UpdStrings{"OnRemovedParticipant"});
  RegisteredStream stream;
  EXPECT_EQ(manager.GetRegStream(3, stream), 1);
  EXPECT_EQ(manager.GetRegStream(9, stream), 1);
}

TEST_F(CQuorrelManagerUpdatesTest, RoleChangesReportEveryChangedRecord) {
  struct Step {
    const char* name;
    oxhelper::ParticipantIdentifier target;
    std::int32_t roles;
    std::int32_t result;
    std::vector<UpdRole> reported;
  };
  const auto refuser = Pid(1, 9);
  ASSERT_TRUE(manager.Add(AddCommand(refuser, 2, 0)));  // cannot present
  // There is one presenter at a time. When b goes from 2 to 3, a drops from 1 to 0, and the target
  // is reported before the one that loses the role. In the last step the target cannot present and
  // stays as it is, but b still falls from 3 to 2. That change is reported although the result is
  // 1, so the result alone does not tell whether records changed.
  const std::vector<Step> steps{
      {"b presents instead of a", b, 3, 2, {{b, 3, false}, {a, 0, false}}},
      {"nothing to change", b, 3, 1, {}},
      {"unknown target", Pid(3, 3), 3, 1, {}},
      {"a refusing presenter takes it from b", refuser, 3, 1, {{b, 2, false}}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    manager.roleChanges.clear();
    auto command = UpdRoleChange(step.target, step.roles);
    EXPECT_EQ(manager.UpdateManagerByCommand(command), step.result);
    EXPECT_EQ(manager.roleChanges, step.reported);
  }
  EXPECT_FALSE(manager.lockedInHook);
}

TEST_F(CQuorrelManagerUpdatesTest, ParticipantChanges) {
  oxhelper::MeetingChangeParticipantMessage same;
  same.SetDestination(b);
  same.SetName(L"");
  auto command = same.GetCommand();
  EXPECT_EQ(manager.UpdateManagerByCommand(command), 2);
  EXPECT_EQ(manager.hooks, UpdStrings{"OnChangedParticipant"});
  oxhelper::MeetingChangeParticipantMessage unknown;
  unknown.SetDestination(Pid(4, 4));
  unknown.SetName(L"x");
  command = unknown.GetCommand();
  manager.hooks.clear();
  EXPECT_EQ(manager.UpdateManagerByCommand(command), 1);
  EXPECT_TRUE(manager.hooks.empty());
}

TEST_F(CQuorrelManagerUpdatesTest, ReceivedSettings) {
  auto unchanged = UpdSettings({{96, false}, {98, false}});
  EXPECT_EQ(manager.UpdateManagerByCommand(unchanged), 1);
  EXPECT_TRUE(manager.hooks.empty());
  // Parameter 97 is already false and is not reported. The two real changes arrive as setting 3
  // (parameter 96) and then setting 1 (parameter 98), although the test writes 98 first.
  auto both = UpdSettings({{98, true}, {96, true}, {97, false}});
  EXPECT_EQ(manager.UpdateManagerByCommand(both), 2);
  EXPECT_EQ(manager.settingChanges, (std::vector<std::pair<std::int32_t, bool>>{{3, true}, {1, true}}));
  EXPECT_TRUE(manager.GetMeetingSetting(3));
  EXPECT_TRUE(manager.GetMeetingSetting(1));
  auto empty = UpdMeeting(23);
  EXPECT_EQ(manager.UpdateManagerByCommand(empty), 1);
}

TEST_F(CQuorrelManagerUpdatesTest, SettingRequestsGoToTheMeetingControl) {
  const std::vector<std::pair<std::int32_t, std::uint8_t>> parameters{{1, 98}, {2, 100}, {3, 96}, {5, 97}, {6, 99}};
  for (const auto& [setting, parameter] : parameters) {
    SCOPED_TRACE(setting);
    manager.sent.clear();
    log.Clear();
    // SetWhiteBoardActivation is the route to setting 6 and has to send the same kind of message
    // as the general call.
    EXPECT_EQ(setting == 6 ? manager.SetWhiteBoardActivation(true) : manager.SetMeetingSetting(setting, true), 2);
    EXPECT_TRUE(log.Contains(L"SetMeetingSetting - changing setting " + std::to_wstring(setting) + L" to 1", 100));
    ASSERT_EQ(manager.sent.size(), 1U);
    const auto message = Wire(manager.sent[0]);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->type, 23);
    EXPECT_EQ(message->Class(), 6);
    // Parameter 121 holds a complete nested command. Comparing its whole map makes sure that it
    // carries the own identifier and the one requested setting as a single byte, and no other
    // settings.
    const auto& record = message->params.at(121);
    const auto settings = peers::WireBCommand::Parse(record);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->params, (std::map<std::uint8_t, std::vector<std::uint8_t>>{{1, UpdIdentifierBytes(own)},
                                                                                  {parameter, {1}}}));
    EXPECT_FALSE(manager.GetMeetingSetting(setting));  // until the message comes back
  }
  manager.sent.clear();
  log.Clear();
  EXPECT_EQ(manager.SetMeetingSetting(5, false), 1);
  EXPECT_TRUE(log.Contains(L"SetMeetingSetting - setting 5 unchanged, value 0", 200));
  // Settings 0 and 4 are valid numbers without a parameter, so there is nothing to send and the
  // request ends with 1. Number 7 is out of range and throws instead.
  for (std::int32_t setting : {0, 4}) {
    log.Clear();
    EXPECT_EQ(manager.SetMeetingSetting(setting, true), 1);
    EXPECT_TRUE(log.Contains(L"SendMeetingSettingsChangedCommand - unknown setting " + std::to_wstring(setting), 300));
  }
  EXPECT_TRUE(manager.sent.empty());
  EXPECT_THROW(manager.SetMeetingSetting(7, true), std::out_of_range);
}

TEST_F(CQuorrelManagerUpdatesTest, ParticipantQueries) {
  EXPECT_EQ(manager.GetParticipantType(a), 1);
  EXPECT_EQ(manager.GetParticipantType(Pid(4, 4)), 0);
  EXPECT_EQ(manager.getShowMyDesktopStatusForParticipant(Pid(4, 4)), 0);
  manager.setShowMyDesktopStatusForParticipant(Pid(4, 4), 1);
  EXPECT_EQ(manager.getShowMyDesktopStatusForParticipant(Pid(4, 4)), 0);
  // A value such as 7 reads back as 2. It is tried right after 0, so the 2 cannot be left over
  // from the first pair.
  for (const auto& [set, read] : std::vector<std::pair<std::int32_t, std::int32_t>>{{2, 2}, {1, 1}, {0, 0}, {7, 2}}) {
    manager.setShowMyDesktopStatusForParticipant(a, set);
    EXPECT_EQ(manager.getShowMyDesktopStatusForParticipant(a), read);
  }
  EXPECT_TRUE(manager.hooks.empty());
  // A role change that would normally make b the presenter has no effect through these two calls,
  // and b keeps role 2.
  auto command = UpdRoleChange(b, 1);
  EXPECT_EQ(manager.ValidateAndDistributeCommand(command), 0);
  manager.ReservedOperation(command);
  EXPECT_EQ(manager.GetParticipantType(b), 2);
}

TEST_F(CQuorrelManagerUpdatesTest, PendingParticipantCommand) {
  oxhelper::BCommand out;
  CQuorrelManager::MakePendingParticipantChangedCommand(out, 3, a, L"Ann", -2, 0xFFFFFFF0U, "why");
  const auto full = Wire(out);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->type, 32);
  EXPECT_EQ(full->Class(), 2);
  EXPECT_EQ(full->GetUInt(1), 3U);
  EXPECT_EQ(full->params.at(2), UpdIdentifierBytes(a));
  // The name goes out as two bytes per character, low byte first, with a two-byte terminator, so
  // three letters take eight bytes. The text in parameter 6 has no terminator, and -2 appears as
  // its two's complement 0xFFFFFFFE.
  EXPECT_EQ(full->params.at(3), (std::vector<std::uint8_t>{'A', 0, 'n', 0, 'n', 0, 0, 0}));
  EXPECT_EQ(full->GetUInt(4), 0xFFFFFFFEU);
  EXPECT_EQ(full->GetUInt(5), 0xFFFFFFF0U);
  EXPECT_EQ(full->params.at(6), (std::vector<std::uint8_t>{'w', 'h', 'y'}));
  // The same command object is used again, so parameter 6 of the first call has to disappear. An
  // empty final text leaves the field out, while an empty name is still sent.
  CQuorrelManager::MakePendingParticipantChangedCommand(out, 1, a, L"", 0, 0, "");
  const auto bare = Wire(out);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->params.count(6), 0U);
  EXPECT_EQ(bare->params.size(), 6U);  // 1 to 5 and the class
}

TEST_F(CQuorrelManagerUpdatesTest, UpdateHooksMayCallBackIntoTheManager) {
  std::vector<std::size_t> counts;
  // The hook reads from the manager while an update is in progress. If it were called under a
  // non-recursive lock that these getters also take, the test would hang here.
  manager.inHook = [&](RecordingQuorrelManager& m) {
    counts.push_back(m.GetParticipantCount());
    (void)m.GetMeetingSetting(3);
  };
  const auto c = Pid(1, 9);
  EXPECT_EQ(manager.AddParticipant(AddCommand(c, 2)), 2);
  auto role = UpdRoleChange(b, 1);
  EXPECT_EQ(manager.UpdateManagerByCommand(role), 2);
  oxhelper::MeetingChangeParticipantMessage change;
  change.SetDestination(c);
  change.SetName(L"C");
  auto changeCommand = change.GetCommand();
  EXPECT_EQ(manager.UpdateManagerByCommand(changeCommand), 2);
  auto settings = UpdSettings({{96, true}});
  EXPECT_EQ(manager.UpdateManagerByCommand(settings), 2);
  EXPECT_EQ(manager.SetMeetingSetting(5, true), 2);
  EXPECT_EQ(manager.RemoveParticipant(c), 2);
  // The role change appears twice, once for b gaining role 1 and once for a losing it.
  // SetMeetingSetting yields only the send, as nothing is stored yet.
  EXPECT_EQ(manager.hooks, (UpdStrings{"OnAddedParticipant", "OnParticipantRoleChanged", "OnParticipantRoleChanged",
                                    "OnChangedParticipant", "OnMeetingSettingChanged", "SendCommandToRouter",
                                    "OnRemovedParticipant"}));
  // One count per hook, each taken after the change was made: the first add already shows 4
  // instead of 3, and the removal shows 3 again.
  EXPECT_EQ(counts, (std::vector<std::size_t>{4, 4, 4, 4, 4, 4, 3}));
  EXPECT_FALSE(manager.lockedInHook);
}

}  // namespace
}  // namespace oxtest::quorrel
