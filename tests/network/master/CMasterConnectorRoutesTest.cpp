/*
 * Checks the requests that ask the master for a route, an instant-support session or a meeting, or
 * that report an unavailable server, and the reading of their answers. The first fixture works on
 * settings alone: it compares the parameters of built commands and parses answers made in memory.
 * The second logs in at a master peer and sets up encryption before a test runs, then sends
 * requests and waits for their callbacks. The answers are positional, with fields separated by
 * "_", so most checks are about which segment lands in which field.
 */
#include "network/master/CMasterConnectorAsio.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/settings/ClientSettingsInstance.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "encryption/crypto/CEncryption.h"
#include "network/master/MasterLoginClient.h"
#include "network/records/MasterResponse.h"
#include "tests/peers/master/MasterPeerFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"
#include "transport/session/CProcessCommandHandlerMasterConnect.h"

namespace oxtest::c_master_connector_routes_test {

namespace {

using Oxbrindle_ClientFunctions::CMasterConnectorAsio;
using oxhelper::MasterResponse;
using oxtest::peers::MasterPeer;

// Unsigned here, but the ClientID setting holds a signed number, hence the casts where it is
// stored.
constexpr std::uint32_t kOwnId = 100000001;

MasterResponse RouteAnswer(std::int32_t code, const std::wstring& text, std::vector<std::uint8_t> binary = {}) {
  MasterResponse response(code);
  response.text = text;
  response.binary = std::move(binary);
  return response;
}

// Counted from zero after "CONNECT@": 0 is the address, 1 to 3 are A, B and C, 4 is J, 5 is E0, 7
// is the flag I, 8 is D, 9 and 10 are F and G, 11 is H and 14 is the DNS name. Segments 6, 12 and
// 13 are empty, so the repeated underscores matter: dropping one would shift every later field.
const std::wstring kConnect =
    L"CONNECT@127.1.2.3_600_50000_7_100000002_150123__1_3_11_12_H1___dns.example";

// Published machine settings with the own ID and gateway, installed as the
// client settings too ("CustomRouter").
class CMasterConnectorRoutesTest : public ::testing::Test {
 protected:
  // The settings have to be loaded before anything is set on them. The same object then serves as
  // client settings, so a later Set() is seen by code that reads the client settings too.
  void SetUp() override {
    published.Load();
    Set(oxhelper::GlobalSettingsKeys::ClientID, static_cast<std::int32_t>(kOwnId));
    Set(oxhelper::GlobalSettingsKeys::Gatewayname, std::wstring(L"127.1.2.2"));
    oxclientbase::SetClientSettingsInstance(published.settings);
  }
  // Clears the global pointer, so code run after this test does not go on using this fixture's
  // settings.
  void TearDown() override { oxclientbase::SetClientSettingsInstance(nullptr); }
  void Set(const std::wstring& key, const SettingsValue& value) {
    published.settings->SetProperty(key, value, false, oxhelper::ChangedByLogic);
  }

  oxtest::networksettings::PublishedMachineSettings published;
};

// Copies the parameters into a sorted map, so tests can compare the whole set regardless of order
// and notice an extra key as well as a missing one. Begin and end come from two calls, so
// GetParameters() must return a reference to the same container both times.
std::map<std::wstring, std::wstring> Parameters(const oxhelper::MasterCommand& command) {
  return {command.GetParameters().begin(), command.GetParameters().end()};
}

}  // namespace

TEST_F(CMasterConnectorRoutesTest, RequestRoute2CarriesOnlyWhatIsGiven) {
  // A default access record must add none of the "sa_" parameters.
  oxhelper::IBuddy::tSmartAccess none;
  const std::map<std::wstring, std::wstring> plain = {{L"client", L"OX"},
                                                      {L"connectionmode", L"1"},
                                                      {L"f", L"RequestRoute2"},
                                                      {L"homeserver", L"127.1.2.2"},
                                                      {L"id1", L"100000001"},
                                                      {L"id2", L"100000002"}};
  // The own ID as terminal-server user adds nothing.
  EXPECT_EQ(Parameters(CMasterConnectorAsio::BuildRequestRoute2(L"100000002", L"", L"", kOwnId, 1, none, 0)), plain);

  // "Homeserver" goes also when empty; "Router" falls back to "CustomRouter".
  Set(oxhelper::GlobalSettingsKeys::Gatewayname, std::wstring());
  Set(oxclientbase::ClientSettingsKeys::CustomRouter, std::wstring(L"cr"));
  auto withRouter = plain;
  withRouter[L"homeserver"] = L"";
  withRouter[L"router"] = L"cr";
  // A terminal-server user of 0 is left out, just like the own ID above.
  EXPECT_EQ(Parameters(CMasterConnectorAsio::BuildRequestRoute2(L"100000002", L"", L"", 0, 1, none, 0)), withRouter);
  // A router passed by the caller wins over the setting, which still holds "cr".
  withRouter[L"router"] = L"given";
  EXPECT_EQ(Parameters(CMasterConnectorAsio::BuildRequestRoute2(L"100000002", L"given", L"", 0, 1, none, 0)),
            withRouter);

  oxhelper::IBuddy::tSmartAccess access;
  access.access = 2;
  access.accountId = 7;
  access.targetBuddyId = 8;
  access.passwordHash = "abc";
  const std::uint8_t secret[] = {1, 2, 3};
  // The secret travels as Base64: the bytes 1, 2, 3 become "AQID". The password hash is expected
  // unchanged, as it is already text.
  access.sessionSecret = oxhelper::MakeByteArrayTuple(secret, sizeof secret);
  access.sessionId = 9;
  // Set only to show that it does not appear among the expected parameters.
  access.text = L"not sent";
  // Connection mode 0 leaves "connectionmode" out here, unlike in the instant-support request. The
  // partner "#x" shows that the ID is passed on as text and need not be a number.
  const auto full = Parameters(CMasterConnectorAsio::BuildRequestRoute2(L"#x", L"", L"ctl", 55, 0, access, 5));
  const std::map<std::wstring, std::wstring> expected = {{L"actionid", L"5"},
                                                         {L"client", L"OX"},
                                                         {L"controlid", L"ctl"},
                                                         {L"f", L"RequestRoute2"},
                                                         {L"homeserver", L""},
                                                         {L"id1", L"100000001"},
                                                         {L"id2", L"#x"},
                                                         {L"router", L"cr"},
                                                         {L"sa_access", L"2"},
                                                         {L"sa_accountid", L"7"},
                                                         {L"sa_passwordmd5hashbase64encoded", L"abc"},
                                                         {L"sa_sessionid", L"9"},
                                                         {L"sa_sessionsecret", L"AQID"},
                                                         {L"sa_targetbuddyid", L"8"},
                                                         {L"tsuserid", L"55"}};
  EXPECT_EQ(full, expected);
}

TEST_F(CMasterConnectorRoutesTest, TheOtherRequestsCarryTheirKeys) {
  // The setting is present for all requests in this test, so the missing "router" in the
  // instant-support request is a real difference from the meeting request, which does use it.
  Set(oxclientbase::ClientSettingsKeys::CustomRouter, std::wstring(L"cr"));
  const auto instant = Parameters(
      CMasterConnectorAsio::BuildRequestInstantSupport(oxhelper::SupportSessionIdentifier(12345), 1, 0, 3, L""));
  EXPECT_EQ(instant.at(L"f"), L"RequestInstantSupport");
  EXPECT_EQ(instant.at(L"supportsessionid"), oxhelper::SupportSessionIdentifier(12345).ToString());
  EXPECT_EQ(instant.at(L"supportsessionflags"), L"1");
  EXPECT_EQ(instant.at(L"connectionmode"), L"0");  // also when 0
  EXPECT_EQ(instant.at(L"tsuserid"), L"3");
  EXPECT_EQ(instant.count(L"router"), 0u);  // no fall-back to the setting

  // Holds both salt and account data, to show which of the two is sent.
  CMasterConnectorAsio::MeetingRequest salted;
  salted.meetingId = L"m123";
  salted.flags = 1;
  salted.salt = {9, 9};
  salted.saltNumber = 4;
  salted.meetingType = 2;
  salted.accountId = 77;  // the salt branch wins
  const auto saltedCommand = CMasterConnectorAsio::BuildConnectToMeeting(salted);
  const std::map<std::wstring, std::wstring> saltedExpected = {{L"cflags", L"4"},      {L"f", L"ConnectToMeeting"},
                                                               {L"flags", L"1"},       {L"meetingid", L"m123"},
                                                               {L"meetingtype", L"2"}, {L"router", L"cr"},
                                                               {L"salt", L"4"}};
  EXPECT_EQ(Parameters(saltedCommand), saltedExpected);
  // The salt bytes go in the binary part of the command; the "salt" parameter carries only the
  // number.
  EXPECT_EQ(saltedCommand.GetBinary(), salted.salt);

  // Starts as a copy, so the salt is still filled in. With flags 0 and account data given, the
  // account branch is taken: the "salt" parameter disappears and the binary part holds the account
  // bytes instead.
  CMasterConnectorAsio::MeetingRequest account = salted;
  account.flags = 0;
  account.account = {1};
  account.accountSessionSecret = {1, 2, 3};
  account.accountSessionId = 6;
  const auto accountCommand = CMasterConnectorAsio::BuildConnectToMeeting(account);
  EXPECT_EQ(Parameters(accountCommand).at(L"accountid"), L"77");
  EXPECT_EQ(Parameters(accountCommand).at(L"accountsessionsecret"), L"AQID");
  EXPECT_EQ(Parameters(accountCommand).at(L"accountsessionid"), L"6");
  EXPECT_EQ(Parameters(accountCommand).count(L"salt"), 0u);
  EXPECT_EQ(accountCommand.GetBinary(), account.account);

  // An action ID and a meeting ID of 0 are left out; the next check shows the meeting ID appearing
  // once it is 9.
  EXPECT_EQ(Parameters(CMasterConnectorAsio::BuildServerUnavailable(L"1.2.3.4", 0, 0)),
            (std::map<std::wstring, std::wstring>{{L"f", L"ServerUnavailable"}, {L"serverip", L"1.2.3.4"}}));
  EXPECT_EQ(Parameters(CMasterConnectorAsio::BuildServerUnavailable(L"1.2.3.4", 7, 9)).at(L"meetingid"), L"9");
}

TEST_F(CMasterConnectorRoutesTest, RouteAnswersAreRead) {
  const std::vector<std::uint8_t> tail = {1, 2, 3, 4};
  oxtest::LogCapture log;
  // J is 100000002 in this text and not 0, which is why the binary tail is kept.
  auto route = CMasterConnectorAsio::ParseRequestRouteResponse(RouteAnswer(0, kConnect, tail));
  EXPECT_EQ(route.status, 1);
  EXPECT_EQ(route.routerAddress, L"127.1.2.3");
  EXPECT_EQ(route.numberA, 600);
  EXPECT_EQ(route.numberB, 50000);
  EXPECT_EQ(route.numberC, 7);
  EXPECT_EQ(route.numberJ, 100000002);
  EXPECT_EQ(route.numberE0, 150123);
  // E is E0 divided by 10000 with the remainder dropped: 150123 gives 15. E0 itself stays as
  // received.
  EXPECT_EQ(route.smallE, 15);
  EXPECT_TRUE(route.flagI);
  EXPECT_EQ(route.smallD, 3);
  EXPECT_EQ(route.numberF, 11);
  EXPECT_EQ(route.numberG, 12);
  EXPECT_EQ(route.textH, L"H1");
  EXPECT_EQ(route.routerDnsName, L"dns.example");
  EXPECT_EQ(route.binaryTail, tail);
  // The choice between address and DNS name is made when GetRouterAddress() is called, so one
  // parsed record gives different results as the setting changes.
  Set(oxnetwork::MachineSettingsKeys::ConnectToDNSNames, false);
  EXPECT_EQ(route.GetRouterAddress(), L"127.1.2.3");
  Set(oxnetwork::MachineSettingsKeys::ConnectToDNSNames, true);
  EXPECT_EQ(route.GetRouterAddress(), L"dns.example");

  // J 0 drops the binary part; no "_" gives the whole rest as the address.
  route = CMasterConnectorAsio::ParseRequestRouteResponse(RouteAnswer(0, L"CONNECT@host_1_2_3_0", tail));
  EXPECT_TRUE(route.binaryTail.empty());
  route = CMasterConnectorAsio::ParseRequestRouteResponse(RouteAnswer(0, L"CONNECT@only.host"));
  EXPECT_EQ(route.status, 1);
  EXPECT_EQ(route.routerAddress, L"only.host");
  EXPECT_EQ(route.numberA, 0);
  EXPECT_EQ(route.numberC, 0);
  // The capture has been running since the start of the test, so this covers all the accepted
  // answers above, the short one included.
  EXPECT_FALSE(log.Contains(L"CMasterConnectorAsio", 300));

  // What follows "NOROUTE_" is the reason, and it may be empty. An error code and an unknown text
  // both give status 3, but each logs its own line, so the log tells them apart.
  const struct {
    std::int32_t code;
    std::wstring text;
    std::int32_t status;
    std::wstring reason;
    const wchar_t* line;
  } cases[] = {
      {0, L"NOROUTE_", 2, L"", nullptr},
      {0, L"NOROUTE_Offline", 2, L"Offline", nullptr},
      {14, L"", 3, L"", L"CMasterConnectorAsio::HandleMasterResponseRequestRoute(): MasterConnect failed. ErrorCode=14"},
      {0, L"BUSY", 3, L"", L"CMasterConnectorAsio::HandleMasterResponseRequestRoute(): unexpected response: BUSY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    oxtest::LogCapture caseLog;
    // A plain counter is enough, because the handler calls back before it returns.
    int calls = 0;
    CMasterConnectorAsio::HandleMasterResponseRequestRoute(
        [&](const oxnetwork::RequestRouteResponse& record) {
          ++calls;
          EXPECT_EQ(record.status, c.status);
          EXPECT_EQ(record.reason, c.reason);
        },
        RouteAnswer(c.code, c.text));
    EXPECT_EQ(calls, 1);
    if (c.line) EXPECT_TRUE(caseLog.Contains(c.line, 300));
  }
}

TEST_F(CMasterConnectorRoutesTest, NumbersOutOfRangeReadAsZero) {
  // A negative time-out would end the session at once; D and E out of 0..255
  // would wrap to another mode. E0 keeps what was read.
  const struct {
    // Counted from zero, A is segment 1, E0 is segment 5 and D is segment 8. 2550000 / 10000 is
    // 255, the largest value that fits E. 2560000 gives 256 and -10000 gives -1; both read as 0,
    // while E0 keeps the full number.
    std::wstring text;
    std::int32_t a;
    std::uint8_t d;
    std::uint8_t e;
    std::int32_t e0;
    // Whether the out-of-range line must be logged; the first row sits on the upper limits and
    // must stay silent.
    bool line;
  } cases[] = {
      {L"CONNECT@h_600_0_0_0_2550000___255", 600, 255, 255, 2550000, false},
      {L"CONNECT@h_-5_0_0_0_0___0", 0, 0, 0, 0, true},
      {L"CONNECT@h_0_0_0_0_2560000___256", 0, 0, 0, 2560000, true},
      {L"CONNECT@h_0_0_0_0_-10000___-1", 0, 0, 0, -10000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    oxtest::LogCapture log;
    const auto route = CMasterConnectorAsio::ParseRequestRouteResponse(RouteAnswer(0, c.text));
    EXPECT_EQ(route.numberA, c.a);
    EXPECT_EQ(route.smallD, c.d);
    EXPECT_EQ(route.smallE, c.e);
    EXPECT_EQ(route.numberE0, c.e0);
    EXPECT_EQ(log.Contains(L"CMasterConnectorAsio: number out of range in route answer: ", 300), c.line);
  }
  // Meeting answers have another order: A is segment 1, D is 2 and E is 6, here -1, 300 and 256. E
  // is not divided in this kind of answer, so 256 itself is out of range.
  const auto meeting =
      CMasterConnectorAsio::ParseConnectToMeetingResponse(RouteAnswer(0, L"CONNECT@h_-1_300_4_m_5_256"));
  EXPECT_EQ(meeting.numberA, 0);
  EXPECT_EQ(meeting.smallD, 0);
  EXPECT_EQ(meeting.smallE, 0);
}

TEST_F(CMasterConnectorRoutesTest, InstantSupportAnswersAreRead) {
  oxhelper::BCommand command(4);
  command.AddParamInt(1, 42);
  const auto bytes = command.Serialize();
  // Serialize() returns the length first and the buffer second; the bytes are copied so that the
  // broken variants below can be made from them.
  const std::vector<std::uint8_t> wire(bytes.second.get(), bytes.second.get() + bytes.first);

  // The same layout as the route answer, except that segment 4 holds text instead of the number J.
  const std::wstring extendedText = L"CONNECT@r_600_50000_7_seg5_150123__1_3_11_12_H1___dns";
  // The last argument is the flags value of the request. The parser depends on it because the text
  // does not tell which layout applies: the same text is read in full with 1 and only in part with
  // 0.
  auto extended = CMasterConnectorAsio::ParseRequestInstantSupportResponse(RouteAnswer(0, extendedText, wire), 1);
  EXPECT_EQ(extended.status, 1);
  EXPECT_EQ(extended.routerAddress, L"r");
  EXPECT_EQ(extended.numberA, 600);
  EXPECT_EQ(extended.smallE, 15);
  EXPECT_TRUE(extended.flagI);
  EXPECT_EQ(extended.routerDnsName, L"dns");
  // Asserted, since the next line dereferences the command.
  ASSERT_TRUE(extended.command);
  EXPECT_EQ(extended.command->GetCommandType(), 4);

  // Without bit 0: C, the DNS name from segment 5, nothing else.
  const auto basic = CMasterConnectorAsio::ParseRequestInstantSupportResponse(RouteAnswer(0, extendedText), 0);
  EXPECT_EQ(basic.status, 1);
  EXPECT_EQ(basic.numberC, 7);
  EXPECT_EQ(basic.routerDnsName, L"seg5");
  EXPECT_EQ(basic.numberA, 0);
  EXPECT_EQ(basic.numberB, 0);
  EXPECT_EQ(basic.smallE, 0);
  EXPECT_EQ(basic.textH, L"");
  EXPECT_FALSE(basic.flagI);
  // An empty binary part is not an error: the answer keeps status 1 and simply has no command.
  EXPECT_FALSE(basic.command);

  // A binary part that is not exactly one command fails the answer, once.
  for (std::vector<std::uint8_t> broken : {std::vector<std::uint8_t>(wire.begin(), wire.end() - 1),
                                           [&] { auto longer = wire; longer.push_back(0); return longer; }(),
                                           std::vector<std::uint8_t>{0xff}}) {
    // The three variants lack the last byte, have one byte too many, or are a single byte. The
    // text itself is a valid CONNECT answer, so the status 3 comes from the binary part alone.
    oxtest::LogCapture log;
    int calls = 0;
    CMasterConnectorAsio::HandleMasterResponseRequestInstantSupport(
        [&](const oxnetwork::RequestInstantSupportResponse& record) {
          ++calls;
          // A broken command fails the whole answer; the route that was read from the text is not
          // reported as a success.
          EXPECT_EQ(record.status, 3);
          EXPECT_EQ(record.reason, L"");
          EXPECT_FALSE(record.command);
        },
        RouteAnswer(0, extendedText, broken), 1);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(log.Contains(
        L"CMasterConnectorAsio::HandleMasterResponseRequestInstantSupport(): invalid command in answer", 300));
  }

  oxtest::LogCapture log;
  EXPECT_EQ(CMasterConnectorAsio::ParseRequestInstantSupportResponse(RouteAnswer(10, L""), 1).status, 3);
  EXPECT_TRUE(log.Contains(
      L"CMasterConnectorAsio::HandleMasterResponseRequestInstantSupport(): MasterConnect failed. ErrorCode=10", 300));
  // The reason is read from "NOROUTE_" in the same way as for a route request.
  EXPECT_EQ(CMasterConnectorAsio::ParseRequestInstantSupportResponse(RouteAnswer(0, L"NOROUTE_x"), 1).reason, L"x");
}

TEST_F(CMasterConnectorRoutesTest, MeetingAndServerUnavailableAnswersAreRead) {
  // Counted from zero: address, A, D, C, the meeting identifier, K, E, F, G, L, H and the flag M,
  // with the DNS name in segment 13. The differing small numbers make a swap of two neighbouring
  // fields visible.
  const auto meeting = CMasterConnectorAsio::ParseConnectToMeetingResponse(
      RouteAnswer(0, L"CONNECT@router.x_600_3_7_m123456789_5_15_8_9_10_H_1_1_dns"));
  EXPECT_EQ(meeting.status, 1);
  EXPECT_EQ(meeting.routerAddress, L"router.x");
  EXPECT_EQ(meeting.numberA, 600);
  EXPECT_EQ(meeting.smallD, 3);
  EXPECT_EQ(meeting.numberC, 7);
  // Compared through ToString() with an identifier built from the same text, so the test does not
  // depend on how it is formatted.
  EXPECT_EQ(meeting.meetingIdentifier.ToString(), oxhelper::MeetingIdentifier(std::wstring(L"m123456789")).ToString());
  EXPECT_EQ(meeting.numberK, 5);
  EXPECT_EQ(meeting.smallE, 15);  // not divided
  EXPECT_EQ(meeting.numberF, 8);
  EXPECT_EQ(meeting.numberG, 9);
  EXPECT_EQ(meeting.numberL, 10);
  EXPECT_EQ(meeting.textH, L"H");
  EXPECT_TRUE(meeting.flagM);
  EXPECT_EQ(meeting.routerDnsName, L"dns");
  // The salt keeps all 32 bits, written unsigned or signed.
  for (const auto& [text, salt] : {std::pair<const wchar_t*, std::uint32_t>{L"2787729512", 2787729512u},
                                   {L"-1507237784", 2787729512u},
                                   {L"4294967295", 4294967295u}}) {
    // -1507237784 is 2787729512 minus 2 to the power of 32, so both texts stand for the same 32
    // bits. Reading them into a signed number with a range check would lose the unsigned form.
    const auto salted = CMasterConnectorAsio::ParseConnectToMeetingResponse(
        RouteAnswer(0, std::wstring(L"CONNECT@router.x_600_3_7_m123456789_5_15_8_9_") + text + L"_H_1_1_dns"));
    // The field is compared as unsigned, because both spellings must end in the same bit pattern.
    EXPECT_EQ(static_cast<std::uint32_t>(salted.numberL), salt) << std::wstring(text).size();
  }

  oxtest::LogCapture log;
  // Unlike in a route answer, an unknown text is no failure here: the status is 0, the whole text
  // becomes the reason and nothing is logged.
  const auto denied = CMasterConnectorAsio::ParseConnectToMeetingResponse(RouteAnswer(0, L"DENIED"));
  EXPECT_EQ(denied.status, 0);
  EXPECT_EQ(denied.reason, L"DENIED");
  EXPECT_FALSE(log.Contains(L"CMasterConnectorAsio", 300));
  EXPECT_EQ(CMasterConnectorAsio::ParseConnectToMeetingResponse(RouteAnswer(0, L"NOROUTE_full")).status, 2);
  EXPECT_EQ(CMasterConnectorAsio::ParseConnectToMeetingResponse(RouteAnswer(5, L"")).status, 3);
  EXPECT_TRUE(log.Contains(
      L"CMasterConnectorAsio::HandleMasterResponseConnectToMeeting(): MasterConnect failed. ErrorCode: 5", 300));

  // "OK" gives 1, another text 0 and an error code 2, so a refusal by the master can be told from
  // a failed exchange.
  EXPECT_EQ(CMasterConnectorAsio::ParseServerUnavailableResponse(RouteAnswer(0, L"OK")).status, 1);
  EXPECT_EQ(CMasterConnectorAsio::ParseServerUnavailableResponse(RouteAnswer(0, L"NO")).status, 0);
  EXPECT_EQ(CMasterConnectorAsio::ParseServerUnavailableResponse(RouteAnswer(14, L"")).status, 2);
  EXPECT_TRUE(log.Contains(
      L"CmasterConnectorAsio::HandleMasterResponseServerUnavailable(): MasterConnect failed. ErrorCode=14", 300));
  // No callback given: nothing to call.
  CMasterConnectorAsio::HandleMasterResponseServerUnavailable({}, RouteAnswer(0, L"OK"));
}

// The requests over the wire: the route request encrypted and signed by the
// device's uploaded key, the report plain.
class CMasterConnectorRoutesPeerTest : public mastertest::MasterPeerFixture {
 protected:
  // The order matters. The base fixture must have run before the peer is used; the account, the
  // settings and the device's keys must be in place before the login; and the encryption is
  // initialized only once the login has been answered.
  void SetUp() override {
    mastertest::MasterPeerFixture::SetUp();
    peer->SetKeepAliveEndpoint("127.0.0.5:5938");
    peer->SetGatewayName(peer->Host());
    peer->AddAccount({kOwnId, 5});
    SetSetting(oxhelper::GlobalSettingsKeys::ClientID, static_cast<std::int32_t>(kOwnId));
    SetSetting(oxhelper::GlobalSettingsKeys::UseTestMasterKeys, true);
    oxhelper::CEncryption::GeneratePrivateKeys();
    // The login callback uses these two locals by reference, so this method waits for it before
    // moving on.
    std::mutex mutex;
    bool loggedIn = false;
    oxnetwork::MasterLoginClient::StartLogin(
        [&](const oxnetwork::MasterLoginClient::LoginUserResponse&) {
          std::lock_guard lock(mutex);
          loggedIn = true;
        });
    ASSERT_TRUE(oxtest::Eventually([&] {
      std::lock_guard lock(mutex);
      return loggedIn;
    }));
    oxasiolib::CProcessCommandHandlerMasterConnect::InitializeEncryption();
  }
  // Undoes SetUp() in reverse: the encryption is released while the base fixture is still up.
  void TearDown() override {
    oxasiolib::CProcessCommandHandlerMasterConnect::ReleaseEncryption();
    mastertest::MasterPeerFixture::TearDown();
  }
  // One request to its first answer: `ask` sends it with the callback given.
  template <typename Answer, typename Ask>
  static Answer FirstAnswer(Ask ask) {
    std::mutex mutex;
    std::vector<Answer> answers;
    ask([&](const Answer& record) {
      std::lock_guard lock(mutex);
      answers.push_back(record);
    });
    EXPECT_TRUE(oxtest::Eventually([&] {
      std::lock_guard lock(mutex);
      return !answers.empty();
    }));
    std::lock_guard lock(mutex);
    return answers.empty() ? Answer{} : answers[0];
  }
  // One route request to its answer.
  oxnetwork::RequestRouteResponse Route(const std::wstring& partner) {
    // The callback is a lambda whose type has no name, hence the auto parameter.
    return FirstAnswer<oxnetwork::RequestRouteResponse>([&](auto answer) {
      CMasterConnectorAsio::RequestRoute2(partner, L"", L"", 0, 1, {}, 0, std::move(answer));
    });
  }
};

TEST_F(CMasterConnectorRoutesPeerTest, RouteRequestGoesEncryptedAndTheReportPlain) {
  MasterPeer::Override connect;
  // The override holds narrow text, so the wide sample answer is converted to UTF-8 first.
  connect.text = oxhelper::WString2Utf8(kConnect, true);
  peer->SetOverride("RequestRoute2", connect);
  const auto answer = Route(L"100000002");
  EXPECT_EQ(answer.status, 1);
  EXPECT_EQ(answer.numberJ, 100000002);
  std::mutex mutex;
  // A copy, taken after the answer has arrived, so it is the route request. The variable is reused
  // for the report further down.
  auto request = peer->Requests().back();
  EXPECT_EQ(request.type, 29);
  // The peer could check the signature against the key it knows for this device; this is the part
  // a plain command would not pass.
  EXPECT_TRUE(request.verified);
  EXPECT_EQ(request.parameters.at("id2"), "100000002");
  EXPECT_EQ(request.parameters.at("id1"), "100000001");
  EXPECT_EQ(request.parameters.at("connectionmode"), "1");

  std::vector<std::int32_t> reports;
  CMasterConnectorAsio::ServerUnavailable(L"127.1.2.3", 7, 0, [&](const oxnetwork::ServerUnavailableResponse& record) {
    // The callback may run on another thread, so the list is guarded and polled like the other
    // answers.
    std::lock_guard lock(mutex);
    reports.push_back(record.status);
  });
  ASSERT_TRUE(oxtest::Eventually([&] {
    std::lock_guard lock(mutex);
    return !reports.empty();
  }));
  EXPECT_EQ(reports, std::vector<std::int32_t>{1});
  request = peer->Requests().back();
  EXPECT_EQ(request.type, 18);
  // The action ID 7 is passed on as given. The meeting ID is 0 in this call.
  EXPECT_EQ(request.parameters.at("actionid"), "7");
  EXPECT_EQ(request.parameters.at("serverip"), "127.1.2.3");
}

// The master peer's route table: a grant names the router and counts the
// route value; a partner without a keep-alive channel gets no route.
TEST_F(CMasterConnectorRoutesPeerTest, TheMasterPeerGrantsRoutesToReachablePartnersOnly) {
  // Guards the list that the grant callback fills, since the peer may call it from another thread
  // than the test's.
  std::mutex mutex;
  std::vector<MasterPeer::Grant> relayed;
  MasterPeer::Routes routes;
  routes.router = "127.1.2.3";
  routes.dnsName = "dns.example";
  routes.noRouteReason = "Offline";
  // Only this one partner counts as reachable, so the request for 100000003 below has to be
  // refused.
  routes.reachable = [](std::uint32_t id2) { return id2 == 100000002; };
  routes.onGrant = [&](const MasterPeer::Grant& grant) {
    std::lock_guard lock(mutex);
    relayed.push_back(grant);
  };
  peer->SetRoutes(routes);

  // The peer builds this answer itself, and it must parse to the same numbers as the fixed sample
  // text used in the tests above.
  const auto first = Route(L"100000002");
  EXPECT_EQ(first.status, 1);
  EXPECT_EQ(first.routerAddress, L"127.1.2.3");
  EXPECT_EQ(first.numberA, 600);
  EXPECT_EQ(first.numberB, 50000);
  EXPECT_EQ(first.numberC, 7);
  EXPECT_EQ(first.numberJ, 100000002);
  EXPECT_EQ(first.numberE0, 150123);
  EXPECT_EQ(first.smallE, 15);
  EXPECT_TRUE(first.flagI);
  EXPECT_EQ(first.smallD, 3);
  EXPECT_EQ(first.textH, L"H1");
  EXPECT_EQ(first.routerDnsName, L"dns.example");
  // The second grant carries 8 where the first carried 7, so two sessions do not share a route
  // value.
  EXPECT_EQ(Route(L"100000002").numberC, 8);
  const auto none = Route(L"100000003");
  EXPECT_EQ(none.status, 2);
  // The refusal carries the reason set in the table, sent after "NOROUTE_" and read back from
  // there.
  EXPECT_EQ(none.reason, L"Offline");

  std::lock_guard lock(mutex);
  // Three requests were made but only two granted; the refused one must not reach the grant
  // callback.
  ASSERT_EQ(relayed.size(), 2u);
  EXPECT_EQ(relayed[0].id1, kOwnId);
  EXPECT_EQ(relayed[0].id2, 100000002u);
  EXPECT_EQ(relayed[1].routeValue, 8);
  EXPECT_EQ(peer->Grants().size(), 2u);
}

// The master peer's instant-support answers: the router with the session
// mode's numbers (extended requests only) and the meta data; no router, no route.
TEST_F(CMasterConnectorRoutesPeerTest, TheMasterPeerAnswersInstantSupportWithItsRouteAndMetaData) {
  MasterPeer::InstantSupport table;
  table.router = "127.1.2.3";
  table.dnsName = "dns.example";
  // The meta data is a serialized command of its own, sent as the binary part of the answer. The
  // three parameters are read back by the same numbers below.
  oxhelper::BCommand meta(1);
  meta.AddParamString(203, L"Welcome");
  meta.AddParamString(204, L"Ann");
  meta.AddParamUInt(228, 5);
  const oxhelper::ByteArrayTuple metaBytes = meta.Serialize();
  // The view only points into the serialized bytes, so they have to stay alive until the copy on
  // the next line is made.
  const std::string_view view = oxhelper::ByteArrayView(metaBytes);
  table.metaData.assign(view.begin(), view.end());
  peer->SetInstantSupport(table);
  // Passes the flags both to the request and, through the connector, to the reading of its answer.
  const auto ask = [](std::uint32_t flags) {
    return FirstAnswer<oxnetwork::RequestInstantSupportResponse>([flags](auto answer) {
      CMasterConnectorAsio::RequestInstantSupport(oxhelper::SupportSessionIdentifier(123456789), flags, 1, 0, L"",
                                                  std::move(answer));
    });
  };
  // The same table serves both kinds of request. The route value stays 9 in both rounds, as no
  // grant function is set.
  for (const std::uint32_t flags : {0u, 1u}) {
    SCOPED_TRACE(flags);
    const auto answer = ask(flags);
    EXPECT_EQ(answer.status, 1);
    EXPECT_EQ(answer.routerAddress, L"127.1.2.3");
    EXPECT_EQ(answer.numberC, 9);
    // The DNS name must arrive in both rounds although the parser takes it from a different
    // segment in each.
    EXPECT_EQ(answer.routerDnsName, L"dns.example");
    // A is only read from the answer when bit 0 was set in the request; a basic answer leaves it
    // at 0.
    EXPECT_EQ(answer.numberA, flags == 1 ? 600 : 0);
    EXPECT_EQ(answer.textH, flags == 1 ? L"H1" : L"");
    ASSERT_TRUE(answer.command);
    // The getters return a pair whose second member is the value.
    EXPECT_EQ(answer.command->GetParamString(203).second, L"Welcome");
    EXPECT_EQ(answer.command->GetParamString(204).second, L"Ann");
    EXPECT_EQ(answer.command->GetParamUInt(228).second, 5u);
    const auto request = peer->Requests().back();
    EXPECT_EQ(request.type, 29);
    EXPECT_TRUE(request.verified);
    // The code goes out in its text form, an "s" and groups of three digits.
    EXPECT_EQ(request.parameters.at("supportsessionid"), "s123-456-789");
    EXPECT_EQ(request.parameters.at("supportsessionflags"), std::to_string(flags));
  }
  // Without a router the peer has no route to offer. The changed table has to be set again before
  // the next request.
  table.router.clear();
  peer->SetInstantSupport(table);
  const auto none = ask(0);
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.reason, L"SessionCodeUnknown");
}

// With a grant function (the lab's: only codes a device registered) the
// peer asks it for each request, with the route value counted up per grant.
TEST_F(CMasterConnectorRoutesPeerTest, TheMasterPeerGrantsInstantSupportAsItsGrantFunctionDecides) {
  std::mutex mutex;
  std::vector<MasterPeer::InstantSupportGrant> asked;
  MasterPeer::InstantSupport table;
  table.router = "127.1.2.3";
  // The first request gets this value and later ones count up from it.
  table.routeValue = 20;
  // Returning false refuses the request, which the client sees as no route. The call is recorded
  // before the decision, so refused requests are in the list too.
  table.grant = [&](const MasterPeer::InstantSupportGrant& grant) {
    std::lock_guard lock(mutex);
    asked.push_back(grant);
    return grant.sessionCode != "s999-999-999";
  };
  peer->SetInstantSupport(table);
  const auto ask = [](std::int32_t code) {
    return FirstAnswer<oxnetwork::RequestInstantSupportResponse>([code](auto answer) {
      CMasterConnectorAsio::RequestInstantSupport(oxhelper::SupportSessionIdentifier(code), 0, 1, 0, L"",
                                                  std::move(answer));
    });
  };
  // A refused request uses up a route value as well: the first gets 20, the second is asked about
  // with 21 and refused, and the third gets 22. The refused answer itself carries no number, so 0
  // is expected there.
  const struct {
    std::int32_t code;
    int status;
    std::int32_t routeValue;
  } cases[] = {{123456789, 1, 20}, {999999999, 2, 0}, {12345678, 1, 22}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const auto answer = ask(c.code);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.numberC, c.routeValue);
    if (c.status == 2) EXPECT_EQ(answer.reason, L"SessionCodeUnknown");
  }
  std::lock_guard lock(mutex);
  // Asserted before indexing; one entry per request shows that the peer asked exactly once for
  // each.
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].sessionCode, "s123-456-789");
  EXPECT_EQ(asked[0].router, "127.1.2.3");
  EXPECT_EQ(asked[1].routeValue, 21);
  // The digits are grouped from the right, so an eight-digit code starts with a group of two.
  EXPECT_EQ(asked[2].sessionCode, "s12-345-678");
  EXPECT_NE(asked[2].requester, 0u);
}

}  // namespace oxtest::c_master_connector_routes_test
