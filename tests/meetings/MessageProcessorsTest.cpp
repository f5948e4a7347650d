/*
 * Drives the four message processors a meeting's factory makes (default rights, custom rights,
 * settings, participant changes) against a control double that records what they send. A test
 * builds a fixture, feeds messages to Process, then checks three things: the processor's inner
 * state, the calls recorded in toAll and toParticipant, and the frames decoded per participant.
 * Records pile up in the double, so tests clear them after setup messages and before the step
 * being measured. SynchroniseTo is checked separately, as the path that brings one connection up
 * to the current state. Several tests keep one fixture across steps, so the order of those steps
 * is part of the expectation.
 */
#include "core/commands/BCommand.h"
#include "core/runtime/CException.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "meetings/CMeetingSettings.h"
#include "meetings/DiscardMessageProcessor.h"
#include "meetings/IMessageProcessor.h"
#include "meetings/MeetingChangeParticipantMessage.h"
#include "meetings/MeetingSetCustomRightsMessage.h"
#include "meetings/MeetingSetDefaultRightsMessage.h"
#include "meetings/MeetingSetSettingsMessage.h"
#include "meetings/MeetingSettingsProcessor.h"
#include "meetings/MessageSendingStrategyFactory.h"
#include "meetings/MessageSourceChecker.h"
#include "meetings/RightsProcessor.h"
#include "participants/RightsMap.h"
#include "support/LogCapture.h"
#include "tests/meetings/MeetingControlDouble.h"
#include "tests/peers/wire/WireFrames.h"
#include "tests/peers/wire/WireMeeting.h"
#include "tests/transport/streams/StreamDoubles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::message_processors_test {

namespace {

using meetingstest::MeetingControlDouble;
using oxasiolib::MessageSendingStrategyFactory;
using oxasiolib::MeetingControlImpl::IMessageProcessor;
using oxasiolib::MeetingControlImpl::MessageSourceChecker;
using oxasiolib::MeetingControlImpl::RightsProcessor;
using oxhelper::BCommand;
using oxhelper::CMeetingSettings;
using oxhelper::MeetingChangeParticipantMessage;
using oxhelper::MeetingSetCustomRightsMessage;
using oxhelper::MeetingSetDefaultRightsMessage;
using oxhelper::MeetingSetSettingsMessage;
using oxhelper::ParticipantIdentifier;
using oxhelper::ParticipantPermission;
using oxhelper::RightsMap;
using peers::WireBCommand;

// Lets the tables below write permissions as plain numbers; the cast does no range check.
ParticipantPermission P(std::int32_t p) { return static_cast<ParticipantPermission>(p); }

// The two numbers combine into one 64-bit value, second * 2^32 + first. For this one, 100000001 *
// 4294967296 + 1 = 429496733894967297, the Source text expected in the settings test.
const ParticipantIdentifier kOrganizer(1, 100000001);
const ParticipantIdentifier kPresenter(2, 100000002);
const ParticipantIdentifier kSpectator(3, 100000003);
const ParticipantIdentifier kStranger(4, 100000004);  // not in the meeting

// Lies inside the range 2 to 4 for which the factory makes processors that keep state, so StateOf
// and Settings work on a default fixture.
constexpr std::uint32_t kMeetingType = 3;

// A meeting of type 3 with an organizer, a presenter and a spectator, and
// the four processors the factory makes for it.
class MeetingProcessors {
 public:
  // The second argument of Add is the role: 4 organizer, 1 presenter, 2 spectator. The control is
  // passed twice because the one double fills both collaborator parameters of the factory.
  explicit MeetingProcessors(std::uint32_t meetingType = kMeetingType) {
    control.Add(kOrganizer, 4, L"Olga");
    control.Add(kPresenter, 1, L"Paul");
    control.Add(kSpectator, 2, L"Sara");
    MessageSendingStrategyFactory factory;
    defaults = factory.CreateDefaultRightsProcessor(meetingType, control, control);
    custom = factory.CreateCustomRightsProcessor(meetingType, control, control);
    settings = factory.CreateSettingsProcessor(meetingType, control, control);
    participants = factory.CreateParticipantChangeProcessor(meetingType, control, control);
  }

  // Reaches through the source checker to the rights processor it wraps. The result is a live
  // reference that later Process calls change, so a caller wanting a snapshot must copy it. The
  // reference casts throw std::bad_cast for a processor of another kind, such as the one made for
  // meeting type 0.
  template <class Message>
  static const typename RightsProcessor<Message>::State& StateOf(IMessageProcessor<Message>& processor) {
    auto& checker = dynamic_cast<MessageSourceChecker<Message>&>(processor);
    return dynamic_cast<RightsProcessor<Message>&>(checker.GetInner()).GetState();
  }
  // Works like StateOf, unwrapping the checker and returning a live reference, and likewise needs
  // a meeting type that keeps settings.
  const CMeetingSettings& Settings() {
    auto& checker = dynamic_cast<MessageSourceChecker<MeetingSetSettingsMessage>&>(*settings);
    return dynamic_cast<oxasiolib::MeetingControlImpl::MeetingSettingsProcessor&>(checker.GetInner()).GetSettings();
  }

  // Whether every participant received exactly `count` commands.
  bool EveryoneReceived(std::size_t count) const {
    // Counts frames that reached each participant's end, not calls on the control, so it also
    // catches a send that was recorded but not delivered to somebody.
    for (const auto& entry : control.participants) {
      if (control.Received(entry.first).size() != count) return false;
    }
    return true;
  }

  // Declared before the processors so that it is destroyed after them; they work on this object
  // for as long as they live.
  MeetingControlDouble control;
  std::unique_ptr<IMessageProcessor<MeetingSetDefaultRightsMessage>> defaults;
  std::unique_ptr<IMessageProcessor<MeetingSetCustomRightsMessage>> custom;
  std::unique_ptr<IMessageProcessor<MeetingSetSettingsMessage>> settings;
  std::unique_ptr<IMessageProcessor<MeetingChangeParticipantMessage>> participants;
};

// Copies the bytes out while the tuple still holds them. A null buffer yields an empty vector, so
// a caller that must tell a missing parameter from an empty one has to check presence separately.
std::vector<std::uint8_t> ParamBytes(const BCommand& command, std::uint8_t id) {
  const oxhelper::ByteArrayTuple value = command.GetParam(id);
  if (!value.second) return {};
  return std::vector<std::uint8_t>(value.second.get(), value.second.get() + value.first);
}

// Gives the whole command in serialised form, for comparison with a command nested as a parameter
// inside another one.
std::vector<std::uint8_t> SerializedBytes(const BCommand& command) {
  const oxhelper::ByteArrayTuple form = command.Serialize();
  return std::vector<std::uint8_t>(form.second.get(), form.second.get() + form.first);
}

// An empty optional leaves that parameter out altogether, which differs from sending false or an
// empty map. The Message type must be named at the call, since it cannot be deduced from these
// arguments.
template <class Message>
Message RightsMessage(std::optional<ParticipantIdentifier> source, std::optional<bool> synchronisation,
                      std::optional<typename Message::Alterations> alterations) {
  Message message;
  if (source) message.SetSource(*source);
  if (synchronisation) message.GetCommand().AddParamBool(5, *synchronisation);
  if (alterations) message.SetAlterations(*alterations);
  return message;
}

// Each row runs on a fresh meeting, so rows do not depend on each other. Acceptance rests on the
// sender's role, or on the synchronisation mark when the control state is 3; the mark alone is not
// enough.
TEST(MessageProcessorsTest, DefaultRightsAreAppliedFromOrganizersAndPresentersAndSentAsReceived) {
  using Alterations = MeetingSetDefaultRightsMessage::Alterations;
  struct Case {
    const char* name;
    std::int32_t controlState;
    std::optional<Alterations> before;  // set by the organizer first
    std::optional<ParticipantIdentifier> source;
    std::optional<bool> synchronisation;
    std::optional<Alterations> alterations;
    // The full state expected afterwards, not just the change; a rejected message leaves it as it
    // was, which is empty in the rows without a before value.
    Alterations state;
    bool sent;
  };
  // One key, 1, with permission 0 set to 1 and permission 5 set to 2.
  const Alterations grants{{1, {{P(0), 1}, {P(5), 2}}}};
  // Value 3 resets a permission, while 1 and 2 are stored. Merging {0:2, 7:1} into {0:1, 5:2}
  // gives {0:2, 5:2, 7:1}: named permissions are overwritten, others stay. Resetting both 0 and 5
  // leaves key 1 without permissions, so the key itself goes. Messages that change nothing are
  // still sent on when their sender is accepted.
  const Case cases[] = {
      {"organizer", 0, std::nullopt, kOrganizer, std::nullopt, grants, grants, true},
      {"presenter", 0, std::nullopt, kPresenter, std::nullopt, grants, grants, true},
      {"spectator", 0, std::nullopt, kSpectator, std::nullopt, grants, {}, false},
      {"stranger", 0, std::nullopt, kStranger, std::nullopt, grants, {}, false},
      {"no source", 0, std::nullopt, std::nullopt, std::nullopt, grants, {}, false},
      {"replay from a spectator while taken over", 3, std::nullopt, kSpectator, true, grants, grants, true},
      {"replay without source while taken over", 3, std::nullopt, std::nullopt, true, grants, grants, true},
      {"replay mark from a spectator otherwise", 0, std::nullopt, kSpectator, true, grants, {}, false},
      {"replay mark without source otherwise", 0, std::nullopt, std::nullopt, true, grants, {}, false},
      {"synchronisation false while taken over", 3, std::nullopt, kSpectator, false, grants, {}, false},
      {"no alterations", 0, grants, kOrganizer, std::nullopt, std::nullopt, grants, true},
      {"no changes for a key", 0, grants, kOrganizer, std::nullopt, Alterations{{1, {}}}, grants, true},
      {"changes merge", 0, grants, kPresenter, std::nullopt, Alterations{{1, {{P(0), 2}, {P(7), 1}}}},
       Alterations{{1, {{P(0), 2}, {P(5), 2}, {P(7), 1}}}}, true},
      {"reset of the last permission", 0, grants, kOrganizer, std::nullopt, Alterations{{1, {{P(0), 3}, {P(5), 3}}}},
       {}, true},
      {"reset of a new key", 0, grants, kOrganizer, std::nullopt, Alterations{{2, {{P(3), 3}}}}, grants, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeetingProcessors meeting;
    // The earlier state goes in through Process itself, so its own broadcast has to be cleared
    // before the message under test, and it runs before the row's control state is set.
    if (c.before) meeting.defaults->Process(RightsMessage<MeetingSetDefaultRightsMessage>(kOrganizer, {}, c.before));
    meeting.control.ClearSends();
    meeting.control.controlState = c.controlState;
    const auto message = RightsMessage<MeetingSetDefaultRightsMessage>(c.source, c.synchronisation, c.alterations);

    meeting.defaults->Process(message);

    EXPECT_EQ(MeetingProcessors::StateOf(*meeting.defaults), c.state);
    // Must stop the test on a mismatch, because toAll[0] is read further down.
    ASSERT_EQ(meeting.control.toAll.size(), c.sent ? 1u : 0u);
    // Rights messages go out by broadcast or not at all; a refused sender gets no answer.
    EXPECT_TRUE(meeting.control.toParticipant.empty());
    if (!c.sent) {
      EXPECT_TRUE(meeting.EveryoneReceived(0));
      continue;
    }
    // The command is forwarded unchanged, including a missing source or missing alterations.
    EXPECT_EQ(meeting.control.toAll[0], message.GetCommand());
    // Every participant, the sender included, gets the message as it came.
    ASSERT_TRUE(meeting.EveryoneReceived(1));
    const WireBCommand wire = meeting.control.Received(kSpectator)[0];
    EXPECT_EQ(wire.type, 21);
    EXPECT_EQ(wire.Class(), 6);
    // On the wire, parameter 1 is the source, 100 the alterations and 5 the synchronisation mark;
    // absent ones must stay absent rather than be filled in.
    EXPECT_EQ(peers::WireGetParticipant(wire, 1).has_value(), c.source.has_value());
    EXPECT_EQ(wire.params.count(100) != 0, c.alterations.has_value());
    if (c.alterations) EXPECT_EQ(wire.params.at(100), ParamBytes(message.GetCommand(), 100));
    EXPECT_EQ(peers::WireMeetingErrorOf(wire), 0);
    // Parameter 6 is expected as true except on a message marked as synchronisation, where it is
    // missing. An unset optional compares unequal to true, so unmarked messages fall in the first
    // group.
    EXPECT_EQ(peers::WireGetBool(wire, 6), c.synchronisation == true ? std::nullopt : std::optional<bool>(true));
  }
}

// Follows one custom rights state through filling, replay, emptying and replay again, so each part
// relies on the one before.
TEST(MessageProcessorsTest, CustomRightsLoseAParticipantWithoutRightsAndReplayTheWholeState) {
  MeetingProcessors meeting;
  using Alterations = MeetingSetCustomRightsMessage::Alterations;
  meeting.custom->Process(
      RightsMessage<MeetingSetCustomRightsMessage>(kOrganizer, {}, Alterations{{kSpectator, {{P(5), 1}}}}));
  // Adds to the first message's result instead of replacing it. The stranger is accepted as a key
  // although it is not in the meeting: the check on membership concerns the sender, not those
  // whose rights change.
  meeting.custom->Process(RightsMessage<MeetingSetCustomRightsMessage>(
      kOrganizer, {}, Alterations{{kPresenter, {{P(2), 2}, {P(13), 1}}}, {kStranger, {{P(1), 2}}}}));
  EXPECT_EQ(MeetingProcessors::StateOf(*meeting.custom),
            (Alterations{{kSpectator, {{P(5), 1}}}, {kPresenter, {{P(2), 2}, {P(13), 1}}}, {kStranger, {{P(1), 2}}}}));

  // A joining participant gets the whole state as one new message.
  meeting.control.ClearSends();
  const auto connection = meeting.control.participants.at(kSpectator).connection;
  meeting.custom->SynchroniseTo(connection);
  ASSERT_EQ(meeting.control.toParticipant.size(), 1u);
  EXPECT_EQ(meeting.control.toParticipant[0].first, connection);
  // Parsing the sent command back into a message lets the replay be compared with the state as a
  // map, independent of how the bytes are laid out.
  const MeetingSetCustomRightsMessage replay(meeting.control.toParticipant[0].second);
  EXPECT_EQ(replay.GetAlterations(), MeetingProcessors::StateOf(*meeting.custom));
  // The replay is built from the stored state, which merges messages from possibly several
  // senders, so it names none of them.
  EXPECT_FALSE(replay.HasSource());
  EXPECT_TRUE(meeting.control.toAll.empty());

  // Resetting what is left of a participant's rights removes the participant.
  for (const auto& gone : {kSpectator, kPresenter, kStranger}) {
    // A copy is needed, because the Process call below removes this very entry from the live
    // state. The at call also throws if an earlier round removed too much.
    const RightsMap rights = MeetingProcessors::StateOf(*meeting.custom).at(gone);
    RightsMap resets;
    // Covers all permissions still held, for example 2 and 13 for the presenter; leaving one out
    // would keep the participant in the state.
    for (const auto& entry : rights) resets[entry.first] = 3;
    meeting.custom->Process(RightsMessage<MeetingSetCustomRightsMessage>(kPresenter, {}, Alterations{{gone, resets}}));
  }
  EXPECT_TRUE(MeetingProcessors::StateOf(*meeting.custom).empty());

  // Now the replay is a type-22 message with a zero-length Alterations, no
  // Source and no Synchronisation: the connection sees it from the meeting control.
  meeting.control.ClearSends();
  meeting.custom->SynchroniseTo(connection);
  const auto received = meeting.control.Received(kSpectator);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].type, 22);
  // Presence is asserted before at is used, and it separates a zero-length parameter from a
  // missing one: an empty state is still announced explicitly.
  ASSERT_EQ(received[0].params.count(100), 1u);
  EXPECT_TRUE(received[0].params.at(100).empty());
  EXPECT_EQ(received[0].params.count(1), 0u);
  EXPECT_EQ(received[0].params.count(5), 0u);
  EXPECT_EQ(peers::WireGetBool(received[0], 6), true);
  EXPECT_EQ(peers::WireMeetingErrorOf(received[0]), 0);
  // A replay is addressed to one connection, so the others in the meeting see nothing.
  EXPECT_TRUE(meeting.control.Received(kOrganizer).empty());
}

// Shows that the alterations are parsed to the end before the first of them is applied, and that
// the exception leaves Process with state and recipients untouched.
TEST(MessageProcessorsTest, MalformedAlterationsRaiseBeforeAnythingChanges) {
  const char* const malformed[] = {"01 02 03", "FF FF FF FF", "01 00 00 00 01"};
  for (const char* hex : malformed) {
    SCOPED_TRACE(hex);
    MeetingProcessors meeting;
    meeting.defaults->Process(RightsMessage<MeetingSetDefaultRightsMessage>(
        kOrganizer, {}, MeetingSetDefaultRightsMessage::Alterations{{4, {{P(3), 1}}}}));
    meeting.control.ClearSends();
    // Plain auto drops the reference and copies the state; with a reference the later comparison
    // would compare the state with itself.
    const auto before = MeetingProcessors::StateOf(*meeting.defaults);

    // A good element, then the malformed bytes.
    MeetingSetDefaultRightsMessage good;
    good.SetAlterations({{1, {{P(0), 1}}}});
    // The valid element sets key 1 while the stored state has key 4 only. Had it been applied
    // before the bad tail was read, key 1 would show up in the comparison.
    std::vector<std::uint8_t> bytes = ParamBytes(good.GetCommand(), 100);
    const std::vector<std::uint8_t> tail = peers::WireBytes(hex);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    MeetingSetDefaultRightsMessage message;
    message.SetSource(kOrganizer);
    message.GetCommand().AddParam(100, bytes.data(), bytes.size());

    EXPECT_THROW(meeting.defaults->Process(message), oxhelper::CException);
    EXPECT_EQ(MeetingProcessors::StateOf(*meeting.defaults), before);
    EXPECT_TRUE(meeting.control.toAll.empty());
    EXPECT_TRUE(meeting.EveryoneReceived(0));
  }
}

// The cap is judged on the state a message would lead to, not on the number of keys the message
// names.
TEST(MessageProcessorsTest, ARightsStateTakesAtMost1024Keys) {
  using Alterations = MeetingSetCustomRightsMessage::Alterations;
  MeetingProcessors meeting;
  // The second number differs from that of the fixture's participants, so generated keys never
  // collide with them, and different indices give different keys.
  const auto Key = [](std::int32_t i) { return ParticipantIdentifier(i + 1, 200000000); };
  Alterations full;
  // Indices 0 to 1023 fill the state exactly to the cap, each with a single permission, so one
  // reset is enough to remove a key.
  for (std::int32_t i = 0; i < 1024; ++i) full[Key(i)] = {{P(i % 14), 1}};
  meeting.custom->Process(RightsMessage<MeetingSetCustomRightsMessage>(kOrganizer, {}, full));
  ASSERT_EQ(MeetingProcessors::StateOf(*meeting.custom).size(), 1024u);

  struct Case {
    const char* name;
    Alterations alterations;
    bool applied;
  };
  // Rows share one meeting and start from 1024 keys. The first would give 1025 and is dropped. In
  // the third, Key(8) holds just permission 8, so its reset frees a place: 1024 - 1 + 1 = 1024. In
  // the last, a new key holding nothing but a reset is not stored, so the count stays at 1024 and
  // the message is still sent.
  const Case cases[] = {
      {"one key more", {{Key(2000), {{P(1), 2}}}}, false},
      {"a change of a present key", {{Key(7), {{P(1), 2}}}}, true},
      {"a key out, another in", {{Key(8), {{P(8 % 14), 3}}}, {Key(3000), {{P(1), 2}}}}, true},
      {"a new key reset at once", {{Key(4000), {{P(1), 3}}}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    meeting.control.ClearSends();
    // Copied, since the state changes in the next call; the later reference named after is
    // deliberately live.
    const auto before = MeetingProcessors::StateOf(*meeting.custom);
    LogCapture log;
    meeting.custom->Process(RightsMessage<MeetingSetCustomRightsMessage>(kOrganizer, {}, c.alterations));
    const auto& after = MeetingProcessors::StateOf(*meeting.custom);
    EXPECT_LE(after.size(), 1024u);
    if (!c.applied) EXPECT_EQ(after, before);
    EXPECT_EQ(meeting.control.toAll.size(), c.applied ? 1u : 0u);
    // The log line must appear exactly when the message is dropped, since the sender gets no reply
    // to tell it so.
    EXPECT_EQ(log.Contains(L"RightsProcessor: more than 1024 keys, message dropped", 300), !c.applied);
  }

  // One message past the cap on its own is dropped whole.
  MeetingProcessors fresh;
  // With 1024 + 1 = 1025 keys in a single message, nothing is stored from an empty start, not even
  // the first 1024.
  Alterations tooMany = full;
  tooMany[Key(5000)] = {{P(2), 1}};
  fresh.custom->Process(RightsMessage<MeetingSetCustomRightsMessage>(kPresenter, {}, tooMany));
  EXPECT_TRUE(MeetingProcessors::StateOf(*fresh.custom).empty());
  EXPECT_TRUE(fresh.control.toAll.empty());
}

// An accepted message that alters the stored record goes to everyone; one that alters nothing is
// answered to the sender alone; a sender without the right role gets no reply.
TEST(MessageProcessorsTest, SettingsGoToEveryoneWhenTheyChangeAndBackToTheSenderWhenNot) {
  enum class Sent { None, Sender, All };
  struct Step {
    const char* name;
    ParticipantIdentifier source;
    std::optional<CMeetingSettings> record;  // none: no NewSettings
    Sent sent;
    std::wstring state;
  };
  // Sets the Source held inside the record, which is separate from the source of the message that
  // carries it.
  const auto Record = [](bool multiChat, const ParticipantIdentifier& source) {
    CMeetingSettings record;
    record.SetValue(CMeetingSettings::kParamMultiChatAllowed, multiChat);
    record.SetSource(source);
    return record;
  };
  // Sets neither MultiChatAllowed nor a Source. The last step expects both to survive from the
  // stored record, which shows that unset values do not erase stored ones.
  CMeetingSettings locked;
  locked.SetValue(CMeetingSettings::kParamLocked, true);
  const std::wstring byOrganizer =
      L"CMeetingSettings [SeeAll=null; Locked=null; MultiChatAllowed=1; WhiteBoardActivation=null; "
      L"MultiShareAllowed=null; Source=429496733894967297]";
  const std::wstring byPresenter =
      L"CMeetingSettings [SeeAll=null; Locked=null; MultiChatAllowed=1; WhiteBoardActivation=null; "
      L"MultiShareAllowed=null; Source=429496738189934594]";
  const std::wstring lockedByPresenter =
      L"CMeetingSettings [SeeAll=null; Locked=1; MultiChatAllowed=1; WhiteBoardActivation=null; "
      L"MultiShareAllowed=null; Source=429496738189934594]";
  // Each step builds on the state left by the previous one. Repeating the same value from the
  // presenter counts as a change because the record's Source differs. After the two refused steps
  // the state text stays the same, and a message without a record acts as a request for the
  // current settings.
  const Step steps[] = {
      {"a change", kOrganizer, Record(true, kOrganizer), Sent::All, byOrganizer},
      {"the same again", kOrganizer, Record(true, kOrganizer), Sent::Sender, byOrganizer},
      {"the same from another", kPresenter, Record(true, kPresenter), Sent::All, byPresenter},
      {"from a spectator", kSpectator, Record(false, kSpectator), Sent::None, byPresenter},
      {"from a stranger", kStranger, Record(false, kStranger), Sent::None, byPresenter},
      {"no record", kOrganizer, std::nullopt, Sent::Sender, byPresenter},
      {"one setting more", kPresenter, locked, Sent::All, lockedByPresenter},
  };
  MeetingProcessors meeting;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    meeting.control.ClearSends();
    MeetingSetSettingsMessage message;
    message.SetSource(s.source);
    if (s.record) message.SetNewSettings(*s.record);
    meeting.settings->Process(message);

    EXPECT_EQ(meeting.Settings().ToString(), s.state);
    EXPECT_EQ(meeting.control.toAll.size(), s.sent == Sent::All ? 1u : 0u);
    EXPECT_EQ(meeting.control.toParticipant.size(), s.sent == Sent::Sender ? 1u : 0u);
    for (const auto& entry : meeting.control.participants) {
      // An echo is for the participant named as source, and the length check for the others proves
      // that nobody else gets it.
      const bool gets = s.sent == Sent::All || (s.sent == Sent::Sender && entry.first == s.source);
      const auto received = meeting.control.Received(entry.first);
      ASSERT_EQ(received.size(), gets ? 1u : 0u);
      if (!gets) continue;
      // A new settings message: the sender's Source, the whole current record.
      EXPECT_EQ(received[0].type, 23);
      EXPECT_EQ(peers::WireGetParticipant(received[0], 1), transporttest::WireOf(s.source));
      // Parameter 121 holds the whole stored record after merging, so a receiver needs no earlier
      // message to know the current settings.
      EXPECT_EQ(received[0].params.at(121), SerializedBytes(meeting.Settings().GetCommand()));
      EXPECT_EQ(peers::WireGetBool(received[0], 6), true);
    }
  }

  // The echo needs the sender's connection; a replay carries no Source.
  meeting.control.ClearSends();
  // The organizer stays listed as a participant and so remains an accepted source, but no longer
  // has a connection to answer on.
  meeting.control.participants.at(kOrganizer).connection.reset();
  meeting.control.participants.at(kOrganizer).sender.reset();
  MeetingSetSettingsMessage again;
  again.SetSource(kOrganizer);
  // Carries no record, which in the step table led to an echo; with the connection gone, nothing
  // is sent.
  meeting.settings->Process(again);
  EXPECT_TRUE(meeting.control.toParticipant.empty());

  const auto connection = meeting.control.participants.at(kSpectator).connection;
  meeting.settings->SynchroniseTo(connection);
  ASSERT_EQ(meeting.control.toParticipant.size(), 1u);
  const MeetingSetSettingsMessage replay(meeting.control.toParticipant[0].second);
  EXPECT_FALSE(replay.HasSource());
  // The record inside the replay still has its own Source, although the message around it has
  // none.
  EXPECT_EQ(replay.GetNewSettings(), meeting.Settings());
}

// A participant may change itself whatever its role; changing another takes the organizer role,
// and a presenter is refused. Both ends must be given and be in the meeting.
TEST(MessageProcessorsTest, ParticipantChangesNeedTheOrganizerRoleForSomeoneElse) {
  struct Case {
    const char* name;
    std::optional<ParticipantIdentifier> source;
    std::optional<ParticipantIdentifier> destination;
    std::function<void(MeetingChangeParticipantMessage&)> fill;
    bool sent;
    // The spectator's name afterwards, checked even where the message was aimed at someone else or
    // refused.
    std::wstring spectatorName;
  };
  const auto Rename = [](const wchar_t* name) {
    // Captures the pointer, not the text, which works because the callers pass string literals
    // that live for the whole program.
    return [name](MeetingChangeParticipantMessage& m) { m.SetName(name); };
  };
  // A message is sent on only if it changes something: renaming Sara to Sara sends nothing, while
  // a new account number does although the name stays.
  const Case cases[] = {
      {"an organizer renames another", kOrganizer, kSpectator, Rename(L"Susi"), true, L"Susi"},
      {"a presenter renames another", kPresenter, kSpectator, Rename(L"Susi"), false, L"Sara"},
      {"a participant renames itself", kSpectator, kSpectator, Rename(L"Susi"), true, L"Susi"},
      {"a rename to the current name", kSpectator, kSpectator, Rename(L"Sara"), false, L"Sara"},
      {"roles and visibility are not taken",
       kSpectator,
       kSpectator,
       [](MeetingChangeParticipantMessage& m) {
         // Written as raw parameters: role 4 and visibility false. Neither may take effect, and a
         // message with nothing else in it is not forwarded.
         m.GetCommand().AddParamInt(100, 4);
         m.GetCommand().AddParamBool(102, false);
       },
       false,
       L"Sara"},
      {"an account number", kSpectator, kSpectator, [](MeetingChangeParticipantMessage& m) { m.SetAccountID(77); },
       true, L"Sara"},
      {"no destination", kSpectator, std::nullopt, Rename(L"Susi"), false, L"Sara"},
      {"no source", std::nullopt, kSpectator, Rename(L"Susi"), false, L"Sara"},
      {"an unknown destination", kOrganizer, kStranger, Rename(L"Susi"), false, L"Sara"},
      {"an unknown source", kStranger, kSpectator, Rename(L"Susi"), false, L"Sara"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeetingProcessors meeting;
    MeetingChangeParticipantMessage message;
    if (c.source) message.SetSource(*c.source);
    if (c.destination) message.SetDestination(*c.destination);
    c.fill(message);

    meeting.participants->Process(message);

    const auto spectator = meeting.control.GetParticipant(kSpectator);
    EXPECT_EQ(spectator->GetName(), c.spectatorName);
    // Holds for each row, so no message here can raise the spectator's role or hide it.
    EXPECT_EQ(spectator->GetRole(), 2);
    EXPECT_TRUE(spectator->IsVisible());
    EXPECT_EQ(meeting.control.toAll.size(), c.sent ? 1u : 0u);
    ASSERT_TRUE(meeting.EveryoneReceived(c.sent ? 1 : 0));
    if (c.sent) EXPECT_EQ(meeting.control.toAll[0], message.GetCommand());
  }

  // Nothing to replay.
  MeetingProcessors meeting;
  // Unlike the other three processors, this one sends nothing on synchronisation.
  meeting.participants->SynchroniseTo(meeting.control.participants.at(kSpectator).connection);
  EXPECT_TRUE(meeting.control.toParticipant.empty());
}

TEST(MessageProcessorsTest, OnlyMeetingsOfTypesTwoToFourKeepRightsSettingsAndChanges) {
  // Covers both edges of the accepted range 2 to 4, and the largest 32-bit value.
  const struct {
    std::uint32_t meetingType;
    bool kept;
  } cases[] = {{0, false}, {1, false}, {2, true}, {3, true}, {4, true}, {5, false}, {0xFFFFFFFF, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.meetingType);
    MeetingProcessors meeting(c.meetingType);
    // All four messages come from the organizer and each changes something, so a meeting that
    // keeps them must broadcast every one. That makes the count of 4 below a check of all four
    // processors.
    meeting.defaults->Process(RightsMessage<MeetingSetDefaultRightsMessage>(
        kOrganizer, {}, MeetingSetDefaultRightsMessage::Alterations{{1, {{P(0), 1}}}}));
    meeting.custom->Process(RightsMessage<MeetingSetCustomRightsMessage>(
        kOrganizer, {}, MeetingSetCustomRightsMessage::Alterations{{kSpectator, {{P(0), 1}}}}));
    MeetingSetSettingsMessage settings;
    settings.SetSource(kOrganizer);
    CMeetingSettings record;
    record.SetValue(CMeetingSettings::kParamSeeAll, true);
    settings.SetNewSettings(record);
    meeting.settings->Process(settings);
    MeetingChangeParticipantMessage rename;
    rename.SetSource(kOrganizer);
    rename.SetDestination(kSpectator);
    rename.SetName(L"Susi");
    meeting.participants->Process(rename);

    EXPECT_EQ(meeting.control.toAll.size(), c.kept ? 4u : 0u);
    EXPECT_EQ(meeting.control.GetParticipant(kSpectator)->GetName(), c.kept ? L"Susi" : L"Sara");
    const auto connection = meeting.control.participants.at(kPresenter).connection;
    meeting.defaults->SynchroniseTo(connection);
    meeting.custom->SynchroniseTo(connection);
    meeting.settings->SynchroniseTo(connection);
    meeting.participants->SynchroniseTo(connection);
    // Three replays, not four: rights and settings have state to send, participant changes do not.
    EXPECT_EQ(meeting.control.toParticipant.size(), c.kept ? 3u : 0u);
    if (!c.kept) {
      // The pointer form of the cast gives null on a mismatch instead of throwing, so a wrong type
      // shows as a failed expectation.
      EXPECT_NE(dynamic_cast<oxasiolib::MeetingControlImpl::DiscardMessageProcessor<MeetingSetSettingsMessage>*>(
                    meeting.settings.get()),
                nullptr);
    }
  }
}

}  // namespace

}  // namespace oxtest::message_processors_test
