/*
 * Drives a session endpoint inside a SessionWorld and checks what reaches the objects around it:
 * event hub, IPC channels, socket, participant manager and connection parameters. Much of the
 * endpoint's work is posted to its strand, so a test typically sends a command or hub event, calls
 * Drain to run the posted work and then compares the results; checks placed before Drain prove
 * that the work was really deferred. Return values and Send take effect at once. The worlds run
 * session 7, so hub events for session 8 stand for foreign ones. The hub and the main bundle are
 * process-wide and outlive a single test.
 */
#include "app/sessions/BaseSessionEndpoint.h"

#include "app/sessions/BaseSessionInformation.h"
#include "app/sessions/ISessionFeatureFileTransfer.h"
#include "app/sessions/ISessionFeatureParticipants.h"
#include "core/bandwidth/ClientBandwidthResult.h"
#include "core/runtime/Logging.h"
#include "core/settings/CEventHub.h"
#include "core/settings/UserSettingsKeys.h"
#include "ipc/CIPCMessageBox.h"
#include "network/session/CConnectParam.h"
#include "platform/Bundle.h"
#include "support/HexText.h"
#include "support/LogCapture.h"
#include "support/TemporaryBundle.h"
#include "tests/app/sessions/SessionTestWorld.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace oxtest::base_session_endpoint_test {

namespace {

using oxbasesession::BaseSessionEndpoint;
using oxhelper::BCommand;
using oxhelper::ParticipantIdentifier;
using oxshared::BandwidthReport;
using oxtest::sessions::CommandPtr;
using oxtest::sessions::MakeCommand;
using oxtest::sessions::SessionWorld;
using oxtest::sessions::WorldOptions;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Hub events of one type as (session, participant, capacity).
class HubRecorder {
 public:
  // The callback captures this, so a recorder has to stay where it was built. It listens on the
  // process-wide hub and therefore also sees events of other sessions.
  explicit HubRecorder(oxshared::eEventType type) {
    m_connection = oxshared::CEventHub::GetInstance()->ConnectEvent(
        type, [this](oxshared::eEventType, const std::shared_ptr<oxshared::CEventProperties>& properties) {
          // The same three values are read whatever the event type. A field that an event does not
          // use is expected as 0, as in {7, 0, 5000}.
          events.push_back({properties->GetInt(oxshared::EventParam::SessionId),
                            properties->GetInt64(oxshared::EventParam::ParticipantId),
                            properties->GetUInt(oxshared::EventParam::Capacity)});
        });
  }
  struct Event {
    std::int32_t session;
    std::int64_t participant;
    std::uint32_t capacity;
    bool operator==(const Event&) const = default;
  };
  std::vector<Event> events;

 private:
  // Declared after events and so destroyed before it: the callback is disconnected before the
  // vector it writes to goes away.
  boost::signals2::scoped_connection m_connection;
};

// Sends an event that carries nothing but a session ID, which is what the endpoint has to tell its
// own events from foreign ones. The endpoint reacts on its strand, so callers need a Drain before
// they check the outcome.
void FireHubEvent(oxshared::eEventType type, std::int32_t session) {
  auto properties = std::make_shared<oxshared::CEventProperties>();
  properties->SetInt(oxshared::EventParam::SessionId, session);
  oxshared::CEventHub::GetInstance()->FireEvent(type, properties);
}

class BaseSessionEndpointTest : public ::testing::Test {
 protected:
  // Set again before each test so that no test depends on a level left by another. The log checks
  // below look for entries at 70, 100 and 300, all above this value.
  void SetUp() override { oxhelper::SetLogLevel(50); }
};

TEST_F(BaseSessionEndpointTest, DerivesTheSessionTypeFromTheConnectionType) {
  auto owner = std::make_shared<oxtest::sessions::RecordingOwner>();
  // Connection type, sub kind switch, expected session type. Type 10 is listed twice because there
  // the sub kind decides: 2 gives session type 6 and 1 gives 4. Types 8 and 0 yield 0.
  const std::vector<std::tuple<std::int32_t, bool, oxbasesession::SessionType>> cases = {
      {1, false, 3}, {5, false, 1},  {6, false, 7}, {7, false, 5}, {9, false, 2},
      {10, true, 6}, {10, false, 4}, {8, false, 0}, {0, false, 0}};
  for (const auto& [connectionType, subKind, sessionType] : cases) {
    SCOPED_TRACE(connectionType);
    auto param = oxshared::CConnectParam::Create(owner, 1, false);
    param->SetConnectionType(connectionType);
    param->SetSubKind(1, subKind ? 2 : 1, false);
    EXPECT_EQ(BaseSessionEndpoint::SessionTypeOf(param.get()), sessionType);
  }
  auto flagged = oxshared::CConnectParam::Create(owner, 1, false);
  flagged->SetConnectionType(10);
  // The flag in the third argument is a second way to session type 6: with both numbers 0 and the
  // flag set, connection type 10 gives 6 and not 4.
  flagged->SetSubKind(0, 0, true);
  EXPECT_EQ(BaseSessionEndpoint::SessionTypeOf(flagged.get()), 6);
  // Null parameters give 0, the same answer as for connection types 8 and 0, so a caller cannot
  // tell these cases apart by the result.
  EXPECT_EQ(BaseSessionEndpoint::SessionTypeOf(nullptr), 0);
}

TEST_F(BaseSessionEndpointTest, AnswersChannelCommandsAtOnceFromClassAndType) {
  SessionWorld world;
  // Command class, type, expected answer; MakeCommand takes the two numbers the other way round.
  // Both count: type 4 is handled in class 2 but not in class 3, and class 2 itself refuses types
  // 14 and 99.
  const std::vector<std::tuple<std::uint8_t, std::uint8_t, bool>> cases = {
      {1, 7, true},  {1, 32, true},  {2, 4, true},   {2, 12, true}, {2, 21, true}, {2, 22, true},
      {2, 26, true}, {2, 99, false}, {2, 14, false}, {3, 4, false}, {6, 6, true},  {4, 7, false}};
  for (const auto& [commandClass, type, handled] : cases) {
    SCOPED_TRACE(std::to_string(commandClass) + "/" + std::to_string(type));
    // The answer is checked before any Drain, so it has to come from class and type alone and
    // cannot wait for the work on the strand.
    EXPECT_EQ(world.endpoint->HandleIpcCommand(MakeCommand(type, commandClass)), handled);
  }
  EXPECT_FALSE(world.endpoint->HandleIpcCommand(nullptr));
  // Runs what the accepted commands posted. They carry no parameters added here, so the handlers
  // also have to cope with absent values.
  world.Drain();
}

TEST_F(BaseSessionEndpointTest, ShowsATimedOutSessionToTheUser) {
  TemporaryBundle texts;
  texts.WriteTable("en.lproj", {{"IDS_SESSION_TIMEOUT_TIMED_OUT", "The session with %1% has timed out."}});
  // The bundle has to be in place before the message text is looked up, and texts has to live as
  // long as the bundle is used.
  oxplatform::Bundle::SetMainBundleForTesting(texts.MakeBundle());
  SessionWorld world;
  // Supplies the partner's name that later replaces %1% in the message text.
  world.SynchroniseParticipants(1000, 123456789, L"Anna");
  LogCapture log;

  // Same class and type as the timeout below, but with 27 in parameter 7 instead of 28. This shows
  // that the value of parameter 7, not the command as such, brings up the message box.
  const auto other = MakeCommand(4, 2);
  other->AddParamInt(7, 27);
  world.endpoint->HandleIpcCommand(other);
  world.Drain();
  EXPECT_EQ(world.ipc->SentCount(), 0u);

  const auto timedOut = MakeCommand(4, 2);
  timedOut->AddParamInt(7, 28);
  ASSERT_TRUE(world.endpoint->HandleIpcCommand(timedOut));
  // The command is accepted at once, but the log entry and the message box come from the strand
  // and appear after Drain.
  EXPECT_FALSE(log.Contains(L"Inactive session has timed out"));
  world.Drain();
  EXPECT_TRUE(log.Contains(L"BaseSessionEndpoint::HandleSessionTerminate: Inactive session has timed out", 100));
  const auto boxes = world.ipc->SentOf(4, 1);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].GetParamString(oxshared::CIPCMessageBox::Param_Text).second,
            L"The session with Anna has timed out.");
  // The main bundle is process-wide, so it is taken back before texts goes away and later tests
  // look up their strings.
  oxplatform::Bundle::SetMainBundleForTesting(nullptr);
}

TEST_F(BaseSessionEndpointTest, TakesTheConnectionInformationOnItsStrand) {
  // The display setting starts as true so that the final check can see it being switched off; the
  // 30000 in parameter 5 does that, since 30000 / 10000 = 3.
  SessionWorld world({.prepareSettings = [](oxshared::UserSettings& settings) {
    settings.SetProperty(oxshared::UserSettingsKeys::ShowInfo, true, true, oxhelper::ChangedByLogic);
  }});
  HubRecorder changes(oxshared::EventConnectionInformationChanged);
  const auto command = MakeCommand(12, 2);
  command->AddParamInt64(1, 5);
  command->AddParamInt64(2, 7);
  command->AddParamString(3, L"relay");
  command->AddParamUInt(5, 30000);
  ASSERT_TRUE(world.endpoint->HandleIpcCommand(command));
  // Still the initial value: accepting the command does not touch the session information, which
  // changes on the strand.
  EXPECT_EQ(world.endpoint->GetBaseSessionInformation()->GetConnectionValue1().Get(), 0);
  world.Drain();
  EXPECT_EQ(world.endpoint->GetBaseSessionInformation()->GetConnectionValue1().Get(), 5);
  EXPECT_EQ(world.endpoint->GetBaseSessionInformation()->GetConnectionText().Get(), L"relay");
  // One event for the whole command, although it changes several values.
  EXPECT_THAT(changes.events, ElementsAre(HubRecorder::Event{7, 0, 0}));
  EXPECT_FALSE(world.settings->GetBool(oxshared::UserSettingsKeys::ShowInfo));
}

// Kind 1 carries client capacities and kind 2 round trip times; parameter 2 holds the serialised
// list as raw bytes, so tests can also pass lists that cannot be parsed.
CommandPtr BandwidthReportCommand(std::int32_t kind, const std::vector<std::uint8_t>& elements) {
  const auto command = MakeCommand(22, 2);
  command->AddParamInt(1, kind);
  command->AddParam(2, elements.data(), elements.size());
  return command;
}

const std::vector<std::uint8_t> kTwoElements = {0x10, 0, 0,    0, 0x01, 0,    0,    0, 0,    0, 0,    0, 0x88, 0x13,
                                                0,    0, 0x03, 0, 0,    0,    0x10, 0, 0,    0, 0x01, 0, 0,    0,
                                                0,    0, 0,    0, 0x58, 0x1B, 0,    0, 0x02, 0, 0,    0};

TEST_F(BaseSessionEndpointTest, TakesTheBandwidthReportsOfThePartner) {
  SessionWorld world;
  HubRecorder capacities(oxshared::EventMinimumCapacityChanged);
  world.endpoint->HandleIpcCommand(BandwidthReportCommand(1, kTwoElements));
  world.endpoint->HandleIpcCommand(BandwidthReportCommand(2, kTwoElements));
  world.Drain();
  // Both commands carry the same list, yet the results differ: a capacity report keeps the
  // smallest value, 5000, and a round trip report the largest, 7000. The first number of each
  // report repeats its kind.
  EXPECT_EQ(world.param->GetCapacityReport(), (BandwidthReport{1, 2, 5000}));
  EXPECT_EQ(world.param->GetRoundTripReport(), (BandwidthReport{2, 2, 7000}));
  // Two reports arrive but one event is fired, because the round trip report does not announce a
  // minimum capacity.
  EXPECT_THAT(capacities.events, ElementsAre(HubRecorder::Event{7, 0, 5000}));
}

TEST_F(BaseSessionEndpointTest, DropsAWholeBandwidthReportWhoseListIsBroken) {
  SessionWorld world;
  HubRecorder capacities(oxshared::EventMinimumCapacityChanged);
  LogCapture log;
  // Two ways to break a list: the first has a length but too few bytes after it, the second is too
  // short to hold even the length. The third command has a readable list but the unknown kind 3,
  // which must change neither report.
  world.endpoint->HandleIpcCommand(BandwidthReportCommand(1, {0x10, 0, 0, 0, 0x01}));
  world.endpoint->HandleIpcCommand(BandwidthReportCommand(2, {0x10, 0, 0}));
  world.endpoint->HandleIpcCommand(BandwidthReportCommand(3, kTwoElements));
  world.Drain();
  EXPECT_TRUE(log.Contains(L"Received_Session_BandwidthReport exception parsing client capacities: ", 300));
  EXPECT_TRUE(
      log.Contains(L"ByteArrayHelper::ByteArrayTupleToVector(): length is larger than bytes left in buffer", 300));
  EXPECT_TRUE(log.Contains(L"Received_Session_BandwidthReport exception parsing client RTTs: ", 300));
  EXPECT_TRUE(log.Contains(L"ByteArrayHelper::ByteArrayTupleToVector(): length could not be read", 300));
  // A list that fails to parse leaves the stored reports at their defaults; nothing is taken over
  // from the part read before the failure.
  EXPECT_EQ(world.param->GetCapacityReport(), BandwidthReport{});
  EXPECT_EQ(world.param->GetRoundTripReport(), BandwidthReport{});
  EXPECT_THAT(capacities.events, IsEmpty());
}

TEST_F(BaseSessionEndpointTest, FollowsTheHubEventsOfItsOwnSessionOnly) {
  SessionWorld world;
  // Takes a copy of the manager's calls at the moment the property changes. The single expected
  // entry proves the order: the participants are handed to the manager first, and then the
  // property reports the synchronisation.
  std::vector<std::vector<std::string>> callsWhenSynced;
  const auto synced = world.endpoint->GetParticipantManagerSyncedProperty().Connect(
      [&](bool, bool) { callsWhenSynced.push_back(world.manager->Calls()); });

  FireHubEvent(oxshared::EventParticipantManagerSynchronized, 8);
  world.Drain();
  EXPECT_FALSE(world.endpoint->GetParticipantManagerSyncedProperty().Get());

  // The participant manager's own synchronisation event of session 7.
  world.SynchroniseParticipants(1000, 123456789, L"Anna");
  // The event has been fired, but the property changes on the strand, so it is still false until
  // Drain.
  EXPECT_FALSE(world.endpoint->GetParticipantManagerSyncedProperty().Get());
  world.Drain();
  EXPECT_TRUE(world.endpoint->GetParticipantManagerSyncedProperty().Get());
  EXPECT_THAT(callsWhenSynced, ElementsAre(ElementsAre("participants 1000@7 123456789@7 type 0")));

  // Forgets the call made during synchronisation. Of the three events that follow, two belong to
  // session 7 and one to session 8, and together they lead to exactly one new participants call.
  world.manager->Clear();
  FireHubEvent(oxshared::EventParticipantRemoved, 7);
  FireHubEvent(oxshared::EventSessionEndpointNotification, 7);
  FireHubEvent(oxshared::EventParticipantRemoved, 8);
  world.Drain();
  EXPECT_THAT(world.manager->Calls(), ElementsAre("participants 1000@7 123456789@7 type 0"));
}

TEST_F(BaseSessionEndpointTest, TellsOfChangedConnectionParametersForItsConnectionTypes) {
  for (const auto& [connectionType, signalled] :
       std::vector<std::pair<std::int32_t, bool>>{{1, true}, {9, true}, {10, true}, {5, false}}) {
    SCOPED_TRACE(connectionType);
    SessionWorld world({.connectionType = connectionType, .flagB = true});
    int calls = 0;
    // Adds 1 for the world's own parameter object and 100 for another one, so a signal with the
    // wrong object cannot pass as a correct count: one right and one wrong call give 101, not 2.
    const auto connection = world.endpoint->ConnectConnectParamChanged(
        [&](const std::shared_ptr<oxshared::CConnectParam>& param) { calls += param == world.param ? 1 : 100; });
    FireHubEvent(oxshared::EventStreamRightChanged, 7);
    FireHubEvent(oxshared::EventMeetingSettingChanged, 7);
    FireHubEvent(oxshared::EventServerInformationReceived, 7);
    world.Drain();
    // Three events are fired but two signals are expected, so one of them does not count as a
    // change of the connection parameters. Connection type 5 gets no signal at all.
    EXPECT_EQ(calls, signalled ? 2 : 0);
  }
}

TEST_F(BaseSessionEndpointTest, RunsNothingPostedAfterItIsGone) {
  SessionWorld world;
  FireHubEvent(oxshared::EventParticipantManagerSynchronized, 7);
  world.endpoint->HandleIpcCommand(BandwidthReportCommand(1, kTwoElements));
  // Cleared before the endpoint is destroyed, so the final check also covers calls made during
  // destruction.
  world.manager->Clear();
  // Both the hub event and the command are still waiting on the strand here. Drain then runs the
  // queue without an endpoint, and the waiting work must notice that instead of using the
  // destroyed object.
  world.endpoint.reset();
  world.Drain();
  EXPECT_THAT(world.manager->Calls(), IsEmpty());
  EXPECT_EQ(world.param->GetCapacityReport(), BandwidthReport{});
}

TEST_F(BaseSessionEndpointTest, ActsOnMeetingCommandsThatTheParticipantManagerPasses) {
  SessionWorld world;
  world.SynchroniseParticipants(1000, 123456789, L"Anna");
  for (const std::uint8_t type : {6, 18}) world.endpoint->HandleIpcCommand(world.Meeting(type));
  // A bare type 6 command, without what world.Meeting adds. The participant manager does not pass
  // it, so type 6 appears once in roleCommands although it was sent twice.
  const auto withoutError = MakeCommand(6, 6);
  world.endpoint->HandleIpcCommand(withoutError);
  world.Drain();
  EXPECT_THAT(world.endpoint->roleCommands, ElementsAre(6, 18));
}

TEST_F(BaseSessionEndpointTest, HandlesThePartnersCommandsByType) {
  SessionWorld world;
  // Command type, expected answer, and the call expected at the manager, or null for none. A
  // handled command need not reach the manager: 6, 48, 70 and 81 are accepted without a recorded
  // call, while 61 and 200 are forwarded.
  const std::vector<std::tuple<std::uint8_t, bool, const char*>> cases = {{6, true, nullptr},
                                                                          {48, true, nullptr},
                                                                          {70, true, nullptr},
                                                                          {81, true, nullptr},
                                                                          {60, false, nullptr},
                                                                          {61, true, "transceiver command 61"},
                                                                          {200, true, "classical command 200 role 2"},
                                                                          {199, false, nullptr}};
  for (const auto& [type, handled, call] : cases) {
    SCOPED_TRACE(static_cast<int>(type));
    world.manager->Clear();
    EXPECT_EQ(world.endpoint->HandleStreamCommand(MakeCommand(type, 4)), handled);
    if (call) {
      EXPECT_THAT(world.manager->Calls(), ElementsAre(call));
    } else {
      EXPECT_THAT(world.manager->Calls(), IsEmpty());
    }
  }
  SessionWorld withoutEngine({.withManager = false});
  LogCapture log;
  // Type 61 is handled above because a manager is there to take it. Without one the answer turns
  // to false and an error is logged.
  EXPECT_FALSE(withoutEngine.endpoint->HandleStreamCommand(MakeCommand(61, 4)));
  EXPECT_TRUE(
      log.Contains(L"SessionFeatureFileTransfer::HandleIfDataTransceiverCommand 61: No DataTransceiverManager", 300));
}

// A stream registration of the network side for a synchronised manager.
CommandPtr RegisterStream(const SessionWorld& world, std::uint32_t streamId, std::int32_t sourceClient,
                          std::uint32_t streamType, bool noAutoSubscribe) {
  // Built on the world's meeting command rather than a bare one, so that the participant manager
  // accepts it. The source is placed in session 7; parameter 102 asks for the stream not to be
  // subscribed automatically.
  const CommandPtr command = world.Meeting(1);
  oxhelper::SetParamParticipantIdentifier(*command, 1, ParticipantIdentifier(7, sourceClient));
  command->AddParamUInt(3, streamId);
  command->AddParamInt(100, static_cast<std::int32_t>(streamType));
  command->AddParamBool(102, noAutoSubscribe);
  return command;
}

// The stream IDs the participant manager asked to subscribe.
std::vector<std::uint32_t> Subscriptions(const SessionWorld& world) {
  std::vector<std::uint32_t> streams;
  for (const auto& sent : world.owner->channel->SentOf(3, 6)) streams.push_back(sent.GetParamUInt(3).second);
  return streams;
}

TEST_F(BaseSessionEndpointTest, SubscribesTheChatFileAndDragStreamsOfOtherParticipants) {
  SessionWorld world;
  world.SynchroniseParticipants(1000, 123456789, L"Anna");
  world.endpoint->SubscribeParticipantManager();
  // Held separately from the endpoint, so that registrations can still be sent after the endpoint
  // is destroyed.
  const auto manager = world.param->GetParticipantManager();
  // Streams 11, 12 and 13 have the wanted types 5, 6 and 9. The other three each fail for one
  // reason: 14 has type 2, 15 opts out of automatic subscription, and 16 comes from client 1000,
  // the local participant.
  manager->Received_MeetingCommand(RegisterStream(world, 11, 123456789, 5, false));
  manager->Received_MeetingCommand(RegisterStream(world, 12, 123456789, 6, false));
  manager->Received_MeetingCommand(RegisterStream(world, 13, 123456789, 9, false));
  manager->Received_MeetingCommand(RegisterStream(world, 14, 123456789, 2, false));
  manager->Received_MeetingCommand(RegisterStream(world, 15, 123456789, 5, true));
  manager->Received_MeetingCommand(RegisterStream(world, 16, 1000, 5, false));
  // The notifications run on the endpoint's strand.
  EXPECT_THAT(Subscriptions(world), IsEmpty());
  world.Drain();
  EXPECT_THAT(Subscriptions(world), ElementsAre(11u, 12u, 13u));

  // Once the endpoint is gone its subscriptions end.
  world.endpoint.reset();
  // Stream 17 has the same properties as stream 11, so the missing endpoint is the one reason why
  // it is not subscribed.
  manager->Received_MeetingCommand(RegisterStream(world, 17, 123456789, 5, false));
  world.Drain();
  EXPECT_THAT(Subscriptions(world), ElementsAre(11u, 12u, 13u));
}

TEST_F(BaseSessionEndpointTest, StartsTheParticipantManagerOnlyWhileTheSessionRuns) {
  SessionWorld world;
  world.endpoint->StartParticipantManager();
  EXPECT_EQ(world.owner->channel->SentOf(17, 2).size(), 1u);
  EXPECT_EQ(world.param->GetParticipantManager()->GetMyParticipantIdentifier().GetSessionNumber(), 7);

  SessionWorld ended;
  // The session has to end before the start is requested; then the command that the running
  // session sent once is not sent at all.
  ended.session->Terminate();
  ended.endpoint->StartParticipantManager();
  EXPECT_THAT(ended.owner->channel->SentOf(17, 2), IsEmpty());
  EXPECT_TRUE(ended.endpoint->IsSessionEnded());
}

TEST_F(BaseSessionEndpointTest, SendsThroughTheSocketWhileItIsEnabled) {
  SessionWorld world;
  // Drops whatever was sent while the world was set up, so that the count below covers this test
  // alone.
  world.socket->Clear();
  EXPECT_FALSE(world.endpoint->Send(nullptr, 136, 1));
  EXPECT_TRUE(world.endpoint->Send(MakeCommand(55, 2), 136, 1));
  world.socket->SetEnabled(false);
  // Of three attempts one reaches the socket: the null command and the one sent while the socket
  // is disabled both return false and leave no trace, and command 56 is not queued for later.
  EXPECT_FALSE(world.endpoint->Send(MakeCommand(56, 2), 136, 1));
  const auto sent = world.socket->SentCommands();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].command.GetCommandType(), 55);
  EXPECT_EQ(sent[0].processTypes, 1u);
}

TEST_F(BaseSessionEndpointTest, TellsTheHubOfANewClient) {
  SessionWorld world;
  HubRecorder clients(oxshared::EventNewClientUpAndRunning);
  const ParticipantIdentifier partner(7, 123456789);
  world.endpoint->FirePartnerEvent(partner);
  // No Drain is needed, as the event is fired within the call. The participant travels as the
  // packed 64-bit form of its identifier, hence the cast to the signed type of the event.
  EXPECT_THAT(clients.events, ElementsAre(HubRecorder::Event{7, static_cast<std::int64_t>(partner.ToUInt64()), 0}));
}

TEST_F(BaseSessionEndpointTest, GivesTheFileTransferFeatureTheLocalProfileWhileItLives) {
  SessionWorld world({.sessionProfile = oxclientbase::RCAccessControl(oxclientbase::RCAccessControl::ViewAndShow)});
  const auto feature = world.session->GetFileTransferFeature();
  // The same call is made twice, with the endpoint and without it. The feature outlives the
  // endpoint through the pointer held here; the recorded type falls from 2 to 0 once the endpoint
  // can no longer supply the local profile.
  feature->SetTransferParticipant(ParticipantIdentifier(7, 5), true);
  world.endpoint.reset();
  feature->SetTransferParticipant(ParticipantIdentifier(7, 5), true);
  EXPECT_THAT(world.manager->Calls(), ElementsAre("set 5@7 kind 4 type 2", "set 5@7 kind 4 type 0"));
}

TEST_F(BaseSessionEndpointTest, TellsThePartnerToRemoveAParticipant) {
  SessionWorld world;
  world.socket->Clear();
  LogCapture log;
  world.endpoint->GetParticipantsFeature()->SendRemoveParticipant(0, ParticipantIdentifier());
  world.endpoint->GetParticipantsFeature()->SendRemoveParticipant(1, ParticipantIdentifier(7, 5));
  const auto sent = world.socket->SentCommands();
  ASSERT_EQ(sent.size(), 2u);
  // Compares the complete wire form, so a change in the order or encoding of the parameters shows
  // up here.
  EXPECT_EQ(HexText(sent[0].command.Serialize()), "0502040400000000000000fe0100000006");
  EXPECT_EQ(sent[0].priority, 136);
  EXPECT_EQ(sent[0].processTypes, 1u);
  // The second command names its victim: parameter 100 is the reason given as 1, read as a
  // boolean, and parameter 101 holds the participant.
  EXPECT_TRUE(sent[1].command.GetParamBool(100).second);
  EXPECT_EQ(ParticipantIdentifier::FromParamValue(sent[1].command.GetParam(101).first,
                                                  sent[1].command.GetParam(101).second.get()),
            ParticipantIdentifier(7, 5));
  EXPECT_TRUE(log.Contains(L"SessionFeatureParticipants::SendRemoveParticipant: victim=", 70));

  // Nothing once the endpoint is gone.
  const auto feature = world.endpoint->GetParticipantsFeature();
  // The feature was fetched beforehand because it cannot be asked for afterwards. Its call must
  // then be a no-op, so the count stays at 2.
  world.endpoint.reset();
  feature->SendRemoveParticipant(0, ParticipantIdentifier());
  EXPECT_EQ(world.socket->SentCommands().size(), 2u);
}

// Keeps the signal it is given, so that a test can see whether the endpoint passed one on when the
// bandwidth test was set.
class RecordingBandwidthTest : public oxbasesession::IBandwidthTest {
 public:
  void SetTrayNotificationSignal(std::shared_ptr<TrayNotificationSignal> given) override { signal = given; }
  std::shared_ptr<TrayNotificationSignal> signal;
};

TEST_F(BaseSessionEndpointTest, KeepsItsPartsAndSettings) {
  SessionWorld world;
  const auto& endpoint = *world.endpoint;
  EXPECT_EQ(endpoint.GetSessionID(), 7);
  EXPECT_EQ(endpoint.GetGeneralSocket(), world.socket);
  EXPECT_EQ(endpoint.GetIpcSender(), world.ipc);
  EXPECT_EQ(endpoint.GetFileTransferFeature(), world.session->GetFileTransferFeature());
  // The cast compares addresses as the interface type, since the interface part of an object need
  // not start at the object's own address.
  EXPECT_EQ(*endpoint.GetSelfHandle(), static_cast<const oxbasesession::ISessionEndpoint*>(&endpoint));
  EXPECT_FALSE(endpoint.IsPartnerInfoReceived());
  EXPECT_FALSE(endpoint.IsDirectionChangePending());
  EXPECT_FALSE(endpoint.GetComponent12());
  EXPECT_FALSE(endpoint.GetSessionComponentA());
  EXPECT_EQ(endpoint.GetSessionType(), 3);

  oxshared::TQualitySettingsStruct quality;
  quality.compression = 5;
  world.endpoint->SetQualitySettings(quality);
  // Stops the test before the next line would dereference a null property.
  ASSERT_TRUE(endpoint.GetQualitySettingsProperty());
  EXPECT_EQ(endpoint.GetQualitySettingsProperty()->Get(), quality);

  world.endpoint->SetFlagB(true);
  EXPECT_TRUE(endpoint.GetFlagB());
  EXPECT_FALSE(endpoint.GetFlagA());

  auto test = std::make_shared<RecordingBandwidthTest>();
  world.endpoint->SetBandwidthTest(test);
  EXPECT_TRUE(test->signal);
  // The endpoint hands out a weak reference, so the local variable is what surely keeps the
  // bandwidth test alive for this check.
  EXPECT_EQ(endpoint.GetBandwidthTest().lock(), test);
}

}  // namespace

}  // namespace oxtest::base_session_endpoint_test
