/*
 * Drives CCreateMeetingSession through its stages with the master, the router connection and the
 * guard's surroundings played by the fixture. Start asks for the own key, makes the session
 * record, has the guard admit it and sends the master's request; Answer then feeds the master's
 * text through the real parser, and Connected finishes the router connection. The doubles only
 * record each call and park its completion, so a test must run these steps in that order and can
 * look at the session between them. Results are read from the connector's statuses, the carrier
 * commands and the session record.
 */
#include "network/routing/CCreateMeetingSession.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/CByteArrayWrapper.h"
#include "core/runtime/GenericSessionIdentifier.h"
#include "encryption/crypto/CryptoKey.h"
#include "network/master/CMasterConnectorAsio.h"
#include "network/routing/RouteRecords.h"
#include "network/session/CConnectionGuard.h"
#include "network/session/LocalConnectionGuard.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/OXSessionInformationManager.h"
#include "tests/network/routing/CreatorWorld.h"
#include "tests/network/routing/RoutingTestDoubles.h"
#include "tests/network/session/SessionMemberDoubles.h"
#include "tests/network/session/SessionTestDoubles.h"
#include "tests/network/streams/StreamsWorld.h"
#include "tests/support/LogCapture.h"

namespace oxtest::c_create_meeting_session_test {
namespace {

using Oxbrindle_ClientFunctions::CMasterConnectorAsio;
using oxnetwork::CCreateMeetingSession;
using oxnetwork::CommandHandlerRouting;
using oxnetwork::MeetingSessionServices;
using oxnetwork::OutgoingSessionServices;

constexpr std::uint32_t kOwnId = 100000001;
constexpr std::int32_t kOsSession = 501;
constexpr std::int32_t kMeetingNumber = 123456789;
// Route value 7, host mark K = 1, number L = 500, flag M set.
const std::wstring kHostAnswer = L"CONNECT@127.1.2.3_600_3_7_m123456789_1_15_11_12_500_H1__1_dns.example";
// The same answer as above but with host mark 0, flag 0 and nothing after the last underscore, so
// a test that swaps the two texts changes the role of this device and keeps router, route value
// and meeting number.
const std::wstring kJoinAnswer = L"CONNECT@127.1.2.3_600_3_7_m123456789_0_15_11_12_500_H1__0_";

oxhelper::CByteArrayWrapper Wrapper(const std::vector<std::uint8_t>& bytes) {
  return oxhelper::CByteArrayWrapper(bytes.data(), bytes.size());
}

// The high half of each byte comes first and leading zeros stay, so byte 0x05 gives "05" and a
// 32-byte key gives 64 characters. No bytes give an empty text, which the key test uses to say
// that no key was derived.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t b : bytes) {
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 15]);
  }
  return text;
}

// The route record's fields the tests read (little-endian).
struct CCreateMeetingSessionTestRecord {
  std::uint32_t source = 0;
  std::uint32_t remote = 0;
  std::uint8_t kind = 0;
  std::uint32_t actionId = 0;
};
// The size is checked first because the reads below use fixed offsets without a check of their
// own; the last word takes bytes 44 to 47. A payload of another size gives nullopt, which the
// tests turn into a failed assertion.
std::optional<CCreateMeetingSessionTestRecord> ReadRecord(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() != oxhelper::tRequestConnect::kSize) return std::nullopt;
  // Each byte is widened before its shift, since a plain byte would become a signed int and 0x80
  // or more shifted by 24 would not fit it. Bytes 01 E1 F5 05 give 0x05F5E101, which is 100000001.
  auto word = [&bytes](std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
  };
  return CCreateMeetingSessionTestRecord{word(0), word(4), bytes[43], word(44)};
}

// Probes each possible id, so a test can compare the whole set: a parameter too many fails it just
// as one too few does.
std::set<std::uint8_t> ParameterIds(const oxhelper::BCommand& command) {
  std::set<std::uint8_t> ids;
  // The counter is an int because an eight-bit one would wrap from 255 to 0 and the loop would not
  // end.
  for (int id = 0; id < 256; ++id) {
    if (command.HasParam(static_cast<std::uint8_t>(id))) ids.insert(static_cast<std::uint8_t>(id));
  }
  return ids;
}

// Fixture that installs the two service tables the creator calls out to. The tables are set
// through global functions and their lambdas hold this fixture's pointer, so they must not outlive
// it.
class CCreateMeetingSessionTest : public ::testing::Test, protected routingtest::CreatorWorld {
 protected:
  // The members below already have their initial values when this body runs. The lambdas read
  // ownKey and salt at the time of the call, so a test may change either one up to the moment it
  // calls Start.
  CCreateMeetingSessionTest() : CreatorWorld(kOwnId, kOsSession) {
    auto services = std::make_shared<OutgoingSessionServices>();
    services->manager = [this] { return world.sessions->manager; };
    // Only notes the router and keeps the completion. No connection is made until the test calls
    // Connected, which lets it check the session while the router is still being reached.
    services->connectActive = [this](const std::wstring& router, int, const std::shared_ptr<oxnetwork::OXSessionInformation>&,
                                     CommandHandlerRouting::Completion completion) {
      routers.push_back(router);
      connectCompletion = std::move(completion);
    };
    // These tests look at neither status texts nor beacons: the text is dropped and the beacon is
    // an empty pointer.
    services->statusText = [](std::int32_t, bool, const std::wstring&) {};
    services->beacon = [](std::int32_t) { return std::shared_ptr<void>(); };
    oxnetwork::SetOutgoingSessionServices(services);

    auto meeting = std::make_shared<MeetingSessionServices>();
    // Completes at once on the caller's stack, so the key step is over before Start returns. A
    // null ownKey is passed on as null and plays the failed key lookup.
    meeting->ownPrivateKey = [this](MeetingSessionServices::KeyCompletion completion) {
      completion(ownKey);
    };
    // Copies the request for later checks and parks the answer. There is one slot for answers, so
    // a second request replaces the callback of the first.
    meeting->connectToMeeting = [this](const MeetingSessionServices::MeetingRequest& request,
                                       MeetingSessionServices::MeetingAnswer answer) {
      masterRequests.push_back(request);
      meetingAnswer = std::move(answer);
    };
    meeting->serverUnavailable = [this](const std::wstring& server, std::int32_t actionId, std::int32_t meetingNumber) {
      unavailable.push_back({server, actionId, meetingNumber});
    };
    meeting->drawSalt = [this] { return salt; };
    oxnetwork::SetMeetingSessionServices(meeting);
  }
  // Takes the tables away before the members and the CreatorWorld base are destroyed, as the
  // lambdas refer to both.
  ~CCreateMeetingSessionTest() override {
    oxnetwork::SetMeetingSessionServices(nullptr);
    oxnetwork::SetOutgoingSessionServices(nullptr);
  }

  // The least a meeting request needs here: the meeting identifier in 1, connection kind 9 in 13,
  // and 77 in 255, which a status gives back in parameter 250. Tests add further parameters before
  // they call Start.
  static std::shared_ptr<oxhelper::BCommand> Request(const std::wstring& meetingId) {
    auto request = std::make_shared<oxhelper::BCommand>(2);
    request->AddParamString(1, meetingId);
    request->AddParamInt(13, 9);
    request->AddParamInt(252, 4711);
    request->AddParamInt(255, 77);
    return request;
  }
  std::shared_ptr<CCreateMeetingSession> Start(const std::shared_ptr<oxhelper::BCommand>& request) {
    auto creator = std::make_shared<CCreateMeetingSession>(request, connector);
    creator->Start(creator);
    // The record can be fetched only after Start has made it. When the own key is null there is
    // none, and Adopt is handed a null pointer.
    Adopt(creator->GetSessionInformation());
    return creator;
  }
  // Runs the text through ParseConnectToMeetingResponse instead of building a parsed answer by
  // hand, so the tests cover the way from the wire text to the session's fields.
  void Answer(const std::wstring& text, std::int32_t errorCode = 0) {
    oxhelper::MasterResponse response(errorCode);
    response.text = text;
    // A failed ASSERT leaves only this helper, not the test that called it, so the checks after
    // the call still run and may fail as well.
    ASSERT_TRUE(meetingAnswer);
    // Moved to a local first: if the callback made a new request, the parked answer would be
    // replaced while the old one was still running.
    auto answer = std::move(meetingAnswer);
    answer(CMasterConnectorAsio::ParseConnectToMeetingResponse(response));
  }
  // The connection passed on is null even for Connected. The creator has to go by the result, and
  // what it sends afterwards is seen in the fixture's remoteSender.
  void Connected(oxasiolib::ConnectResult result) {
    ASSERT_TRUE(connectCompletion);
    auto completion = std::move(connectCompletion);
    completion(nullptr, result);
  }
  // Copies type and payload of each send in the order they were sent, so a test can check the
  // order of the commands as well as their bytes.
  std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> CarrierCommands() {
    std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> commands;
    for (const auto& send : remoteSender->sends) {
      const auto& command = send.command;
      commands.emplace_back(command.GetCommandType(),
                            std::vector<std::uint8_t>(command.GetData(), command.GetData() + command.GetLength()));
    }
    return commands;
  }
  // Dereferences the session, so it may be called only after a Start that made a record.
  std::vector<std::int32_t> MeetingStates() { return sessiontest::MeetingInfoOf(*session).states; }
  // Another session of the same OS session holding a role in the guard.
  oxnetwork::ConnectionGuardEntry held;

  struct Unavailable {
    std::wstring server;
    std::int32_t actionId;
    std::int32_t meetingNumber;
  };
  std::shared_ptr<const oxencrypt::CryptoKey> ownKey =
      std::make_shared<oxencrypt::CryptoKeyAES>(false, Wrapper(std::vector<std::uint8_t>(32, 7)));
  std::uint32_t salt = 1;
  std::vector<MeetingSessionServices::MeetingRequest> masterRequests;
  MeetingSessionServices::MeetingAnswer meetingAnswer;
  std::vector<Unavailable> unavailable;
  std::vector<std::wstring> routers;
  CommandHandlerRouting::Completion connectCompletion;
};

// The key is asked for before anything else is set up: when it fails there is no record to end,
// nothing is registered with the manager, and the master is not asked. The one status is all the
// requester gets.
TEST_F(CCreateMeetingSessionTest, WithoutTheOwnKeyOnlyAKeyErrorAnswersAndNoSessionIsMade) {
  LogCapture log;
  ownKey = nullptr;
  auto creator = Start(Request(L"m123456789"));
  EXPECT_FALSE(creator->GetSessionInformation());
  EXPECT_TRUE(world.sessions->manager->GetSessions(kOsSession).empty());
  EXPECT_TRUE(masterRequests.empty());
  const auto statuses = connector->Sent();
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].GetCommandType(), 2);
  EXPECT_EQ(statuses[0].GetCommandClass(), 2);
  // The exact set matters: with no session there is nothing to say about a route, so parameters
  // such as 24, which a successful status carries, must be absent.
  EXPECT_EQ(ParameterIds(statuses[0]), (std::set<std::uint8_t>{8, 250, 254}));  // 254: the class
  EXPECT_EQ(statuses[0].GetParamString(8).second, L"KeyError");
  EXPECT_EQ(statuses[0].GetParamInt(250).second, 77);
  EXPECT_TRUE(log.Contains(L"CCreateMeetingSession::Start(): could not get own private key!", 300));
}

// The request's values land in the record and in the master's request; a
// password-protected meeting is asked for with the key of the password and
// the drawn salt (the key a partner derives from the same password and salt).
TEST_F(CCreateMeetingSessionTest, TheRequestFillsTheRecordAndTheMastersRequest) {
  // The first two rows differ only in the salt, so their different keys show that the salt goes
  // into the derivation. The last two have flags 0 and a salt of 9 ready to be drawn, and must
  // still end up with no key.
  const struct {
    const char* name;
    std::int32_t flags;
    std::uint32_t salt;
    std::uint32_t accountId;
    std::string key;
  } cases[] = {
      {"password, salt 1", 1, 1, 0, "05be2a7d37af84d2e32069265889fcd9db44c2d3a639c4a148997e3d61d8fd9d"},
      {"password, salt 2", 1, 2, 0, "625753b9ce997f054afb6b1d37e77fef31017afce95b1db3ad0797853c2dd85d"},
      {"account", 0, 9, 42, ""},
      {"neither", 0, 9, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round expects exactly one request, so those of the round before have to go first.
    masterRequests.clear();
    salt = c.salt;
    auto request = Request(L"m123456789");
    request->AddParamInt(6, 66);
    request->AddParamString(14, L"weekly");
    request->AddParamInt(16, c.flags);
    request->AddParamUInt(17, c.accountId);
    request->AddParamByteArray(18, Wrapper(std::vector<std::uint8_t>{1, 2}));
    request->AddParamString(19, L"pw");
    request->AddParamByteArray(20, Wrapper(std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    request->AddParamBool(23, true);
    request->AddParamByteArray(26, Wrapper(std::vector<std::uint8_t>{3}));
    request->AddParamUInt(41, 4141);
    const auto creator = Start(request);
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->meetingFlag.load());
    EXPECT_EQ(session->description, L"weekly");
    EXPECT_EQ(session->meetingIdentifier.GetNumber(), kMeetingNumber);
    // The eight bytes given in parameter 20; the check is on the size only.
    EXPECT_EQ(session->meetingJoinBlock.GetSize(), 8);
    EXPECT_EQ(session->connectionKind, 9);
    const oxnetwork::MeetingSessionDetails& meeting = session->meeting;
    EXPECT_EQ(meeting.flags, c.flags);
    EXPECT_EQ(meeting.accountId, c.accountId);
    EXPECT_EQ(meeting.password, L"pw");
    EXPECT_TRUE(meeting.value23);
    EXPECT_EQ(meeting.value41, 4141u);
    // With flags 0 the key must stay empty even though the request carries the password "pw".
    EXPECT_EQ(Hex(meeting.passwordKey), c.key);

    ASSERT_EQ(masterRequests.size(), 1u);
    const auto& sent = masterRequests[0];
    EXPECT_EQ(sent.meetingId, L"m123456789");
    EXPECT_EQ(sent.flags, c.flags);
    EXPECT_EQ(sent.accountId, static_cast<std::int32_t>(c.accountId));
    EXPECT_EQ(sent.accountSessionId, 66);
    EXPECT_EQ(sent.account, (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(sent.accountSessionSecret, (std::vector<std::uint8_t>{3}));
    EXPECT_EQ(Hex(sent.salt), c.key);
    // Without the password flag the number sent is 0 and not the fixture's 9. With it, the drawn
    // salt goes along with the key, so 2 is sent in the second row.
    EXPECT_EQ(sent.saltNumber, c.flags != 0 ? static_cast<std::int32_t>(c.salt) : 0);
    EXPECT_EQ(sent.tsUserId, kOwnId);
    EXPECT_EQ(sent.meetingType, CCreateMeetingSession::kTypeMeeting);
    // What the master is sent of it.
    const auto command = CMasterConnectorAsio::BuildConnectToMeeting(sent);
    EXPECT_EQ(command.GetValue(L"Salt").has_value(), c.flags != 0);
    EXPECT_EQ(command.GetValue(L"AccountID").has_value(), c.accountId != 0);
    EXPECT_EQ(command.ToString().find(L"pw"), std::wstring::npos);
    // Nothing is reported before the master answers.
    EXPECT_TRUE(connector->Sent().empty());
    // The next round asks for the same meeting in the same OS session. A meeting that is still
    // held would be answered with "ConnectAlreadyJoined", so this session's guard is shut down
    // first.
    session->connectionGuard->Shutdown();
  }
}

// The wishes of parameters 29 and 44, the meeting identifier (new or
// existing) and the account decide which admission the guard is asked for;
// a refusal is reported with its text and ends the session (7) before the
// master is asked.
TEST_F(CCreateMeetingSessionTest, TheGuardAdmitsByTheWishesAndARefusalEndsTheSession) {
  // What the other session, kept in the entry named held, occupies in the guard before the request
  // under test arrives.
  enum Held { kNothing, kVideoChat, kAudioCall, kSameMeeting, kRemoteControl };
  // The rows show an order of precedence. A true video wish asks for a video chat even if audio is
  // true too; otherwise a true audio wish asks for an audio call; with neither, a new meeting or a
  // non-zero account means hosting, and the rest is joining. The wishes are optional because an
  // absent parameter and a false one are different requests, though "audio false" and no wish both
  // end in joining.
  const struct {
    const char* name;
    std::optional<bool> video;
    std::optional<bool> audio;
    bool newMeeting;
    std::uint32_t accountId;
    Held held;
    std::int32_t role;         // admitted: the role the session holds
    const wchar_t* refusal;    // refused: the status
  } cases[] = {
      {"no wish, existing meeting", {}, {}, false, 0, kNothing, oxnetwork::kGuardRoleJoinedMeeting, nullptr},
      {"no wish, meeting joined already", {}, {}, false, 0, kSameMeeting, 0, L"ConnectAlreadyJoined"},
      {"no wish, with an account", {}, {}, false, 42, kNothing, oxnetwork::kGuardRoleHostedMeeting, nullptr},
      {"no wish, account, remote control", {}, {}, false, 42, kRemoteControl, 0, L"ConnectForbidden"},
      {"no wish, new meeting", {}, {}, true, 0, kNothing, oxnetwork::kGuardRoleHostedMeeting, nullptr},
      {"no wish, new meeting, remote control", {}, {}, true, 0, kRemoteControl, 0, L"ConnectForbidden"},
      {"video", true, {}, false, 0, kNothing, oxnetwork::kGuardRoleJoinedVC, nullptr},
      {"video and audio", true, true, true, 0, kNothing, oxnetwork::kGuardRoleJoinedVC, nullptr},
      {"video while one runs", true, {}, true, 0, kVideoChat, 0, L"VideoChatAlreadyRunning"},
      {"video false, audio true", false, true, false, 0, kNothing, oxnetwork::kGuardRoleJoinedAC, nullptr},
      {"audio alone", {}, true, false, 0, kNothing, oxnetwork::kGuardRoleJoinedAC, nullptr},
      {"audio while one runs", {}, true, false, 0, kAudioCall, 0, L"AudioCallAlreadyRunning"},
      {"audio false", {}, false, false, 0, kNothing, oxnetwork::kGuardRoleJoinedMeeting, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the entry of the round before, so that each row starts with only the role it names.
    world.guard->Leave(kOsSession, held);
    connector->sent.clear();
    masterRequests.clear();
    switch (c.held) {
      case kVideoChat:
        // Meeting 5 is not the one asked for, so the refusal comes from a video chat running at
        // all and not from joining the same meeting twice. The audio call below uses the same
        // number for the same reason.
        ASSERT_TRUE(world.guard->EnterJoinedVC(kOsSession, oxhelper::MeetingIdentifier(5), held));
        break;
      case kAudioCall:
        ASSERT_TRUE(world.guard->EnterJoinedAC(kOsSession, oxhelper::MeetingIdentifier(5), held));
        break;
      case kSameMeeting:
        // Here the number has to be the requested one, since this row is refused for that very
        // match.
        ASSERT_TRUE(world.guard->EnterJoinedMeeting(kOsSession, oxhelper::MeetingIdentifier(kMeetingNumber), held));
        break;
      case kRemoteControl:
        // Remote control of this device rules out hosting: both rows that hold it would otherwise
        // be admitted as a hosted meeting.
        ASSERT_TRUE(world.guard->EnterIncomingRemoteControl(kOsSession, held));
        break;
      case kNothing:
        break;
    }
    auto request = Request(c.newMeeting ? oxhelper::kSpecialIdNewMeeting : L"m123456789");
    if (c.video) request->AddParamBool(29, *c.video);
    if (c.audio) request->AddParamBool(44, *c.audio);
    request->AddParamUInt(17, c.accountId);
    Start(request);
    ASSERT_TRUE(session);
    // A refused session still has its record, and it is ended exactly once. An admitted one
    // reports nothing yet, because its status waits for the master and the router.
    if (c.refusal) {
      EXPECT_EQ(connector->Statuses(), std::vector<std::wstring>{c.refusal});
      EXPECT_EQ(Ends(), std::vector<std::int32_t>{7});
      EXPECT_TRUE(masterRequests.empty());
    } else {
      EXPECT_TRUE(connector->Sent().empty());
      EXPECT_EQ(session->connectionGuard->GetEntry().role, c.role);
      EXPECT_EQ(masterRequests.size(), 1u);
    }
    // The wishes as the record keeps them.
    const bool video = c.video.value_or(false);
    // The optionals are tested for presence here, not for their value. For video false and audio
    // true, video is false and audio is true, so the record must hold {0, 1}.
    const bool audio = c.video || c.audio ? c.audio.value_or(false) : false;
    // Video comes first and audio second. The check runs for refused rows too, so the wishes must
    // be in the record before the guard decides.
    EXPECT_EQ(session->meetingInteractionDefaults, (std::array<std::int32_t, 2>{video ? 1 : 0, audio ? 1 : 0}));
    session->connectionGuard->Shutdown();
  }
  world.guard->Leave(kOsSession, held);
}

// The answer marks this device as the meeting's host: it joins the router
// with request kind 3 for the meeting's number, sends the session mode, arms
// the time-out, and reports success with the meeting identifier and the
// host's meeting state.
TEST_F(CCreateMeetingSessionTest, TheHostJoinsTheRouterWithTheSessionModeAndReportsItsState) {
  auto request = Request(L"m123456789");
  Start(request);
  ASSERT_TRUE(session);
  Answer(kHostAnswer);
  // The answer alone starts the router connection and fills the record; everything from here to
  // Connected is checked while that connection is still pending.
  EXPECT_EQ(routers, std::vector<std::wstring>{L"127.1.2.3"});
  EXPECT_EQ(session->meeting.salt, 500u);
  EXPECT_EQ(session->meeting.hostMark, 1);
  EXPECT_TRUE(session->routeAnswerFlag);
  auto& streams = static_cast<sessiontest::RecordingStreamManager&>(*session->streamManager);
  // The answer's H1 entry reaches the stream manager with false in a meeting, whereas the classic
  // creator passes true for it.
  EXPECT_EQ(streams.streamLimits, (std::vector<std::pair<std::wstring, bool>>{{L"H1", false}}));
  // The host's state must wait for the router: an answer from the master does not yet mean that
  // the meeting was entered.
  EXPECT_TRUE(MeetingStates().empty());
  Connected(oxasiolib::ConnectResult::Connected);

  const auto commands = CarrierCommands();
  // The order is part of the check: the route record (type 11) goes first and the session mode
  // (type 23) follows it. Only the host sends the second one.
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].first, 11);
  const auto record = ReadRecord(commands[0].second);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->source, kOwnId);
  // For a meeting the remote field holds the meeting number, as there is no single partner whose
  // id could stand there.
  EXPECT_EQ(record->remote, static_cast<std::uint32_t>(kMeetingNumber));
  EXPECT_EQ(record->kind, 3);
  EXPECT_EQ(record->actionId, 7u);
  EXPECT_EQ(commands[1].first, 23);
  EXPECT_EQ(commands[1].second, std::vector<std::uint8_t>(session->sessionMode.begin(), session->sessionMode.end()));
  // The 600 is the first number after the router in the answer.
  EXPECT_EQ(streamstest::SessionControlOf(*session).timeouts, std::vector<std::uint32_t>{600});
  EXPECT_EQ(session->encryptionStatus.load(), oxnetwork::OXSessionInformation::kEncryptionMeeting);
  // State 2 belongs to the host; a participant who joins reports 1.
  EXPECT_EQ(MeetingStates(), std::vector<std::int32_t>{2});
  const auto statuses = connector->Sent();
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].GetParamString(8).second, L"Success");
  EXPECT_EQ(statuses[0].GetParamString(15).second, oxhelper::MeetingIdentifier(kMeetingNumber).ToString());
  // The route value 7 from the answer, the same number that the route record carries as its action
  // id.
  EXPECT_EQ(statuses[0].GetParamUInt(24).second, 7u);
  EXPECT_TRUE(statuses[0].GetParamBool(9).second);
  EXPECT_TRUE(Ends().empty());
}

TEST_F(CCreateMeetingSessionTest, AJoiningParticipantAsksForTheMeetingWithoutSessionMode) {
  Start(Request(L"m123456789"));
  ASSERT_TRUE(session);
  Answer(kJoinAnswer);
  Connected(oxasiolib::ConnectResult::Connected);
  const auto commands = CarrierCommands();
  // One command only: a participant sends the route record with kind 2 and leaves the session mode
  // to the host.
  ASSERT_EQ(commands.size(), 1u);
  const auto record = ReadRecord(commands[0].second);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->kind, 2);
  EXPECT_EQ(record->remote, static_cast<std::uint32_t>(kMeetingNumber));
  EXPECT_EQ(session->meetingReference, (std::array<std::int32_t, 2>{-1, -1}));
  // The join answer carries the same 600 as the host's, yet no time-out is armed on a
  // participant's side.
  EXPECT_TRUE(streamstest::SessionControlOf(*session).timeouts.empty());
  EXPECT_EQ(MeetingStates(), std::vector<std::int32_t>{1});
  EXPECT_EQ(connector->Statuses(), std::vector<std::wstring>{L"Success"});
}

// A new video chat is registered under the number the master gave it.
TEST_F(CCreateMeetingSessionTest, ANewVideoChatTakesTheAnswersMeetingInTheGuard) {
  auto request = Request(oxhelper::kSpecialIdNewMeeting);
  request->AddParamBool(29, true);
  Start(request);
  ASSERT_TRUE(session);
  // A new meeting has no number before the master answers, so the guard gives 0 here and the real
  // number after Answer.
  EXPECT_EQ(world.guard->GetJoinedVCMeeting(kOsSession).GetNumber(), 0);
  Answer(kJoinAnswer);
  EXPECT_EQ(world.guard->GetJoinedVCMeeting(kOsSession).GetNumber(), kMeetingNumber);
  EXPECT_EQ(session->meetingIdentifier.GetNumber(), kMeetingNumber);
  session->connectionGuard->Shutdown();
}

// Every failure after the record exists answers once and ends the session
// (7): the master's reason as it is, a failed request (no reason) and a
// reason that reads as success as "ConnectFailed"; a router that cannot be
// reached is reported to the master with its route value and the meeting.
TEST_F(CCreateMeetingSessionTest, EveryFailureAnswersOnceAndEndsTheSession) {
  // The first four rows fail on the master's answer; only the last gets as far as a router.
  // "Success" needs its own row because, passed on as a reason, it would tell the requester that a
  // failed session is running.
  const struct {
    const char* name;
    std::wstring answer;
    std::int32_t errorCode;
    bool router;  // the answer names a router, which fails
    std::wstring status;
  } cases[] = {
      {"no route", L"NOROUTE_MeetingNotFound", 0, false, L"MeetingNotFound"},
      {"other answer", L"PasswordWrong", 0, false, L"PasswordWrong"},
      {"request failed", L"", 5, false, L"ConnectFailed"},
      {"success as a reason", L"Success", 0, false, L"ConnectFailed"},
      {"router unreachable", kHostAnswer, 0, true, L"ConnectFailed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    connector->sent.clear();
    unavailable.clear();
    Start(Request(L"m123456789"));
    ASSERT_TRUE(session);
    Answer(c.answer, c.errorCode);
    // Only the row with a router has a parked connect completion; calling this for the others
    // would fail the assertion in Connected.
    if (c.router) Connected(oxasiolib::ConnectResult::Failed);
    EXPECT_EQ(connector->Statuses(), std::vector<std::wstring>{c.status});
    EXPECT_EQ(Ends(), std::vector<std::int32_t>{7});
    EXPECT_TRUE(MeetingStates().empty());
    if (c.router) {
      ASSERT_EQ(unavailable.size(), 1u);
      EXPECT_EQ(unavailable[0].server, L"127.1.2.3");  // "ConnectToDNSNames" is off
      // This is the route value 7 taken from the answer, not a parameter of the request.
      EXPECT_EQ(unavailable[0].actionId, 7);
      EXPECT_EQ(unavailable[0].meetingNumber, kMeetingNumber);
    } else {
      EXPECT_TRUE(unavailable.empty());
      // The list of routers is not cleared between rounds, so the row that reaches a router has to
      // stay the last one in the table.
      EXPECT_TRUE(routers.empty());
    }
    // No carrier command may go out in any row, as none of them ends with a standing router
    // connection.
    EXPECT_TRUE(CarrierCommands().empty());
    session->connectionGuard->Shutdown();
  }
}

// Interaction defaults that do not form a command are refused, not thrown
// out of the command channel's thread.
TEST_F(CCreateMeetingSessionTest, UnreadableInteractionDefaultsAreAnInvalidParameter) {
  LogCapture log;
  auto request = Request(L"m123456789");
  request->AddParamByteArray(21, Wrapper(std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF}));
  Start(request);
  // The record exists by the time the defaults are read, so this refusal has to end the session
  // besides sending its status. Compare the missing key, which fails earlier and has nothing to
  // end.
  ASSERT_TRUE(session);
  EXPECT_EQ(connector->Statuses(), std::vector<std::wstring>{L"InvalidParameter"});
  EXPECT_EQ(Ends(), std::vector<std::int32_t>{7});
  EXPECT_TRUE(masterRequests.empty());
  EXPECT_TRUE(log.Contains(L"CCreateMeetingSession::Start(): the meeting's interaction defaults are unreadable", 300));
}

// The factory starts the process's own meeting creator for kind 9.
TEST_F(CCreateMeetingSessionTest, TheFactoryStartsTheMeetingCreatorForKindNine) {
  auto request = Request(L"m123456789");
  // Create hands no creator back, so the session is looked up through the manager instead of the
  // fixture's session member. The fixture assigns no createMeeting service, and the recorded
  // master request shows that the meeting creator ran.
  oxnetwork::CCreateOutgoingGatewaySession::Create(request, connector);
  EXPECT_EQ(masterRequests.size(), 1u);
  const auto all = world.sessions->manager->GetSessions(kOsSession);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(all.front()->meetingFlag.load());
  all.front()->connectionGuard->Shutdown();
}

}  // namespace
}  // namespace oxtest::c_create_meeting_session_test
