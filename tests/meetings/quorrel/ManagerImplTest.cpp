/*
 * Drives a ManagerImpl through its add, change, remove, stream and executor calls and checks what
 * ends up in its participant table, stream table and account history. Each test gets a fresh
 * fixture holding the implementation, one set of default rights that is passed to every add, and a
 * log capture. Many refusals are checked both by the returned bool and by the logged text with its
 * level, so the wording of those lines is part of what is tested. The capture accumulates, so a
 * test clears it before a step whose line an earlier step could already have produced.
 */
#include "meetings/quorrel/ManagerImpl.h"

#include "core/commands/BCommand.h"
#include "core/commands/DataStream.h"
#include "core/runtime/CException.h"
#include "meetings/MeetingChangeParticipantMessage.h"
#include "participants/CParticipantManagerBase.h"
#include "participants/MeetingAddParticipantMessage.h"
#include "participants/records/MeetingAccessControl.h"
#include "support/LogCapture.h"
#include "tests/meetings/quorrel/QuorrelTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace oxtest::quorrel {
namespace {

using oxclientbase::quorrel::CQuorrelParticipant;
using oxclientbase::quorrel::ManagerImpl;
using Message = oxhelper::MeetingAddParticipantMessage;

oxhelper::BCommand WithAccount(oxhelper::BCommand command, std::uint32_t account) {
  command.AddParamUInt(Message::kParamAccountID, account);
  return command;
}

class ManagerImplTest : public testing::Test {
 protected:
  // Uses the fixture's rights as they are at the time of the call, so a test can alter them first
  // and see the effect on its next add.
  bool Add(const oxhelper::BCommand& command) { return impl.AddParticipant(command, rights); }
  // The table's invariants: every key is its record's identifier, no null key.
  void ExpectInvariants() const {
    for (const auto& [key, record] : impl.Participants()) {
      EXPECT_EQ(key, record.GetIdentifier());
      EXPECT_NE(key, oxhelper::ParticipantIdentifier());
    }
    for (const auto& [key, subscription] : impl.Streams()) EXPECT_EQ(key, subscription.stream.m_streamId);
  }

  ManagerImpl impl;
  // Role flag 1 is given permission 0 and role flag 4 permission 1, each with value 1. Roles 2,
  // which many tests use, match neither entry, while roles 5 (1 + 4) match both.
  oxhelper::MeetingSetDefaultRightsMessage rights = DefaultRights({{1, {{0, 1}}}, {4, {{1, 1}}}});
  LogCapture log;
};

TEST_F(ManagerImplTest, AddRefusesANullIdentifierAndAProhibitedParticipant) {
  EXPECT_FALSE(Add(AddCommand(oxhelper::ParticipantIdentifier(), 2)));
  EXPECT_TRUE(log.Contains(L"AddParticipant: pid not set, bailing out", 300));

  // The participant is first added with a name and roles 2, so that the refused adds below have an
  // existing record they could damage.
  const auto id = Pid(1, 7);
  auto named = AddCommand(id, 2);
  named.AddParamString(Message::kParamName, L"first");
  ASSERT_TRUE(Add(named));
  // The level only selects how parameter 103 is filled: 4 writes a well-formed access record, 255
  // writes bytes that cannot be read as one. Both must end in the same refusal.
  for (std::uint8_t level : {std::uint8_t{4}, std::uint8_t{255}}) {
    auto prohibited = AddCommand(id, 4);
    oxclientbase::MeetingAccessControl access(0);
    access.Set(1, 1);
    if (level == 255) {
      // Bytes that do not form an access-control record restrict every entry.
      const std::uint8_t junk[] = {1, 2, 3};
      prohibited.AddParam(103, junk, sizeof junk);
    } else {
      access.WriteToBCommand(103, prohibited);
    }
    // Both passes expect the same text, so without this the second could be satisfied by the line
    // of the first.
    log.Clear();
    EXPECT_FALSE(Add(prohibited));
    EXPECT_TRUE(log.Contains(L"AddParticipant - participant " + id.ToString() +
                                 L" is prohibited from joining a meeting",
                             300));
    // The refused command carried roles 4 and no name. Finding "first" and roles 2 shows that the
    // refusal came before the record was touched.
    EXPECT_EQ(impl.GetParticipantCount(), 1U);
    EXPECT_EQ(impl.Participants().at(id).GetName(), L"first");
    EXPECT_EQ(impl.Participants().at(id).GetRoles(), 2);
  }
  // An empty parameter 103 is the unrestricted level 0.
  auto empty = AddCommand(Pid(1, 8), 2);
  empty.AddEmptyParam(103);
  EXPECT_TRUE(Add(empty));
}

TEST_F(ManagerImplTest, AddingTwiceReplacesTheRecord) {
  const auto id = Pid(1, 7);
  ASSERT_TRUE(Add(AddCommand(id, 2)));
  // Gives the first record state that the add commands here do not carry, so that entry 4, read
  // after the second add, shows how replacing treats it.
  impl.RunOnParticipant(id, [](CQuorrelParticipant& record) { record.SetCustomPermission(4, true); });
  auto second = AddCommand(id, 5);
  second.AddParamString(Message::kParamName, L"again");
  log.Clear();
  ASSERT_TRUE(Add(second));
  EXPECT_EQ(impl.GetParticipantCount(), 1U);
  const auto& record = impl.Participants().at(id);
  EXPECT_EQ(record.GetName(), L"again");
  EXPECT_EQ(record.GetRoles(), 5);
  EXPECT_EQ(record.GetCustomPermissions()[4], 3);
  // Roles 5 contain flags 1 and 4, so the fixture's rights contribute one count to permission 0
  // and one to permission 1. The first add had roles 2 and contributed to neither.
  EXPECT_EQ(record.GetPermissionCounts()[0], 1);
  EXPECT_EQ(record.GetPermissionCounts()[1], 1);
  EXPECT_TRUE(log.Contains(L"participant id " + id.ToString() + L" added name 'again'", 100));
  ExpectInvariants();
}

TEST_F(ManagerImplTest, MalformedDefaultRightsThrowBeforeTheTableChanges) {
  const std::uint8_t bytes[] = {0xFF, 0xFF, 0xFF, 0x7F, 1};
  rights.GetCommand().AddParam(oxhelper::MeetingSetDefaultRightsMessage::kParamAlterations, bytes, sizeof bytes);
  // The rights have to be read before the record goes into the table: if it were inserted first,
  // the exception would leave a half-built participant behind and the count would be 1.
  EXPECT_THROW(Add(AddCommand(Pid(1, 7), 2)), oxhelper::CException);
  EXPECT_EQ(impl.GetParticipantCount(), 0U);
}

TEST_F(ManagerImplTest, HistoryRecordsOrganizersOrEveryoneWithSeeAll) {
  ASSERT_TRUE(Add(WithAccount(AddCommand(Pid(1, 1), 2), 42)));
  EXPECT_TRUE(impl.GetParticipantHistory().empty());
  // Roles 4 would qualify for the history, but account 0 is not recorded. The next add repeats the
  // participant with account 42, which is.
  ASSERT_TRUE(Add(WithAccount(AddCommand(Pid(1, 2), 4), 0)));
  EXPECT_TRUE(impl.GetParticipantHistory().empty());
  ASSERT_TRUE(Add(WithAccount(AddCommand(Pid(1, 2), 4), 42)));
  EXPECT_EQ(impl.GetParticipantHistory(), (std::set<std::uint32_t>{42}));
  ASSERT_TRUE(impl.ModifyMeetingSettingBit(3, true));
  ASSERT_TRUE(Add(WithAccount(AddCommand(Pid(1, 3), 2), 43)));
  EXPECT_EQ(impl.GetParticipantHistory(), (std::set<std::uint32_t>{42, 43}));
}

TEST_F(ManagerImplTest, TableAndHistoryAreBounded) {
  ASSERT_TRUE(impl.ModifyMeetingSettingBit(3, true));
  // Each pass uses a new client id and a new account, so table and history grow together until the
  // history reaches its own bound. The adds after that must still succeed: a full history does not
  // keep a participant out. Accounts start at 1 because 0 would not be recorded.
  for (std::uint32_t i = 1; i <= ManagerImpl::kMaxParticipants; ++i) {
    ASSERT_TRUE(Add(WithAccount(AddCommand(Pid(1, static_cast<std::int32_t>(i)), 2), i)));
  }
  EXPECT_EQ(impl.GetParticipantHistory().size(), ManagerImpl::kMaxHistoryEntries);
  // The first account past the bound is left out, and no older entry makes room for it.
  EXPECT_EQ(impl.GetParticipantHistory().count(ManagerImpl::kMaxHistoryEntries + 1), 0U);
  std::size_t historyLines = 0;
  for (const auto& [level, text] : log.Lines()) {
    if (text.find(L"participant history full") != std::wstring::npos) ++historyLines;
  }
  // The line appears once, however many accounts are left out after the history fills up.
  EXPECT_EQ(historyLines, 1U);

  // This client id must lie outside 1 to kMaxParticipants. Otherwise the add would replace a
  // record, which a full table still allows, instead of asking for a new place.
  const auto extra = Pid(1, 100000);
  log.Clear();
  EXPECT_FALSE(Add(AddCommand(extra, 2)));
  EXPECT_TRUE(log.Contains(L"AddParticipant - participant table full, " + extra.ToString() + L" refused", 300));
  EXPECT_EQ(impl.GetParticipantCount(), ManagerImpl::kMaxParticipants);
  EXPECT_FALSE(impl.HasParticipant(extra));
  // A participant already in the full table may still be replaced.
  EXPECT_TRUE(Add(AddCommand(Pid(1, 5), 4)));
  EXPECT_EQ(impl.Participants().at(Pid(1, 5)).GetRoles(), 4);
}

// A participant that announces one account id after another, by changes and
// by being added again, is recorded up to its own share: the history keeps
// room for the account ids of everyone else.
TEST_F(ManagerImplTest, OneParticipantDoesNotFillTheHistory) {
  const auto organizer = Pid(1, 7);
  ASSERT_TRUE(Add(WithAccount(AddCommand(organizer, 4), 1)));
  bool changed = false;
  // Even accounts arrive as changes and odd ones as repeated adds, so both paths draw on the same
  // share. Together with account 1 the loop announces kMaxHistoryEntries different accounts,
  // enough to fill the whole history if there were no share per participant. A count that started
  // again whenever the record is replaced would let the history grow past the expected size.
  for (std::uint32_t account = 2; account <= ManagerImpl::kMaxHistoryEntries; ++account) {
    if (account % 2 == 0) {
      oxhelper::MeetingChangeParticipantMessage change;
      change.SetDestination(organizer);
      change.SetAccountID(account);
      ASSERT_TRUE(impl.OverrideParticipant(change.GetCommand(), changed));
      ASSERT_TRUE(changed);
    } else {
      ASSERT_TRUE(Add(WithAccount(AddCommand(organizer, 4), account)));
    }
  }
  const auto floodedHistory = impl.GetParticipantHistory();
  EXPECT_EQ(floodedHistory.size(), ManagerImpl::kMaxHistoryEntriesPerParticipant);
  // The first account announced is still there: reaching the share stops new entries and does not
  // push out old ones.
  EXPECT_EQ(floodedHistory.count(1), 1U);
  std::size_t lines = 0;
  for (const auto& [level, text] : log.Lines()) {
    if (text.find(L"RecordInHistory - " + organizer.ToString()) != std::wstring::npos) ++lines;
  }
  EXPECT_EQ(lines, 1U);
  // An account id already recorded costs nothing.
  oxhelper::MeetingChangeParticipantMessage back;
  back.SetDestination(organizer);
  back.SetAccountID(1);
  ASSERT_TRUE(impl.OverrideParticipant(back.GetCommand(), changed));

  // Another participant still finds room. Its account must be one the loop did not use, or the
  // check would prove nothing.
  ASSERT_TRUE(Add(WithAccount(AddCommand(Pid(1, 8), 4), 90000)));
  EXPECT_EQ(impl.GetParticipantHistory().count(90000), 1U);
}

// What participants announce of variable length is bounded per record and
// over the table: a name, picture URL or feature list past either bound is
// refused, by an add and by a change, and the table stays as it was.
TEST_F(ManagerImplTest, AnnouncedTextsAreBoundedPerRecordAndOverTheTable) {
  const auto id = Pid(1, 7);
  ASSERT_TRUE(Add(AddCommand(id, 2)));
  // Rounds the bound down to whole characters and adds one, which always lands past it. With a
  // bound of 1000 bytes and a 4-byte wchar_t this gives 251 characters, or 1004 bytes.
  const std::wstring tooLongName(ManagerImpl::kMaxRecordBytes / sizeof(wchar_t) + 1, L'n');
  // This command names a participant already in the table, so it tests a refused replacement; the
  // two after it use new identifiers and test refused inserts.
  auto named = AddCommand(id, 4);
  named.AddParamString(Message::kParamName, tooLongName);
  auto pictured = AddCommand(Pid(1, 8), 2);
  pictured.AddParamStringA(Message::kParamAccountPictureURL, std::string(ManagerImpl::kMaxRecordBytes + 1, 'u'));
  auto featured = AddCommand(Pid(1, 9), 2);
  oxhelper::SetParamUInt64List(featured, Message::kParamKnownStreamFeatures,
                               std::vector<std::uint64_t>(ManagerImpl::kMaxRecordBytes / 8 + 1, 1));
  for (const auto& command : {named, pictured, featured}) {
    const auto source = oxhelper::MeetingAddParticipantMessage(command).GetSource();
    log.Clear();
    EXPECT_FALSE(Add(command));
    EXPECT_TRUE(log.Contains(L"AddParticipant - participant " + source.ToString() + L" refused", 300));
  }
  EXPECT_EQ(impl.GetParticipantCount(), 1U);
  EXPECT_EQ(impl.Participants().at(id).GetRoles(), 2);

  oxhelper::MeetingChangeParticipantMessage change;
  change.SetDestination(id);
  change.SetName(tooLongName);
  // The account alone would be acceptable. It is sent with the oversized name to show that a
  // refused change applies none of its fields.
  change.SetAccountID(42);
  // Starts as true so that the false expected below proves the call writes it even when it
  // refuses.
  bool changed = true;
  log.Clear();
  EXPECT_FALSE(impl.OverrideParticipant(change.GetCommand(), changed));
  EXPECT_FALSE(changed);
  EXPECT_TRUE(log.Contains(L"OverrideParticipant - participant " + id.ToString() + L" refused", 300));
  EXPECT_TRUE(impl.Participants().at(id).GetName().empty());
  EXPECT_FALSE(impl.Participants().at(id).GetAccountId());

  // Records each within their own bound fill the table's.
  const std::wstring large(ManagerImpl::kMaxRecordBytes / sizeof(wchar_t), L'l');
  const auto largeAdd = [&](std::int32_t client) {
    auto command = AddCommand(Pid(1, client), 2);
    command.AddParamString(Message::kParamName, large);
    return command;
  };
  const std::int32_t fits = static_cast<std::int32_t>(ManagerImpl::kMaxRecordTableBytes / ManagerImpl::kMaxRecordBytes);
  // The loop stops at the first refusal, or after one add too many if the table bound is not
  // enforced, which the count then reveals. If three records fit, clients 100 to 102 are added,
  // 103 is refused and the count stays at 3.
  std::int32_t added = 0;
  while (added <= fits && Add(largeAdd(100 + added))) ++added;
  EXPECT_EQ(added, fits);
  EXPECT_LE(impl.GetRecordTableBytes(), ManagerImpl::kMaxRecordTableBytes);
  // No further record of full size would fit, so the refusal came at the bound and not well before
  // it.
  EXPECT_GT(impl.GetRecordTableBytes() + ManagerImpl::kMaxRecordBytes, ManagerImpl::kMaxRecordTableBytes);
  // A removed record gives its bytes back.
  ASSERT_TRUE(impl.RemoveParticipant(Pid(1, 100)));
  // This is the client id that ended the loop. The same command passes now that client 100 has
  // given up its bytes.
  EXPECT_TRUE(Add(largeAdd(100 + added)));
}

TEST_F(ManagerImplTest, OverrideParticipant) {
  const auto id = Pid(1, 7);
  auto add = AddCommand(id, 2);
  add.AddParamString(Message::kParamName, L"Ann");
  ASSERT_TRUE(Add(add));
  bool changed = true;

  oxhelper::MeetingChangeParticipantMessage same;
  same.SetDestination(id);
  same.SetName(L"Ann");
  // The return value says that the change was accepted, while the flag says whether it altered
  // anything. Sending the name already held gives true and false.
  EXPECT_TRUE(impl.OverrideParticipant(same.GetCommand(), changed));
  EXPECT_FALSE(changed);

  oxhelper::MeetingChangeParticipantMessage change;
  change.SetDestination(id);
  change.SetName(L"Bea");
  change.SetAccountID(42);
  change.SetAccountPictureURL("u");
  EXPECT_TRUE(impl.OverrideParticipant(change.GetCommand(), changed));
  EXPECT_TRUE(changed);
  const auto& record = impl.Participants().at(id);
  EXPECT_EQ(record.GetName(), L"Bea");
  EXPECT_EQ(record.GetAccountId(), std::optional<std::uint32_t>(42));
  EXPECT_EQ(record.GetAccountPictureURL(), "u");
  EXPECT_TRUE(impl.GetParticipantHistory().empty());  // a plain spectator without SeeAll

  oxhelper::MeetingChangeParticipantMessage nobody;
  EXPECT_FALSE(impl.OverrideParticipant(nobody.GetCommand(), changed));
  EXPECT_TRUE(log.Contains(L"OverrideParticipant - no real pid set", 300));
  nobody.SetDestination(Pid(9, 9));
  EXPECT_FALSE(impl.OverrideParticipant(nobody.GetCommand(), changed));
  EXPECT_TRUE(log.Contains(L"- participantId " + Pid(9, 9).ToString() + L" not found", 300));
}

TEST_F(ManagerImplTest, StreamTable) {
  const auto a = Pid(1, 1), b = Pid(1, 2);
  ASSERT_TRUE(Add(AddCommand(a, 2)));
  for (std::uint32_t id : {5U, 9U}) ASSERT_TRUE(impl.AddRegStream(Stream(id, a, 2)));
  // Participant b was never added: a stream may be registered for a source that is not in the
  // participant table.
  ASSERT_TRUE(impl.AddRegStream(Stream(7, b, 2)));
  // A stream id can be registered once, whatever the source and type. The refused call leaves b's
  // entry in place, as the later lookup of stream 7 shows.
  EXPECT_FALSE(impl.AddRegStream(Stream(7, a, 3)));
  // Streams 5 and 9 of a share a class; the lookup returns 5, the lower id and also the first one
  // added.
  EXPECT_EQ(impl.GetRegStreamID(a, oxclientbase::GetStreamClassOfType(2)), 5U);
  EXPECT_EQ(impl.GetRegStreamID(b, oxclientbase::GetStreamClassOfType(2)), 7U);

  EXPECT_TRUE(impl.ModifySubscription(7, a, true));
  EXPECT_FALSE(impl.ModifySubscription(7, a, true));
  EXPECT_TRUE(log.Contains(L"ModifySubscription: streamID=7, participant " + a.ToString() + L" already subscribed!", 200));
  EXPECT_FALSE(impl.ModifySubscription(7, b, false));
  EXPECT_TRUE(log.Contains(L"ModifySubscription streamID=7, participant " + b.ToString() + L" not in set!", 200));
  EXPECT_FALSE(impl.ModifySubscription(8, a, true));

  // Removing a also removes its streams 5 and 9 and takes it out of the subscribers of stream 7,
  // which stays because it belongs to b.
  EXPECT_TRUE(impl.RemoveParticipant(a));
  EXPECT_FALSE(impl.RemoveParticipant(a));
  // Filled with id 1 beforehand, so the check after the two failed lookups can show that they
  // leave the output untouched.
  oxhelper::DataStream out = Stream(1, b, 1);
  EXPECT_FALSE(impl.GetRegStream(5, out));
  EXPECT_FALSE(impl.GetRegStream(9, out));
  EXPECT_EQ(out.m_streamId, 1U);
  ASSERT_TRUE(impl.GetRegStream(7, out));
  EXPECT_EQ(out.m_sourceParticipant, b);
  // The participant that left subscribes to nothing any more.
  oxhelper::ParticipantIdentifierSet subscribers{b};
  ASSERT_TRUE(impl.GetSubscribers(7, subscribers));
  EXPECT_EQ(subscribers, oxhelper::ParticipantIdentifierSet{});
  EXPECT_TRUE(impl.RemoveRegStream(7));
  EXPECT_FALSE(impl.RemoveRegStream(7));
  EXPECT_FALSE(impl.GetSubscribers(7, subscribers));
  ExpectInvariants();
}

TEST_F(ManagerImplTest, BinaryConditionalEvaluatesBothAndLogsTheMissingOne) {
  const auto a = Pid(1, 1), b = Pid(1, 2);
  int calls = 0;
  const auto no = [&calls](const CQuorrelParticipant&) { ++calls; return false; };
  const auto yes = [&calls](const CQuorrelParticipant&) { ++calls; return true; };
  using Combine = ManagerImpl::Combine;
  // With both participants absent only the main one is reported, hence exactly one log line, and
  // neither condition runs.
  EXPECT_FALSE(impl.RunBinaryConditional(Combine::And, a, yes, b, yes));
  EXPECT_EQ(calls, 0);
  ASSERT_EQ(log.Lines().size(), 1U);
  EXPECT_EQ(log.Lines()[0].first, 300);
  EXPECT_NE(log.Lines()[0].second.find(L"FunctionExecuteBinaryConditional  - main pid " + a.ToString() + L" not found"),
            std::wstring::npos);
  ASSERT_TRUE(Add(AddCommand(a, 2)));
  // Or does not make the second participant optional: both must exist before either condition
  // counts.
  EXPECT_FALSE(impl.RunBinaryConditional(Combine::Or, a, yes, b, yes));
  EXPECT_TRUE(log.Contains(L"FunctionExecuteBinaryConditional  - dependent pid " + b.ToString() + L" not found", 300));
  ASSERT_TRUE(Add(AddCommand(b, 2)));
  calls = 0;
  // The first condition already settles the And, yet both are called. Conditions with side effects
  // can therefore rely on running as a pair.
  EXPECT_FALSE(impl.RunBinaryConditional(Combine::And, a, no, b, yes));
  EXPECT_EQ(calls, 2);
  calls = 0;
  EXPECT_TRUE(impl.RunBinaryConditional(Combine::Or, a, yes, b, no));
  EXPECT_EQ(calls, 2);
}

TEST_F(ManagerImplTest, ExecutorsReleaseTheMutexWhenTheFunctionThrows) {
  const auto a = Pid(1, 1);
  ASSERT_TRUE(Add(AddCommand(a, 2)));
  // The generic parameters let one lambda fit every executor. The return type has to be spelled
  // out, as a body that only throws would be deduced as void, which a condition cannot be.
  const auto thrower = [](auto&&...) -> bool { throw std::runtime_error("boom"); };
  EXPECT_THROW(impl.RunOnImpl(thrower), std::runtime_error);
  EXPECT_TRUE(impl.IsLockFree());
  EXPECT_THROW(impl.RunOnImplConst(thrower), std::runtime_error);
  EXPECT_TRUE(impl.IsLockFree());
  EXPECT_THROW(impl.RunOnParticipant(a, thrower), std::runtime_error);
  EXPECT_TRUE(impl.IsLockFree());
  EXPECT_THROW(impl.RunOnParticipantConst(a, thrower), std::runtime_error);
  EXPECT_TRUE(impl.IsLockFree());
  EXPECT_THROW(impl.RunBinaryConditional(ManagerImpl::Combine::And, a, thrower, a, thrower), std::runtime_error);
  EXPECT_TRUE(impl.IsLockFree());
  bool ran = false;
  EXPECT_FALSE(impl.RunOnParticipant(Pid(9, 9), [&ran](CQuorrelParticipant&) { ran = true; }));
  EXPECT_FALSE(ran);
  // The counterpart to the checks above: inside an executor the mutex reads as held, so a true
  // result there does mean it was released.
  impl.RunOnImpl([](ManagerImpl& locked) { EXPECT_FALSE(locked.IsLockFree()); });
}

TEST_F(ManagerImplTest, CollectAndSort) {
  // Added out of order, with client 2 as the only one holding role 1, so both the filter and the
  // ordering show in the results.
  for (std::int32_t client : {3, 1, 2}) ASSERT_TRUE(Add(AddCommand(Pid(1, client), client == 2 ? 1 : 2)));
  std::vector<oxhelper::ParticipantIdentifier> out{Pid(7, 7)};
  impl.CollectParticipantsIf(out, [](const CQuorrelParticipant& r) { return !r.IsPresenter(); });
  // The earlier content, Pid(7, 7), is gone: collecting replaces the output and delivers it in
  // identifier order.
  EXPECT_EQ(out, (std::vector{Pid(1, 1), Pid(1, 3)}));
  impl.GetAllParticipantsSorted(out, [](const CQuorrelParticipant& x, const CQuorrelParticipant& y) {
    return y.GetIdentifier() < x.GetIdentifier();
  });
  // Sorting, by contrast, appends: the two collected entries stay in front, followed by all three
  // participants in the comparator's descending order.
  EXPECT_EQ(out, (std::vector{Pid(1, 1), Pid(1, 3), Pid(1, 3), Pid(1, 2), Pid(1, 1)}));
}

}  // namespace
}  // namespace oxtest::quorrel
