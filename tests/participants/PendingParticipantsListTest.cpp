/*
 * Drives the list of participants waiting for admission with commands in two forms, and checks the
 * return value, the stored entries, the announcements and what the owner was asked to validate.
 * Classic changes pass the owner's validation before they take effect; the Quorrel form does not
 * consult it. While the list is disabled it stores changes without announcing them, and enabling
 * it announces or accepts what is waiting. Participants on an allow list are accepted without
 * being announced as added.
 */
#include "participants/PendingParticipantsList.h"

#include "core/commands/MeetingBCommand.h"
#include "core/runtime/Logging.h"
#include "participants/TestParticipantManager.h"
#include "support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace oxtest::pending_participants_list_test {

namespace {

using oxclientbase::PendingParticipant;
using oxclientbase::PendingParticipantsList;
using oxhelper::BCommand;
using oxhelper::ParticipantIdentifier;
using ::testing::ElementsAre;
namespace Action = oxhelper::PendingParticipantChangeEnums;

const ParticipantIdentifier kAnna(42, 123456789);
const ParticipantIdentifier kBob(42, 555);

// Records what the list announces.
struct Listener {
  // The callbacks hold the address of this object, so a Listener must stay where it was built: a
  // copy would receive nothing, as the events would still go to the first one.
  explicit Listener(PendingParticipantsList& list) {
    list.ConnectAdded([this](const ParticipantIdentifier& p, const PendingParticipant& e) {
      events.push_back(L"added " + p.ToString() + L" " + e.name);
    });
    list.ConnectRemoved([this](const ParticipantIdentifier& p) { events.push_back(L"removed " + p.ToString()); });
    list.ConnectStateChanged([this](const ParticipantIdentifier& p, std::int32_t action) {
      events.push_back(L"state " + p.ToString() + L" " + std::to_wstring(action));
    });
  }
  std::vector<std::wstring> events;
};

// Puts the action in 200, the participant in 201, the name in 202 and the account in 204. The text
// travels in 205 as a serialized command of its own, which has to be unpacked before its parameter
// 100 can be read.
BCommand Classic(std::int32_t action, const ParticipantIdentifier& p, const std::wstring& name = L"",
                 std::uint32_t account = 0, const std::string& text = "") {
  return PendingParticipantsList::BuildCommand(action, p, name, account, text);
}

// Uses other parameter numbers than the classic form: 1 for the action, 2 for the participant, 5
// for the account. The command class 2 matters, since the same command with class 4 is refused.
// The 7 in parameter 4 comes back as the reason in the log line of a failed remove.
BCommand Quorrel(std::int32_t action, const ParticipantIdentifier& p, std::uint32_t account = 0) {
  BCommand command(32);
  command.SetCommandClass(2);
  command.AddParamInt(1, action);
  oxhelper::SetParamParticipantIdentifier(command, 2, p);
  command.AddParamString(3, L"Q");
  command.AddParamInt(4, 7);
  command.AddParamUInt(5, account);
  command.AddParamStringA(6, "hello");
  return command;
}

class PendingParticipantsListTest : public ::testing::Test {
 protected:
  PendingParticipantsListTest() { oxhelper::SetLogLevel(0); }

  // Returns 1 when the change was taken and 0 when it was refused, which is what the tests compare
  // against.
  std::int32_t Change(BCommand command) { return list.ProcessPendingParticipantCommand(command); }
  // Reads parameter 200, where the classic form keeps its action, so the result is of use for
  // classic commands alone.
  std::vector<std::int32_t> ValidatedActions() const {
    std::vector<std::int32_t> actions;
    for (const BCommand& c : owner.Validated()) actions.push_back(c.GetParamInt(200).second);
    return actions;
  }

  // The order of these members matters: the list is built from the owner and the listener connects
  // to the list, so each needs the one before it. They are destroyed in reverse.
  TestParticipantManager owner;
  PendingParticipantsList list{owner};
  Listener listener{list};
};

TEST_F(PendingParticipantsListTest, AddAcceptAndRemoveWhileEnabled) {
  list.SetEnabled(true);
  EXPECT_EQ(Change(Classic(Action::Add, kBob, L"Bob", 9, "let me in")), 1);
  ASSERT_EQ(list.GetPendingAddCommands().size(), 1u);
  const BCommand add = list.GetPendingAddCommands()[0];
  EXPECT_EQ(add.GetParamInt(200).second, Action::Add);
  EXPECT_EQ(oxhelper::GetParamParticipantIdentifier(add, 201), kBob);
  EXPECT_EQ(add.GetParamString(202).second, L"Bob");
  EXPECT_EQ(add.GetParamUInt(204).second, 9u);
  EXPECT_EQ(oxhelper::BCommand::FromByteArray(add.GetParam(205)).GetParamStringA(100).second, "let me in");

  // Accepting takes the entry out of the pending adds, but the list still knows the participant:
  // the following remove succeeds and is announced. Only then is Bob unknown, so a second remove
  // and a reject both return 0 and announce nothing.
  EXPECT_EQ(Change(Classic(Action::Accept, kBob)), 1);
  EXPECT_TRUE(list.GetPendingAddCommands().empty());
  EXPECT_EQ(Change(Classic(Action::Remove, kBob)), 1);
  EXPECT_EQ(Change(Classic(Action::Remove, kBob)), 0);
  EXPECT_EQ(Change(Classic(Action::Reject, kBob)), 0);
  EXPECT_THAT(listener.events,
              ElementsAre(L"added " + kBob.ToString() + L" Bob", L"state " + kBob.ToString() + L" 3",
                          L"removed " + kBob.ToString()));
}

TEST_F(PendingParticipantsListTest, AllowListedAddIsAcceptedThroughTheOwner) {
  list.SetEnabled(true);
  // The client number list holds the second part of the identifier, 123456789 for Anna. It is list
  // 0, and the lists are separate, so the same number is not found in list 1.
  list.AddToAllowList(123456789, PendingParticipantsList::kClientNumberList);
  EXPECT_TRUE(list.IsOnAllowList(123456789, 0));
  EXPECT_FALSE(list.IsOnAllowList(123456789, 1));
  EXPECT_EQ(Change(Classic(Action::Add, kAnna, L"Anna")), 1);
  EXPECT_TRUE(list.GetPendingAddCommands().empty());
  // The add and then the accept passed the owner's validation.
  EXPECT_THAT(ValidatedActions(), ElementsAre(Action::Add, Action::Accept));
  EXPECT_TRUE(listener.events.empty());

  // By account id too; a zero account id is no match in the classic form.
  list.RemoveFromAllowList(123456789, 0);
  list.AddToAllowList(0, PendingParticipantsList::kAccountIdList);
  // Bob's account id is 0 and 0 is on the account list, yet he is stored as pending. A zero here
  // means no account; matching it would admit everyone without one.
  EXPECT_EQ(Change(Classic(Action::Add, kBob, L"Bob", 0)), 1);
  EXPECT_EQ(list.GetPendingAddCommands().size(), 1u);
}

TEST_F(PendingParticipantsListTest, RepeatedAddIsRefused) {
  LogCapture log;
  EXPECT_EQ(Change(Classic(Action::Add, kBob)), 1);
  EXPECT_EQ(Change(Classic(Action::Add, kBob)), 0);
  EXPECT_TRUE(log.Contains(
      L"PendingParticipantsList::PendingParticipantChanged(): pid " + kBob.ToString() + L" already added", 200));
}

TEST_F(PendingParticipantsListTest, RefusedValidationChangesNothing) {
  // The owner now refuses every change, so the add must return 0 and leave no entry behind.
  owner.validation = 0;
  EXPECT_EQ(Change(Classic(Action::Add, kBob)), 0);
  EXPECT_TRUE(list.GetPendingAddCommands().empty());
}

TEST_F(PendingParticipantsListTest, DisabledListStoresSilentlyAndEnablingAnnounces) {
  EXPECT_EQ(Change(Classic(Action::Add, kBob, L"Bob")), 1);
  EXPECT_EQ(Change(Classic(Action::Add, kAnna, L"Anna")), 1);
  // The rejected entry stays in the list. Enabling therefore announces Bob alone, but disabling
  // later announces the removal of both.
  EXPECT_EQ(Change(Classic(Action::Reject, kAnna)), 1);
  list.AcceptPendingParticipant(kBob);  // nothing while disabled
  list.RejectPendingParticipant(kBob);
  EXPECT_THAT(ValidatedActions(), ElementsAre(Action::Add, Action::Add, Action::Reject));
  EXPECT_TRUE(listener.events.empty());

  list.SetEnabled(true);
  // Enabling an enabled list must not announce the same entries again; a single "added" is
  // expected for the two calls.
  list.SetEnabled(true);
  EXPECT_THAT(listener.events, ElementsAre(L"added " + kBob.ToString() + L" Bob"));
  list.SetEnabled(false);
  EXPECT_THAT(listener.events, ElementsAre(L"added " + kBob.ToString() + L" Bob", L"removed " + kBob.ToString(),
                                           L"removed " + kAnna.ToString()));
}

// An allow-listed participant that asked while the list was disabled used to
// be neither stored nor accepted, and so waited for ever.
TEST_F(PendingParticipantsListTest, AllowListedAddWhileDisabledIsAcceptedOnEnabling) {
  list.AddToAllowList(123456789, PendingParticipantsList::kClientNumberList);
  EXPECT_EQ(Change(Classic(Action::Add, kAnna, L"Anna")), 1);
  EXPECT_EQ(list.GetPendingAddCommands().size(), 1u);
  // So far only the add was validated. The accept follows once the list is enabled, and it passes
  // the owner like any classic change.
  EXPECT_THAT(ValidatedActions(), ElementsAre(Action::Add));

  list.SetEnabled(true);
  EXPECT_THAT(ValidatedActions(), ElementsAre(Action::Add, Action::Accept));
  EXPECT_TRUE(list.GetPendingAddCommands().empty());
  // Anna is announced with the accept, 3, and not as added, because she is no longer waiting when
  // the announcements go out.
  EXPECT_THAT(listener.events, ElementsAre(L"state " + kAnna.ToString() + L" 3"));
}

// Enabling used to copy the list, announce the copy and only then store the
// flag: an add in between was announced by neither.
TEST_F(PendingParticipantsListTest, AddDuringEnablingIsAnnounced) {
  EXPECT_EQ(Change(Classic(Action::Add, kBob, L"Bob")), 1);
  // The handler adds Anna from inside the announcement of Bob, so the list must allow a change
  // while it is calling its handlers. The flag stops the announcement of Anna from adding her a
  // second time.
  bool once = false;
  list.ConnectAdded([&](const ParticipantIdentifier&, const PendingParticipant&) {
    if (once) return;
    once = true;
    Change(Classic(Action::Add, kAnna, L"Anna"));
  });
  list.SetEnabled(true);
  EXPECT_THAT(listener.events,
              ElementsAre(L"added " + kBob.ToString() + L" Bob", L"added " + kAnna.ToString() + L" Anna"));
}

TEST_F(PendingParticipantsListTest, AddPastTheCapIsRefusedBeforeValidation) {
  // Recording is off while the list is filled, so that the later check for an empty Validated()
  // speaks about the refused add alone.
  owner.recordCallouts = false;
  for (std::size_t i = 0; i < PendingParticipantsList::kMaxPendingParticipants; ++i) {
    // i + 1 gives each entry its own number from 1 on; a repeated one would be refused as already
    // added and the cap never reached.
    ASSERT_EQ(Change(Classic(Action::Add, ParticipantIdentifier(1, static_cast<std::int32_t>(i + 1)))), 1);
  }
  owner.recordCallouts = true;
  LogCapture log;
  EXPECT_EQ(Change(Classic(Action::Add, kAnna)), 0);
  EXPECT_TRUE(owner.Validated().empty());
  EXPECT_TRUE(log.Contains(L"1 adds refused", 300));
  // The cap counts current entries, so one removal makes room and the add refused before now
  // succeeds.
  EXPECT_EQ(Change(Classic(Action::Remove, ParticipantIdentifier(1, 1))), 1);
  EXPECT_EQ(Change(Classic(Action::Add, kAnna)), 1);
}

TEST_F(PendingParticipantsListTest, WrappedTextOfAnotherTypeReadsEmpty) {
  BCommand command = Classic(Action::Add, kBob, L"Bob");
  // The wrapped command has type 2, and its parameter 100 is not taken as text. The add still
  // succeeds; only the text becomes empty.
  BCommand wrapped(2);
  wrapped.AddParamStringA(100, "not text");
  command.AddParamByteArray(205, wrapped.Serialize());
  EXPECT_EQ(Change(command), 1);
  const BCommand add = list.GetPendingAddCommands().at(0);
  EXPECT_EQ(oxhelper::BCommand::FromByteArray(add.GetParam(205)).GetParamStringA(100).second, "");
}

TEST_F(PendingParticipantsListTest, MeetingGenerationChanges) {
  LogCapture log;
  list.SetEnabled(true);
  EXPECT_EQ(Change(Quorrel(Action::Add, kBob)), 1);
  EXPECT_EQ(Change(Quorrel(Action::Add, kBob)), 0);
  EXPECT_EQ(Change(Quorrel(Action::Accept, kBob)), 1);
  EXPECT_EQ(Change(Quorrel(Action::Reject, kBob)), 1);
  // This differs from the classic form, where an accept empties the pending adds.
  EXPECT_EQ(list.GetPendingAddCommands().size(), 1u);  // accept and reject leave the entry as it is
  EXPECT_EQ(Change(Quorrel(Action::Remove, kBob)), 1);
  EXPECT_EQ(Change(Quorrel(Action::Remove, kBob)), 0);
  EXPECT_TRUE(log.Contains(L"PendingParticipantChangedFromQuorrel: remove pid " + kBob.ToString() +
                               L" (reason 7) - not found",
                           300));
  // Bob has been removed and is on no allow list, so an accept has nothing to act on. An accept
  // looks in both places, whereas the reject below reports the map alone.
  EXPECT_EQ(Change(Quorrel(Action::Accept, kBob)), 0);
  EXPECT_TRUE(log.Contains(L"PendingParticipantChangedFromQuorrel (accept)- pid " + kBob.ToString() +
                               L" neither in map nor in WL",
                           300));
  EXPECT_EQ(Change(Quorrel(Action::Reject, kBob)), 0);
  EXPECT_TRUE(log.Contains(L"PendingParticipantChangedFromQuorrel (reject)- pid " + kBob.ToString() + L" not in map",
                           300));
  EXPECT_EQ(Change(Quorrel(9, kBob)), 0);
  EXPECT_TRUE(log.Contains(L"PendingParticipantChangedFromQuorrel - unknown action 9, bail out", 300));

  // Allow-listed (a zero account id counts here): an add is an accept and a
  // remove is announced without touching the list.
  list.AddToAllowList(0, PendingParticipantsList::kAccountIdList);
  EXPECT_EQ(Change(Quorrel(Action::Add, kAnna, 0)), 1);
  EXPECT_EQ(Change(Quorrel(Action::Remove, kAnna, 0)), 1);
  EXPECT_TRUE(list.GetPendingAddCommands().empty());
  // None of the changes above went to the owner, not even the accept that came from the allow
  // list.
  EXPECT_TRUE(owner.Validated().empty());
  const std::wstring bob = kBob.ToString();
  const std::wstring anna = kAnna.ToString();
  EXPECT_THAT(listener.events, ElementsAre(L"added " + bob + L" Q", L"state " + bob + L" 3", L"state " + bob + L" 4",
                                           L"removed " + bob, L"state " + anna + L" 3", L"removed " + anna));

  BCommand other = Quorrel(Action::Add, kBob);
  other.SetCommandClass(4);
  EXPECT_EQ(Change(other), 0);
}

}  // namespace

}  // namespace oxtest::pending_participants_list_test
