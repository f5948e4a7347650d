/*
 * Checks the login and registration half of CMasterConnectorAsio at two levels. The plain tests
 * hand a MasterResponse built in memory to the parsers and handlers and compare the resulting
 * record or the captured log, so they need no network. The fixture tests send real requests to a
 * master peer, collect what the callback delivers in a mutex-guarded list and poll until a record
 * is there. In the end-to-end test registration has to come first, because its ID and IC are
 * written to the settings before the login is sent.
 */
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "network/master/CMasterConnectorAsio.h"
#include "transport/session/RemoteSessionManager.h"
#include "network/records/MasterResponse.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "tests/peers/master/MasterPeerFixture.h"
#include "tests/support/LogCapture.h"
#include "core/runtime/Logging.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"

namespace oxtest::c_master_connector_asio_test {

using Oxbrindle_ClientFunctions::CMasterConnectorAsio;
using oxhelper::MasterResponse;

namespace {

// Collects what a request's callback delivers. The lock is there because the record may arrive on
// another thread than the one the test waits on, and the vector keeps all records so that a
// second, unwanted call shows up in the size.
template <class Record>
struct Delivered {
  // Returns a copy taken under the lock, so callers can look at the records without holding it.
  std::vector<Record> Get() const {
    std::lock_guard lock(mutex);
    return records;
  }
  // The returned function captures this object by pointer, so the object must outlive the request
  // that holds the function.
  std::function<void(const Record&)> Callback() {
    return [this](const Record& record) {
      std::lock_guard lock(mutex);
      records.push_back(record);
    };
  }
  // Each probe goes through Get() and so holds the lock only briefly; holding it across the wait
  // would keep the callback from storing its record. Callers assert the result, because indexing
  // an empty list afterwards would be undefined.
  bool WaitForOne() const {
    return oxtest::Eventually([&] { return !Get().empty(); });
  }
  mutable std::mutex mutex;
  std::vector<Record> records;
};

class CMasterConnectorAsioPeerTest : public mastertest::MasterPeerFixture {};

MasterResponse Answer(std::int32_t code, const std::wstring& text) {
  MasterResponse response(code);
  response.text = text;
  return response;
}

}  // namespace

TEST(CMasterConnectorAsioTest, ConnectionProtocolOfEachNetworkFlag) {
  // The four single flags have their own protocols, while 0, the combination 3 and the unlisted 16
  // fall back to 1. Flag 8 maps to 1 as well, so the protocol alone does not tell a known flag
  // from an unknown one; the log line does.
  const std::vector<std::pair<std::int32_t, std::int32_t>> cases = {{1, 2}, {2, 8}, {4, 4}, {8, 1}, {0, 1}, {3, 1}, {16, 1}};
  for (const auto& [flag, protocol] : cases) {
    // A new capture per flag, so a line logged for an earlier flag cannot satisfy this one.
    oxtest::LogCapture log;
    EXPECT_EQ(Oxbrindle_ClientFunctions::NetworkToConnectionProtocol(flag), protocol) << flag;
    const bool known = flag == 1 || flag == 2 || flag == 4 || flag == 8;
    EXPECT_EQ(log.Contains(L"NetworkToConnectionProtocol(): unexpected ConnectionProtocol " + std::to_wstring(flag), 300),
              !known);
  }
}

TEST(CMasterConnectorAsioTest, LoginStatusOfEachAnswer) {
  struct Case {
    std::int32_t code;
    std::wstring text;
    std::int32_t status;
  };
  // With code 0 the text decides, and the keywords are case-sensitive: "BLOCKED" is 3 but
  // "blocked" is -1. Code 100 has its own status 11, and the other error codes tried here share 7.
  // In the last two rows the fourth segment, 1 or 2, becomes the status.
  const std::vector<Case> cases = {
      {0, L"UNKNOWN", 0},
      {0, L"BLOCKED", 3},
      {0, L"ATTGUIDVERSIONNOTSUPPORTED", 5},
      {0, L"INVALIDATTGUID", 4},
      {0, L"ATTGUIDBLOCKED", 6},
      {0, L"Error_NoKeepAliveServer", 10},
      {0, L"blocked", -1},
      {100, L"x", 11},
      {10, L"", 7},
      {14, L"", 7},
      {-3, L"", 7},
      {0, L"0_0_t_1_gw_h:1", 1},
      {0, L"0_0_t_2_gw_h:1", 2},
  };
  for (const Case& c : cases) {
    const auto record = CMasterConnectorAsio::ParseLoginResponse(Answer(c.code, c.text));
    // Copying wide characters one by one into a narrow string only works because these texts are
    // ASCII.
    EXPECT_EQ(record.status, c.status) << c.code << " " << std::string(c.text.begin(), c.text.end());
  }
}

TEST(CMasterConnectorAsioTest, LoginFieldsComeFromTheSegments) {
  oxtest::LogCapture log;
  // The numbers in the field names count segments from one: the second segment, 12, is number2 and
  // the seventeenth is number17. Because "_" separates segments, an underscore inside one is
  // written "@-@", so "twenty@-@one" reads as "twenty_one".
  const std::wstring text =
      L"s1_12_three_3_gw5_[fe80::1]:5938_-7_8_9_10.1.2.3_s11_udp1_udp2_s14_15_1_17_0_19_s20_twenty@-@one_a,,b_s23";
  const auto record = CMasterConnectorAsio::ParseLoginResponse(Answer(0, text));
  // The fourth segment is 3, which is neither of the accepted values, so the status is -1 and a
  // line is logged. The remaining fields are filled all the same.
  EXPECT_EQ(record.status, -1);
  EXPECT_TRUE(log.Contains(L"CMasterConnectorAsio::HandleMasterResponseLogin: whatNow = '3'", 400));
  // The brackets around an IPv6 host are removed, and the port is what follows the closing one,
  // not what follows the first colon.
  EXPECT_EQ(record.keepAliveHost, "fe80::1");
  EXPECT_EQ(record.keepAlivePort, 5938);
  EXPECT_EQ(record.number2, 12);
  EXPECT_EQ(record.text3, L"three");
  EXPECT_EQ(record.gatewayName, L"gw5");
  EXPECT_EQ(record.keyHash, -7);
  EXPECT_EQ(record.number8, 8);
  EXPECT_EQ(record.number9, 9);
  EXPECT_EQ(record.vpnAddress, L"10.1.2.3");
  EXPECT_EQ(record.udpPingDestination1, L"udp1");
  EXPECT_EQ(record.udpPingDestination2, L"udp2");
  EXPECT_EQ(record.clientIdForServers, 15);
  EXPECT_TRUE(record.flag16);
  EXPECT_EQ(record.number17, 17);
  EXPECT_FALSE(record.flag18);
  EXPECT_EQ(record.number19, 19);
  EXPECT_EQ(record.text21, L"twenty_one");
  // An empty entry between two commas is kept, so "a,,b" gives three servers.
  EXPECT_EQ(record.alternativeKeepAliveServers, (std::vector<std::wstring>{L"a", L"", L"b"}));

  // A missing port and one that does not fit 16 bits, such as 99999, both read as 0, while the
  // host is kept.
  const struct {
    std::wstring endpoint;
    std::string host;
    std::uint16_t port;
  } endpoints[] = {{L"ka.example:443", "ka.example", 443}, {L"ka.example", "ka.example", 0},
                   {L"ka:99999", "ka", 0}, {L"", "", 0}};
  for (const auto& e : endpoints) {
    // The text ends after the sixth segment, so this also shows that a short answer is accepted
    // and leaves later fields at their defaults.
    const auto parsed = CMasterConnectorAsio::ParseLoginResponse(Answer(0, L"x_0_0_2_g_" + e.endpoint));
    EXPECT_EQ(parsed.status, 2);
    EXPECT_EQ(parsed.keepAliveHost, e.host);
    EXPECT_EQ(parsed.keepAlivePort, e.port);
    EXPECT_TRUE(parsed.alternativeKeepAliveServers.empty());
  }
}

TEST(CMasterConnectorAsioTest, LoginErrorsAreLogged) {
  oxtest::LogCapture log;
  // The records are dropped here, as only the log matters. One capture serves the three calls
  // because the expected lines differ from each other.
  CMasterConnectorAsio::ParseLoginResponse(Answer(100, L"garbled"));
  CMasterConnectorAsio::ParseLoginResponse(Answer(10, L""));
  CMasterConnectorAsio::ParseLoginResponse(Answer(0, L"UNKNOWN"));
  EXPECT_TRUE(log.Contains(
      L"CMasterConnectorAsio::HandleMasterResponseLogin(): Error response 100 from master. Response=garbled", 300));
  EXPECT_TRUE(log.Contains(L"CMasterConnectorAsio::HandleMasterResponseLogin(): MasterConnect failed. ErrorCode=10", 300));
  EXPECT_TRUE(log.Contains(L"CMasterConnectorAsio::HandleMasterResponseLogin: ID is unknown. New register client.", 200));
}

TEST(CMasterConnectorAsioTest, RegisterRecordOfEachAnswer) {
  struct Case {
    std::int32_t code;
    std::wstring text;
    std::int32_t status, id, ic, version;
    std::wstring attraction;
    std::uint32_t handedBack;
  };
  // The text is read as ID:IC+version+attraction. "1:2+3+a+b" gives ID 1, IC 2, version 3 and "a",
  // with the part after the third plus ignored. A second colon, as in "1234:5:6", leaves IC and
  // version at 0. Status 1 needs an ID other than 0: "0:5+1" still yields IC 5 and version 1 but
  // has status 0.
  const std::vector<Case> cases = {
      {0, L"1234:5678+2+x", 1, 1234, 5678, 2, L"x", 0},
      {0, L"1234", 1, 1234, 0, 0, L"", 0},
      {0, L"1234:5:6", 1, 1234, 0, 0, L"", 0},
      {0, L"abc", 0, 0, 0, 0, L"", 0},
      {0, L"", 0, 0, 0, 0, L"", 0},
      {0, L"0:5+1", 0, 0, 5, 1, L"", 0},
      {0, L"1:2+3+a+b", 1, 1, 2, 3, L"a", 0},
      {0, L"RENEWIGUID", 2, 0, 0, 0, L"", 42},
      {0, L"ATTGUIDVERSIONNOTSUPPORTED", 4, 0, 0, 0, L"", 0},
      {0, L"INVALIDATTGUID", 3, 0, 0, 0, L"", 0},
      {0, L"ATTGUIDBLOCKED", 5, 0, 0, 0, L"", 0},
      {100, L"bad", 7, 0, 0, 0, L"", 0},
      // No device ID or IC is negative: refused as an error answer, nothing kept.
      {0, L"-1234:5678+2+x", 7, 0, 0, 0, L"", 0},
      {0, L"1234:-5678+2+x", 7, 0, 0, 0, L"", 0},
      {10, L"", 6, 0, 0, 0, L"", 0},
  };
  for (const Case& c : cases) {
    // The value 42 goes in for every row, yet only the renewal answer may hand it back; the other
    // rows expect 0.
    const auto record = CMasterConnectorAsio::ParseRegisterResponse(Answer(c.code, c.text), 42);
    const std::string label = std::to_string(c.code) + " " + std::string(c.text.begin(), c.text.end());
    EXPECT_EQ(record.status, c.status) << label;
    EXPECT_EQ(record.clientId, c.id) << label;
    EXPECT_EQ(record.clientIc, c.ic) << label;
    EXPECT_EQ(record.identifierVersion, c.version) << label;
    EXPECT_EQ(record.attractionIdentifier, c.attraction) << label;
    EXPECT_EQ(record.handedBackValue, c.handedBack) << label;
  }
}

TEST(CMasterConnectorAsioTest, HandlersCallTheCallbackOnceWithTheRecord) {
  oxtest::LogCapture log;
  // The handlers call back before they return, so this list needs neither a lock nor a wait.
  // Exactly two entries prove one call per handler.
  std::vector<std::int32_t> statuses;
  CMasterConnectorAsio::HandleMasterResponseLogin(
      [&](const CMasterConnectorAsio::LoginUserResponse& r) { statuses.push_back(r.status); }, Answer(0, L"BLOCKED"));
  CMasterConnectorAsio::HandleMasterResponseRegister(
      [&](const CMasterConnectorAsio::RegisterUserResponse& r) { statuses.push_back(r.status); }, Answer(100, L"e"), 1);
  EXPECT_EQ(statuses, (std::vector<std::int32_t>{3, 7}));
  EXPECT_TRUE(log.Contains(L"CMasterConnectorAsio::HandleMasterResponseRegister: failed with error 'e'", 400));
}

TEST_F(CMasterConnectorAsioPeerTest, RegistrationThenLoginAtTheMaster) {
  peer->SetKeepAliveEndpoint("127.0.0.5:5938");
  oxhelper::SetLogLevel(0);
  oxtest::LogCapture log;
  Delivered<CMasterConnectorAsio::RegisterUserResponse> registered;
  CMasterConnectorAsio::RegisterUser(registered.Callback(), 1, std::nullopt, 5);
  ASSERT_TRUE(registered.WaitForOne());
  const auto reg = registered.Get()[0];
  ASSERT_EQ(peer->Accounts().size(), 1u);
  EXPECT_EQ(reg.status, 1);
  EXPECT_EQ(reg.clientId, 100000001);
  // Compared as unsigned 32-bit values, so an IC with its top bit set still matches although the
  // record holds it signed.
  EXPECT_EQ(static_cast<std::uint32_t>(reg.clientIc), peer->Accounts()[0].ic);
  EXPECT_EQ(reg.identifierVersion, 1);
  EXPECT_EQ(peer->Requests()[0].parameters.at("f"), "Reg");
  EXPECT_EQ(peer->Requests()[0].parameters.at("mac"), "mac0");

  // The login below identifies the device by these settings; its "id" parameter is checked against
  // the number stored here.
  SetSetting(oxhelper::GlobalSettingsKeys::ClientID, reg.clientId);
  SetSetting(oxhelper::GlobalSettingsKeys::ClientIC, reg.clientIc);
  Delivered<CMasterConnectorAsio::LoginUserResponse> loggedIn;
  CMasterConnectorAsio::LoginUser(loggedIn.Callback(), 1, std::nullopt);
  ASSERT_TRUE(loggedIn.WaitForOne());
  const auto login = loggedIn.Get()[0];
  EXPECT_EQ(login.status, 2);
  EXPECT_EQ(login.keepAliveHost, "127.0.0.5");
  EXPECT_EQ(login.keepAlivePort, 5938);
  EXPECT_EQ(login.gatewayName, L"master1");
  EXPECT_EQ(peer->Requests()[1].parameters.at("id"), "100000001");
  // The sessions may still be closing when the callback has run, so their count is polled. The
  // sizes are checked only after that, when a repeated callback would have had time to show.
  EXPECT_TRUE(oxtest::Eventually([&] { return oxasiolib::RemoteSessionManager::GetRemoteSessionCount() == 0; }));
  EXPECT_EQ(registered.Get().size(), 1u);
  EXPECT_EQ(loggedIn.Get().size(), 1u);
  // The IC logs the device in: it is in no line of the log, whose file the
  // keep-alive server may ask for.
  const std::wstring ic = std::to_wstring(reg.clientIc);
  // These two lines prove that the traffic was captured at all; without them the search for the IC
  // below could pass on an empty log.
  EXPECT_TRUE(log.Contains(L"Sending MasterCommand"));
  EXPECT_TRUE(log.Contains(L"Received MasterCommand 100000001:***"));
  for (const auto& [level, text] : log.Lines()) EXPECT_EQ(text.find(ic), std::wstring::npos) << level;
}

TEST_F(CMasterConnectorAsioPeerTest, RenewAnswerHandsTheValueBack) {
  // Replaces the peer's normal answer to "Reg", so the renewal path runs over the wire and not
  // just in the parser.
  peer->SetOverride("Reg", oxtest::peers::MasterPeer::Override{std::string("RENEWIGUID"), 0});
  Delivered<CMasterConnectorAsio::RegisterUserResponse> registered;
  CMasterConnectorAsio::RegisterUser(registered.Callback(), 1, std::nullopt, 77);
  ASSERT_TRUE(registered.WaitForOne());
  EXPECT_EQ(registered.Get()[0].status, 2);
  EXPECT_EQ(registered.Get()[0].handedBackValue, 77u);
}

TEST_F(CMasterConnectorAsioPeerTest, LoginOverTheTunnelWithoutATunnelServerFailsOnce) {
  // "ConnectionProtocol" 1 is the HTTP tunnel; nothing answers on the peer's port 80.
  Delivered<CMasterConnectorAsio::LoginUserResponse> loggedIn;
  // Flag 1 becomes protocol 2 by the mapping tested above, whereas the other requests pass
  // protocol 1 directly. The session is returned even though connecting fails later; the failure
  // comes only through the callback.
  const auto session = CMasterConnectorAsio::LoginUser(
      loggedIn.Callback(), Oxbrindle_ClientFunctions::NetworkToConnectionProtocol(1), std::nullopt);
  EXPECT_NE(session, nullptr);
  ASSERT_TRUE(loggedIn.WaitForOne());
  EXPECT_EQ(loggedIn.Get()[0].status, 7);
  // The failure happened before any request reached the master peer, so status 7 here does not
  // stem from an answer.
  EXPECT_TRUE(peer->Requests().empty());
  EXPECT_EQ(loggedIn.Get().size(), 1u);
}

}  // namespace oxtest::c_master_connector_asio_test
