/*
 * Exercises the keep-alive client's command handler by feeding it hand-built carrier and router
 * commands and checking where each one ends up. Commands enter through ProcessGatewayCommand,
 * ProcessRouterCmdCCmd or ProcessRouterCmdBCmd; the outcome is read from recording doubles, client
 * settings, acknowledgement results and captured log lines. The doubles are published through
 * process-wide setters, so the fixture installs them before it builds the handler and clears them
 * after destroying it. Tests that set a buddy session key clear it themselves, because the fixture
 * does not. Work queued on the io_context runs when a test calls Run().
 */
#include "network/keepalive/CProcessCommandHandlerKeepAliveClient.h"

#include "core/commands/BCommandParser.h"
#include "core/commands/CRCmdAck.h"
#include "core/commands/RouterHeader.h"
#include "core/runtime/CLogging.h"
#include "core/runtime/CTimedCallback.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/IMachineSettingsServices.h"
#include "core/settings/OwnWendrakeID.h"
#include "encryption/crypto/AESHelpers.h"
#include "ipc/CBCommandCallback.h"
#include "platform/AppHome.h"
#include "network/keepalive/CKeepAliveClientClient.h"
#include "network/keepalive/CSendCommandToMaster.h"
#include "network/keepalive/IKeepAliveSecureNetwork.h"
#include "network/keepalive/IKeepAliveTerminalServer.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "tests/network/keepalive/KeepAliveClientDouble.h"
#include "tests/network/keepalive/KeepAliveHarness.h"
#include "tests/peers/master/NetworkSettingsFixture.h"
#include "tests/transport/keepalive/KeepAliveTestSupport.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/crc.hpp>

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::c_process_command_handler_keep_alive_client_test {

namespace {

using oxnetwork::CProcessCommandHandlerKeepAliveClient;

// Doubles as the client ID in the machine settings and as the expected local side of accepted
// requests; cases that need a foreign device use another number, such as 4242.
constexpr std::uint32_t kOwnId = 1234567;
constexpr oxhelper::CarrierType kRole = oxhelper::CarrierType::Router;

// Holds those createPassiveSession arguments that the tests compare; the fixture's lambda ignores
// the access data, the byte arrays and the remaining numbers.
struct PassiveSession {
  oxhelper::tRequestConnect route;
  std::uint32_t local = 0;
  std::uint32_t remote = 0;
  std::uint32_t actionId = 0;
  std::string dnsName;
};

// Stands in for the hub that passes commands on to the GUI. An empty sent list is how tests prove
// that a command was dropped, refused or consumed elsewhere.
class RecordingHub final : public oxnetwork::IInterProcessHub {
 public:
  struct Sent {
    oxhelper::BCommand command;
    std::uint32_t mask;
    std::int32_t session;
  };
  void SendCommand(const std::shared_ptr<oxhelper::BCommand>& command, std::uint32_t mask,
                   std::int32_t session) override {
    // Stores a copy of the command rather than the pointer, so a later change to the caller's
    // object cannot alter the record. The pointer is dereferenced unchecked and must not be null.
    sent.push_back({*command, mask, session});
  }
  void UpdateOnlineState() override {}
  std::vector<Sent> sent;
};

// A terminal server that hosts several sessions: the device IDs it knows.
class RecordingTerminalServer final : public oxnetwork::IKeepAliveTerminalServer {
 public:
  std::int32_t GetSessionIDForTSUser(oxhelper::WendrakeID deviceId) override {
    // The question is recorded before the lookup, so asked also lists IDs that have no session.
    // BuddyCommandsFollowTheTerminalServersSession relies on this to count one lookup per command.
    asked.push_back(deviceId);
    const auto found = sessions.find(deviceId);
    // -1 stands for no session; the handler is expected to drop or refuse the command then.
    return found == sessions.end() ? -1 : found->second;
  }
  bool IsTerminalServer() override { return terminalServer; }
  std::map<oxhelper::WendrakeID, std::int32_t> sessions;
  // Independent of sessions, so a test can keep a known session while the machine claims not to be
  // a terminal server.
  bool terminalServer = true;
  std::vector<oxhelper::WendrakeID> asked;
};

// Keeps the acknowledgement alive along with the command. As long as an entry stays in received,
// the sender's result is still open, and the test decides when to complete it.
class RecordingSecureNetwork final : public oxnetwork::IKeepAliveSecureNetwork {
 public:
  struct Received {
    oxhelper::BCommand command;
    oxhelper::WendrakeID sender;
    oxhelper::WendrakeID client;
    std::shared_ptr<oxhelper::CRCmdAck> ack;
  };
  void ReceiveCommand(const oxhelper::BCommand& command, oxhelper::WendrakeID senderId, oxhelper::WendrakeID clientId,
                      const std::shared_ptr<oxhelper::CRCmdAck>& ack) override {
    received.push_back({command, senderId, clientId, ack});
  }
  std::vector<Received> received;
};

// Puts raw bytes into a carrier command unchanged, which lets tests send truncated or malformed
// bodies that Serialize would not produce.
oxhelper::CCommand CarrierCommand(std::uint16_t type, const std::vector<std::uint8_t>& data) {
  return oxhelper::CCommand(type, data.data(), static_cast<std::uint32_t>(data.size()));
}

// Wraps a well-formed command. In the serialized tuple, first is the length and second owns the
// bytes, so the tuple has to live until the CCommand has been constructed from it.
oxhelper::CCommand CarrierCommand(std::uint16_t type, const oxhelper::BCommand& command) {
  const oxhelper::ByteArrayTuple bytes = command.Serialize();
  return oxhelper::CCommand(type, bytes.second.get(), bytes.first);
}

// Gives each test a fresh handler wired to recording doubles, a manual clock and its own settings.
// Member order matters: members are destroyed in reverse, so whatever the handler or session
// refers to is declared before it.
class KeepAliveClientHandlerTest : public ::testing::Test {
 protected:
  // Settings, own ID and services are in place before the handler is constructed, so it never sees
  // a half-prepared environment. A test may still fill in further fields of services later,
  // because the published object is shared.
  KeepAliveClientHandlerTest() {
    machine.Load();
    machine.settings->SetProperty(oxhelper::GlobalSettingsKeys::ClientID, SettingsValue(std::int32_t(kOwnId)), false,
                                  oxhelper::ChangedByLogic);
    oxhelper::SetOwnWendrakeID(*machine.settings, kOwnId, std::wstring());
    oxclientbase::SetClientSettingsInstance(clientSettings);
    services->hub = hub;
    // Captures the fixture by pointer and appends to passive, so the services must be unregistered
    // before the fixture goes away; the destructor does that.
    services->createPassiveSession = [this](const oxhelper::tRequestConnect& route, std::uint32_t local,
                                            std::uint32_t remote, const oxhelper::IBuddy::tSmartAccess&,
                                            const oxhelper::ByteArrayTuple&, const oxhelper::ByteArrayTuple&,
                                            std::uint32_t, std::int32_t, std::uint32_t actionId,
                                            const std::string& dnsName) {
      passive.push_back({route, local, remote, actionId, dnsName});
    };
    oxnetwork::SetKeepAliveHandlerServices(services);
    // The 77 reappears as [77] in the expected log lines, so changing it means changing those
    // strings as well.
    session = std::make_shared<keepalivetest::BatchRecordingSession>(io, 77, 555);
    // The handler is given the session by reference, not as a shared pointer; session must
    // therefore outlive it.
    handler = std::make_unique<CProcessCommandHandlerKeepAliveClient>(*session, nullptr, nullptr, nullptr, nullptr,
                                                                      nullptr, clock->Factory());
  }
  // The handler goes first, while the services and settings it was built against are still
  // registered. The process-wide registrations are then cleared so that the next test does not
  // inherit this one's doubles.
  ~KeepAliveClientHandlerTest() override {
    handler.reset();
    oxnetwork::SetKeepAliveHandlerServices(nullptr);
    oxnetwork::SetKeepAliveTerminalServer(nullptr);
    oxnetwork::SetKeepAliveSecureNetwork(nullptr);
    Oxbrindle_ClientFunctions::CKeepAliveClient::ReleaseInstance();
    oxclientbase::SetClientSettingsInstance(nullptr);
  }
  // Runs what is ready without blocking. An io_context that has run out of work is stopped and
  // poll() would return at once, so restart() is needed before each further round.
  void Run() {
    io.restart();
    io.poll();
  }

  // Declared first and thus destroyed last, after the session and the other members that were
  // built on it.
  boost::asio::io_context io;
  std::shared_ptr<oxtest::ManualClock> clock = oxtest::ManualClock::Create();
  networksettings::PublishedMachineSettings machine;
  std::shared_ptr<oxclientbase::ClientSettings> clientSettings = std::make_shared<oxclientbase::ClientSettings>(
      oxhelper::PropertyFlags{1, 0}, oxclientbase::ClientSettings::ConverterList{}, 0);
  std::shared_ptr<RecordingHub> hub = std::make_shared<RecordingHub>();
  std::shared_ptr<oxnetwork::KeepAliveHandlerServices> services = std::make_shared<oxnetwork::KeepAliveHandlerServices>();
  std::vector<PassiveSession> passive;
  std::shared_ptr<keepalivetest::BatchRecordingSession> session;
  std::unique_ptr<CProcessCommandHandlerKeepAliveClient> handler;
  LogCapture log;
};

// Builds the body of a type 50 command. Parameters 1, 2 and 3 vary by case; 5 is the action ID and
// 12 the DNS name, both of which the accepted case checks again on arrival.
oxhelper::BCommand RouteRequest(std::uint32_t source, std::uint32_t remote, const std::wstring& router) {
  oxhelper::BCommand command;
  command.AddParamUInt(1, source);
  command.AddParamUInt(2, remote);
  command.AddParamString(3, router);
  command.AddParamInt(4, 2);
  command.AddParamInt(5, 99);
  command.AddParamStringA(12, "router.test");
  return command;
}

// One valid request is followed by four that each break a single condition. A rejected request
// must leave passive empty and log its specific reason, so a case cannot pass by failing for
// another cause.
TEST_F(KeepAliveClientHandlerTest, RouteRequestsReachSessionCreationOnlyForTheOwnDevice) {
  struct Case {
    std::uint32_t source;
    std::uint32_t remote;
    std::wstring router;
    std::wstring line;  // empty: the session double is reached
  };
  // Longer than the route can hold: 40 characters go in and the test expects the first 34 back,
  // which pins the cut-off.
  const std::wstring fortyCharacters(40, L'r');
  const std::vector<Case> cases = {
      {kOwnId, 7777, fortyCharacters, L""},
      {0, 7777, L"router", L"CCProcessCommandHandlerKeepAliveClient[77]::CmdRequestRouteBuddy(): sourceClientID==0!"},
      {kOwnId, 0, L"router", L"CCProcessCommandHandlerKeepAliveClient[77]::CmdRequestRouteBuddy(): remoteClientID==0!"},
      {kOwnId, 7777, L"", L"CCProcessCommandHandlerKeepAliveClient[77]::CmdRequestRouteBuddy(): remoteAddress empty!"},
      // Another device's ID must not open a session here.
      {4242, 7777, L"router",
       L"CProcessCommandHandlerKeepAliveClient[77]::CmdRequestRouteBuddy(): invalid SourceClientID=4242"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // Records and log are cleared for each case; otherwise the session from the accepted case
    // would make the rejected ones fail.
    passive.clear();
    log.Clear();
    handler->ProcessGatewayCommand(CarrierCommand(50, RouteRequest(c.source, c.remote, c.router)), kRole, nullptr);
    if (c.line.empty()) {
      ASSERT_EQ(passive.size(), 1u);
      EXPECT_EQ(passive[0].route.GetRouterName(), std::string(34, 'r'));
      // Parameter 5 arrives twice, inside the route and as a separate argument, and both copies
      // must agree.
      EXPECT_EQ(passive[0].route.ActionID, 99u);
      EXPECT_EQ(passive[0].actionId, 99u);
      EXPECT_EQ(passive[0].local, kOwnId);
      EXPECT_EQ(passive[0].remote, 7777u);
      EXPECT_EQ(passive[0].dnsName, "router.test");
    } else {
      EXPECT_TRUE(passive.empty());
      EXPECT_TRUE(log.Contains(c.line, 300));
    }
  }
}

// The body is a four-byte wait in milliseconds, optionally followed by a four-byte force flag.
// Both lengths must work, and anything below four bytes must be refused without touching the
// settings.
TEST_F(KeepAliveClientHandlerTest, NewMasterLoginReconnectsTheClientAfterTheWait) {
  oxnetwork::KeepAliveClientClientCollaborators collaborators;
  collaborators.io = &io;
  collaborators.timers = clock->Factory();
  collaborators.machineSettings = machine.settings;
  collaborators.clientSettings = clientSettings;
  auto client = std::make_shared<oxnetwork::CKeepAliveClientClient>(collaborators);
  // The handler is not given this client directly; publishing it as the instance is what lets the
  // command reach it. The fixture's destructor releases it again.
  Oxbrindle_ClientFunctions::CKeepAliveClient::SetInstance(client);

  struct Case {
    std::vector<std::uint8_t> data;
    std::wstring line;
    int portsEnabled;
  };
  // The wait is little-endian: 0x88 + 0x13 * 256 = 136 + 4864 = 5000. Without the second word the
  // flag counts as 0. The setting is not reset between cases, so the one that turns it to 1 has to
  // stay last.
  const std::vector<Case> cases = {
      {{0x88, 0x13, 0x00}, L"CmdNewMasterLogin(): cmd too short, length=3", 0},
      {{0x88, 0x13, 0x00, 0x00}, L"Reconnect in 5000 ms. ForceNewMasterLogin 0", 0},
      {{0x88, 0x13, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}, L"Reconnect in 5000 ms. ForceNewMasterLogin 1", 1},
  };
  for (const Case& c : cases) {
    log.Clear();
    handler->ProcessGatewayCommand(CarrierCommand(45, c.data), kRole, nullptr);
    // The log line and the setting are checked after the queued work has run, since the reconnect
    // may be carried out on the io_context rather than inside the call.
    Run();
    EXPECT_TRUE(log.Contains(c.line)) << c.data.size();
    EXPECT_EQ(clientSettings->GetInt(oxclientbase::ClientSettingsKeys::CommunityKeepAlivePortsEnabled),
              c.portsEnabled);
  }
  // Stops the client while its io_context, clock and settings still exist, then drains whatever
  // the stop has queued.
  client->StopKeepAlive();
  Run();
}

// Builds a command with one parameter of the given size, so its length can be steered byte by
// byte. It sets no command class. Callers pass a payload of at least 1.
oxhelper::BCommand GuiCommand(std::uint8_t type, std::size_t payload) {
  oxhelper::BCommand command(type);
  std::vector<std::uint8_t> bytes(payload, 0x5a);
  command.AddParam(1, bytes.data(), bytes.size());
  return command;
}

TEST_F(KeepAliveClientHandlerTest, SplitBuddyCommandIsHandledOnceAfterItsLastPiece) {
  const oxhelper::ByteArrayTuple bytes = GuiCommand(77, 40000).Serialize();
  // A piece of exactly this length tells the handler that more may follow. The 40000-byte payload
  // has to exceed it, or the subtraction for the second piece would wrap.
  const std::uint32_t first = CProcessCommandHandlerKeepAliveClient::kMaxBuddyLength;
  handler->ProcessGatewayCommand(oxhelper::CCommand(46, bytes.second.get(), first), kRole, nullptr);
  EXPECT_TRUE(hub->sent.empty());
  handler->ProcessGatewayCommand(oxhelper::CCommand(46, bytes.second.get() + first, bytes.first - first), kRole, nullptr);
  ASSERT_EQ(hub->sent.size(), 1u);
  EXPECT_EQ(hub->sent[0].command.GetCommandType(), 77);
  // GuiCommand set no class, so this checks the class under which the handler hands buddy commands
  // to the GUI.
  EXPECT_EQ(hub->sent[0].command.GetCommandClass(), CProcessCommandHandlerKeepAliveClient::kGuiCommandClass);
  EXPECT_EQ(hub->sent[0].mask, 2u);
  EXPECT_EQ(handler->GetPendingBuddyLength(), 0u);
  // Delivery alone would not reveal a repeated parse, so the parse lines are counted: two pieces,
  // one parse.
  std::size_t parseLines = 0;
  for (const auto& [level, text] : log.Lines()) {
    if (level == 300 && text.find(L"ReceivedCmdBuddy() bcmd.Deserialize2(): ") != std::wstring::npos) ++parseLines;
  }
  EXPECT_EQ(parseLines, 1u);
}

TEST_F(KeepAliveClientHandlerTest, PendingBuddyPartStaysBelowTheLargestCommand) {
  // A command that claims more than any command may hold, or a parameter of
  // negative length, never completes: dropped with the piece that says so.
  const struct {
    // The four bytes after the parameter ID are its length. The first head claims 0x7fffffff
    // bytes, far above the maximum. The second announces two parameters, the first four bytes
    // long; after those four bytes the 0xff filling supplies the next ID and a length of -1.
    std::uint8_t head[7];
    const wchar_t* line;
  } cases[] = {
      {{7, 1, 1, 0xff, 0xff, 0xff, 0x7f}, L"split command above"},
      {{7, 2, 1, 4, 0, 0, 0}, L"split command with a negative parameter length, discarding"},
  };
  for (const auto& c : cases) {
    log.Clear();
    // The piece has the full length, so the handler cannot discard it merely for being a short
    // last piece; the bad length itself has to be noticed.
    std::vector<std::uint8_t> piece(CProcessCommandHandlerKeepAliveClient::kMaxBuddyLength, 0xff);
    std::copy(std::begin(c.head), std::end(c.head), piece.begin());
    handler->ProcessGatewayCommand(CarrierCommand(46, piece), kRole, nullptr);
    EXPECT_TRUE(log.Contains(c.line, 300)) << c.line;
    EXPECT_EQ(handler->GetPendingBuddyLength(), 0u) << c.line;
    EXPECT_TRUE(hub->sent.empty());
  }
}

// Each piece of a split command is stepped over once: the command is parsed
// once, when its last parameter has arrived, however many pieces it took (a
// parse of everything joined so far for every piece costs the square of the
// command's size).
TEST_F(KeepAliveClientHandlerTest, SplitBuddyCommandIsParsedOnceItIsComplete) {
  oxhelper::BCommand command(78);
  for (std::uint8_t id = 1; id <= 40; ++id) {
    // Each value is filled with its own ID, so the last byte of parameter 40 shows whether the
    // final piece was joined at the right place.
    std::vector<std::uint8_t> value(6000, id);
    command.AddParam(id, value.data(), value.size());
  }
  const oxhelper::ByteArrayTuple bytes = command.Serialize();
  const std::uint32_t limit = CProcessCommandHandlerKeepAliveClient::kMaxBuddyLength;
  std::uint32_t at = 0;
  std::size_t pieces = 0;
  while (at < bytes.first) {
    const std::uint32_t length = std::min(limit, bytes.first - at);
    handler->ProcessGatewayCommand(oxhelper::CCommand(46, bytes.second.get() + at, length), kRole, nullptr);
    at += length;
    ++pieces;
    // Until the last piece, the pending length equals everything sent so far: nothing is lost,
    // repeated or delivered early.
    if (at < bytes.first) EXPECT_EQ(handler->GetPendingBuddyLength(), at);
  }
  // 40 values of 6000 bytes make 240000 bytes plus framing. Should the limit grow so much that
  // five pieces suffice, the test stops here instead of passing with little splitting.
  ASSERT_GT(pieces, 5u);
  ASSERT_EQ(hub->sent.size(), 1u);
  EXPECT_EQ(hub->sent[0].command.GetCommandType(), 78);
  EXPECT_EQ(hub->sent[0].command.GetParam(40).first, 6000u);
  EXPECT_EQ(hub->sent[0].command.GetParam(40).second.get()[5999], 40);
  EXPECT_EQ(handler->GetPendingBuddyLength(), 0u);
  for (const auto& [level, text] : log.Lines()) {
    EXPECT_EQ(text.find(L"bcmd.Deserialize1()"), std::wstring::npos) << "a piece in between was parsed";
  }

  // The last piece may be shorter than the limit and still not complete the
  // command: then it is dropped as before.
  log.Clear();
  // This starts the same command anew, which also shows that the completed one left no state
  // behind.
  handler->ProcessGatewayCommand(oxhelper::CCommand(46, bytes.second.get(), limit), kRole, nullptr);
  handler->ProcessGatewayCommand(oxhelper::CCommand(46, bytes.second.get() + limit, 100), kRole, nullptr);
  EXPECT_TRUE(log.Contains(L"Deserialize failed and orginalDatalen < maxPacketLengthPerCCommand. Discarding command",
                           400));
  EXPECT_EQ(handler->GetPendingBuddyLength(), 0u);
  // Still the one command from the first half; the abandoned one must not reach the hub.
  EXPECT_EQ(hub->sent.size(), 1u);
}

TEST_F(KeepAliveClientHandlerTest, AnswerReachesOnlyItsWaitingCallback) {
  // Set after the handler was built; it takes effect because the registered services object is the
  // same one the fixture holds.
  services->timedCallbacks = std::make_shared<oxclientbase::CTimedCallback>();
  std::vector<std::uint8_t> answered;
  services->timedCallbacks->Add(
      1, 4711,
      std::make_shared<oxclientbase::CBCommandCallback>(
          [&](const oxhelper::BCommand& answer, oxclientbase::CBCommandCallback::ECallbackResult) {
            answered.push_back(answer.GetCommandType());
          },
          2),
      0);
  oxhelper::BCommand command = GuiCommand(77, 10);
  // Parameter 255 carries the number the callback was registered under, 4711. That match sends the
  // command to the callback instead of the GUI, so the hub has to stay empty.
  command.AddParamInt(255, 4711);
  handler->ProcessGatewayCommand(CarrierCommand(46, command), kRole, nullptr);
  EXPECT_EQ(answered, std::vector<std::uint8_t>{77});
  EXPECT_TRUE(hub->sent.empty());
  // Stops the timed callbacks while the local vector that the callback refers to still exists.
  services->timedCallbacks->Stop();
}

TEST_F(KeepAliveClientHandlerTest, MalformedEncryptedBodiesAreDropped) {
  // A key is present so that the body's length, not an absent key, is the reason for dropping the
  // command.
  oxnetwork::CSendCommandToMaster::SetBuddySessionKey(oxhelper::SessionKey{});
  for (const std::uint16_t type : {std::uint16_t{49}, std::uint16_t{52}}) {
    // For the type 49 form of a four-byte checksum followed by 16-byte blocks, 3 is too short for
    // the checksum, while 19, 21 and 41 leave 15, 17 and 37 bytes, none of them whole blocks.
    for (const std::size_t length : {std::size_t{3}, std::size_t{19}, std::size_t{21}, std::size_t{36 + 5}}) {
      log.Clear();
      handler->ProcessGatewayCommand(CarrierCommand(type, std::vector<std::uint8_t>(length, 1)), kRole, nullptr);
      EXPECT_TRUE(log.Contains(L"invalid encrypted length", 400)) << type << " " << length;
    }
  }
  EXPECT_TRUE(hub->sent.empty());
  EXPECT_TRUE(passive.empty());
  // The key is static state shared by the whole process; left set, it would carry over into later
  // tests.
  oxnetwork::CSendCommandToMaster::SetBuddySessionKey(std::nullopt);
}

TEST_F(KeepAliveClientHandlerTest, LogFileRequestIsAnsweredOnceEvenWithoutALogFile) {
  // The logger's file is the process's: an earlier test may have left one
  // that exists. This test's is in its own home, and never written.
  oxhelper::CLogging::Instance().SetLogFile(std::make_unique<keepaliveharness::PathOnlyLogFile>(),
                                            (oxplatform::AppHome::Logs() / "never-written.log").wstring());
  keepaliveclienttest::RegisteredKeepAliveClient master(io);
  struct Case {
    std::int32_t parameter7;
    bool answered;
    bool toGui;
  };
  // With command 31, parameter 7 selects the path: 11 is a request and gets one answer, 13 is
  // consumed without an answer or a GUI command, and 5 goes to the GUI like an ordinary buddy
  // command.
  for (const Case& c : {Case{11, true, false}, Case{13, false, false}, Case{5, false, true}}) {
    SCOPED_TRACE(c.parameter7);
    hub->sent.clear();
    // The list of sent commands is not cleared between cases, so each case looks at the growth and
    // not at the total.
    const std::size_t sentBefore = master.Sent().size();
    oxhelper::BCommand request(31);
    request.AddParamInt(7, c.parameter7);
    // The requester's number goes in as parameter 3 and must come back as parameter 6; in the
    // answer, parameter 3 holds the own ID instead.
    request.AddParamInt(3, 5151);
    handler->ProcessGatewayCommand(CarrierCommand(46, request), kRole, nullptr);
    const std::vector<oxhelper::CCommand> sent = master.Sent();
    EXPECT_EQ(sent.size() - sentBefore, c.answered ? 1u : 0u);
    EXPECT_EQ(hub->sent.size(), c.toGui ? 1u : 0u);
    if (c.answered && !sent.empty()) {
      EXPECT_EQ(sent.back().GetCommandType(), 46);
      oxhelper::BCommand answer;
      // The buddy header of the master channel comes first (flag byte, three
      // bytes, five words); the answer follows it.
      answer.Deserialize(sent.back().GetData() + 24, sent.back().GetLength() - 24);
      EXPECT_EQ(answer.GetCommandType(), 31);
      EXPECT_EQ(answer.GetParamInt(7).second, 12);
      EXPECT_EQ(answer.GetParamUInt(3).second, kOwnId);
      EXPECT_EQ(answer.GetParamInt(6).second, 5151);
      // rfind from position 0 returns 0 only if the text starts with the prefix. The requester
      // thus gets a stated failure rather than silence when there is no file.
      EXPECT_EQ(answer.GetParamString(8).second.rfind(L"failed: ", 0), 0u);
    }
  }
}

TEST_F(KeepAliveClientHandlerTest, RoutedCarrierCommandsReachOnlyTheOwnDeviceAndNeverNest) {
  struct Case {
    std::uint32_t target;
    oxhelper::CCommand inner;
    // Empty means that the acknowledgement result is not checked for that case; the log line alone
    // shows where the command went.
    std::optional<std::int32_t> result;
    std::wstring line;
  };
  // The first inner command is deliberately too short: its complaint proves that it was unwrapped
  // and handled. Type 60 for the own device is refused with 6, which stops nesting, and a foreign
  // target yields 3.
  const std::vector<Case> cases = {
      {kOwnId, CarrierCommand(45, std::vector<std::uint8_t>{1, 2, 3}), std::nullopt,
       L"CmdNewMasterLogin(): cmd too short, length=3"},
      {kOwnId, CarrierCommand(60, std::vector<std::uint8_t>(30, 0)), 6, L"ProcessRouterCmdCCmd(): refusing routed"},
      {4242, CarrierCommand(45, std::vector<std::uint8_t>{1, 2, 3}), 3,
       L"CProcessCommandHandlerKeepAliveClient::ProcessRouterCmdCCmd: received command for unknown client ID 4242"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    log.Clear();
    // Held by a shared pointer that the completion copies, so the result stays valid even if the
    // acknowledgement outlives this iteration.
    auto result = std::make_shared<std::optional<std::int32_t>>();
    {
      oxhelper::tRouterCmd header;
      header.senderId = 9;
      header.targetId = c.target;
      handler->ProcessRouterCmdCCmd(
          c.inner, kRole, header,
          oxhelper::CRCmdAck::Create([result](const oxhelper::CRCmdAck::TContent& content) {
            *result = content.ackResult;
          }));
    }
    EXPECT_TRUE(log.Contains(c.line, c.result ? 300 : -1));
    if (c.result) EXPECT_EQ(*result, c.result);
  }
}

// The AES form: CRC-32 of the plain command, then the command sealed under the
// buddy session key (whole blocks).
std::vector<std::uint8_t> SealedBuddyCommand(const oxhelper::SessionKey& key, std::uint32_t plainLength) {
  // Grows the payload one byte at a time until the serialized size matches, which avoids
  // hard-coding the framing size. The requested length must be reachable with at least one payload
  // byte, or the loop does not end.
  std::size_t payload = 1;
  oxhelper::ByteArrayTuple bytes;
  do {
    bytes = GuiCommand(77, payload++).Serialize();
  } while (bytes.first != plainLength);
  std::vector<std::uint8_t> plain(bytes.second.get(), bytes.second.get() + bytes.first);
  boost::crc_32_type crc;
  crc.process_bytes(plain.data(), plain.size());
  // Taken before the encryption below, which overwrites plain in place; computed afterwards it
  // would cover the sealed bytes and never match the opened command.
  const std::uint32_t checksum = crc.checksum();
  EXPECT_TRUE(oxhelper::BuddySessionEncrypt(plain.data(), static_cast<std::uint32_t>(plain.size()), key.data()));
  // Lowest byte first: a checksum of 0x12345678 is stored as 78 56 34 12.
  std::vector<std::uint8_t> sealed = {static_cast<std::uint8_t>(checksum), static_cast<std::uint8_t>(checksum >> 8),
                                      static_cast<std::uint8_t>(checksum >> 16),
                                      static_cast<std::uint8_t>(checksum >> 24)};
  sealed.insert(sealed.end(), plain.begin(), plain.end());
  return sealed;
}

TEST_F(KeepAliveClientHandlerTest, SealedBuddyCommandsAreOpenedUnderTheSessionKey) {
  oxhelper::SessionKey key{};
  // Gives the bytes 3, 20, 37 and so on, keeping the low eight bits. Since the bytes differ, a
  // shifted or reordered key would not go unnoticed.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(17 * i + 3);
  oxnetwork::CSendCommandToMaster::SetBuddySessionKey(key);
  const std::vector<std::uint8_t> sealed = SealedBuddyCommand(key, 128);
  // Four checksum bytes plus 128 sealed bytes, which is eight whole blocks.
  ASSERT_EQ(sealed.size(), 132u);
  handler->ProcessGatewayCommand(CarrierCommand(49, sealed), kRole, nullptr);
  ASSERT_EQ(hub->sent.size(), 1u);
  EXPECT_EQ(hub->sent[0].command.GetCommandType(), 77);

  std::vector<std::uint8_t> tampered = sealed;
  // Flips one bit of the stored checksum and leaves the sealed part alone, so the command still
  // opens correctly and only the comparison can fail.
  tampered[0] ^= 1;
  log.Clear();
  handler->ProcessGatewayCommand(CarrierCommand(49, tampered), kRole, nullptr);
  EXPECT_EQ(hub->sent.size(), 1u);
  // Rebuilds the checksum from its four bytes. The top byte is widened to unsigned before the
  // shift, because shifting a promoted int by 24 could reach the sign bit. The tampered command
  // carries this value with its lowest bit flipped, hence sent ^ 1 below.
  const std::uint32_t sent = static_cast<std::uint32_t>(sealed[0]) | (sealed[1] << 8) | (sealed[2] << 16) |
                             (static_cast<std::uint32_t>(sealed[3]) << 24);
  // The checksum computed over the opened data, then the one received.
  EXPECT_TRUE(log.Contains(L"CProcessCommandHandlerKeepAliveClient[77]::ReceivedCmdBuddy(): decrypt checksum error, "
                           L"dataChecksum = " + std::to_wstring(sent) + L", checksum = " + std::to_wstring(sent ^ 1),
                           400));

  oxnetwork::CSendCommandToMaster::SetBuddySessionKey(std::nullopt);
  log.Clear();
  // The same bytes that were accepted above are now refused, so the absent key is the only
  // difference.
  handler->ProcessGatewayCommand(CarrierCommand(49, sealed), kRole, nullptr);
  EXPECT_EQ(hub->sent.size(), 1u);
  EXPECT_TRUE(log.Contains(L"ReceivedCmdBuddy(): s_BuddySessionKey is NULL", 400));
}

TEST_F(KeepAliveClientHandlerTest, RouterPingMarksTheDeviceLoggedIn) {
  oxhelper::BCommand pong(35);
  pong.SetCommandClass(3);
  pong.AddParamInt(1, 2);
  // The flag must be false beforehand, or the check after the command would prove nothing.
  ASSERT_FALSE(clientSettings->GetBool(oxclientbase::ClientSettingsKeys::Is_Logged_In));
  handler->ProcessGatewayCommand(CarrierCommand(46, pong), kRole, nullptr);
  EXPECT_TRUE(clientSettings->GetBool(oxclientbase::ClientSettingsKeys::Is_Logged_In));
  EXPECT_TRUE(hub->sent.empty());
}

// zlib's streaming inflate over the whole input, output in small steps, as a
// decompressing reader on the master's side takes it: the sender's stream is
// flushed, not closed, so all input taken without an error is the whole.
std::optional<std::string> InflateZlibStream(const std::vector<std::uint8_t>& compressed) {
  // Zero-initialization selects zlib's default allocators and an empty input, which inflateInit
  // reads before next_in is set.
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::nullopt;
  // The cast only satisfies zlib's non-const pointer type; inflate does not write to its input.
  stream.next_in = const_cast<Bytef*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::string out;
  int status = Z_OK;
  // A full chunk returns Z_OK and leads to another round. For a flushed but unclosed stream the
  // loop ends with Z_BUF_ERROR, once a call can neither read nor write anything more.
  while (status == Z_OK) {
    char chunk[4096];
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    status = inflate(&stream, Z_NO_FLUSH);
    // Appends just the part of the chunk that was filled: with 1000 bytes left over, 3096 are
    // taken.
    out.append(chunk, sizeof chunk - stream.avail_out);
  }
  // Z_BUF_ERROR counts as success only when the input is used up. Corrupt data ends with another
  // status, and bytes after the end of a closed stream leave avail_in above zero; both return
  // nothing.
  const bool ended = (status == Z_STREAM_END || status == Z_BUF_ERROR) && stream.avail_in == 0;
  // Comes before either return so that zlib's state is released on failure too.
  inflateEnd(&stream);
  if (!ended) return std::nullopt;
  return out;
}

// The answer's parameter 19 inflates back to the log file, byte for byte,
// also when the answer needs several carrier commands.
TEST_F(KeepAliveClientHandlerTest, LogFileAnswerInflatesToTheLogFile) {
  const std::filesystem::path path = oxplatform::AppHome::Logs() / "keepalive-test.log";
  std::string content;
  std::uint32_t state = 12345;
  while (content.size() < 400000) {
    // A fixed seed and unsigned wrap-around give the same text on every run, while the changing
    // numbers keep it from compressing into a single carrier command.
    state = state * 1103515245u + 12345u;
    content += "2026-12-13 01:02:03 line " + std::to_string(state) + " of the device\n";
  }
  {
    // Binary mode keeps line ends unchanged on all platforms. The inner scope closes the file, so
    // its content is written out before the handler is asked to read it.
    std::ofstream file(path, std::ios::binary);
    file << content;
  }
  oxhelper::CLogging::Instance().SetLogFile(std::make_unique<keepaliveharness::PathOnlyLogFile>(), path.wstring());
  keepaliveclienttest::RegisteredKeepAliveClient master(io);
  oxhelper::BCommand request(31);
  request.AddParamInt(7, 11);
  request.AddParamInt(3, 42);
  handler->ProcessGatewayCommand(CarrierCommand(46, request), kRole, nullptr);
  const std::vector<oxhelper::CCommand> sent = master.Sent();
  ASSERT_GE(sent.size(), 2u) << "the compressed log needs more than one carrier command: "
                              << sent.front().GetLength() << " bytes";
  std::vector<std::uint8_t> joined;
  for (const oxhelper::CCommand& piece : sent) {
    ASSERT_EQ(piece.GetCommandType(), 46);
    // Each piece carries its own 24-byte header, 1 + 3 + 5 * 4, which has to be cut off before
    // joining; otherwise header bytes would end up inside the compressed data.
    joined.insert(joined.end(), piece.GetData() + 24, piece.GetData() + piece.GetLength());
  }
  oxhelper::BCommand answer;
  answer.Deserialize(joined.data(), joined.size());
  EXPECT_EQ(answer.GetParamInt(7).second, 12);
  EXPECT_EQ(answer.GetParamInt(6).second, 42);
  const oxhelper::ByteArrayTuple compressed = answer.GetParam(19);
  ASSERT_TRUE(compressed.second);
  const std::optional<std::string> inflated = InflateZlibStream(
      std::vector<std::uint8_t>(compressed.second.get(), compressed.second.get() + compressed.first));
  ASSERT_TRUE(inflated);
  // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes instead of two 400000-byte
  // strings.
  EXPECT_TRUE(*inflated == content) << inflated->size() << " of " << content.size();
}

// On a terminal server, a routed buddy command for another user's device ID
// reaches that user's GUI; other routed commands for it are refused, and IDs
// without a session have no route.
TEST_F(KeepAliveClientHandlerTest, RoutedCommandsForTerminalServerUsersReachTheirSession) {
  auto terminal = std::make_shared<RecordingTerminalServer>();
  // User device 5001 belongs to OS session 7; 5002 is left out on purpose as the ID without a
  // route.
  terminal->sessions = {{5001, 7}};
  oxnetwork::SetKeepAliveTerminalServer(terminal);
  struct Case {
    bool terminalServer;
    std::uint32_t target;
    oxhelper::CCommand inner;
    std::int32_t result;
    std::optional<std::int32_t> guiSession;
    std::wstring line;
  };
  // Results are 1 for delivered, 6 for a command type that is refused and 3 for no route. The last
  // case repeats the first with the terminal server flag off, which shows that a known session is
  // not enough for a foreign ID.
  const std::vector<Case> cases = {
      {true, 5001, CarrierCommand(46, GuiCommand(77, 4)), 1, 7, L""},
      {true, 5001, CarrierCommand(45, std::vector<std::uint8_t>{1, 2, 3, 4}), 6, std::nullopt,
       L"CProcessCommandHandlerKeepAliveClient::ProcessRouterCmdCCmd: received invalid command 45 for client ID 5001"},
      {true, 5002, CarrierCommand(46, GuiCommand(77, 4)), 3, std::nullopt,
       L"CProcessCommandHandlerKeepAliveClient::ProcessRouterCmdCCmd: received command for unknown client ID 5002"},
      {false, 5001, CarrierCommand(46, GuiCommand(77, 4)), 3, std::nullopt,
       L"CProcessCommandHandlerKeepAliveClient::ProcessRouterCmdCCmd: received command for unknown client ID 5001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // The handler's registered terminal server is this same object, so changing the flag here is
    // enough and nothing has to be registered again.
    terminal->terminalServer = c.terminalServer;
    hub->sent.clear();
    log.Clear();
    auto result = std::make_shared<std::optional<std::int32_t>>();
    {
      oxhelper::tRouterCmd header;
      header.senderId = 9;
      header.targetId = c.target;
      handler->ProcessRouterCmdCCmd(c.inner, kRole, header,
                                    oxhelper::CRCmdAck::Create([result](const oxhelper::CRCmdAck::TContent& content) {
                                      *result = content.ackResult;
                                    }));
    }
    EXPECT_EQ(*result, c.result);
    if (c.guiSession) {
      ASSERT_EQ(hub->sent.size(), 1u);
      EXPECT_EQ(hub->sent[0].session, *c.guiSession);
      EXPECT_EQ(hub->sent[0].command.GetCommandType(), 77);
    } else {
      EXPECT_TRUE(hub->sent.empty());
      EXPECT_TRUE(log.Contains(c.line, 300));
    }
  }
}

// Buddy commands go to the GUI of the OS session the terminal server names for
// the own device ID; without a session they are dropped.
TEST_F(KeepAliveClientHandlerTest, BuddyCommandsFollowTheTerminalServersSession) {
  auto terminal = std::make_shared<RecordingTerminalServer>();
  // Even with the flag off, the session of the own device ID is looked up; for routed commands to
  // foreign IDs, the same flag closes the route.
  terminal->terminalServer = false;
  oxnetwork::SetKeepAliveTerminalServer(terminal);
  for (const std::optional<std::int32_t> session : {std::optional<std::int32_t>(4), std::optional<std::int32_t>()}) {
    terminal->sessions.clear();
    // The second round leaves the map empty, so the double answers -1 and the command must vanish
    // instead of going to a default session.
    if (session) terminal->sessions[kOwnId] = *session;
    hub->sent.clear();
    handler->ProcessGatewayCommand(CarrierCommand(46, GuiCommand(77, 4)), kRole, nullptr);
    ASSERT_EQ(hub->sent.size(), session ? 1u : 0u);
    if (session) EXPECT_EQ(hub->sent[0].session, *session);
  }
  // One lookup for each of the two commands, both for the own ID, so the session is asked for
  // afresh and not remembered from the first round.
  EXPECT_EQ(terminal->asked, (std::vector<oxhelper::WendrakeID>{kOwnId, kOwnId}));
}

// Secure-network router commands reach the registered secure network with
// sender, target and the acknowledgement; unregistered, they stay unhandled.
TEST_F(KeepAliveClientHandlerTest, SecureNetworkRouterCommandsReachTheSecureNetwork) {
  oxhelper::BCommand command(3);
  command.SetCommandClass(15);
  command.AddParamInt(1, 42);
  auto result = std::make_shared<std::optional<std::int32_t>>();
  auto completion = [result](const oxhelper::CRCmdAck::TContent& content) { *result = content.ackResult; };

  // Sender, target, command and acknowledgement, in that order; the sender and target come back
  // below as sender and client.
  oxasiolib::RoutedBCommand routed{5005, static_cast<std::int32_t>(kOwnId), command,
                                   oxhelper::CRCmdAck::Create(completion)};
  handler->ProcessRouterCmdBCmd(routed);
  // Gives up the test's own reference, so the acknowledgement survives only if the handler passed
  // it to someone who keeps it. The result is read after that.
  routed.ack.reset();
  EXPECT_EQ(*result, std::optional<std::int32_t>(6)) << "no secure network: not handled";

  auto secure = std::make_shared<RecordingSecureNetwork>();
  oxnetwork::SetKeepAliveSecureNetwork(secure);
  // Clears the 6 from the first round; otherwise the check for an open result below would see the
  // old value.
  result->reset();
  routed.ack = oxhelper::CRCmdAck::Create(completion);
  handler->ProcessRouterCmdBCmd(routed);
  // The double now holds the acknowledgement, so dropping this reference must not complete it.
  routed.ack.reset();
  ASSERT_EQ(secure->received.size(), 1u);
  EXPECT_EQ(secure->received[0].sender, 5005u);
  EXPECT_EQ(secure->received[0].client, kOwnId);
  EXPECT_EQ(secure->received[0].command.GetParamInt(1).second, 42);
  EXPECT_FALSE(result->has_value()) << "the secure network holds the acknowledgement";
  // Completing the stored acknowledgement runs the completion from above, which proves that the
  // one passed along is the sender's own and not a replacement.
  secure->received[0].ack->SetResult(oxhelper::ByteArrayTuple(), 1);
  EXPECT_EQ(*result, std::optional<std::int32_t>(1));
}

}  // namespace

}  // namespace oxtest::c_process_command_handler_keep_alive_client_test
