/*
 * Drives an incoming remote-support session through a simulated world in which a partner sends
 * commands, then checks what the device sends back, which state the session reaches and what it
 * logs. A test builds its own World, sends commands by number or lets RsPartnerScript play the
 * partner, and reads the device's replies from the world's list of sent commands. The order of
 * sending matters: request (1), discovery (3), for a version-2 partner also the access profile
 * (58), then the set-up complete response (6) that makes the session run, and finally teardown
 * (12). Tests take the length of the sent list first, so that only commands caused by the next
 * step are judged.
 */
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "authentication/records/RCAccessControl.h"
#include "core/commands/BCommand.h"
#include "core/runtime/LoadLocalizedString.h"
#include "core/runtime/Logging.h"
#include "core/settings/EventTypes.h"
#include "core/settings/EventValues.h"
#include "platform/DeviceProfile.h"
#include "remotesupport/CSessionIncomingRemoteSupport.h"
#include "remotesupport/RSModuleManager_Server.h"
#include "tests/peers/partner/RsPartnerScript.h"
#include "tests/remotesupport/RemoteSupportNegotiationWorld.h"
#include "tests/support/HexText.h"
#include "tests/support/LogCapture.h"

namespace oxtest::c_session_incoming_remote_support_test {

using oxclientbase::RCAccessControl;
using oxhelper::BCommand;
using oxremotesupport::RSModuleManager_Server;
using peers::RsPartnerScript;
using World = RemoteSupportNegotiationWorld;

namespace {

// Session states as the session reports them; the expected log lines print the same numbers, such
// as '4' for a running session. The partner's own state is compared against these values too.
constexpr std::uint32_t kSetup = 2;
constexpr std::uint32_t kRunning = 4;
constexpr std::uint32_t kTeardownDone = 16;
constexpr std::uint32_t kEnded = 32;

// The module types and flags the device offers on its default profile (9.3.2).
const std::vector<std::int32_t> kOfferedTypes = {2, 3, 4, 5, 6, 7, 8, 12, 13, 15};
// Parallel to the types by position: type 3 sits at index 1 and offers flags 1, type 4 sits at
// index 2 and offers flags 3. An entry added to one list needs its counterpart at the same index
// in the other.
const std::vector<std::int64_t> kOfferedFlags = {1, 1, 3, 3, 3, 3, 3, 1, 1, 1};

// Compares the raw bytes of a parameter, so width and byte order are checked along with the value:
// a 32-bit 2 reads "02000000". A missing parameter reads as an empty string, which lets one
// comparison cover both presence and content.
std::string Hex(const BCommand& command, std::uint8_t id) { return HexText(command.GetParam(id)); }

// An empty optional leaves the parameter out altogether, which is not the same as sending zero:
// version 2 with flags 0 is answered, while version 2 with no flags parameter is not, unless the
// connection brings suitable flags of its own.
BCommand RequestSession(std::optional<std::int32_t> version, std::optional<std::uint64_t> flags) {
  BCommand command = World::RS(1);
  if (version) command.AddParamInt(1, *version);
  if (flags) command.AddParamUInt64(2, *flags);
  return command;
}

// Discovery (3), subscription (7), confirmation (9) and unsubscription (10) all carry their module
// types in parameter 1, so one builder serves them. In a discovery the single entry -1 asks for
// all modules.
BCommand WithList(std::uint8_t type, const std::vector<std::int32_t>& types) {
  BCommand command = World::RS(type);
  command.AddParamVectorOfInt(1, types);
  return command;
}

// The two lists belong together by position. Their lengths are deliberately not compared here,
// since one test sends two types with a single flag to see the device refuse them.
BCommand Subscribe(const std::vector<std::int32_t>& types, const std::vector<std::int64_t>& flags) {
  BCommand command = WithList(7, types);
  command.AddParamVectorOfINT64(2, flags);
  return command;
}

// The device's commands of one type since `from`.
std::vector<BCommand> SentOf(const World& world, std::uint8_t type, std::size_t from = 0) {
  // `from` is an index into the sent list, normally its size noted before the step under test.
  // With the default 0 the whole life of the world counts, which is what the checks for "sent
  // once" rely on.
  std::vector<BCommand> found;
  const auto sent = world.Sent();
  for (std::size_t i = from; i < sent.size(); ++i) {
    if (sent[i].command.GetCommandType() == type) found.push_back(sent[i].command);
  }
  return found;
}

// Keeps the order of sending and leaves nothing out, so comparing with a full list also catches an
// extra or misplaced command, and an empty result proves that the device stayed silent.
std::vector<int> TypesSince(const World& world, std::size_t from) {
  std::vector<int> types;
  const auto sent = world.Sent();
  for (std::size_t i = from; i < sent.size(); ++i) types.push_back(sent[i].command.GetCommandType());
  return types;
}

// The hub's remote-support messages, each as its properties.
struct Message {
  // The recorder fills this struct by position, so the order of the fields must match the order in
  // which it reads the event's properties.
  std::int32_t session = 0;
  std::int32_t kind = 0;
  std::wstring text;
  std::wstring action;
};

// The helpers are static and take the World as an argument, because the tests build a fresh World
// for each table row; a session that has ended or negotiated cannot be reused for the next row.
class CSessionIncomingRemoteSupportTest : public ::testing::Test {
 protected:
  // The callback holds its own reference to the vector, so the messages stay valid however long
  // the hub keeps the callback. The caller owns the connection: recording stops when `keep` goes
  // out of scope, so it has to live as long as messages are expected.
  static std::shared_ptr<std::vector<Message>> RecordMessages(World& world, boost::signals2::scoped_connection& keep) {
    auto messages = std::make_shared<std::vector<Message>>();
    // Assigning to the caller's scoped connection also drops whatever it held before, so one
    // `keep` serves one recording at a time.
    keep = world.hub->ConnectEvent(oxshared::EventRemoteSupportMessage,
                                   [messages](oxshared::eEventType, const std::shared_ptr<oxshared::CEventProperties>& p) {
                                     messages->push_back({p->GetInt(oxshared::EventParam::SessionId),
                                                          p->GetInt(oxshared::EventParam::MessageKind),
                                                          p->GetString(oxshared::EventParam::MessageText),
                                                          p->GetString(oxshared::EventParam::MessageAction)});
                                   });
    return messages;
  }

  // A version-1 partner that discovered every module: the module servers exist.
  static void Discovered(World& world, std::uint64_t flags = 0x10) {
    // The request has to come first, since a discovery without a negotiated session is dropped.
    // Afterwards the session is still in setup and waits for the partner's 6; tests that need it
    // running send that themselves.
    world.PartnerSends(RequestSession(1, flags));
    world.PartnerSends(WithList(3, {-1}));
  }

 private:
  VerboseTestLines m_lines;
};

// ---- the session request --------------------------------------------------------------------

TEST_F(CSessionIncomingRemoteSupportTest, TheSessionRequestIsAnsweredWithTheNegotiatedVersionFlagsAndProfile) {
  // The expected parameters are held as hex so that an absent one can be written as "". Rows that
  // expect no answer leave them empty and never reach those comparisons.
  struct Case {
    const char* name;
    std::optional<std::int32_t> version;
    std::optional<std::uint64_t> flags;
    std::uint64_t ownFlags;  // the connection parameters' remote-support flags
    bool answered;
    std::string negotiatedVersion, negotiatedFlags, profileCode;  // hex, "" absent
  };
  // Versions above 2 come down to 2, so 5 gives 2, while -3 passes unchanged. Flags lose the bits
  // outside 0x3f, so 0xFF gives 0x3f and 0x40 gives 0. Negotiated version 2 adds 0x02, which turns
  // 0 into 2 and the connection's 0x14 into 0x16. A profile code is expected exactly in the
  // answered rows whose negotiated flags contain 0x10.
  const Case cases[] = {
      {"version 1 with a profile code", 1, 0x10, 0, true, "01000000", "1000000000000000", "01000000"},
      {"a later version is capped", 5, 0xFF, 0, true, "02000000", "3f00000000000000", "01000000"},
      {"version 2 without flags", 2, 0, 0, true, "02000000", "0200000000000000", ""},
      {"a negative version stays", -3, 0x40, 0, true, "fdffffff", "0000000000000000", ""},
      {"the connection's flags replace the partner's", 2, std::nullopt, 0x14, true, "02000000", "1600000000000000",
       "01000000"},
      {"the connection's flags without 0x04 do not", 2, std::nullopt, 0x10, false, "", "", ""},
      {"no version", std::nullopt, 0x10, 0, false, "", "", ""},
      {"no flags", 2, std::nullopt, 0, false, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    // Has to be set before the request arrives, because the negotiation reads the connection's
    // flags while handling it. They count only with 0x04 among them: 0x14 stands in for the
    // partner's missing flags, 0x10 does not.
    world.param->SetRemoteSupportFlags(c.ownFlags);
    const std::size_t before = world.Sent().size();
    world.PartnerSends(RequestSession(c.version, c.flags));
    const auto answers = SentOf(world, 2, before);
    // Checked for the unanswered rows too: even an incomplete request moves the partner's state to
    // setup.
    EXPECT_EQ(world.session->GetPartnerState(), kSetup);
    if (!c.answered) {
      EXPECT_TRUE(answers.empty());
      continue;
    }
    ASSERT_EQ(answers.size(), 1u);
    const BCommand& answer = answers[0];
    EXPECT_EQ(answer.GetCommandClass(), 12);
    // Parameter 1 is the same in all answered rows, even where version 1 or -3 was negotiated; the
    // negotiated version travels separately in parameter 3.
    EXPECT_EQ(Hex(answer, 1), "02000000");
    EXPECT_EQ(Hex(answer, 3), c.negotiatedVersion);
    EXPECT_EQ(Hex(answer, 2), c.negotiatedFlags);
    EXPECT_EQ(Hex(answer, 4), c.profileCode);
    EXPECT_EQ(answer.GetStreamId(), static_cast<std::int32_t>(world.DeviceStream14()));
    // The session must keep the very values it sent, otherwise device and partner would go on
    // under different flags or versions.
    EXPECT_EQ(world.session->GetNegotiatedFlags(), answer.GetParamUInt64(2).second);
    EXPECT_EQ(world.session->GetNegotiatedProtocolVersion(), answer.GetParamInt(3).second);
  }
}

TEST_F(CSessionIncomingRemoteSupportTest, TheAnswerWaitsForThePartnersSubscriptionAndLeavesOnce) {
  World::Options options;
  // Without a subscriber on the device's stream 14 the answer has nowhere to go, so the session
  // has to hold it back instead of losing it.
  options.partnerSubscribes = false;
  World world(options);
  LogCapture log;
  world.PartnerSends(RequestSession(1, 0x10));
  EXPECT_TRUE(SentOf(world, 2).empty());
  EXPECT_TRUE(world.session->IsResponseDeferred());
  EXPECT_TRUE(log.Contains(L"CSessionIncomingRemoteSupport::Received_RequestSession: deferring response: CC=12 CT=2", 100));

  // The partner's subscription of its own stream 14 is no reason: the answer goes on the device's.
  world.MakePartnerSession();
  // Makes sure the partner's own stream 14 really exists; without this the following check for
  // silence could pass merely because nothing had happened.
  ASSERT_NE(world.broker.StreamIdOf(World::Partner(), 14), 0u);
  EXPECT_TRUE(SentOf(world, 2).empty());

  world.PartnerSubscribesStream14();
  const auto answers = SentOf(world, 2);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].GetStreamId(), static_cast<std::int32_t>(world.DeviceStream14()));
  // The deferred answer still carries its profile code, so the complete command was kept and not
  // just its type.
  EXPECT_EQ(Hex(answers[0], 4), "01000000");
  EXPECT_TRUE(log.Contains(L"CSessionIncomingRemoteSupport::RemoteSupportStreamSubscribed: sending previously "
                           L"deferred (cached) response: CC=12 CT=2",
                           100));

  // The partner leaves the stream and subscribes it again: the answer went once.
  world.broker.Subscribe(World::Partner(), world.DeviceStream14(), false);
  // A second subscription runs the same path as the first. The count stays at one only if the
  // session forgets the cached answer once it has been sent.
  world.PartnerSubscribesStream14();
  EXPECT_EQ(SentOf(world, 2).size(), 1u);
  EXPECT_FALSE(world.session->IsResponseDeferred());
}

// The same command is refused in two places. In setup the dispatcher drops it as out of turn and
// counts it; once running it reaches Received_RequestSession, which rejects it because of the
// session state.
TEST_F(CSessionIncomingRemoteSupportTest, ASecondRequestChangesNothingInSetupAndIsIgnoredOnceRunning) {
  World world;
  world.PartnerSends(RequestSession(1, 0x10));
  LogCapture log;
  // Chosen to differ visibly from the first: negotiating version 2 with flags 0 would give version
  // 2 and flags 0x02 in place of version 1 and 0x10.
  world.PartnerSends(RequestSession(2, 0));
  // Negotiated once: the second request would have made a second-version
  // session of a first-version one after its modules were chosen.
  const auto answers = SentOf(world, 2);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(Hex(answers[0], 2), "1000000000000000");
  EXPECT_EQ(world.session->GetNegotiatedProtocolVersion(), 1);
  EXPECT_EQ(world.session->GetNegotiatedFlags(), 0x10u);
  EXPECT_TRUE(log.Contains(L"CSessionIncomingRemoteSupport::ProcessRSCommand: Command: 1 not expected (the session "
                           L"was negotiated already), dropped; 1 dropped in this session",
                           300));

  // Discovery makes a version-1 device send its set-up complete (5), and only then is the
  // partner's 6 accepted. Skipping the discovery would leave the session in setup.
  world.PartnerSends(WithList(3, {-1}));
  world.PartnerSends(World::RS(6));
  ASSERT_EQ(world.session->GetState(), kRunning);
  log.Clear();
  world.PartnerSends(RequestSession(2, 0));
  EXPECT_EQ(SentOf(world, 2).size(), 1u);
  EXPECT_TRUE(log.Contains(L"CSessionIncomingRemoteSupport::Received_RequestSession: received unexpected command "
                           L"during session state '4'",
                           300));
  // The handler refuses the request but still reports it as dealt with, so the dispatcher adds no
  // "not handled" line.
  EXPECT_FALSE(log.Contains(L"was not handled"));
}

// Each step of the set-up takes only the partner's commands it expects: the
// set-up complete response only while the device's set-up complete waits for
// it, the discovery and the profile only after the request, a teardown
// response only while the device's teardown waits. What comes out of turn
// changes nothing and is counted.
TEST_F(CSessionIncomingRemoteSupportTest, ASetUpCommandOutOfTurnIsDroppedAndCounted) {
  // Parameter 0 of command 58 carries the access-control type. That alone is enough for the device
  // to take the profile.
  const auto profile = [] {
    BCommand command = World::RS(58);
    command.AddParamInt(0, RCAccessControl::FullAccess);
    return command;
  };
  // `why` is the text inside the brackets of the expected log line, so each row also checks that
  // the command was dropped for the right reason and not by some other rule.
  struct Case {
    const char* name;
    std::vector<BCommand> before;  // what the partner sent first, in turn
    BCommand outOfTurn;
    std::wstring why;
  };
  // In the version-2 row the discovery has been answered, but the profile is still missing, so the
  // device has not sent its set-up complete (5) and a 6 has nothing to respond to. With a
  // version-1 partner the same discovery would have been enough.
  const std::vector<Case> cases = {
      {"set-up complete response first", {}, World::RS(6), L"no set-up complete of this device waits for it"},
      {"set-up complete response after the request", {RequestSession(1, 0x10)}, World::RS(6),
       L"no set-up complete of this device waits for it"},
      {"set-up complete response of a second-version partner without its profile",
       {RequestSession(2, 0), WithList(3, {-1})}, World::RS(6), L"no set-up complete of this device waits for it"},
      {"discovery before the request", {}, WithList(3, {-1}), L"no session was negotiated"},
      {"profile before the request", {}, profile(), L"no session was negotiated"},
      {"teardown response without a teardown", {RequestSession(1, 0x10)}, World::RS(13),
       L"no teardown of this device waits for it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    boost::signals2::scoped_connection keep;
    const auto messages = RecordMessages(world, keep);
    for (const BCommand& command : c.before) world.PartnerSends(command);
    // The starting points are read after the preparation because they differ by row: the version-2
    // row has already discovered the modules, and rows without a request have not yet set the
    // partner's state.
    const std::size_t sent = world.Sent().size();
    const std::uint32_t partnerState = world.session->GetPartnerState();
    const bool discovered = world.session->AreModulesDiscovered();
    LogCapture log;
    world.PartnerSends(c.outOfTurn);
    EXPECT_EQ(world.session->GetState(), kSetup);
    EXPECT_EQ(world.session->GetPartnerState(), partnerState);
    EXPECT_EQ(world.session->AreModulesDiscovered(), discovered);
    EXPECT_TRUE(messages->empty()) << "nobody is told of a partner that connected";
    EXPECT_TRUE(TypesSince(world, sent).empty()) << "nothing is answered";
    // The commands sent as preparation are in turn and must not count, so exactly one is expected
    // whichever row runs.
    EXPECT_EQ(world.session->GetUnexpectedCommands(), 1u);
    EXPECT_TRUE(log.Contains(L"CSessionIncomingRemoteSupport::ProcessRSCommand: Command: " +
                                 std::to_wstring(c.outOfTurn.GetCommandType()) + L" not expected (" + c.why +
                                 L"), dropped; 1 dropped in this session",
                             300));
    // The set-up watchdog still bounds the session.
    world.Advance(boost::posix_time::seconds(15));
    // A dropped command must not cancel the set-up timer, otherwise a partner sending nonsense
    // could hold a session in setup without end.
    EXPECT_EQ(world.session->GetState(), kEnded);
  }
}

// A repeated discovery gets the module answer alone: the device information
// and the set-up's completion (tracked) go once per session, and a flood of
// commands out of turn is counted in a few lines.
TEST_F(CSessionIncomingRemoteSupportTest, ARepeatedDiscoveryIsAnsweredWithTheModulesAlone) {
  // Both versions are needed because the set-up complete (5) is triggered differently: by the
  // discovery for version 1, and for version 2 only once the profile has arrived as well.
  for (const std::int32_t version : {1, 2}) {
    SCOPED_TRACE(version);
    World world;
    world.PartnerSends(RequestSession(version, 0x10));
    world.PartnerSends(WithList(3, {-1}));
    if (version == 2) {
      BCommand profile = World::RS(58);
      profile.AddParamInt(0, RCAccessControl::FullAccess);
      world.PartnerSends(profile);
    }
    // Commands that expect a response are tracked by their type. The 5 stays pending until the
    // partner's 6 arrives, and that entry is what makes a 6 acceptable.
    EXPECT_EQ(world.session->GetPendingRequests(), (std::vector<std::uint8_t>{5}));
    const std::size_t before = world.Sent().size();
    // Sent once with a single type and once with -1, so neither a narrower nor a full list repeats
    // the device information (16) or the set-up complete (5). Each gets its own module answer (4).
    world.PartnerSends(WithList(3, {4}));
    world.PartnerSends(WithList(3, {-1}));
    EXPECT_EQ(TypesSince(world, before), (std::vector<int>{4, 4}));
    EXPECT_EQ(SentOf(world, 16).size(), 1u);
    EXPECT_EQ(SentOf(world, 5).size(), 1u);

    LogCapture log;
    for (int i = 0; i < 100; ++i) world.PartnerSends(RequestSession(1, 0));
    // Exactly the 100 repeated requests. The two repeated discoveries before them are legitimate
    // and do not count, otherwise this would be 102.
    EXPECT_EQ(world.session->GetUnexpectedCommands(), 100u);
    // The first, 2nd, 4th, ... 64th.
    std::size_t lines = 0;
    for (const auto& line : log.Lines()) {
      if (line.second.find(L"not expected (the session was negotiated already)") != std::wstring::npos) ++lines;
    }
    // Lines appear when the count is a power of two: 1, 2, 4, 8, 16, 32 and 64 make seven, and 128
    // lies beyond the 100 commands sent.
    EXPECT_EQ(lines, 7u);

    // Still accepted after the flood, so the dropped requests neither cleared the pending 5 nor
    // changed the state.
    world.PartnerSends(World::RS(6));
    EXPECT_EQ(world.session->GetState(), kRunning);
    EXPECT_TRUE(world.session->GetPendingRequests().empty());
    // A second version's profile later is answered, but the set-up's completion stays sent once.
    if (version == 2) {
      BCommand profile = World::RS(58);
      profile.AddParamInt(0, RCAccessControl::FullAccess);
      world.PartnerSends(profile);
      // One answer from the set-up and one for the profile just sent.
      EXPECT_EQ(SentOf(world, 58).size(), 2u);
    }
    EXPECT_EQ(SentOf(world, 5).size(), 1u);
  }
}

TEST_F(CSessionIncomingRemoteSupportTest, WithoutAModuleToOfferTheSessionEndsAtOnce) {
  // Editions whose profile code gives no module (28: code 3, only the send-file
  // module, which is off) or no profile code at all (9).
  for (const std::uint32_t edition : {28u, 9u}) {
    SCOPED_TRACE(edition);
    World::Options options;
    options.edition = edition;
    World world(options);
    // Fetched while the session is alive, because the session's end removes it from the registry
    // and the final comparison needs the old one.
    const auto manager = world.session->GetModuleManager();
    world.PartnerSends(RequestSession(2, 0x10));
    EXPECT_TRUE(SentOf(world, 2).empty());
    // Counted from the very beginning: the device sends nothing but a teardown (12) and the
    // closing 15, and in particular no answer (2) that would invite the partner to go on.
    EXPECT_EQ(TypesSince(world, 0), (std::vector<int>{12, 15}));
    EXPECT_EQ(world.session->GetState(), kEnded);
    // Tells this end apart from the one by the set-up watchdog, which reports source 3.
    EXPECT_EQ(world.session->GetTeardownSource(), 1u);
    EXPECT_NE(RSModuleManager_Server::GetInstanceForSession(World::kSessionId), manager)
        << "the session's end took its manager out of the registry";
  }
}

// ---- discovery, device information and the access controls ----------------------------------

TEST_F(CSessionIncomingRemoteSupportTest, DiscoveryAnswersTheCommonModulesThenTheDeviceInformation) {
  // `asked` and `emptyParameter` tell three situations apart: parameter 1 missing, present without
  // content, and present with a list. `lines` are log fragments that must appear, whether or not
  // the discovery is answered.
  struct Case {
    const char* name;
    std::optional<std::vector<std::int32_t>> asked;  // none: parameter 1 missing
    bool emptyParameter;
    bool answered;
    std::vector<std::int32_t> types;
    std::vector<std::int64_t> flags;
    std::vector<std::wstring> lines;
  };
  // Unknown types are skipped, so {4, 99} still yields type 4 with flags 3. If nothing is left, as
  // with {16}, the answer holds a single 0 in both lists instead of empty ones. A list of 65
  // entries is refused as a whole, though its type 4 is one the device offers.
  const std::vector<Case> cases = {
      {"every module", std::vector<std::int32_t>{-1}, false, true, kOfferedTypes, kOfferedFlags, {}},
      {"an unknown type", std::vector<std::int32_t>{4, 99}, false, true, {4}, {3},
       {L"RSModuleManager_Server::TryAddCommonModule: Unknown Module with RSModuleType 99",
        L"RSModuleManager_Server::TryAddCommonModule: Module '99' is not supported locally!"}},
      {"only a type the device lacks", std::vector<std::int32_t>{16}, false, true, {0}, {0},
       {L"RSModuleManager_Server::Received_DiscoverModules: no common modules could be determined, returning empty "
        L"data!"}},
      {"no list", std::nullopt, false, false, {}, {},
       {L"RSModuleManager_Server::Received_DiscoverModules: wrong content"}},
      {"an empty list", std::vector<std::int32_t>{}, true, false, {}, {},
       {L"RSModuleManager_Server::Received_DiscoverModules: empty modules vector"}},
      {"a list past the cap", std::vector<std::int32_t>(65, 4), false, false, {}, {},
       {L"RSModuleManager_Server::Received_DiscoverModules: module list of 65 entries refused"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    world.PartnerSends(RequestSession(1, 0x10));
    const std::size_t before = world.Sent().size();
    BCommand discover = World::RS(3);
    // Takes precedence over `asked`, because the list in that row is only a placeholder. When
    // neither applies, the command goes out without parameter 1.
    if (c.emptyParameter) {
      discover.AddEmptyParam(1);
    } else if (c.asked) {
      discover.AddParamVectorOfInt(1, *c.asked);
    }
    LogCapture log;
    world.PartnerSends(discover);
    for (const std::wstring& line : c.lines) EXPECT_TRUE(log.Contains(line)) << std::string(line.begin(), line.end());
    if (!c.answered) {
      EXPECT_TRUE(TypesSince(world, before).empty());
      // A refused discovery must leave the session open for a proper one, so it may not count as
      // done.
      EXPECT_FALSE(world.session->AreModulesDiscovered());
      EXPECT_TRUE(log.Contains(L"CSessionIncomingRemoteSupport::ProcessRSCommand: Command: 3 for module 0 was not "
                               L"handled!",
                               200));
      continue;
    }
    // A first-version partner: the set-up's completion follows the device information.
    EXPECT_EQ(TypesSince(world, before), (std::vector<int>{4, 16, 5}));
    // at(0) throws if there is no such command, which ends the test instead of reading past the
    // end of the list.
    const BCommand answer = SentOf(world, 4, before).at(0);
    EXPECT_EQ(answer.GetParamVectorOfInt(1).second, c.types);
    EXPECT_EQ(answer.GetParamVectorOfINT64(2).second, c.flags);
    const BCommand info = SentOf(world, 16, before).at(0);
    // Compared as exact text, so indentation and the final line break belong to what is checked.
    EXPECT_EQ(info.GetParamStringA(1).second, "{\n   \"manufacturer\" : \"Maker\",\n   \"os\" : \"System\"\n}\n");
    // With one entry the raw form is easy to read: a 32-bit prefix, then the value. The types give
    // 4 and 4; the flags give 8 and a 64-bit 3. With a single entry the prefix equals the entry's
    // width in bytes.
    if (c.types == std::vector<std::int32_t>{4}) {
      EXPECT_EQ(Hex(answer, 1), "0400000004000000");
      EXPECT_EQ(Hex(answer, 2), "080000000300000000000000");
    }
  }
}

TEST_F(CSessionIncomingRemoteSupportTest, AnOlderSystemAlsoOffersTheProcessList) {
  oxplatform::DeviceProfile profile = oxplatform::GetDeviceProfile();
  profile.systemVersion = "8.4";
  // Set before the World is built, so that the session finds the older system version from the
  // start.
  oxplatform::SetDeviceProfile(profile);
  World world;
  Discovered(world);
  const BCommand answer = SentOf(world, 4).at(0);
  std::vector<std::int32_t> types = kOfferedTypes;
  std::vector<std::int64_t> flags = kOfferedFlags;
  // Index 7 is the place right after types 2 to 8, so 10 lands before 12 and the list stays
  // sorted. The flags are inserted at the same index to keep the pairs together; type 10 offers
  // flags 3.
  types.insert(types.begin() + 7, 10);
  flags.insert(flags.begin() + 7, 3);
  EXPECT_EQ(answer.GetParamVectorOfInt(1).second, types);
  EXPECT_EQ(answer.GetParamVectorOfINT64(2).second, flags);
}

TEST_F(CSessionIncomingRemoteSupportTest, WithoutDeviceInformationTheSetUpGoesOnWithoutIt) {
  World::Options options;
  options.deviceInfo.clear();
  World world(options);
  world.PartnerSends(RequestSession(1, 0x10));
  LogCapture log;
  const std::size_t before = world.Sent().size();
  world.PartnerSends(WithList(3, {-1}));
  // Only the 16 is missing. The set-up complete (5) still follows, so the partner is not left
  // waiting for information the device does not have.
  EXPECT_EQ(TypesSince(world, before), (std::vector<int>{4, 5}));
  EXPECT_TRUE(log.Contains(L"CSessionIncomingRemoteSupport::SendDeviceInfo: no device information", 300));
}

// The set-up complete may leave only when both discovery and profile have arrived. Running both
// orders shows that whichever comes second triggers it, and that it is sent just once.
TEST_F(CSessionIncomingRemoteSupportTest, ASecondVersionPartnerGetsItsSetUpAfterDiscoveryAndProfileInEitherOrder) {
  for (const bool profileFirst : {false, true}) {
    SCOPED_TRACE(profileFirst ? "the profile first" : "the discovery first");
    World world;
    // Set to something other than full access, so that the device's answer can be recognised as
    // its own profile further down.
    world.param->SetAccessControl(RCAccessControl(RCAccessControl::ViewAndShow));
    RsPartnerScript::Options options;
    options.version = 2;
    options.accessControlsFirst = profileFirst;
    options.stopAfter = RsPartnerScript::Step::SetupComplete;
    // The script withholds its 6, which keeps the session in setup and the received list ending at
    // the 5.
    options.setupCompleteResponse = false;
    RsPartnerScript script(*world.transport, options);
    ASSERT_TRUE(script.Run()) << script.Failure();
    script.Collect();
    // The device's profile answers the partner's; one completion, once both are in.
    EXPECT_EQ(script.ReceivedTypes(),
              profileFirst ? (std::vector<int>{2, 58, 4, 16, 5}) : (std::vector<int>{2, 4, 16, 58, 5}));
    const BCommand profile = script.ReceivedOf(58).at(0);
    EXPECT_EQ(profile.GetParamInt(0).second, RCAccessControl::ViewAndShow);
    // Besides the type in parameter 0, the answer must carry parameters 1 to 11. Only their
    // presence is checked here.
    for (std::uint8_t id = 1; id <= 11; ++id) EXPECT_TRUE(profile.HasParam(id)) << static_cast<int>(id);
    EXPECT_TRUE(world.session->AreAccessControlsReceived());
    // The module servers are made whichever came first.
    EXPECT_EQ(world.factory->Requests().size(), kOfferedTypes.size());
    EXPECT_NE(world.session->GetModuleManager()->GetModule(3), nullptr);
  }
}

// Version 1 knows no exchange of profiles, so the command is accepted without a complaint but
// neither stored nor answered.
TEST_F(CSessionIncomingRemoteSupportTest, AccessControlsOfAFirstVersionPartnerAreIgnored) {
  World world;
  world.PartnerSends(RequestSession(1, 0x10));
  LogCapture log;
  const std::size_t before = world.Sent().size();
  BCommand profile = World::RS(58);
  // Denying is the most drastic choice: if the session did take it over, the partner's rights
  // would change.
  profile.AddParamInt(0, RCAccessControl::DenyAccess);
  world.PartnerSends(profile);
  EXPECT_TRUE(TypesSince(world, before).empty());
  EXPECT_FALSE(world.session->AreAccessControlsReceived());
  EXPECT_FALSE(log.Contains(L"was not handled"));
}

// ---- set-up complete ------------------------------------------------------------------------

TEST_F(CSessionIncomingRemoteSupportTest, TheSetUpCompleteResponseMakesTheSessionRunAndNamesThePartnerOnce) {
  // `withParticipant` decides whether the response names its sender. Without a sender the session
  // cannot look up a name and falls back on the localized text for an unknown partner.
  struct Case {
    const char* name;
    bool withParticipant;
    std::wstring name_;
  };
  const Case cases[] = {
      {"a known partner", true, L"Ann"},
      {"no participant in the command", false, oxhelper::LoadLocalizedString(std::string_view(
                                                   "IDS_UNKNOWN_REMOTE_PARTNER_NAME"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    boost::signals2::scoped_connection keep;
    const auto messages = RecordMessages(world, keep);
    Discovered(world);
    BCommand response = World::RS(6);
    if (c.withParticipant) response.SetSourceParticipant(World::Partner());
    world.PartnerSends(response);
    EXPECT_EQ(world.session->GetState(), kRunning);
    EXPECT_EQ(world.session->GetPartnerState(), kRunning);
    // Nothing is announced during request and discovery; the one message comes from the response
    // that completed the set-up.
    ASSERT_EQ(messages->size(), 1u);
    EXPECT_EQ(messages->at(0).session, World::kSessionId);
    EXPECT_EQ(messages->at(0).kind, 4);
    EXPECT_EQ(messages->at(0).text, c.name_ + L" is connected.");
    EXPECT_EQ(messages->at(0).action, L"");

    LogCapture log;
    // The session now runs, so this repeat is turned down by the handler for its state. In setup
    // an unexpected 6 is dropped earlier, by the dispatcher. Either way no second message may
    // appear.
    world.PartnerSends(response);
    EXPECT_TRUE(log.Contains(L"CSessionIncomingRemoteSupport::Received_SetupCompleteResponse: wrong state", 300));
    EXPECT_TRUE(log.Contains(L"CSessionIncomingRemoteSupport::ProcessRSCommand: Command: 6 for module 0 was not "
                             L"handled!",
                             200));
    EXPECT_EQ(messages->size(), 1u);
  }
}

// ---- the partner ----------------------------------------------------------------------------

// The participant that asked for the session is its partner: another
// participant of the meeting neither ends the session nor reaches a module.
TEST_F(CSessionIncomingRemoteSupportTest, AnotherParticipantsCommandsDoNotActAsThePartners) {
  World world;
  // Makes the test module for type 12 claim command 48, so that a forwarded 48 shows up in its
  // recorded calls.
  world.factory->scripts[12] = {.rsTypes = {48}};
  // Belongs to the same meeting as the partner and differs only in the client number, so the
  // session has to compare the whole identifier.
  const oxhelper::ParticipantIdentifier third(World::kSessionId, 55555);
  // Takes the command by value, so the sender is set on a copy and the original stays as built.
  const auto from = [](BCommand command, const oxhelper::ParticipantIdentifier& source) {
    command.SetSourceParticipant(source);
    return command;
  };
  world.PartnerSends(from(RequestSession(1, 0x10), World::Partner()));
  world.PartnerSends(from(WithList(3, {-1}), World::Partner()));
  world.PartnerSends(from(World::RS(6), World::Partner()));
  // The subscription initialises module 12 and the confirmation after it starts the module. Both
  // come after the 6, because a confirmation in setup starts nothing.
  world.PartnerSends(from(Subscribe({12}, {1}), World::Partner()));
  world.PartnerSends(from(WithList(9, {12}), World::Partner()));
  ASSERT_EQ(world.session->GetState(), kRunning);
  auto module = std::dynamic_pointer_cast<ScriptedModule>(world.session->GetModuleManager()->GetModule(12));
  ASSERT_NE(module, nullptr);
  // Removes the calls made while the module was being initialised and started, so that what
  // remains comes from the commands below.
  module->ClearCalls();

  LogCapture log;
  const std::size_t before = world.Sent().size();
  world.PartnerSends(from(World::RS(48), third));
  // A teardown from a stranger is the costly case: if it were accepted, any participant could end
  // the session.
  world.PartnerSends(from(World::RS(12), third));
  EXPECT_EQ(world.session->GetState(), kRunning);
  EXPECT_TRUE(module->Calls().empty());
  EXPECT_TRUE(TypesSince(world, before).empty());
  EXPECT_TRUE(log.Contains(L"CRemoteSupportSession::NewSocketData: command 48 of class 12 from " + third.ToString() +
                               L", not the session's partner " + World::Partner().ToString() +
                               L", dropped; 1 dropped in this session",
                           300));

  // The same command from the right sender reaches the module, which shows that the earlier one
  // failed because of its source and not its content.
  world.PartnerSends(from(World::RS(48), World::Partner()));
  EXPECT_EQ(module->Calls(), std::vector<std::string>{"rs 48"});
  world.PartnerSends(from(World::RS(12), World::Partner()));
  EXPECT_EQ(world.session->GetState(), kTeardownDone);
}

// Another participant of the meeting that asks for the session first does
// not become its partner: the one the login admitted does, when it asks.
TEST_F(CSessionIncomingRemoteSupportTest, ARequestOfAnotherParticipantDoesNotMakeItThePartner) {
  World world;
  const oxhelper::ParticipantIdentifier third(World::kSessionId, 55555);
  BCommand first = RequestSession(1, 0x10);
  first.SetSourceParticipant(third);
  LogCapture log;
  const std::size_t before = world.Sent().size();
  world.PartnerSends(first);
  EXPECT_TRUE(TypesSince(world, before).empty());
  // The refused request must not leave a partner behind, otherwise the admitted participant would
  // then be turned away as a stranger.
  EXPECT_FALSE(world.session->GetSessionPartner().IsValid());
  EXPECT_TRUE(log.Contains(L"CSessionIncomingRemoteSupport::Received_RequestSession: request of " + third.ToString() +
                               L", not of the admitted partner " + std::to_wstring(World::kPartnerClient) +
                               L", dropped",
                           300));

  BCommand own = RequestSession(1, 0x10);
  own.SetSourceParticipant(World::Partner());
  world.PartnerSends(own);
  EXPECT_EQ(world.session->GetSessionPartner(), World::Partner());
  // Counted from before the first request, so the single answer covers both: nothing for the
  // stranger and one for the admitted partner.
  EXPECT_EQ(TypesSince(world, before), std::vector<int>{2});
}

// ---- the dispatch table ---------------------------------------------------------------------

TEST_F(CSessionIncomingRemoteSupportTest, CommandsReachTheManagerOnlyInTheStatesOfTheirRow) {
  struct Case {
    const char* name;
    std::uint8_t type;
    std::uint32_t state;
    bool reaches;
  };
  // A module's own command passes only while running, whereas subscriptions and questions about
  // provided features are already accepted in setup. A discovery belongs to setup alone, and in
  // teardown done none of the listed commands gets through.
  const Case cases[] = {
      {"a module command in setup", 48, kSetup, false},
      {"a module command while running", 48, kRunning, true},
      {"a module command in teardown done", 48, kTeardownDone, false},
      {"a subscription in setup", 7, kSetup, true},
      {"a subscription while running", 7, kRunning, true},
      {"a subscription in teardown done", 7, kTeardownDone, false},
      {"the provided features in setup", 20, kSetup, true},
      {"the provided features in teardown done", 20, kTeardownDone, false},
      {"a discovery while running", 3, kRunning, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    world.factory->scripts[12] = {.rsTypes = {48}};
    Discovered(world);
    // The order matters: the 6 makes the session run, and only then does the confirmation start
    // module 12. Rows in setup skip this and find the module created by the discovery but not
    // started.
    if (c.state != kSetup) {
      world.PartnerSends(World::RS(6));
      world.PartnerSends(Subscribe({12}, {1}));
      world.PartnerSends(WithList(9, {12}));
    }
    if (c.state == kTeardownDone) world.PartnerSends(World::RS(12));
    ASSERT_EQ(world.session->GetState(), c.state);
    auto module = std::dynamic_pointer_cast<ScriptedModule>(world.session->GetModuleManager()->GetModule(12));
    ASSERT_NE(module, nullptr);
    module->ClearCalls();
    BCommand command = World::RS(c.type);
    // Subscriptions and discoveries need a list to be taken as valid; the other types are sent
    // bare. This way a refusal in these rows comes from the state and not from the content.
    if (c.type == 7) command = Subscribe({3}, {1});
    if (c.type == 3) command = WithList(3, {-1});

    LogCapture log;
    const std::size_t before = world.Sent().size();
    world.PartnerSends(command);
    const std::wstring type = std::to_wstring(c.type);
    // Compares presence with expectation in both directions: the line has to appear in a refused
    // row and must be absent in an accepted one.
    EXPECT_EQ(log.Contains(L"CRemoteSupportSession::ForwardToModuleManager: Received BCommand " + type +
                               L" in wrong session state: " + std::to_wstring(c.state),
                           300),
              !c.reaches);
    if (c.reaches) {
      EXPECT_FALSE(log.Contains(L"was not handled"));
    } else {
      EXPECT_TRUE(log.Contains(
          L"CSessionIncomingRemoteSupport::ProcessRSCommand: Command: " + type + L" for module 0 was not handled!", 200));
      EXPECT_TRUE(TypesSince(world, before).empty()) << "nothing is answered";
    }
    // Only 48 is meant for a module; the other types are handled by the manager itself, so there
    // the module's calls say nothing.
    if (c.type == 48) {
      EXPECT_EQ(module->Calls(), c.reaches ? std::vector<std::string>{"rs 48"} : std::vector<std::string>{});
    }
  }
}

TEST_F(CSessionIncomingRemoteSupportTest, AccessControlsAndQuestionsAreHandledInEveryState) {
  for (const std::uint32_t state : {kSetup, kRunning, kTeardownDone}) {
    SCOPED_TRACE(state);
    World world;
    // Version 2 is needed here, since the profile of a version-1 partner is ignored.
    world.PartnerSends(RequestSession(2, 0));
    if (state != kSetup) {
      world.PartnerSends(WithList(3, {-1}));
      BCommand profile = World::RS(58);
      profile.AddParamInt(0, RCAccessControl::FullAccess);
      world.PartnerSends(profile);
      world.PartnerSends(World::RS(6));
    }
    if (state == kTeardownDone) world.PartnerSends(World::RS(12));
    // Guards the preparation: if a set-up command were dropped, the checks below would silently
    // test the wrong state.
    ASSERT_EQ(world.session->GetState(), state);
    LogCapture log;
    BCommand profile = World::RS(58);
    profile.AddParamInt(0, RCAccessControl::FullAccess);
    world.PartnerSends(profile);
    BCommand question = World::RS(61);
    question.AddParamInt(1, 6);
    world.PartnerSends(question);
    EXPECT_FALSE(log.Contains(L"was not handled"));
    // Exactly one answer to one question, also after the teardown.
    EXPECT_EQ(SentOf(world, 62).size(), 1u);
  }
}

// ---- the partner's questions ----------------------------------------------------------------

TEST_F(CSessionIncomingRemoteSupportTest, AQuestionIsAnsweredByTheProfileWhichStaysAsItIs) {
  struct Case {
    const char* name;
    std::int32_t serverProfile;
    std::optional<std::int32_t> item;
    bool yes;
  };
  // Only an outright permission counts as yes. ConfirmAll gives no for item 6, because a
  // confirmation would still be needed and the question itself does not ask the user. An unknown
  // item and a missing one are answered no as well.
  const Case cases[] = {
      {"view allowed", RCAccessControl::FullAccess, 6, true},
      {"file transfer allowed", RCAccessControl::FullAccess, 0, true},
      {"view after confirmation", RCAccessControl::ConfirmAll, 6, false},
      {"view denied", RCAccessControl::DenyAccess, 6, false},
      {"an unknown item", RCAccessControl::FullAccess, 99, false},
      {"no item", RCAccessControl::FullAccess, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World::Options options;
    options.serverProfile = c.serverProfile;
    World world(options);
    // Separate from the session's own profile, so that the last two checks would notice a change
    // to either of them.
    const RCAccessControl connectionProfile(RCAccessControl::ConfirmAll);
    world.param->SetAccessControl(connectionProfile);
    BCommand question = World::RS(61);
    if (c.item) question.AddParamInt(1, *c.item);
    // No session request comes first: a question is answered even before anything has been
    // negotiated.
    world.PartnerSends(question);
    const auto answers = SentOf(world, 62);
    ASSERT_EQ(answers.size(), 1u);
    // The item is echoed so that the partner can match the answer to its question; a question
    // without one gets -1.
    EXPECT_EQ(answers[0].GetParamInt(1).second, c.item.value_or(-1));
    EXPECT_EQ(Hex(answers[0], 2), c.yes ? "01" : "00");
    // Parameter 3 accompanies only a refusal; on a yes it is absent, which reads as "".
    EXPECT_EQ(Hex(answers[0], 3), c.yes ? "" : "01000000");
    // Nobody asked the user: the partner's question changes no profile.
    EXPECT_EQ(world.param->GetAccessControl(), connectionProfile);
    EXPECT_EQ(world.session->GetAccessControls().GetAccessControlType(), c.serverProfile);
  }
}

// ---- subscriptions --------------------------------------------------------------------------

TEST_F(CSessionIncomingRemoteSupportTest, SubscriptionsInitialiseModulesAndAnswerWhatMatched) {
  World world;
  Discovered(world);
  // The steps share one world and build on each other, so their order is part of the test.
  struct Step {
    const char* name;
    BCommand command;
    std::string types, flags, states;  // hex of RS 8; "none": no answer
    std::vector<std::wstring> lines;
  };
  // Module 3 offers flags 1, so asking for 2 matches nothing, while asking for 1 initialises it
  // and reports state 2. Repeating that fails because the module is already initialised. A failed
  // match is still answered, with one zero entry in each of the three lists; lists of unequal
  // length or of 65 entries get no answer.
  const std::vector<Step> steps = {
      {"flags the module lacks", Subscribe({3}, {2}), "0400000000000000", "080000000000000000000000", "0400000000000000",
       {L"RSModuleManager_Server::Received_SubscribeModules: Module Feature not supported: 1 2",
        L"RSModuleManager_Server::Received_SubscribeModules: Could not find matching modules"}},
      {"a match", Subscribe({3}, {1}), "0400000003000000", "080000000100000000000000", "0400000002000000", {}},
      {"the same again", Subscribe({3}, {1}), "0400000000000000", "080000000000000000000000", "0400000000000000",
       {L"RSModuleManager_Server::Received_SubscribeModules: Init Module failed: 3 - 2"}},
      {"type 0 and a module not made", Subscribe({0, 10}, {1, 1}), "0400000000000000", "080000000000000000000000",
       "0400000000000000",
       {L"RSModuleManager_Server::Received_SubscribeModules: undefined module type received",
        L"RSModuleManager_Server::Received_SubscribeModules: Module not found: 10"}},
      {"lists of different lengths", Subscribe({3, 4}, {1}), "none", "", "", {}},
      {"a list past the cap", Subscribe(std::vector<std::int32_t>(65, 4), std::vector<std::int64_t>(65, 1)), "none",
       "", "", {L"RSModuleManager_Server::Received_SubscribeModules: module list of 65 entries refused"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Taken anew for each step, because the sent list keeps growing over the shared world.
    const std::size_t before = world.Sent().size();
    LogCapture log;
    world.PartnerSends(step.command);
    for (const std::wstring& line : step.lines) EXPECT_TRUE(log.Contains(line)) << std::string(line.begin(), line.end());
    const auto answers = SentOf(world, 8, before);
    if (step.types == "none") {
      EXPECT_TRUE(answers.empty());
      continue;
    }
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(Hex(answers[0], 1), step.types);
    EXPECT_EQ(Hex(answers[0], 2), step.flags);
    EXPECT_EQ(Hex(answers[0], 3), step.states);
  }
  // The failed repeat and the refused lists left the module as the one successful subscription had
  // made it.
  EXPECT_EQ(world.session->GetModuleManager()->GetModule(3)->GetRunState(), 2u);
}

TEST_F(CSessionIncomingRemoteSupportTest, ConfirmationsStartModulesOnlyWhileRunningAndUnsubscriptionsStopThem) {
  World world;
  Discovered(world);
  // Initialises both modules, bringing their run state to 2. A module has to be initialised before
  // a confirmation can start it.
  world.PartnerSends(Subscribe({3, 4}, {1, 3}));
  const auto manager = world.session->GetModuleManager();

  // In setup the confirmation is taken but starts nothing: an answer without lists.
  LogCapture log;
  std::size_t before = world.Sent().size();
  world.PartnerSends(WithList(9, {3}));
  BCommand answer = SentOf(world, 50, before).at(0);
  // Missing lists, not lists with a zero entry: in setup the confirmation is acknowledged without
  // saying anything about modules.
  EXPECT_FALSE(answer.HasParam(1));
  EXPECT_FALSE(answer.HasParam(2));
  EXPECT_FALSE(log.Contains(L"was not handled"));
  EXPECT_EQ(manager->GetModule(3)->GetRunState(), 2u);

  world.PartnerSends(World::RS(6));
  before = world.Sent().size();
  // One usable type among two that are not: 3 is started, 0 is no module type and 11 does not
  // exist here. The bad entries are logged and skipped, and the answer lists only module 3 with
  // its new run state 8.
  world.PartnerSends(WithList(9, {3, 0, 11}));
  answer = SentOf(world, 50, before).at(0);
  EXPECT_EQ(answer.GetParamVectorOfInt(1).second, (std::vector<std::int32_t>{3}));
  EXPECT_EQ(answer.GetParamVectorOfInt(2).second, (std::vector<std::int32_t>{8}));
  EXPECT_TRUE(log.Contains(L"RSModuleManager_Server::Received_SubscribeModuleConfirm: unknown module type received: 0",
                           300));
  EXPECT_TRUE(log.Contains(L"RSModuleManager_Server::Received_SubscribeModuleConfirm: module not found: 11", 300));

  before = world.Sent().size();
  world.PartnerSends(WithList(10, {3}));
  answer = SentOf(world, 11, before).at(0);
  EXPECT_EQ(answer.GetParamVectorOfInt(1).second, (std::vector<std::int32_t>{3}));
  // Stopping moves the run state from 8 to 16; the module object itself stays with the manager.
  EXPECT_EQ(manager->GetModule(3)->GetRunState(), 16u);

  before = world.Sent().size();
  world.PartnerSends(WithList(10, {11}));
  answer = SentOf(world, 11, before).at(0);
  // If nothing matched, the list holds a single 0. The partner gets this answer even though the
  // dispatcher also logs the command as not handled.
  EXPECT_EQ(Hex(answer, 1), "0400000000000000");
  EXPECT_TRUE(log.Contains(L"RSModuleManager_Server::Received_UnsubscribeModule: could not find matching modules", 200));
  EXPECT_TRUE(log.Contains(L"CSessionIncomingRemoteSupport::ProcessRSCommand: Command: 10 for module ", 200));

  // Over the cap: refused before any entry is looked at.
  for (const std::uint8_t type : {9, 10}) {
    before = world.Sent().size();
    // Needed because the earlier confirmation already logged "module not found", which would
    // defeat the last check in this loop.
    log.Clear();
    world.PartnerSends(WithList(type, std::vector<std::int32_t>(1000, 3)));
    EXPECT_TRUE(TypesSince(world, before).empty());
    EXPECT_TRUE(log.Contains(L": module list of 1000 entries refused", 300));
    EXPECT_FALSE(log.Contains(L"module not found"));
  }
}

TEST_F(CSessionIncomingRemoteSupportTest, TheProvidedFeaturesOfAModuleThatHasNoneAreAnsweredEmpty) {
  World world;
  Discovered(world);
  const std::size_t before = world.Sent().size();
  BCommand discover = World::RS(20);
  // Parameter 1 names the module being asked about, here type 3.
  discover.AddParamInt(1, 3);
  world.PartnerSends(discover);
  const BCommand answer = SentOf(world, 21, before).at(0);
  EXPECT_EQ(Hex(answer, 1), "03000000");
  // The missing list tells the partner that the module has no features to provide, while parameter
  // 1 still shows which module was meant.
  EXPECT_FALSE(answer.HasParam(2));
}

// ---- a whole session with the scripted partner ----------------------------------------------

TEST_F(CSessionIncomingRemoteSupportTest, TheScriptedPartnerNegotiatesUsesTheModulesAndEndsTheSession) {
  for (const std::int32_t version : {1, 2}) {
    SCOPED_TRACE(version);
    World world;
    boost::signals2::scoped_connection keep;
    const auto messages = RecordMessages(world, keep);
    // Kept beyond the session's end, so that its emptied state can be examined and compared with
    // what the registry then hands out.
    const auto manager = world.session->GetModuleManager();
    RsPartnerScript::Options options;
    options.version = version;
    // Gives the partner's commands a sender; the connection message can then name Ann and not the
    // unknown partner.
    options.self = World::Partner();
    options.askConfirmation = {6};
    options.unsubscribe = {13};
    RsPartnerScript script(*world.transport, options);
    ASSERT_TRUE(script.Run()) << script.Failure();
    script.Collect();

    // The order is that of a whole session: request, discovery and device information, the profile
    // for version 2 only, set-up complete, then subscription, start, question, unsubscription and
    // teardown response.
    std::vector<int> expected = {2, 4, 16};
    if (version == 2) expected.push_back(58);
    for (const int type : {5, 8, 50, 62, 11, 13}) expected.push_back(type);
    EXPECT_EQ(script.ReceivedTypes(), expected);
    const BCommand subscribed = script.ReceivedOf(8).at(0);
    EXPECT_EQ(subscribed.GetParamVectorOfInt(1).second, kOfferedTypes);
    EXPECT_EQ(subscribed.GetParamVectorOfINT64(2).second, kOfferedFlags);
    // One state for each subscribed module: all are initialised (2) here, and the later
    // confirmation answer shows them all started (8).
    EXPECT_EQ(subscribed.GetParamVectorOfInt(3).second, std::vector<std::int32_t>(kOfferedTypes.size(), 2));
    const BCommand started = script.ReceivedOf(50).at(0);
    EXPECT_EQ(started.GetParamVectorOfInt(2).second, std::vector<std::int32_t>(kOfferedTypes.size(), 8));
    EXPECT_EQ(Hex(script.ReceivedOf(62).at(0), 2), "01");
    EXPECT_EQ(Hex(script.ReceivedOf(13).at(0), 1), "02000000");
    // Covers all commands of the session, since a single one on another stream would not reach the
    // partner.
    for (const auto& record : world.Sent()) {
      EXPECT_EQ(record.command.GetStreamId(), static_cast<std::int32_t>(world.DeviceStream14()));
    }
    ASSERT_EQ(messages->size(), 1u);
    EXPECT_EQ(messages->at(0).text, L"Ann is connected.");

    EXPECT_EQ(world.session->GetState(), kEnded);
    EXPECT_EQ(manager->GetModules().size(), 0u) << "the session's end de-initialised its manager";
    EXPECT_EQ(manager->GetSession(), nullptr);
    // After the session's end the same session id yields a different manager that supports no
    // modules yet, so nothing carries over into a later session.
    const auto fresh = RSModuleManager_Server::GetInstanceForSession(World::kSessionId);
    EXPECT_NE(fresh, manager);
    EXPECT_TRUE(fresh->GetSupportedModules().empty());
  }
}

TEST_F(CSessionIncomingRemoteSupportTest, APartnerThatFallsSilentIsEndedByTheSetUpWatchdog) {
  struct Case {
    const char* name;
    RsPartnerScript::Step stopAfter;
    bool setupCompleteResponse;
  };
  // The first partner stops right after its request. The second goes through the script but leaves
  // out the 6, so the device's set-up complete stays unanswered. Both must end the same way.
  const Case cases[] = {
      {"silent after its request", RsPartnerScript::Step::RequestSession, true},
      {"no set-up complete response", RsPartnerScript::Step::End, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    RsPartnerScript::Options options;
    options.stopAfter = c.stopAfter;
    options.setupCompleteResponse = c.setupCompleteResponse;
    // Without this the script would end the session itself and the watchdog would have nothing to
    // do.
    options.teardown = false;
    RsPartnerScript script(*world.transport, options);
    // The result is not checked, because these partners break off or withhold a response on
    // purpose; the session's state below decides.
    script.Run();
    EXPECT_EQ(world.session->GetState(), kSetup);
    // Goes to just before the limit and then over it: still in setup at 14 seconds, ended at 15.
    // This pins the timeout from both sides.
    world.Advance(boost::posix_time::seconds(14));
    EXPECT_EQ(world.session->GetState(), kSetup);
    world.Advance(boost::posix_time::seconds(1));
    EXPECT_EQ(world.session->GetState(), kEnded);
    // Source 3 marks the end by the watchdog, in contrast to 1 when the session gives up for lack
    // of modules.
    EXPECT_EQ(world.session->GetTeardownSource(), 3u);
    script.Collect();
    // Only the last command is compared, since the two partners have received different ones
    // before it.
    EXPECT_EQ(script.ReceivedTypes().back(), 15);
  }
}

}  // namespace
}  // namespace oxtest::c_session_incoming_remote_support_test
