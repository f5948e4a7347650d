/*
 * Drives a session endpoint on the server side of a connection through a fake world: recorded
 * sockets, a recorded client and channel, a transfer manager and quality helpers. A test usually
 * builds the world, starts it, hands in a command as the partner or the channel would, and then
 * reads what the fakes recorded, what was logged and which signals fired. Work queued on the
 * endpoint's strand shows only after Drain, so tests that call the endpoint directly drain before
 * checking the effects. The helpers at the top build the nested, length-prefixed commands that the
 * combined-command tests send.
 */
#include "app/sessions/BaseSessionEndpointServer.h"

#include "app/sessions/BaseSessionInformation.h"
#include "app/sessions/ISessionFeatureAccessControlsServer.h"
#include "app/sessions/ISessionInformationServer.h"
#include "app/sessions/QualitySettingsHelpers.h"
#include "core/runtime/Logging.h"
#include "core/runtime/TimeUtils.h"
#include "core/settings/CEventHub.h"
#include "core/settings/EventValues.h"
#include "platform/Clock.h"
#include "support/LogCapture.h"
#include "tests/app/sessions/ServerEndpointWorld.h"
#include "tests/peers/partner/PartnerInfoCommand.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace oxtest::base_session_endpoint_server_test {

namespace {

using oxbasesession::BaseSessionEndpointServer;
using oxhelper::BCommand;
using oxhelper::ParticipantIdentifier;
using oxtest::sessions::AsBuilt;
using oxtest::sessions::CommandPtr;
using oxtest::sessions::HubRecorder;
using oxtest::sessions::MakeCommand;
using oxtest::sessions::RecordingServerEndpoint;
using oxtest::sessions::RecordingSocket;
using oxtest::sessions::ServerEndpointWorld;
using oxtest::sessions::ServerWorldOptions;
using oxtest::sessions::SpacedHex;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Handled = RecordingServerEndpoint::Handled;

using Bytes = std::vector<std::uint8_t>;

// The same number, 123456789, is set as the partner's client ID in the tests that need the world
// to know this participant, so the two must be changed together.
const ParticipantIdentifier kPartner(7, 123456789);

// Prefixes the content with its size as four bytes, lowest byte first, the form in which a
// combined command lists its elements. The three bytes 01 02 03 become 03 00 00 00 01 02 03. The
// content is not looked at, so broken commands can be wrapped too.
Bytes Element(const Bytes& content) {
  const auto length = static_cast<std::uint32_t>(content.size());
  Bytes element = {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                   static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
  element.insert(element.end(), content.begin(), content.end());
  return element;
}

// Serialize returns a pair of size and buffer; the bytes are copied into a vector, so the result
// stays valid after the buffer's owner is gone at the end of this function.
Bytes WireForm(const BCommand& command) {
  const oxhelper::ByteArrayTuple bytes = command.Serialize();
  return Bytes(bytes.second.get(), bytes.second.get() + bytes.first);
}

// Type 75 is the combined command and 4 is the command class, the one the endpoint accepts from a
// partner. Parameter 1 takes the whole element list as one block, so several elements have to be
// appended to each other before the call.
BCommand Combined(const Bytes& elements) {
  BCommand command(75, 4, std::shared_ptr<const BCommand>());
  command.AddParam(1, elements.data(), elements.size());
  return command;
}

// Type 47 is the command that fires the partner message signal, with parameter 1 as its number and
// parameter 2 as its text. Tests use the number to tell which messages ran and in what order.
BCommand Message(std::int32_t value, const std::wstring& text) {
  BCommand command(47, 4, std::shared_ptr<const BCommand>());
  command.AddParamInt(1, value);
  command.AddParamString(2, text);
  return command;
}

// The partner messages an endpoint fires.
struct Messages {
  // The slot captures this, so the object has to stay where it was built for as long as the
  // connection lives.
  explicit Messages(RecordingServerEndpoint& endpoint)
      : connection(endpoint.ConnectPartnerMessage(
            [this](std::int32_t value, const std::wstring& text) { seen.emplace_back(value, text); })) {}
  // Declared before the connection on purpose of lifetime: members are destroyed in reverse order,
  // so the slot is disconnected before the vector it appends to goes away.
  std::vector<std::pair<std::int32_t, std::wstring>> seen;
  boost::signals2::scoped_connection connection;
};

// A socket whose every read reports the scripted status.
class ScriptedStatusSocket : public RecordingSocket {
 public:
  ScriptedStatusSocket(std::int32_t sessionId, int status) : RecordingSocket(sessionId), m_status(status) {}
  // Leaves the command argument untouched and ignores the timeout. A status of 1 would claim a
  // command was delivered, so it is not a value to script here.
  int Receive(CommandPtr&, bool, const boost::posix_time::time_duration&) override { return m_status; }

 private:
  const int m_status;
};

class BaseSessionEndpointServerTest : public ::testing::Test {
 protected:
  // The tests look for lines at levels 100 and 300, so the level is set to 50 before each test
  // instead of relying on whatever a previous test left behind.
  void SetUp() override { oxhelper::SetLogLevel(50); }
};

// Covers order, inheritance of the stream ID, and recovery from an element that is no command.
// Only the outer command gets stream ID 9, yet its elements and the elements of the inner combined
// command must all be handled with 9.
TEST_F(BaseSessionEndpointServerTest, RunsTheCommandsOfACombinedCommandInOrderWithItsStreamId) {
  ServerEndpointWorld world;
  world.Start();
  Messages messages(*world.endpoint);
  HubRecorder clients(oxshared::EventNewClientUpAndRunning);
  BCommand upAndRunning(65);
  upAndRunning.SetSourceParticipant(kPartner);
  // Written out by hand instead of built with Message, so this element does not depend on
  // Serialize. It has to arrive as number 3 with the text "hi".
  const Bytes message = {0x2F, 0x03, 0x01, 0x04, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x06, 0x00,
                         0x00, 0x00, 0x68, 0x00, 0x69, 0x00, 0x00, 0x00, 0xFE, 0x01, 0x00, 0x00, 0x00, 0x04};
  Bytes elements = Element(message);
  // The element itself is well formed, with a correct length of 3, but its content is not a
  // command. It must be skipped without stopping the inner combined command that follows it.
  const Bytes notACommand = Element({0x01, 0x02, 0x03});
  elements.insert(elements.end(), notACommand.begin(), notACommand.end());
  const Bytes inner = Element(WireForm(Combined(Element(WireForm(upAndRunning)))));
  elements.insert(elements.end(), inner.begin(), inner.end());
  BCommand outer = Combined(elements);
  outer.SetStreamId(9);

  world.FromPartner(outer);

  EXPECT_THAT(messages.seen, ElementsAre(std::make_pair(3, std::wstring(L"hi"))));
  // Each entry holds type, stream ID and nesting depth. The outer command is at depth 0, its
  // message and the inner combined command at 1, and command 65 at 2. The element that is no
  // command leaves no entry.
  EXPECT_THAT(world.endpoint->handled,
              ElementsAre(Handled{75, 9, 0}, Handled{47, 9, 1}, Handled{75, 9, 1}, Handled{65, 9, 2}));
  EXPECT_THAT(clients.events,
              ElementsAre(HubRecorder::Event{7, static_cast<std::int64_t>(kPartner.ToUInt64()), 0}));
}

TEST_F(BaseSessionEndpointServerTest, ACombinedCommandWithABrokenElementListRunsNothingAndSaysWhy) {
  // This valid element comes first in each list. That it does not run either shows that the list
  // is read completely before the first element is handled.
  const Bytes message = Element(WireForm(Message(1, L"never")));
  // The first list announces 5 bytes but has 1 left; the second ends after two of the four length
  // bytes. These are the two ways in which reading an element can run out of data.
  const std::vector<std::pair<Bytes, std::wstring>> cases = {
      {{0x05, 0x00, 0x00, 0x00, 0x01}, L"length is larger than bytes left in buffer"},
      {{0x01, 0x00}, L"length could not be read"},
  };
  for (const auto& [broken, reason] : cases) {
    ServerEndpointWorld world;
    world.Start();
    Messages messages(*world.endpoint);
    Bytes elements = message;
    elements.insert(elements.end(), broken.begin(), broken.end());
    LogCapture log;
    world.FromPartner(Combined(elements));
    EXPECT_THAT(messages.seen, IsEmpty());
    EXPECT_TRUE(log.Contains(
        L"CServerThreadInfo::Received_OXCommand OXCmdCombinedCommands, exception when reading vector: ", 300));
    EXPECT_TRUE(log.Contains(L"ByteArrayHelper::ByteArrayTupleToVector(): " + reason, 300));
  }
}

// Level n holds a message n, the command of level n + 1 (to level 10) and a
// message -n.
BCommand Nested(std::int32_t level) {
  // The message before and the message after the deeper command carry opposite signs, so the test
  // can see both that a level was entered and that handling went on after the deeper command
  // returned.
  Bytes elements = Element(WireForm(Message(level, L"before")));
  // Ends the recursion at level 10, two levels past the limit of 8, so there is something below
  // the first command that gets dropped.
  if (level < 10) {
    const Bytes deeper = Element(WireForm(Nested(level + 1)));
    elements.insert(elements.end(), deeper.begin(), deeper.end());
  }
  const Bytes after = Element(WireForm(Message(-level, L"after")));
  elements.insert(elements.end(), after.begin(), after.end());
  return Combined(elements);
}

TEST_F(BaseSessionEndpointServerTest, CombinedCommandsNestedDeeperThanEightAreDroppedTheirSiblingsStillRun) {
  ServerEndpointWorld world;
  world.Start();
  Messages messages(*world.endpoint);
  LogCapture log;
  world.FromPartner(Nested(1));
  std::vector<std::int32_t> values;
  for (const auto& [value, text] : messages.seen) values.push_back(value);
  // Levels 1 to 8 run on the way in and again on the way out. The level 9 command is dropped as a
  // whole, so neither 9 nor -9 appears, while -8, its sibling at level 8, still runs.
  EXPECT_THAT(values, ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, -8, -7, -6, -5, -4, -3, -2, -1));
  // The outermost command counts as depth 0, so the messages of level 8 are at depth 8. The
  // elements of level 9 would be at depth 9.
  EXPECT_EQ(world.endpoint->deepest, BaseSessionEndpointServer::kMaxCombinedNesting);
  int drops = 0;
  for (const auto& [level, text] : log.Lines()) {
    // The comparison and the level check yield a bool, so a matching line adds 1 and others add 0.
    // One drop is expected, not two: level 10 lies inside the dropped level 9 and is never
    // reached.
    drops += text.find(L"CServerThreadInfo::Received_OXCommand OXCmdCombinedCommands: nesting deeper than 8, "
                       L"dropped") != std::wstring::npos &&
             level == 300;
  }
  EXPECT_EQ(drops, 1);
}

TEST_F(BaseSessionEndpointServerTest, HandlesThePartnersCommandsByTypeUnlessTheyAreBlocked) {
  // A null line means that nothing mentioning CServerThreadInfo may be logged; it does not mean
  // that the log goes unchecked. The two vectors are the exact calls expected on the quality
  // helpers and on the transfer manager.
  struct Case {
    std::uint8_t type;
    bool blocked;
    const wchar_t* line;
    std::vector<std::string> quality;
    std::vector<std::string> transceiver;
  };
  // Types 67 and 1 appear both open and blocked. Blocking silences the unknown-type line for 67
  // and keeps 1 away from the quality helpers. Type 68 is accepted without a line or a call.
  const std::vector<Case> cases = {
      {67, false, L"CServerThreadInfo unknown commandtype=67", {}, {}},
      {68, false, nullptr, {}, {}},
      {1, false, nullptr, {"display 1"}, {}},
      {1, true, nullptr, {}, {}},
      {67, true, nullptr, {}, {}},
      // A data-transceiver command is the file-transfer feature's, blocked or not.
      {61, true, nullptr, {}, {"transceiver command 61"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + (c.blocked ? " blocked" : ""));
    ServerEndpointWorld world;
    world.Start();
    world.param->SetCommandBlocked(c.blocked);
    // Starting the world may already have caused calls on the manager; clearing them here lets the
    // comparison below be exact. The log capture is likewise opened after the start.
    world.manager->Clear();
    const std::int32_t colors = world.param->GetQualitySettings().Get().colors;
    LogCapture log;
    world.FromPartner(BCommand(c.type, 4, std::shared_ptr<const BCommand>()));
    if (c.line) {
      EXPECT_TRUE(log.Contains(c.line, 100));
    } else {
      EXPECT_FALSE(log.Contains(L"CServerThreadInfo"));
    }
    EXPECT_EQ(world.quality->calls, c.quality);
    // The display command is expected to leave 32 in the shared quality settings, which shows that
    // the helper's result is stored. In the other cases the value read before the command has to
    // survive.
    EXPECT_EQ(world.param->GetQualitySettings().Get().colors, c.quality.empty() ? colors : 32);
    EXPECT_EQ(world.manager->Calls(), c.transceiver);
  }
}

TEST_F(BaseSessionEndpointServerTest, ThePartnersInformationIsAnsweredToTheNetworkSideAndAnnounced) {
  for (const bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "locked" : "unlocked");
    ServerEndpointWorld world;
    world.sessionLock->locked = locked;
    world.param->SetPartnerClientID(123456789);
    world.Start();
    // Both callbacks append to one list, because two separate recorders could not show which came
    // first: the hub event has to go out before the received property changes.
    std::vector<std::string> order;
    const boost::signals2::scoped_connection hub = oxshared::CEventHub::GetInstance()->ConnectEvent(
        oxshared::EventClientInformationReceived,
        [&order](oxshared::eEventType, const std::shared_ptr<oxshared::CEventProperties>&) { order.push_back("1068"); });
    const boost::signals2::scoped_connection received =
        world.endpoint->GetBaseSessionInformation()->GetPartnerInfoReceivedProperty().Connect(
            [&order](bool, bool now) { order.push_back(now ? "received" : "not received"); });
    HubRecorder announced(oxshared::EventClientInformationReceived);
    oxtest::peers::PartnerInfoScript script;
    script.participant = kPartner;
    script.version = L"15.1";
    script.osVersion = 4;
    script.marksStatistics = true;
    script.value86 = 9;
    LogCapture log;

    world.FromPartner(oxtest::peers::MakePartnerInfoCommand(script));

    EXPECT_TRUE(log.Contains(L"ServerThreadInfo connected to 123456789, client version is 15.1, OS=4", 100));
    // The script asks for statistics to be marked, so a type 13 command of class 2 goes out as
    // well as the answer of type 55.
    const auto statistics = world.client->SentOf(13, 2);
    ASSERT_EQ(statistics.size(), 1u);
    EXPECT_EQ(statistics[0].mask, 1u);
    EXPECT_EQ(statistics[0].command.GetParamInt(252).second, 7);
    EXPECT_EQ(statistics[0].command.GetParamBool(4), std::make_pair(1u, true));
    const auto answers = world.client->SentOf(55, 2);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].mask, 1u);
    // Checked on its own because parameter 251 does not show in the AsBuilt bytes compared next.
    EXPECT_EQ(answers[0].command.GetParamInt(251).second, 136);
    // The locked answer carries an extra value of 7 that the unlocked one lacks. In the channel
    // test further down, 7 in a type 14 command sets the partner lock state to Entered.
    EXPECT_EQ(SpacedHex(AsBuilt(answers[0].command)),
              locked ? "37 02 01 04 00 00 00 07 00 00 00 FE 01 00 00 00 02" : "37 01 FE 01 00 00 00 02");
    EXPECT_THAT(announced.events,
                ElementsAre(HubRecorder::Event{7, static_cast<std::int64_t>(kPartner.ToUInt64()), 0}));
    EXPECT_THAT(order, ElementsAre("1068", "received"));
    EXPECT_EQ(world.param->GetPartnerInfoValue86(), 9u);
    EXPECT_THAT(world.quality->calls, ElementsAre("info 7"));
    EXPECT_EQ(world.param->GetQualitySettings().Get().compression, 42);
    EXPECT_THAT(world.manager->Calls(), Contains("partner info 7"));
  }
}

TEST_F(BaseSessionEndpointServerTest, OnlyAPartnerAskingForItMarksTheSessionAndOnlyRemoteControlTakesItsQuality) {
  // An absent flag and an explicit false both leave the session unmarked. The last row shows that
  // the two effects are independent: connection type 9 still marks the session but does not pass
  // the information to the quality helpers.
  const std::vector<std::tuple<std::optional<bool>, std::int32_t, bool>> cases = {
      {std::nullopt, 1, false}, {false, 1, false}, {true, 1, true}, {true, 9, true}};
  for (const auto& [flag, connectionType, marked] : cases) {
    SCOPED_TRACE(std::to_string(connectionType) + " " + (flag ? std::to_string(*flag) : "absent"));
    ServerEndpointWorld world({.connectionType = connectionType});
    world.Start();
    oxtest::peers::PartnerInfoScript script;
    script.marksStatistics = flag;
    world.FromPartner(oxtest::peers::MakePartnerInfoCommand(script));
    EXPECT_EQ(world.client->SentOf(13, 2).size(), marked ? 1u : 0u);
    EXPECT_EQ(world.socket->GetStatisticsFlag(), marked);
    EXPECT_EQ(world.quality->calls.size(), connectionType == 1 ? 1u : 0u);
  }
}

// The product's helpers: display parameters change the session's settings in
// place, the partner's information gives the defaults with what it carries.
TEST_F(BaseSessionEndpointServerTest, TheProductsQualityHelpersReadThePartnersCommands) {
  // Replaces the recording helpers of the world with the real ones, so the values below come from
  // the actual reading of parameters and not from scripted results.
  ServerEndpointWorld world({.qualityHelpers = std::make_shared<oxbasesession::QualitySettingsHelpers>()});
  world.Start();
  oxshared::TQualitySettingsStruct start;
  start.useAeroGlass = true;
  start.disableGuiAnimations = true;
  world.endpoint->SetQualitySettings(start);

  BCommand display(1, 4, std::shared_ptr<const BCommand>());
  display.AddParamUInt(16, 2);
  display.AddParamBool(21, true);
  world.FromPartner(display);
  // Starting from the previous settings shows the change in place: useAeroGlass is not mentioned
  // by the command and keeps its true. With parameter 21 sent as true, disableGuiAnimations goes
  // from true to false.
  oxshared::TQualitySettingsStruct expected = start;
  expected.colors = 0;  // no parameter 2 or 6: both 0
  expected.compression = 0;
  expected.qualityMode = 2;
  expected.disableGuiAnimations = false;
  EXPECT_EQ(world.param->GetQualitySettings().Get(), expected);

  BCommand info = oxtest::peers::MakePartnerInfoCommand(oxtest::peers::PartnerInfoScript());
  info.AddParamBool(49, true);
  info.AddParamUInt(2, 32);
  world.FromPartner(info);
  // Starts from a fresh struct, not from the settings the display command left, so the earlier
  // qualityMode of 2 and the useAeroGlass set at the start must not carry over.
  expected = oxshared::TQualitySettingsStruct();
  expected.disableGuiAnimations = true;
  expected.colors = 32;
  EXPECT_EQ(world.param->GetQualitySettings().Get(), expected);
}

// Ending sends one type 5 command of class 6 through the client and one type 4 command of class 2
// through the channel, and stops running transfers. The bytes are compared in full, so an added or
// reordered parameter fails the test.
TEST_F(BaseSessionEndpointServerTest, EndingTellsThePartnerAndTheNetworkSide) {
  ServerEndpointWorld world;
  world.Start();
  world.manager->Clear();
  world.endpoint->EndSession(1);
  world.Drain();
  const auto removals = world.client->SentOf(5, 6);
  ASSERT_EQ(removals.size(), 1u);
  EXPECT_EQ(removals[0].mask, 1u);
  EXPECT_EQ(SpacedHex(AsBuilt(removals[0].command)),
            "05 03 04 04 00 00 00 00 00 00 00 64 01 00 00 00 01 FE 01 00 00 00 06");
  const auto sent = world.ipc->SentCommands();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].processTypes, 5u);
  EXPECT_EQ(SpacedHex(sent[0].command), "04 02 FC 04 00 00 00 07 00 00 00 FE 01 00 00 00 02");
  EXPECT_THAT(world.manager->Calls(), Contains("stop transfers"));
}

// A socket found closing or closed ends the session for the network side (it
// knows); only other statuses are worth a line.
TEST_F(BaseSessionEndpointServerTest, AReadThatFindsTheSocketClosedLeavesTheNetworkSideUntold) {
  struct Case {
    const char* name;
    std::optional<int> status;  // none: the pseudo socket, closed
    bool line;
    bool toldNetworkSide;
  };
  // Statuses 2 and 3 are quiet and count as the end of the session, so the later EndSession sends
  // no type 4 command. With status 4 the session goes on without a line; 0 and 9 are logged, but
  // the session goes on as well.
  const std::vector<Case> cases = {{"pseudo socket closed", std::nullopt, false, false},
                                   {"closing", 2, false, false},
                                   {"closed", 3, false, false},
                                   {"nothing queued", 4, false, true},
                                   {"created", 0, true, true},
                                   {"unheard of", 9, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerWorldOptions options;
    if (c.status) options.socket = std::make_shared<ScriptedStatusSocket>(7, *c.status);
    ServerEndpointWorld world(options);
    // Opened before the start, because the start already triggers the first read and with it the
    // status line.
    LogCapture log;
    world.Start();
    if (!c.status) {
      world.pseudoSocket->Close(false);
      world.Drain();
    }
    world.manager->Clear();
    // Called in each case, even when the read has already ended the session. Transfers have to be
    // stopped either way; only the message to the network side depends on what the read found.
    world.endpoint->EndSession(0);
    world.Drain();
    EXPECT_EQ(log.Contains(L"BaseSessionEndpointServer::NewSocketData() status=", 300), c.line);
    EXPECT_EQ(world.ipc->SentOf(4, 2).size(), c.toldNetworkSide ? 1u : 0u);
    EXPECT_THAT(world.manager->Calls(), Contains("stop transfers"));
  }
}

TEST_F(BaseSessionEndpointServerTest, ARefusedRoleSwitchIsLoggedAndSignalledOnce) {
  // Parameter 102 carries the partner's reply. Only an explicit false is a refusal; a reply
  // without the parameter is logged as confirmed and raises no signal.
  const std::vector<std::tuple<std::optional<bool>, const wchar_t*, int>> cases = {
      {false, L"DC: BaseSessionEndpointServer::Received_MeetingSwitchRole (denied)", 1},
      {true, L"DC: BaseSessionEndpointServer::Received_MeetingSwitchRole (confirmed)", 0},
      {std::nullopt, L"DC: BaseSessionEndpointServer::Received_MeetingSwitchRole (confirmed)", 0}};
  for (const auto& [accepted, line, denials] : cases) {
    ServerEndpointWorld world;
    world.Start();
    // The participants are entered before the command is built, since MeetingCommand takes the
    // session's parameters as its input.
    oxtest::sessions::SynchroniseParticipants(*world.param, 1000, 123456789, L"Anna");
    int denied = 0;
    const boost::signals2::scoped_connection connection =
        world.endpoint->ConnectSwitchRoleDenied([&denied] { ++denied; });
    const CommandPtr switchRole = oxtest::sessions::MeetingCommand(*world.param, 6);
    if (accepted) switchRole->AddParamBool(102, *accepted);
    LogCapture log;
    world.FromPartner(*switchRole);
    EXPECT_TRUE(log.Contains(line, 100));
    EXPECT_EQ(denied, denials);
  }
}

TEST_F(BaseSessionEndpointServerTest, TakesTheServerSidesChannelCommandsAndRunsThemOnItsStrand) {
  ServerEndpointWorld world;
  world.Start();
  // The rows give class before type, while MakeCommand takes type before class. Class 3 is
  // accepted for type 14 only; types 15 and 29 need class 2. An unknown type or another class is
  // refused.
  const std::vector<std::tuple<std::uint8_t, std::uint8_t, bool>> cases = {
      {2, 14, true}, {3, 14, true}, {2, 29, true}, {2, 25, true}, {2, 15, true},
      {2, 4, true},  {3, 29, false}, {3, 15, false}, {2, 99, false}, {4, 15, false}};
  for (const auto& [commandClass, type, taken] : cases) {
    SCOPED_TRACE(std::to_string(commandClass) + "/" + std::to_string(type));
    EXPECT_EQ(world.endpoint->HandleIpcCommand(MakeCommand(type, commandClass)), taken);
  }
  // Accepted commands are only queued, so the ones from the loop are run off here and cannot mix
  // with the three below.
  world.Drain();

  const auto lock = MakeCommand(14, 2);
  lock->AddParamInt(1, 7);
  const auto input = MakeCommand(15, 2);
  input->AddParamBool(1, false);
  const auto transfer = MakeCommand(29, 2);
  transfer->AddParamBool(1, true);
  world.manager->Clear();
  for (const CommandPtr& command : {lock, input, transfer}) world.endpoint->HandleIpcCommand(command);
  // Taking a command must not run it on the caller's thread: the input command with false is
  // already accepted, but the session becomes blocked only after the Drain that follows.
  EXPECT_FALSE(world.endpoint->GetAccessControlsFeature()->GetBlockedProperty().Get());
  world.Drain();
  EXPECT_EQ(world.endpoint->GetSessionInformationObject()->GetPartnerLockState().Get(),
            oxshared::windowssessionevent::Entered);
  EXPECT_TRUE(world.endpoint->GetAccessControlsFeature()->GetBlockedProperty().Get());
  EXPECT_THAT(world.manager->Calls(), ElementsAre("classical command 29 role 0"));
}

TEST_F(BaseSessionEndpointServerTest, StartReadsWhatWaitedAndStopReceivingEndsTheReads) {
  ServerEndpointWorld world;
  Messages messages(*world.endpoint);
  // The message is delivered while the socket is disabled and before the start, so it has to wait.
  // Start enables the socket and must also pick up what is already queued, not just what arrives
  // later.
  world.socket->SetEnabled(false);
  world.pseudoSocket->Deliver(std::make_shared<BCommand>(Message(1, L"early")));
  world.Drain();
  EXPECT_THAT(messages.seen, IsEmpty());
  world.Start();
  EXPECT_TRUE(world.socket->IsEnabled());
  EXPECT_THAT(messages.seen, ElementsAre(std::make_pair(1, std::wstring(L"early"))));
  // Partner commands of other classes are dropped.
  BCommand other = Message(2, L"other class");
  other.SetCommandClass(12);
  world.FromPartner(other);
  world.FromPartner(Message(3, L"late"));
  // The two are "early" and "late". The command of class 12 between them is dropped but must not
  // hold up the one behind it.
  EXPECT_EQ(messages.seen.size(), 2u);

  world.endpoint->StopReceiving();
  world.FromPartner(Message(4, L"after the stop"));
  EXPECT_EQ(messages.seen.size(), 2u);
  std::shared_ptr<BCommand> waiting;
  // Status 1 means a command was handed over. Finding number 4 still in the pseudo socket shows
  // that the endpoint stopped reading, as opposed to reading the message and discarding it.
  ASSERT_EQ(world.pseudoSocket->Receive(waiting, false, {}), 1);
  EXPECT_EQ(waiting->GetParamInt(1).second, 4);
}

TEST_F(BaseSessionEndpointServerTest, GoingBlocksTheSessionAndTakesEveryoneOutOfTheTransfers) {
  ServerEndpointWorld world;
  world.Start();
  oxtest::sessions::SynchroniseParticipants(*world.param, 1000, 123456789, L"Anna");
  world.Drain();  // the transfers learn the synchronised participants first
  // Held separately so that the blocked property can still be read after the endpoint has been
  // destroyed.
  const auto accessControls = world.endpoint->GetAccessControlsFeature();
  world.manager->Clear();
  world.endpoint->StopComponents();
  world.Drain();
  const std::vector<std::string> takenOut = world.manager->Calls();
  EXPECT_THAT(takenOut, Contains("unset 123456789@7 kind 4 type 0"));
  world.manager->Clear();
  world.endpoint.reset();
  EXPECT_TRUE(accessControls->GetBlockedProperty().Get());
  // The list was cleared after StopComponents, so these calls come from the destruction itself. It
  // has to take out the same participants again, in the same order, without a Drain.
  EXPECT_EQ(world.manager->Calls(), takenOut);
}

TEST_F(BaseSessionEndpointServerTest, IsMadeInASharedPointerAndStampsTheSocketsStartTime) {
  // The user value is the clock's count divided by 1,000,000 and cut to its low 32 bits, so
  // 0x1234567890 becomes 0x34567890. The clock is replaced before the world exists, because the
  // stamp is there without a call to Start.
  auto clock = std::make_shared<oxplatform::ManualClock>(0x1234567890ull * 1'000'000ull);
  const std::shared_ptr<const oxplatform::IClock> previous = oxplatform::SetClock(clock);
  {
    ServerEndpointWorld world;
    EXPECT_EQ(static_cast<std::uint32_t>(world.socket->GetUserValue()), 0x34567890u);
    // Lives on the stack with no shared_ptr owning it, so Init cannot obtain a shared pointer to
    // it and throws. GetSessionEndpoint answers null in the same situation instead of throwing.
    RecordingServerEndpoint loose(world.strand, world.session, nullptr, world.settings, world.ipc);
    EXPECT_THROW(loose.Init(), std::bad_weak_ptr);
    EXPECT_EQ(loose.GetSessionEndpoint(), nullptr);
    EXPECT_EQ(world.endpoint->GetSessionEndpoint().get(), world.endpoint.get());
    EXPECT_EQ(world.endpoint->GetServerThreadInfo().get(),
              static_cast<oxgui::IServerThreadInfo*>(world.endpoint.get()));
    EXPECT_EQ(world.endpoint->GetEndpointSide(), 1);
  }
  // The clock is shared by the whole process. It is put back after the inner scope has destroyed
  // the world, so the endpoint's teardown still runs on the manual clock.
  oxplatform::SetClock(previous);
}

}  // namespace

}  // namespace oxtest::base_session_endpoint_server_test
