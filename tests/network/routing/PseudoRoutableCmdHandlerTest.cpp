// The pseudo-routable command handler with its pseudo router: queueing before
// the start, the replay, the stop's hand-over of queued partner commands, the
// queue's cap, the start's values and the local side.

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "network/routing/CPseudoRouter.h"
#include "network/routing/CPseudoRoutingSession.h"
#include "network/routing/PseudoRoutableCmdHandler.h"
#include "support/LogCapture.h"
#include "tests/meetings/MeetingControlWorld.h"
#include "tests/network/routing/PseudoRouterWorld.h"
#include "tests/peers/wire/WireMeeting.h"
#include "transport/connection/AsioLibCategory.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace oxtest::routingtest {
namespace {

using meetingstest::AddParticipantCommand;
using meetingstest::Carrier;
using oxhelper::ParticipantIdentifier;


// Builds a data stream command whose payload is three copies of the fill byte, so DataCommand(5,
// 0xAB) carries AB AB AB on stream 5. The tests see its type as 107.
oxhelper::CCommand DataCommand(std::uint32_t streamId, std::uint8_t fill) {
  peers::WireDataStreamHeader header;
  header.streamId = streamId;
  const peers::WireBytesT body = peers::WireDataStreamBody(peers::kWireDataStream, header, {fill, fill, fill});
  return oxhelper::CCommand(peers::kWireDataStream, body.data(), static_cast<std::uint32_t>(body.size()));
}

// Each test gets its own world, in which the handler exists but has not been started.
// RouteTheThree gives the tests that need it a queue with commands from both directions.
class PseudoRoutableCmdHandlerTest : public ::testing::Test {
 protected:
  // Before any start: the partner's add, this device's add with H, the partner's data.
  void RouteTheThree() {
    // Two of the three come in through RouteReceivedCommand and one goes out through SendCommand.
    // That mix lets the tests tell what is merely queued from what is also relayed to the partner.
    // The final Run lets the posted completion reach h, so callers may check h.errors at once.
    world.Handler().RouteReceivedCommand(Carrier(AddParticipantCommand(kPartner, meetingstest::kPresenter)));
    world.Handler().SendCommand(Carrier(AddParticipantCommand(kDevice, meetingstest::kOrganizer)), h.Handler());
    world.Handler().RouteReceivedCommand(DataCommand(5, 0xAB));
    world.Run();
  }

  PseudoRouterWorld world;
  Completions h;
};

TEST_F(PseudoRoutableCmdHandlerTest, BeforeTheStartCommandsWaitAndThisDevicesGoToThePartnerAtOnce) {
  // The handler counts as active from its creation, not from the start; that is why the commands
  // below are queued instead of going to the local side.
  EXPECT_TRUE(world.Handler().IsPseudoRouterActive());
  RouteTheThree();

  // H ran once, from the relay made at queueing; nothing reached the local side.
  EXPECT_EQ(h.errors, std::vector<boost::system::error_code>{boost::system::error_code()});
  // Only the device's own add may show up here. The partner's two commands came from the partner
  // and are not sent back to it.
  const std::vector<JournalEntry> sent = world.journal->At("sender");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].command.GetCommandType(), 57);
  EXPECT_EQ(sent[0].selection, oxhelper::CarrierType::BestCarrier);
  EXPECT_TRUE(world.journal->At("meeting").empty());
  EXPECT_TRUE(world.journal->At("streams").empty());
  // Relaying does not take a command out of the queue: the device's add is counted along with the
  // partner's add and data, which makes three.
  EXPECT_EQ(world.Router()->GetQueuedCount(), 3u);

  world.Handler().StartPseudoRouter();
  world.Run();
  // The replay has to put both participants into the control, the partner from its received add
  // and the device from the add that was already relayed, and leave the queue empty.
  const auto control = world.Router()->GetMeetingControl();
  ASSERT_TRUE(control);
  EXPECT_TRUE(control->HasParticipant(kPartner));
  EXPECT_TRUE(control->HasParticipant(kDevice));
  EXPECT_EQ(world.Router()->GetQueuedCount(), 0u);
  EXPECT_EQ(h.errors.size(), 1u) << "the replay runs with empty handlers";
  EXPECT_TRUE(world.Handler().IsPseudoRouterActive());

  // After the start a command of this device runs on the control with its handler.
  Completions h2;
  // RunUntil stops as soon as the handler has fired. The Run after it drains what is still posted,
  // so the comparison with a single success also rules out a second completion.
  world.Handler().SendCommand(Carrier(AddParticipantCommand(ParticipantIdentifier(13, 300), 1)), h2.Handler());
  EXPECT_TRUE(world.RunUntil([&] { return !h2.errors.empty(); }));
  world.Run();
  EXPECT_EQ(h2.errors, std::vector<boost::system::error_code>{boost::system::error_code()});
  EXPECT_TRUE(control->HasParticipant(ParticipantIdentifier(13, 300)));
}

TEST_F(PseudoRoutableCmdHandlerTest, AStopHandsTheQueuedPartnerCommandsOverBeforeLaterOnes) {
  LogCapture log;
  RouteTheThree();
  // Drops the relay of the device's add, so the journal holds only what the stop and the later
  // command cause.
  world.journal->Clear();
  world.Handler().StopPseudoRouter();
  // Routed straight after the stop with no Run in between, so a hand-over that was merely posted
  // and overtaken by this command would show as a wrong order below.
  world.Handler().RouteReceivedCommand(Carrier(meetingstest::MeetingCommand(21, kPartner)));
  world.Run();

  std::vector<std::pair<std::string, std::uint16_t>> local;
  for (const JournalEntry& entry : world.journal->Entries()) {
    // Meeting entries are all recorded as carrier type 57, so the type of the command inside is
    // compared instead: 4 for the add, 21 for the later one. Stream entries keep their own type,
    // 107.
    std::uint16_t type = entry.command.GetCommandType();
    if (entry.where == "meeting") type = Inner(entry.command)->GetCommandType();
    local.emplace_back(entry.where, type);
  }
  EXPECT_EQ(local, (std::vector<std::pair<std::string, std::uint16_t>>{
                       {"meeting", 4}, {"streams", 107}, {"meeting", 21}}))
      << "the device's own add was relayed at queueing and is not delivered back";
  EXPECT_TRUE(log.Contains(L"PseudoRoutableCmdHandler[77]::StopPseudoRouter(): PseudoRouter has been stopped", 100));
  EXPECT_FALSE(world.Handler().IsPseudoRouterActive());

  // Sends now go through the command sender on the best carrier.
  world.journal->Clear();
  Completions after;
  world.Handler().SendCommand(Carrier(meetingstest::MeetingCommand(21, kDevice)), after.Handler());
  world.Run();
  const std::vector<JournalEntry> sent = world.journal->At("sender");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].selection, oxhelper::CarrierType::BestCarrier);
  // The caller passed a single handler, so the sender must see no acknowledgement handler.
  EXPECT_FALSE(sent[0].withAck);
  EXPECT_EQ(after.errors.size(), 1u);

  // A later start finds no router.
  world.Handler().StartPseudoRouter();
  EXPECT_FALSE(log.Contains(L"PseudoRouter has been started"));
  EXPECT_FALSE(world.Handler().IsPseudoRouterActive());
}

// Fills the queue exactly to what fits, then adds one command from the partner and one from the
// device. Both are refused, but the session may be ended only once.
TEST_F(PseudoRoutableCmdHandlerTest, AQueuePastItsCapEndsTheSessionOnce) {
  struct Case {
    const char* name;
    std::size_t fitting;      // commands that still fit
    std::uint32_t length;     // of each command
    const wchar_t* line;
  };
  // The logged totals include the command that was refused. By count, 1024 commands of 8 bytes fit
  // and the next makes 1025 and 8200 bytes. By bytes, one command of 9437184 fits and a second
  // makes 18874368, far below the count limit.
  const Case cases[] = {
      {"by count", oxnetwork::CPseudoRouter::kMaxQueuedCommands, 8,
       L"CPseudoRouter: command queue over its cap (1025 commands, 8200 bytes), session ended"},
      {"by bytes", 1, 9u * 1024u * 1024u,
       L"CPseudoRouter: command queue over its cap (2 commands, 18874368 bytes), session ended"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PseudoRouterWorld capped;
    LogCapture log;
    const std::vector<std::uint8_t> bytes(c.length, 0x11);
    const oxhelper::CCommand data(107, bytes.data(), c.length);
    for (std::size_t i = 0; i < c.fitting; ++i) capped.Handler().RouteReceivedCommand(data);
    // A queue that is exactly full is still within its cap; the session ends only with the next
    // command.
    EXPECT_TRUE(capped.Control().ends.empty());
    capped.Handler().RouteReceivedCommand(data);
    Completions refused;
    // The second refusal comes from the device's side because only SendCommand takes a handler,
    // through which the error can be observed.
    capped.Handler().SendCommand(data, refused.Handler());
    capped.Run();
    EXPECT_TRUE(log.Contains(c.line, 400));
    EXPECT_EQ(capped.Control().ends, std::vector<std::int32_t>{0});
    EXPECT_EQ(refused.errors, std::vector<boost::system::error_code>{
                                  oxasiolib::MakeAsioLibError(oxasiolib::AsioLib_SendQueueLimitReached)});
    // Refused commands are not counted, and those accepted earlier stay in the queue.
    EXPECT_EQ(capped.Router()->GetQueuedCount(), c.fitting);
    EXPECT_TRUE(capped.journal->At("sender").empty()) << "a refused command of this device is not relayed";
  }
}

// Three inputs end up in the control: the route value becomes the session number, the start value
// the meeting type (0 when absent), and the presets select the statistics kind: 1 for none, 2 for
// A, 3 for B.
TEST_F(PseudoRoutableCmdHandlerTest, TheStartTakesTheRouteValueTheStartValueAndThePreset) {
  struct Case {
    const char* name;
    bool presetA;
    bool presetB;
    std::optional<std::int32_t> startValue;
    std::int32_t kind;
    std::int32_t meetingType;
  };
  const Case cases[] = {
      {"preset A, no start value", true, false, std::nullopt, 2, 0},
      {"no preset", false, false, std::nullopt, 1, 0},
      {"preset B, start value 3", false, true, 3, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PseudoRouterWorld started;
    LogCapture log;
    // All three inputs are set before the start. The control is then read without running the I/O
    // service, so the start must have created it by the time it returns.
    started.SetRouteValue(7);
    started.session->pseudoRouterStartValue = c.startValue;
    started.Participants().SetMeetingOptionsPreset(c.presetA, c.presetB);
    started.Handler().StartPseudoRouter();
    const auto control = started.Router()->GetMeetingControl();
    ASSERT_TRUE(control);
    EXPECT_EQ(control->GetSessionNumber(), 7);
    EXPECT_EQ(control->GetStatisticsKind(), c.kind);
    EXPECT_EQ(control->GetMeetingType(), c.meetingType);
    EXPECT_EQ(control->GetControlState(), 0);
    EXPECT_TRUE(log.Contains(L"PseudoRoutableCmdHandler[77]::StartPseudoRouter(): PseudoRouter has been started", 100));
  }
}

TEST_F(PseudoRoutableCmdHandlerTest, TheLocalSideTakesMeetingCommandsByClassAndDataByTheStreamManager) {
  LogCapture log;
  // With the router stopped, received commands go directly to the local side, which is what this
  // test observes.
  world.Handler().StopPseudoRouter();
  auto& handler = world.Handler();

  oxhelper::BCommand authentication(3, 8, std::shared_ptr<const oxhelper::BCommand>());
  const oxhelper::ByteArrayTuple authBytes = authentication.Serialize();
  // Has the same outer type, 57, as the meeting command that follows; only the command inside
  // decides which of the two receivers gets it.
  handler.RouteReceivedCommand(oxhelper::CCommand(57, authBytes.second.get(), static_cast<std::uint32_t>(authBytes.first)));
  handler.RouteReceivedCommand(Carrier(meetingstest::MeetingCommand(21, kPartner)));
  handler.RouteReceivedCommand(DataCommand(5, 1));
  handler.RouteReceivedCommand(oxhelper::CCommand(23));  // not routed: dropped silently

  // One command and three bytes more.
  peers::WireBytesT padded = meetingstest::MeetingCommand(21, kPartner).Serialize();
  // The body must be exactly one command. With three bytes left over the whole carrier is
  // rejected, so the list below has one "meeting" and not two.
  padded.insert(padded.end(), {1, 2, 3});
  handler.RouteReceivedCommand(oxhelper::CCommand(57, padded.data(), static_cast<std::uint32_t>(padded.size())));

  // Read without a Run: local delivery happens inside RouteReceivedCommand, in the order of the
  // calls.
  std::vector<std::string> places;
  for (const JournalEntry& entry : world.journal->Entries()) places.push_back(entry.where);
  EXPECT_EQ(places, (std::vector<std::string>{"authentication", "meeting", "streams"}));
  EXPECT_TRUE(log.Contains(L"PseudoRoutableCmdHandler[77]::ForwardCCommandToLocal(): deserialize failed!", 300));

  // Without a stream manager, data must be logged and dropped, not dereferenced through the empty
  // pointer.
  world.session->streamManager.reset();
  handler.RouteReceivedCommand(DataCommand(5, 2));
  EXPECT_TRUE(
      log.Contains(L"PseudoRoutableCmdHandler[77]::ForwardCCommandToLocal(): no stream manager, CMD_DATA_STREAM dropped",
                   300));
}

TEST_F(PseudoRoutableCmdHandlerTest, ACommandTheControlDoesNotRouteIsLoggedAndCompleted) {
  LogCapture log;
  world.Handler().StartPseudoRouter();
  Completions h59;
  const std::uint8_t body[] = {1, 2};
  // The start comes first, so this command is executed by the router at once instead of waiting in
  // the queue. A type it does not route must still complete its handler, with AsioLib_WrongState,
  // or the sender would wait forever.
  world.Handler().SendCommand(oxhelper::CCommand(59, body, 2), h59.Handler());
  EXPECT_TRUE(world.RunUntil([&] { return !h59.errors.empty(); }));
  EXPECT_TRUE(log.Contains(L"CPseudoRouter::ExecuteCommand: unexpected command CMD_MEETING_AUTHENTICATION", 300));
  EXPECT_EQ(h59.errors, std::vector<boost::system::error_code>{
                            oxasiolib::MakeAsioLibError(oxasiolib::AsioLib_WrongState)});
  // Drains the remaining work to show that the handler is not completed a second time.
  world.Run();
  EXPECT_EQ(h59.errors.size(), 1u);
}

}  // namespace
}  // namespace oxtest::routingtest
