// The GUI side's participant manager of the newer meeting generation, driven
// as the network side drives it: session commands 17 for the synchronisation
// and meeting commands for the rest; what it sends goes to a recording
// channel, what it tells the user interface to the event hub.

#include "meetings/quorrel/CommonQuorrelParticipantManager.h"

#include "authentication/records/RCAccessControl.h"
#include "core/commands/MeetingBCommand.h"
#include "core/settings/CEventHub.h"
#include "core/settings/EventTypes.h"
#include "meetings/CMeetingSettings.h"
#include "meetings/MeetingSetCustomRightsMessage.h"
#include "meetings/MeetingSetSettingsMessage.h"
#include "participants/ICommonParticipantManager.h"
#include "participants/records/MeetingAccessControl.h"
#include "tests/meetings/quorrel/QuorrelTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingNetworkSideChannel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace oxtest::common_quorrel_participant_manager_test {
namespace {

using oxhelper::BCommand;
using oxhelper::ParticipantIdentifier;
using oxshared::quorrel::CommonQuorrelParticipantManager;
using quorrel::AddCommand;
using quorrel::Pid;
using ::testing::ElementsAre;

// Serves both as the owner's session id and as the session half of the participant identifiers, so
// parameter 252 can be compared with either.
constexpr std::int32_t kCommonQuorrelSession = 42;
const ParticipantIdentifier kCqMe = Pid(kCommonQuorrelSession, 1000);
const ParticipantIdentifier kCqAnna = Pid(kCommonQuorrelSession, 2000);
const ParticipantIdentifier kCqBob = Pid(kCommonQuorrelSession, 3000);

// Answers the manager's questions about its session. The manager does not keep it alive, which the
// partner test uses by dropping the last pointer. The session text is what the manager shows when
// there is no single partner.
class CommonQuorrelOwner : public oxshared::IParticipantManagerOwner {
 public:
  std::int32_t GetSessionID() const override { return kCommonQuorrelSession; }
  std::int32_t GetConnectionType() const override { return 3; }
  bool IsDirectConnection() const override { return false; }
  std::wstring GetPartnerText() const override { return L""; }
  std::wstring GetSessionIdentifierText() const override { return L"m12-345-678"; }
};

// The hub events of the manager, in order: type and properties.
class CommonQuorrelEvents {
 public:
  // Subscribes to the listed types only; for another type Of returns an empty list whatever was
  // fired, so a test for a new event has to add it here. The callbacks hold this pointer, which
  // stays valid because the mutex member makes the class neither copyable nor movable.
  CommonQuorrelEvents() {
    const auto hub = oxshared::CEventHub::GetInstance();
    for (oxshared::eEventType type :
         {oxshared::EventParticipantAdded, oxshared::EventParticipantRemoved, oxshared::EventRestartCachedStream,
          oxshared::EventStreamRightChanged, oxshared::EventParticipantManagerSynchronized,
          oxshared::EventMeetingSettingChanged, oxshared::EventParticipantPropertyChanged,
          oxshared::EventResetCachedStream, oxshared::EventGeneralRightChanged}) {
      m_connections.emplace_back(hub->ConnectEvent(
          type, [this](oxshared::eEventType fired, const std::shared_ptr<oxshared::CEventProperties>& properties) {
            // The lock covers events fired from another thread while a test reads the list.
            std::lock_guard lock(m_mutex);
            m_events.emplace_back(fired, properties);
          }));
    }
  }
  // Returns copies of the pointers in firing order, so the result can be used after the lock is
  // released and is not affected by a later Clear.
  std::vector<std::shared_ptr<oxshared::CEventProperties>> Of(oxshared::eEventType type) const {
    std::lock_guard lock(m_mutex);
    std::vector<std::shared_ptr<oxshared::CEventProperties>> found;
    for (const auto& [fired, properties] : m_events) {
      if (fired == type) found.push_back(properties);
    }
    return found;
  }
  void Clear() {
    std::lock_guard lock(m_mutex);
    m_events.clear();
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::pair<oxshared::eEventType, std::shared_ptr<oxshared::CEventProperties>>> m_events;
  // Declared last and so destroyed first: the hub is disconnected before the list and the mutex
  // that the callbacks use go away.
  std::vector<boost::signals2::scoped_connection> m_connections;
};

// A synchronisation command has type 17, class 2 and its state in parameter 1. The tests use state
// 1 for the start of the transfer and 2 for its end.
std::shared_ptr<BCommand> CqSync(std::int32_t state) {
  auto command = std::make_shared<BCommand>(17, 2, std::shared_ptr<const BCommand>());
  command->AddParamInt(1, state);
  return command;
}

std::shared_ptr<BCommand> CqMeeting(BCommand command) {
  // Parameter 4 carries the error. It is added as 0 only where the caller has set none, so that a
  // bounced command keeps its own error value.
  if (!command.HasParam(4)) command.AddParamInt(4, 0);
  return std::make_shared<BCommand>(std::move(command));
}

// Stream registration, meeting command 1: the source goes in parameter 1, the stream id in 3 and
// the stream type in 100.
std::shared_ptr<BCommand> CqRegistration(std::uint32_t streamId, const ParticipantIdentifier& source,
                                         std::int32_t type) {
  BCommand command = oxhelper::CreateMeetingBCommand(1);
  oxhelper::SetParamParticipantIdentifier(command, 1, source);
  command.AddParamUInt(3, streamId);
  command.AddParamInt(100, type);
  return CqMeeting(command);
}

// Stream subscription, meeting command 3. The participant goes in parameter 2 here, not 1, and
// parameter 100 is the on/off flag instead of a stream type.
std::shared_ptr<BCommand> CqSubscription(std::uint32_t streamId, const ParticipantIdentifier& subscriber, bool on) {
  BCommand command = oxhelper::CreateMeetingBCommand(3);
  oxhelper::SetParamParticipantIdentifier(command, 2, subscriber);
  command.AddParamUInt(3, streamId);
  command.AddParamBool(100, on);
  return CqMeeting(command);
}

// Gives each test a manager with a known own identifier, a channel that records what it sends and
// a recorder for its hub events. The recorder is built before the constructor body makes the
// manager, so events fired during the set-up are caught too.
class CommonQuorrelParticipantManagerTest : public ::testing::Test {
 protected:
  CommonQuorrelParticipantManagerTest() {
    manager = std::make_shared<CommonQuorrelParticipantManager>(owner, channel);
    manager->SetMyParticipantIdentifier(kCqMe);
  }

  // Synchronising, with the own participant and the others added.
  void Running(const std::vector<BCommand>& participants) {
    manager->StartFullSynchronisation(kCommonQuorrelSession);
    ASSERT_EQ(manager->Received_PMSynchronization(CqSync(1)), 1);
    for (const BCommand& participant : participants) {
      // Received_MeetingCommand gives 2 for a command it has carried out and 1 for one it refused;
      // the tests below rely on this.
      ASSERT_EQ(manager->Received_MeetingCommand(CqMeeting(participant)), 2);
    }
  }

  std::shared_ptr<CommonQuorrelOwner> owner = std::make_shared<CommonQuorrelOwner>();
  std::shared_ptr<RecordingNetworkSideChannel> channel = std::make_shared<RecordingNetworkSideChannel>();
  std::shared_ptr<CommonQuorrelParticipantManager> manager;
  CommonQuorrelEvents events;
  LogCapture log;
};

// Walks through the whole synchronisation: request, transfer, completion, and then commands that
// come too late or too early.
TEST_F(CommonQuorrelParticipantManagerTest, StateTwoAfterOneRunsTheCompletionOnceAndASecondTwoNothing) {
  std::vector<std::uint32_t> registered;
  std::vector<std::pair<std::uint32_t, ParticipantIdentifier>> subscribed;
  manager->ConnectStreamRegistered([&](const oxhelper::DataStream& stream) { registered.push_back(stream.m_streamId); });
  manager->ConnectStreamSubscription([&](const oxhelper::DataStream& stream, const ParticipantIdentifier& who, bool) {
    subscribed.emplace_back(stream.m_streamId, who);
  });

  Running({AddCommand(kCqMe, 2), AddCommand(kCqAnna, 1)});
  const auto sent = channel->SentCommands();
  // The single command is the synchronisation request. Taking in the two participants sent
  // nothing.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].command.GetCommandType(), 17);
  EXPECT_EQ(sent[0].command.GetCommandClass(), 2);
  EXPECT_EQ(sent[0].command.GetParamInt(252).second, kCommonQuorrelSession);
  // Asking again while state 1 lasts is refused with a log line and sends no second request.
  manager->StartFullSynchronisation(kCommonQuorrelSession);
  EXPECT_EQ(channel->SentCommands().size(), 1u);
  EXPECT_TRUE(log.Contains(L"StartFullSynchronisation() - wrong state : 1 ", 300));

  // During the transfer the streams are taken without signals.
  ASSERT_EQ(manager->Received_MeetingCommand(CqRegistration(5, kCqAnna, 2)), 2);
  ASSERT_EQ(manager->Received_MeetingCommand(CqSubscription(5, kCqMe, true)), 2);
  EXPECT_TRUE(registered.empty());
  // A subscription to a registered stream is told whatever the state.
  EXPECT_THAT(subscribed, ElementsAre(std::make_pair(5u, kCqMe)));
  // Emptied so that the check after completion sees only what the completion tells. A listener is
  // told of this subscription twice, once on arrival and once on completion, and has to cope with
  // that.
  subscribed.clear();

  // 0 is returned only for the step that completes the transfer. It fires the synchronised event
  // once and then makes up for the signals held back: stream 5 is reported as registered and its
  // subscription is told again.
  EXPECT_EQ(manager->Received_PMSynchronization(CqSync(2)), 0);
  EXPECT_EQ(manager->GetSynchronisationState(), 2);
  EXPECT_EQ(events.Of(oxshared::EventParticipantManagerSynchronized).size(), 1u);
  EXPECT_THAT(registered, ElementsAre(5u));
  EXPECT_THAT(subscribed, ElementsAre(std::make_pair(5u, kCqMe)));

  // The return value 2 means stored without completion. Running the completion again would
  // register stream 5 a second time with the listeners.
  EXPECT_EQ(manager->Received_PMSynchronization(CqSync(2)), 2);
  EXPECT_EQ(events.Of(oxshared::EventParticipantManagerSynchronized).size(), 1u);
  EXPECT_EQ(registered.size(), 1u);

  // A 2 before the request was asked for is only stored.
  auto other = std::make_shared<CommonQuorrelParticipantManager>(owner, channel);
  EXPECT_EQ(other->Received_PMSynchronization(CqSync(2)), 2);
  EXPECT_EQ(events.Of(oxshared::EventParticipantManagerSynchronized).size(), 1u);
}

// The mode the session's transfer participants go by is the synchronisation
// state: they follow the meeting's participants once it is synchronised.
TEST_F(CommonQuorrelParticipantManagerTest, TheParticipantModeFollowsTheSynchronisation) {
  EXPECT_EQ(manager->GetParticipantMode(), 0);
  Running({AddCommand(kCqMe, 2), AddCommand(kCqAnna, 1)});
  EXPECT_EQ(manager->GetParticipantMode(), 1);
  manager->Received_PMSynchronization(CqSync(2));
  // The mode is the state number itself, so the constant and state 2 have to stay equal; changing
  // one alone breaks whoever compares them.
  EXPECT_EQ(manager->GetParticipantMode(), oxshared::ICommonParticipantManager::kModeTransferParticipantsInStep);
}

TEST_F(CommonQuorrelParticipantManagerTest, ABouncedAddOfAnyErrorFormIsNoNews) {
  Running({AddCommand(kCqMe, 2)});
  // Drops what adding the own participant has fired, so that the last check concerns the bounced
  // adds alone.
  events.Clear();
  BCommand bounced = AddCommand(kCqAnna, 2);
  // Set before CqMeeting, which then leaves the 8 in place instead of adding a 0.
  bounced.AddParamInt(4, 8);
  EXPECT_EQ(manager->Received_MeetingCommand(CqMeeting(bounced)), 1);
  BCommand narrow = AddCommand(kCqBob, 2);
  // The same error in a single byte. A reader that accepted only four-byte integers would miss it
  // and add the participant.
  narrow.AddParamByte(4, 8);
  EXPECT_EQ(manager->Received_MeetingCommand(CqMeeting(narrow)), 1);
  EXPECT_FALSE(manager->HasParticipant(kCqAnna));
  EXPECT_FALSE(manager->HasParticipant(kCqBob));
  EXPECT_TRUE(events.Of(oxshared::EventParticipantAdded).empty());
}

TEST_F(CommonQuorrelParticipantManagerTest, MeetingCommandsGoToTheBaseWithTheirSignalsEventsAndLines) {
  Running({AddCommand(kCqMe, 2), AddCommand(kCqAnna, 1), AddCommand(kCqBob, 2)});
  // Completed before the slots are connected, so they hear nothing from the completion, and
  // registrations from here on are signalled at once.
  ASSERT_EQ(manager->Received_PMSynchronization(CqSync(2)), 0);
  std::vector<std::uint32_t> registered;
  std::vector<std::uint32_t> closed;
  manager->ConnectStreamRegistered([&](const oxhelper::DataStream& stream) { registered.push_back(stream.m_streamId); });
  manager->ConnectStreamClosed([&](const oxhelper::DataStream& stream) { closed.push_back(stream.m_streamId); });

  // A registration the base refuses fires nothing.
  EXPECT_EQ(manager->Received_MeetingCommand(CqRegistration(6, Pid(kCommonQuorrelSession, 9), 2)), 1);
  EXPECT_TRUE(log.Contains(L"Received_MeetingRegisterStream AddRegStream() error 1", 300));
  EXPECT_EQ(manager->Received_MeetingCommand(CqRegistration(7, kCqAnna, 2)), 2);
  EXPECT_THAT(registered, ElementsAre(7u));
  // Stream 9 was not registered, and a subscription to an unknown stream is refused.
  EXPECT_EQ(manager->Received_MeetingCommand(CqSubscription(9, kCqMe, true)), 1);

  BCommand close = oxhelper::CreateMeetingBCommand(2);
  close.AddParamUInt(3, 8);
  EXPECT_EQ(manager->Received_MeetingCommand(CqMeeting(close)), 1);
  EXPECT_TRUE(log.Contains(L"Received_MeetingCloseStream : stream 8 not found, ret=1", 300));
  // CqMeeting takes its command by value, so this one is unchanged and can be used again. The old
  // id is removed first, so that the command names one stream only.
  close.RemoveParam(3);
  close.AddParamUInt(3, 7);
  EXPECT_EQ(manager->Received_MeetingCommand(CqMeeting(close)), 2);
  EXPECT_THAT(closed, ElementsAre(7u));

  // Types 10 and 14 are passed on as events without a look at the registered streams: 77 was not
  // registered, yet both are accepted and carry that id.
  for (const auto& [type, event] : {std::pair{10, oxshared::EventRestartCachedStream},
                                    std::pair{14, oxshared::EventResetCachedStream}}) {
    BCommand command = oxhelper::CreateMeetingBCommand(static_cast<std::uint8_t>(type));
    command.AddParamInt(3, 77);
    EXPECT_EQ(manager->Received_MeetingCommand(CqMeeting(command)), 2);
    const auto fired = events.Of(event);
    ASSERT_EQ(fired.size(), 1u) << type;
    EXPECT_EQ(fired[0]->GetInt(oxshared::EventParam::StreamId), 77);
    EXPECT_EQ(fired[0]->GetInt(oxshared::EventParam::SessionId), kCommonQuorrelSession);
  }
  // Only the return value is checked for these two types: they are accepted although they carry no
  // parameter beyond the error.
  for (const std::uint8_t type : {6, 18}) {
    EXPECT_EQ(manager->Received_MeetingCommand(CqMeeting(oxhelper::CreateMeetingBCommand(type))), 2);
  }

  // The removed participant is the victim (101), else the source.
  BCommand remove = oxhelper::CreateMeetingBCommand(5);
  oxhelper::SetParamParticipantIdentifier(remove, 1, kCqAnna);
  // Both parameters name a participant in the meeting, so the outcome shows which one counts: Bob
  // from 101 leaves, and Anna from 1 stays.
  oxhelper::SetParamParticipantIdentifier(remove, 101, kCqBob);
  EXPECT_EQ(manager->Received_MeetingCommand(CqMeeting(remove)), 2);
  EXPECT_TRUE(manager->HasParticipant(kCqAnna));
  EXPECT_FALSE(manager->HasParticipant(kCqBob));
  const auto removed = events.Of(oxshared::EventParticipantRemoved);
  ASSERT_EQ(removed.size(), 1u);
  // The property is a signed 64-bit integer while the identifier packs into an unsigned one, hence
  // the cast.
  EXPECT_EQ(removed[0]->GetInt64(oxshared::EventParam::ParticipantId), static_cast<std::int64_t>(kCqBob.ToUInt64()));
}

TEST_F(CommonQuorrelParticipantManagerTest, ThePartnerIsTheOtherOfExactlyTwoWhoeverPresents) {
  Running({AddCommand(kCqMe, 2), AddCommand(kCqAnna, 1)});
  // Anna is the partner because she is the only other participant; that she presents and the own
  // participant does not plays no part.
  EXPECT_EQ(manager->GetPartner(), kCqAnna);
  ASSERT_EQ(manager->Received_MeetingCommand(CqMeeting(AddCommand(kCqBob, 2))), 2);
  // With three participants there is no single other one. The result is an empty identifier, and
  // the display name falls back to the owner's session text.
  EXPECT_EQ(manager->GetPartner(), ParticipantIdentifier());
  EXPECT_EQ(manager->GetPartnerDisplayName(0), L"m12-345-678");
  // This was the last pointer to the owner. The manager must notice that it is gone and return an
  // empty name instead of using it.
  owner.reset();
  EXPECT_EQ(manager->GetPartnerDisplayName(0), L"");
}

TEST_F(CommonQuorrelParticipantManagerTest, SortingPutsPresentersThenOrganizersThenNamesInTheirOrder) {
  // Builds an add command with the name in parameter 101, since the names have to differ from the
  // order of the identifiers.
  const auto named = [](const ParticipantIdentifier& id, std::int32_t roles, const std::wstring& name) {
    BCommand command = AddCommand(id, roles);
    command.AddParamString(101, name);
    return command;
  };
  const ParticipantIdentifier carl = Pid(kCommonQuorrelSession, 4000);
  const ParticipantIdentifier dora = Pid(kCommonQuorrelSession, 5000);
  const ParticipantIdentifier emil = Pid(kCommonQuorrelSession, 6000);
  // Two presenters, one of them organizer; two spectators; one organizer.
  Running({named(kCqMe, 2, L"Zoe"), named(kCqAnna, 1, L"Anna"), named(kCqBob, 1 | 4, L"Bob"),
           named(carl, 2, L"Carl"), named(dora, 4, L"Dora"), named(emil, 2, L"Berta")});
  // Bob comes before Anna despite the alphabet, because among presenters the organizer bit counts
  // next. Dora follows as organizer only. The rest go by name: identifier 6000 is called Berta and
  // precedes Carl with 4000, and the own participant, lowest by identifier, comes last as Zoe.
  EXPECT_THAT(manager->GetParticipantsSorted(), ElementsAre(kCqBob, kCqAnna, dora, emil, carl, kCqMe));
}

TEST_F(CommonQuorrelParticipantManagerTest, CustomRightsChangesReachTheInterfaceForTheStreamPermissionsOnly) {
  std::vector<oxclientbase::quorrel::CQuorrelManager::CustomRightChange> changes;
  // Goes through permissions 0 to 14 with value 1 for the odd and 0 for the even ones, so each
  // expected pair shows which permission it came from.
  for (std::int32_t permission = 0; permission <= 14; ++permission) {
    changes.push_back({kCqAnna, oxhelper::ParticipantPermission{permission}, permission % 2});
  }
  // Called directly, without a synchronisation and without Anna in the meeting; the events are
  // fired from the list of changes alone.
  manager->OnCustomRightsChanged(changes);
  const auto fired = events.Of(oxshared::EventStreamRightChanged);
  std::vector<std::pair<std::int32_t, std::int32_t>> seen;
  for (const auto& properties : fired) {
    seen.emplace_back(properties->GetInt(oxshared::EventParam::StreamType),
                      properties->GetInt(oxshared::EventParam::RightType));
  }
  // Permissions 2 to 10, 12 and 13; odd ones granted.
  EXPECT_THAT(seen, ElementsAre(std::pair{1, 0}, std::pair{8, 3}, std::pair{9, 0}, std::pair{10, 3}, std::pair{3, 0},
                                std::pair{3, 3}, std::pair{5, 0}, std::pair{11, 3}, std::pair{11, 0}, std::pair{4, 0},
                                std::pair{4, 3}));
}

TEST_F(CommonQuorrelParticipantManagerTest, FileSharingNeedsThePermissionTheCapabilityAndAnUnrestrictedAccount) {
  Running({AddCommand(kCqMe, 2)});
  // Role 2 gets permissions 9 and 10. The command is copied out of the temporary message, which
  // ends with this statement. It is sent before the others join, so that the rights are in place
  // when they are added.
  BCommand rights = quorrel::DefaultRights({{2, {{9, 1}, {10, 1}}}}).GetCommand();
  ASSERT_EQ(manager->Received_MeetingCommand(CqMeeting(rights)), 2);
  const std::uint64_t fileCapabilities = (1u << 7) | (1u << 8);
  const ParticipantIdentifier restricted = Pid(kCommonQuorrelSession, 7000);
  BCommand restrictedAdd = AddCommand(restricted, 2, fileCapabilities);
  oxclientbase::MeetingAccessControl access(0);
  // Restricts only the entry that governs sharing with presenters; the download entry keeps level
  // 0.
  access.Set(5, 1);
  access.WriteToBCommand(103, restrictedAdd);
  // The three differ in one thing each. Anna has permission and capabilities, Bob has the
  // permission but capabilities 0x3 without bits 7 and 8, and the third has both but a restricted
  // entry.
  for (const BCommand& add : {AddCommand(kCqAnna, 2, fileCapabilities), AddCommand(kCqBob, 2, 0x3), restrictedAdd}) {
    ASSERT_EQ(manager->Received_MeetingCommand(CqMeeting(add)), 2);
  }
  struct Case {
    ParticipantIdentifier who;
    bool presenters, download;
  };
  // The fourth case is an identifier that is not in the meeting, which is answered with false
  // throughout.
  for (const Case& c : {Case{kCqAnna, true, true}, Case{kCqBob, false, false}, Case{restricted, false, true},
                        Case{Pid(kCommonQuorrelSession, 8000), false, false}}) {
    EXPECT_EQ(manager->AllowedToShareFilesWithPresentersSC(c.who), c.presenters) << c.who.ToString();
    EXPECT_EQ(manager->AllowedToDownloadFilesSC(c.who), c.download) << c.who.ToString();
    // Transferring is allowed as soon as one of the two directions is: the restricted participant
    // may not share but may download, so the answer is true.
    EXPECT_EQ(manager->AllowedToTransferFilesSC(c.who), c.presenters || c.download) << c.who.ToString();
    // Sharing with everyone depends on meeting setting 100 as well, which is still off at this
    // point, so even Anna is refused.
    EXPECT_FALSE(manager->AllowedToShareFilesWithAllSC(c.who));
  }
  oxhelper::CMeetingSettings settings;
  settings.SetValue(100, true);
  oxhelper::MeetingSetSettingsMessage message;
  message.SetNewSettings(settings);
  ASSERT_EQ(manager->Received_MeetingCommand(CqMeeting(message.GetCommand())), 2);
  EXPECT_TRUE(manager->AllowedToShareFilesWithAllSC(kCqAnna));
  // The setting alone is not enough: the restricted entry 5 that denies sharing with presenters
  // denies sharing with all as well.
  EXPECT_FALSE(manager->AllowedToShareFilesWithAllSC(restricted));
}

TEST_F(CommonQuorrelParticipantManagerTest, AcceptingAPendingParticipantGoesToTheNetworkSideWithTheOwnSessionNumber) {
  // Works without a synchronisation having been started; the fixture has only set the own
  // identifier, whose session number goes into the command.
  manager->AcceptPendingParticipant(kCqAnna);
  manager->RejectPendingParticipant(kCqBob);
  const auto sent = channel->SentCommands();
  ASSERT_EQ(sent.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(sent[i].command.GetCommandType(), 32);
    EXPECT_EQ(sent[i].command.GetCommandClass(), 2);
    // Parameter 1 holds the decision, 3 for accept and 4 for reject, and parameter 2 the pending
    // participant it concerns.
    EXPECT_EQ(sent[i].command.GetParamInt(1).second, i == 0 ? 3 : 4);
    EXPECT_EQ(oxhelper::GetParamParticipantIdentifier(sent[i].command, 2), i == 0 ? kCqAnna : kCqBob);
    EXPECT_EQ(sent[i].command.GetParamInt(252).second, kCqMe.GetSessionNumber());
  }
}

TEST_F(CommonQuorrelParticipantManagerTest, RequestsOfTheMeetingManagerGoToTheNetworkSideAsMeetingMessages) {
  Running({AddCommand(kCqMe, 4), AddCommand(kCqAnna, 2)});
  ASSERT_EQ(manager->Received_PMSynchronization(CqSync(2)), 0);
  // The synchronisation request is already in the channel, so the three new commands are counted
  // from here.
  const std::size_t before = channel->SentCommands().size();
  EXPECT_TRUE(manager->SetParticipantName(kCqMe, L"New"));
  EXPECT_TRUE(manager->SetPresenter(kCqAnna, true));
  EXPECT_TRUE(manager->AllowTo(kCqAnna, 9, true));
  const auto sent = channel->SentCommands();
  ASSERT_EQ(sent.size(), before + 3);
  for (std::size_t i = before; i < sent.size(); ++i) {
    // Class 6 marks meeting commands, unlike class 2 of the synchronisation and the pending
    // decisions. Whatever the request, parameter 1 names the own participant as the source.
    EXPECT_EQ(sent[i].command.GetCommandClass(), 6);
    EXPECT_EQ(sent[i].command.GetParamInt(252).second, kCommonQuorrelSession);
    EXPECT_EQ(sent[i].processTypes, CommonQuorrelParticipantManager::kNetworkSide);
    EXPECT_EQ(oxhelper::GetParamParticipantIdentifier(sent[i].command, 1), kCqMe);
  }
  const BCommand& name = sent[before].command;
  EXPECT_EQ(name.GetCommandType(), 24);
  // Parameter 2 is the participant to be renamed. It equals the source only because the own name
  // is changed here.
  EXPECT_EQ(oxhelper::GetParamParticipantIdentifier(name, 2), kCqMe);
  EXPECT_EQ(name.GetParamString(101).second, L"New");
  const BCommand& role = sent[before + 1].command;
  EXPECT_EQ(role.GetCommandType(), 8);
  // The command carries the complete new role value and not the added bit: Anna's 2 combined with
  // presenter 1 gives 3.
  EXPECT_EQ(role.GetParamInt(100).second, 2 | 1);
  EXPECT_EQ(oxhelper::GetParamParticipantIdentifier(role, 101), kCqAnna);
  const BCommand& right = sent[before + 2].command;
  EXPECT_EQ(right.GetCommandType(), 22);
  EXPECT_EQ(oxhelper::GetParamParticipantIdentifier(right, 2), kCqAnna);
  // The alterations are keyed by participant and then by permission. One AllowTo call yields one
  // participant with one entry, permission 9 with value 1.
  const auto alterations = oxhelper::MeetingSetCustomRightsMessage(right).GetAlterations();
  ASSERT_EQ(alterations.count(kCqAnna), 1u);
  EXPECT_EQ(alterations.at(kCqAnna), (oxhelper::RightsMap{{oxhelper::ParticipantPermission{9}, 1}}));
}

TEST_F(CommonQuorrelParticipantManagerTest, TheWhiteboardSettingGivesTheOwnParticipantItsFixedPermission) {
  // No default rights are sent, so permission 4 below can come only from the meeting setting.
  Running({AddCommand(kCqMe, 2)});
  oxhelper::CMeetingSettings settings;
  settings.SetValue(99, true);
  oxhelper::MeetingSetSettingsMessage message;
  message.SetNewSettings(settings);
  ASSERT_EQ(manager->Received_MeetingCommand(CqMeeting(message.GetCommand())), 2);
  // Switching setting 99 on must grant permission 4 and also tell the interface, with one stream
  // right event and one setting event.
  EXPECT_TRUE(manager->AllowedTo(kCqMe, 4));
  const auto right = events.Of(oxshared::EventStreamRightChanged);
  ASSERT_EQ(right.size(), 1u);
  // The stream type is 13 here, while a custom change of permission 4 is reported with type 9;
  // right type 3 means granted in both cases.
  EXPECT_EQ(right[0]->GetInt(oxshared::EventParam::StreamType), 13);
  EXPECT_EQ(right[0]->GetInt(oxshared::EventParam::RightType), 3);
  EXPECT_EQ(right[0]->GetInt64(oxshared::EventParam::ParticipantId), static_cast<std::int64_t>(kCqMe.ToUInt64()));
  const auto setting = events.Of(oxshared::EventMeetingSettingChanged);
  ASSERT_EQ(setting.size(), 1u);
  // The interface has its own numbers for settings: setting 99 of the message arrives as type 6.
  EXPECT_EQ(setting[0]->GetInt(oxshared::EventParam::SettingType), 6);
  EXPECT_EQ(setting[0]->GetInt(oxshared::EventParam::SessionId), kCommonQuorrelSession);

  // The profile of a classic session is neither kept nor sent.
  const std::size_t before = channel->SentCommands().size();
  // The call is accepted and ignored: no command is sent, and the profile read afterwards is still
  // full access.
  manager->SetAndDistributeAccessControl(oxclientbase::RCAccessControl(oxclientbase::RCAccessControl::DenyAccess), 3);
  EXPECT_EQ(channel->SentCommands().size(), before);
  EXPECT_EQ(manager->GetAccessControlProfile(), oxclientbase::RCAccessControl(oxclientbase::RCAccessControl::FullAccess));
}

TEST(CommonQuorrelMakerTest, ConnectionKindsTwoToFourGetTheRegisteredMakersManagerWithTheirRestrictions) {
  auto owner = std::make_shared<CommonQuorrelOwner>();
  auto channel = std::make_shared<RecordingNetworkSideChannel>();
  LogCapture log;
  // No maker is registered yet, so kind 3 yields a null pointer and a log line. Callers have to
  // check the result.
  EXPECT_EQ(oxshared::CreateCommonParticipantManager(3, owner, channel), nullptr);
  EXPECT_TRUE(log.Contains(L"no participant manager for connection kind 3", 300));

  oxshared::quorrel::RegisterCommonQuorrelParticipantManagerMaker();
  for (const std::int32_t kind : {1, 2, 3, 4, 5}) {
    // The kind passed here decides, not the owner, which answers 3 to GetConnectionType in every
    // round.
    const auto manager = oxshared::CreateCommonParticipantManager(kind, owner, channel);
    ASSERT_NE(manager, nullptr) << kind;
    const bool quorrel = dynamic_cast<CommonQuorrelParticipantManager*>(manager.get()) != nullptr;
    // Kinds 1 and 5 get a manager as well, just not of this class, which is why the null check
    // comes first and the presets are skipped for them.
    EXPECT_EQ(quorrel, kind >= 2 && kind <= 4) << kind;
    if (!quorrel) continue;
    // Kind 3 sets preset A and kind 4 preset B; kind 2 gets the same class with neither.
    EXPECT_EQ(manager->IsMeetingOptionsPresetA(), kind == 3);
    EXPECT_EQ(manager->IsMeetingOptionsPresetB(), kind == 4);
  }
  // The maker is global state. An empty one puts back what the start of this test expects, and the
  // last check shows that kind 2 then yields a null pointer again.
  oxshared::SetMeetingGenerationManagerMaker({});
  EXPECT_EQ(oxshared::CreateCommonParticipantManager(2, owner, channel), nullptr);
}

}  // namespace
}  // namespace oxtest::common_quorrel_participant_manager_test
