/*
 * Checks the hub's smaller services by sending control commands from a registered GUI client and
 * reading the replies and the doubles. Request adds a fresh ID as parameter 255, sends the command
 * and runs the handlers; where a reply is built from its request, that ID comes back in parameter
 * 250. Other tests call the hub directly for message boxes, status texts and the proxy dialog.
 * Provider registrations have a derived fixture of their own, which follows a request from the
 * slots through the fallback to the secure network sender. Answers that arrive later, such as
 * public keys and network completions, are played by calling the functions the doubles have
 * stored.
 */
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include <boost/date_time/gregorian/gregorian_types.hpp>

#include <cstdint>
#include <cwchar>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/NetworkUtilities.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "encryption/crypto/CEncryption.h"
#include "ipc/CInterProcessNetwork.h"
#include "ipc/HubServices.h"
#include "tests/ipc/HubFixture.h"
#include "tests/support/OwnPublicKey.h"
#include "transport/connection/IConnection.h"

namespace oxtest::hub_services_test {

using oxhelper::BCommand;
using oxtest::HubCommand;
using oxtest::ScriptedChannelClient;
namespace CK = oxclientbase::ClientSettingsKeys;
namespace GK = oxhelper::GlobalSettingsKeys;

namespace {

// Makes the hub reachable through the process-wide pointer as well, which the static
// ShowProxyDialog needs because it is called without a hub. The GUI client is of type 2 in session
// 0.
class HubServicesTest : public oxtest::HubFixture {
 protected:
  void SetUp() override {
    // Has to run first: it creates the hub that the next two lines use.
    HubFixture::SetUp();
    oxnetwork::SetInterProcessNetwork(hub);
    gui = Registered();
  }
  void TearDown() override {
    // Both globals are cleared before the base class stops the hub, so neither the hub nor a
    // test's interface list reaches the next test.
    oxnetwork::SetInterProcessNetwork(nullptr);
    oxhelper::SetInterfaceEnumerator(nullptr);
    HubFixture::TearDown();
  }
  static BCommand Control(std::uint8_t type) { return BCommand(type, 1, std::shared_ptr<const BCommand>()); }
  // Sends the request to the hub and runs its handlers; returns the request's id.
  std::uint32_t Request(const BCommand& request) {
    // Works on a copy, so a test can send the same request several times without parameter 255
    // piling up in it.
    BCommand sent = request;
    // Counted up before use, so the first request of a test has ID 0x501 and no two requests of a
    // test share one.
    const std::uint32_t id = ++requestId;
    sent.AddParamUInt(255, id);
    gui->Send(sent, 1);
    Pump();
    return id;
  }
  // Null when no such command has arrived since the last ClearReceived, which the tests use to
  // prove that nothing was answered.
  HubCommand Reply(std::uint8_t type) const { return gui->Last(1, type); }

  std::unique_ptr<ScriptedChannelClient> gui;
  std::uint32_t requestId = 0x500;
};

using Answer = std::pair<bool, oxhelper::ProxyOptions>;

// Command 46 both writes and reads: parameter 4 false is an update, true is a query. Parameter 1
// is the key of the entry, 9 throughout.
TEST_F(HubServicesTest, BlockingInformationIsKeptForEveryProcess) {
  // Parameters 2 and 3 are amounts to add, while parameter 6 replaces the stored value. Parameter
  // 5 is sent just for a removal.
  const auto update = [&](std::int32_t blockedFor, std::int32_t blocks, std::int32_t failed, bool remove) {
    BCommand command = Control(46);
    command.AddParamUInt(1, 9);
    command.AddParamBool(4, false);
    command.AddParamInt(2, blockedFor);
    command.AddParamInt(3, blocks);
    command.AddParamInt(6, failed);
    if (remove) command.AddParamBool(5, true);
    Request(command);
  };
  const auto query = [&]() -> std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> {
    // Forgets earlier replies, so that Reply cannot return the answer to a previous query.
    gui->ClearReceived();
    BCommand command = Control(46);
    command.AddParamUInt(1, 9);
    command.AddParamBool(4, true);
    const std::uint32_t id = Request(command);
    const HubCommand reply = Reply(46);
    // 99 appears in no expected result, so a missing reply fails the comparison instead of passing
    // as zeros.
    if (!reply) return {99, 99, 99};
    EXPECT_EQ(reply->GetParamInt(250).second, static_cast<std::int32_t>(id));
    EXPECT_EQ(reply->GetParamUInt(1).second, 9u);
    return {reply->GetParamUInt(2).second, reply->GetParamUInt(3).second, reply->GetParamUInt(6).second};
  };

  update(30, 1, 0, false);
  EXPECT_TRUE(gui->All(1, 46).empty()) << "an update is not answered";
  EXPECT_EQ(query(), std::make_tuple(30u, 1u, 0u));
  update(60, 1, 4, false);
  // 30 + 60 gives 90 and 1 + 1 gives 2; the third value is simply the new 4.
  EXPECT_EQ(query(), std::make_tuple(90u, 2u, 4u));
  // 90 - 1000 stops at 0. The second counter gets 0 added and stays 2, while the third is replaced
  // by 0, which shows that it is not a sum.
  update(-1000, 0, 0, false);
  EXPECT_EQ(query(), std::make_tuple(0u, 2u, 0u)) << "a counter does not wrap below 0";
  update(0, 0, 0, true);
  // An entry that does not exist reads as zeros, and the count on the next line shows that asking
  // did not create one.
  EXPECT_EQ(query(), std::make_tuple(0u, 0u, 0u));
  EXPECT_EQ(hub->GetServices().GetBlockInformationCount(), 0u);
  update(0, 0, 0, true);
  EXPECT_EQ(hub->GetServices().GetBlockInformationCount(), 0u) << "removing what is not there adds nothing";

  // Without parameter 4 nothing changes and nothing is answered.
  update(5, 5, 5, false);
  gui->ClearReceived();
  // Had the 100 been applied in spite of the missing parameter, the first value would read 105
  // below and not 5.
  BCommand incomplete = Control(46);
  incomplete.AddParamUInt(1, 9);
  incomplete.AddParamInt(2, 100);
  Request(incomplete);
  EXPECT_TRUE(gui->All(1, 46).empty());
  EXPECT_EQ(hub->GetServices().GetBlockInformation(9), std::make_tuple(5u, 5u, 5u));
}

// Covers two queries with different replies: the one to 53 is a new command without the request's
// ID, the one to 64 carries it back.
TEST_F(HubServicesTest, QueriesAreAnsweredStraightToTheRequester) {
  Request(Control(53));
  ASSERT_TRUE(Reply(53));
  EXPECT_TRUE(Reply(53)->GetParamBool(1).second);
  EXPECT_FALSE(Reply(53)->HasParam(250)) << "the answer to 53 is not built from the request";
  gui->ClearReceived();
  BCommand answered = Control(53);
  // Parameter 1 marks a 53 as an answer already. Replying to it would let two sides answer each
  // other without end.
  answered.AddParamBool(1, true);
  Request(answered);
  EXPECT_FALSE(Reply(53));

  // The sessions lie in different operating-system sessions, and the expected 2 shows that the
  // count is not limited to the sender's session 0.
  AddSession(5, 0);
  AddSession(6, 3);
  const std::uint32_t id = Request(Control(64));
  ASSERT_TRUE(Reply(64));
  EXPECT_EQ(Reply(64)->GetParamInt(1).second, 2);
  EXPECT_EQ(Reply(64)->GetParamInt(250).second, static_cast<std::int32_t>(id));
}

TEST_F(HubServicesTest, ReloadingTheSettingsSendsThemToEveryProcessAndAnswers) {
  // A second process in another session is needed to tell sending to every process from sending to
  // the requester's session.
  auto desktop = Registered(4, 77, 3);
  const std::uint32_t id = Request(Control(35));
  ASSERT_TRUE(Reply(35));
  EXPECT_EQ(Reply(35)->GetParamInt(250).second, static_cast<std::int32_t>(id));
  // The reply to 35 carries the request's ID but no parameter 1.
  EXPECT_EQ(Reply(35)->GetParams().count(1), 0u);
  EXPECT_FALSE(gui->All(1, 3).empty()) << "the machine settings went to the GUI";
  EXPECT_FALSE(desktop->All(1, 3).empty()) << "and to the process of another session";
}

// Boxes travel as type 4 and status texts as type 7. They differ when the session has no GUI: a
// box is of no use later and is dropped, a status text waits for the GUI.
TEST_F(HubServicesTest, MessageBoxesAndStatusTextsForTheGui) {
  hub->ShowMessageBox(L"IDS_STATUS_TIMEDOUT", L"IDS_STATUS_TIMEDOUT_TITLE", 0, 0);
  hub->ShowMessageBox(L"IDS_A", L"IDS_B", 0, 5);
  Pump();
  const auto boxes = gui->All(1, 4);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_FALSE(boxes[0]->GetParamBool(1).second);
  // The check before this one would also pass if the parameter were missing, since false is what
  // an absent value may read as; this one proves it was sent.
  EXPECT_TRUE(boxes[0]->HasParam(1));
  EXPECT_EQ(boxes[0]->GetParamString(19).second, L"IDS_STATUS_TIMEDOUT");
  EXPECT_EQ(boxes[0]->GetParamString(18).second, L"IDS_STATUS_TIMEDOUT_TITLE");
  // The last argument goes out as parameter 17 only when it is not 0: the first box was shown with
  // 0, the second with 5.
  EXPECT_FALSE(boxes[0]->HasParam(17));
  EXPECT_EQ(boxes[1]->GetParamInt(17).second, 5);

  // No GUI in session 3: the box is logged and dropped, a status text is kept.
  oxtest::LogCapture logs;
  hub->ShowMessageBox(L"IDS_A", L"IDS_B", 3, 0);
  EXPECT_TRUE(logs.Contains(L"No GUI for message box (ID: 0).", 100));
  EXPECT_EQ(hub->GetPendingCommandCount(3), 0u);
  hub->SendStatusErrorToGUI(3, L"IDS_STATUS_BLOCKED_BY_ROUTER", L"", L"");
  // The status text for session 3 stays queued, while the count of 0 above shows that the box was
  // not.
  EXPECT_EQ(hub->GetPendingCommandCount(3), 1u);

  hub->SendStatusInfoToGUI(0, L"IDS_INFO", L"first", L"second");
  hub->SendStatusErrorToGUI(0, L"IDS_ERROR", L"", L"");
  Pump();
  const auto texts = gui->All(1, 7);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0]->GetParamString(1).second, L"IDS_INFO");
  EXPECT_EQ(texts[0]->GetParamString(3).second, L"first");
  EXPECT_EQ(texts[0]->GetParamString(4).second, L"second");
  // Parameter 2 tells the two kinds apart: 0 for information, 2 for an error.
  EXPECT_EQ(texts[0]->GetParamInt(2).second, 0);
  EXPECT_EQ(texts[1]->GetParamInt(2).second, 2);
}

// Two callers wait for proxy credentials, and one answer from the GUI has to serve both and be
// applied once.
TEST_F(HubServicesTest, TheProxyDialogAnswersEveryWaiterWithTheGuisOneAnswer) {
  wallClock->SetWallTimeMicroseconds(
      (boost::posix_time::ptime(boost::gregorian::date(2024, 1, 2), boost::posix_time::time_duration(3, 4, 0)) -
       boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1)))
          .total_microseconds());
  // The user is known and the password is not, so the dialog should carry parameter 5 and leave
  // out parameter 6. The trailing 2 is the proxy type that the settings check below relies on.
  proxy->current = oxnetwork::ProxyEntry{oxhelper::ProxyOptions{L"proxy.example", 3128, L"old", std::nullopt}, 2};
  std::vector<Answer> answers;
  // Installed as the transport's hook, the way the network start does it.
  oxasiolib::IConnection::SetProxyAuthenticationHandler(&oxnetwork::CInterProcessNetwork::ShowProxyDialog);
  // Takes a copy of the hook before it is cleared, so the call still goes through it while no
  // later test finds it installed.
  const auto ask = oxasiolib::IConnection::GetProxyAuthenticationHandler();
  oxasiolib::IConnection::SetProxyAuthenticationHandler({});
  // The first waiter comes through the transport's hook and the second through a direct call; both
  // end in the same pending list.
  ask(L"Basic realm", [&](bool accepted, const oxhelper::ProxyOptions& options) { answers.emplace_back(accepted, options); });
  oxnetwork::CInterProcessNetwork::ShowProxyDialog(
      L"Basic realm", [&](bool accepted, const oxhelper::ProxyOptions& options) { answers.emplace_back(accepted, options); });
  Pump();
  const auto dialogs = gui->All(1, 14);
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0]->GetParamString(1).second, L"proxy.example");
  // The port travels as a signed 16-bit value. 3128 fits, but a port above 32767 would read as
  // negative without the cast.
  EXPECT_EQ(static_cast<std::uint16_t>(dialogs[0]->GetParamInt16(2).second), 3128);
  EXPECT_EQ(dialogs[0]->GetParamString(3).second, L"Basic realm");
  EXPECT_EQ(dialogs[0]->GetParamString(5).second, L"old");
  EXPECT_FALSE(dialogs[0]->HasParam(6));
  EXPECT_EQ(dialogs[0]->GetParamString(7).second, L"20240102T030405");
  EXPECT_TRUE(dialogs[0]->HasParam(255));
  // Both callers are still waiting: sending the dialog does not answer them, only the GUI's
  // command 14 does.
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(oxnetwork::HubServices::GetPendingProxyAnswerCount(), 2u);

  BCommand answer = Control(14);
  // Parameter 4 set to 1 accepts, with the user in 5 and the password in 6.
  answer.AddParamInt(4, 1);
  answer.AddParamString(5, L"name");
  answer.AddParamString(6, L"secret");
  answer.AddParamBool(8, true);
  Request(answer);
  // Host and port come from the current proxy, since the answer brings only the user and the
  // password.
  const oxhelper::ProxyOptions expected{L"proxy.example", 3128, L"name", L"secret"};
  EXPECT_EQ(answers, (std::vector<Answer>{{true, expected}, {true, expected}}));
  // One update for two waiters: the answer is applied once and then handed to each of them.
  ASSERT_EQ(proxy->updates.size(), 1u);
  EXPECT_EQ(proxy->updates[0].options, expected);
  EXPECT_EQ(settings->GetString(GK::ProxyUsername), L"name") << "saved for proxy type 2";
  EXPECT_EQ(settings->GetString(CK::ProxyPasswordAES), L"secret");
  // The pending list is static and so outlives a hub; it has to be empty here or a later test
  // would start with old waiters.
  EXPECT_EQ(oxnetwork::HubServices::GetPendingProxyAnswerCount(), 0u);

  // A refusal changes nothing and answers with the proxy as it was.
  answers.clear();
  oxnetwork::CInterProcessNetwork::ShowProxyDialog(
      L"again", [&](bool accepted, const oxhelper::ProxyOptions& options) { answers.emplace_back(accepted, options); });
  Pump();
  BCommand refusal = Control(14);
  // 0 in parameter 4 declines, and no user or password comes with it.
  refusal.AddParamInt(4, 0);
  Request(refusal);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].first);
  // Still "old" although "name" was accepted before, because the proxy double records updates
  // without applying them to current.
  EXPECT_EQ(answers[0].second.user, L"old");
  EXPECT_EQ(proxy->updates.size(), 1u);
}

// In each of these cases nobody can be asked, so the waiting connection has to get its refusal
// from within the call and must not be left pending.
TEST_F(HubServicesTest, TheProxyDialogWithoutGuiProxyOrNetworkAnswersNoAtOnce) {
  std::vector<Answer> answers;
  const auto record = [&](bool accepted, const oxhelper::ProxyOptions& options) { answers.emplace_back(accepted, options); };
  proxy->current = oxnetwork::ProxyEntry{oxhelper::ProxyOptions{L"proxy.example", 3128, {}, {}}, 1};
  struct Case {
    const char* what;
    std::int32_t activeSession;
    bool withProxy;
    bool online;
  };
  // The GUI client is in session 0, so active session 3 exists without a GUI and -1 stands for no
  // session. Each row breaks one condition and leaves the others intact.
  const Case cases[] = {
      {"no GUI in the active session", 3, true, true},
      {"no active session", -1, true, true},
      {"no current proxy", 0, false, true},
      {"offline", 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    answers.clear();
    terminal->activeUserSession = c.activeSession;
    const auto saved = proxy->current;
    if (!c.withProxy) proxy->current.reset();
    // The fixture's pointer is kept aside, because the offline case empties it; the proxy factory
    // given to the hub then returns null.
    auto savedProxy = proxy;
    if (!c.online) proxy.reset();
    RegisterAll();
    oxtest::LogCapture logs;
    oxnetwork::CInterProcessNetwork::ShowProxyDialog(L"realm", record);
    // Checked without a Pump, which proves that the answer came synchronously. It is a refusal
    // with default options, not with the current proxy's.
    EXPECT_EQ(answers, (std::vector<Answer>{{false, oxhelper::ProxyOptions()}}));
    EXPECT_EQ(logs.Contains(L"CInterProcessNetwork::ShowProxyDialog: Oxbrindle is offline", 400), !c.online);
    // The pointer has to come back before the next line, which writes through it and would
    // otherwise use a null pointer in the offline case.
    proxy = savedProxy;
    proxy->current = saved;
  }
  // Without the hub the network side is offline as well.
  oxnetwork::SetInterProcessNetwork(nullptr);
  answers.clear();
  oxnetwork::CInterProcessNetwork::ShowProxyDialog(L"realm", record);
  EXPECT_EQ(answers.size(), 1u);
  // Delivers anything that may have been queued for the GUI, so that the empty list below means no
  // dialog was sent and not just that none had arrived.
  Pump();
  EXPECT_TRUE(gui->All(1, 14).empty());
  EXPECT_EQ(oxnetwork::HubServices::GetPendingProxyAnswerCount(), 0u);
}

// Command 47 reports the proxy in use and falls back to the stored settings when there is none.
// The reply gives the address twice: joined in parameter 3, and split into host 7 and port 8.
TEST_F(HubServicesTest, ProxyInformationFromTheConfigurationOrTheSettings) {
  BCommand request = Control(47);
  // True marks a question; the reply carries the same parameter as false, which is why both its
  // value and its presence are checked.
  request.AddParamBool(1, true);
  proxy->current = oxnetwork::ProxyEntry{oxhelper::ProxyOptions{L"10.0.0.1", 8080, L"user", L"pass"}, 1};
  std::uint32_t id = Request(request);
  HubCommand reply = Reply(47);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->GetParamInt(250).second, static_cast<std::int32_t>(id));
  EXPECT_FALSE(reply->GetParamBool(1).second);
  EXPECT_TRUE(reply->HasParam(1));
  EXPECT_EQ(reply->GetParamInt(2).second, 1);
  EXPECT_EQ(reply->GetParamString(3).second, L"10.0.0.1:8080");
  EXPECT_EQ(reply->GetParamString(7).second, L"10.0.0.1");
  EXPECT_EQ(static_cast<std::uint16_t>(reply->GetParamInt16(8).second), 8080);
  EXPECT_EQ(reply->GetParamString(4).second, L"user");
  EXPECT_EQ(reply->GetParamString(5).second, L"pass");

  // No proxy in use: the settings tell.
  proxy->current.reset();
  settings->SetProperty(GK::Proxy_Type, SettingsValue(std::int32_t{2}), true, oxhelper::ChangedByLogic);
  settings->SetProperty(GK::ProxyUsername, SettingsValue(std::wstring(L"su")), true, oxhelper::ChangedByLogic);
  settings->SetProperty(CK::ProxyPasswordAES, SettingsValue(std::wstring(L"sp")), true, oxhelper::ChangedByLogic);
  struct Case {
    const wchar_t* address;
    const wchar_t* host;
    std::uint16_t port;
    const wchar_t* joined;
  };
  // A missing port reads as 0, and so does 99999, which does not fit in 16 bits; the host is kept
  // in both cases. The brackets of an IPv6 address are removed from the host and put back when
  // host and port are joined, so that its colons cannot be mistaken for the port's.
  const Case cases[] = {
      {L"proxy.local:3128", L"proxy.local", 3128, L"proxy.local:3128"},
      {L"proxy.local", L"proxy.local", 0, L"proxy.local:0"},
      {L"[fe80::1]:8080", L"fe80::1", 8080, L"[fe80::1]:8080"},
      {L"proxy.local:99999", L"proxy.local", 0, L"proxy.local:0"},
  };
  for (const Case& c : cases) {
    // Narrows the address one character at a time for the trace, which is enough as the addresses
    // are plain ASCII.
    SCOPED_TRACE(std::string(c.address, c.address + std::wcslen(c.address)));
    settings->SetProperty(GK::Proxy_IP, SettingsValue(std::wstring(c.address)), true, oxhelper::ChangedByLogic);
    gui->ClearReceived();
    id = Request(request);
    reply = Reply(47);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->GetParamInt(2).second, 2);
    EXPECT_EQ(reply->GetParamString(7).second, c.host);
    EXPECT_EQ(static_cast<std::uint16_t>(reply->GetParamInt16(8).second), c.port);
    EXPECT_EQ(reply->GetParamString(3).second, c.joined);
    EXPECT_EQ(reply->GetParamString(4).second, L"su");
    EXPECT_EQ(reply->GetParamString(5).second, L"sp");
  }
  // Parameter 6 depends on this setting: false for 8, and true for 1 further down.
  settings->SetProperty(L"ConnectionProtocol", SettingsValue(std::int32_t{8}), true, oxhelper::ChangedByLogic);
  gui->ClearReceived();
  Request(request);
  ASSERT_TRUE(Reply(47));
  EXPECT_FALSE(Reply(47)->GetParamBool(6).second);
  settings->SetProperty(L"ConnectionProtocol", SettingsValue(std::int32_t{1}), true, oxhelper::ChangedByLogic);
  gui->ClearReceived();
  Request(request);
  EXPECT_TRUE(Reply(47)->GetParamBool(6).second);

  // Without parameter 1 nothing is answered.
  gui->ClearReceived();
  // The request has an ID but no parameter 1, so it counts as neither a question nor an answer.
  Request(Control(47));
  EXPECT_FALSE(Reply(47));
}

// Command 58 runs in two steps. The hub first asks for the partner's public key, and the command
// for the master goes out when that answer comes, whether or not it holds a key.
TEST_F(HubServicesTest, APartnerEncryptedMessageGoesToTheMasterAndItsTextIsHeld) {
  const std::vector<std::uint8_t> key = oxtest::NewOwnPublicKey();
  ASSERT_FALSE(key.empty());

  const std::vector<std::uint8_t> payload = {1, 2, 3, 4, 5};
  // Partner and parameter 5 together are the key of the held text. Both requests use 55, so just
  // the partner keeps their texts apart.
  const auto request = [&](std::int32_t partner) {
    BCommand command = Control(58);
    command.AddParamInt(1, 11);
    command.AddParamInt(2, partner);
    command.AddParam(3, payload.data(), payload.size());
    command.AddParamInt(4, 44);
    command.AddParamUInt(5, 55);
    command.AddParamString(6, L"held text");
    command.AddParamInt(7, 77);
    Request(command);
  };
  request(900);
  request(901);
  ASSERT_EQ(masterConnector->keyRequests.size(), 2u);
  EXPECT_EQ(masterConnector->keyRequests[0].first, 900u);
  EXPECT_TRUE(log.calls.empty()) << "nothing goes to the master before the key is there";

  // Answered in order, first with a key and then without one. Two log entries follow, so a missing
  // key does not stop the message.
  masterConnector->keyRequests[0].second(oxnetwork::PublicKeyAnswer{true, key});
  masterConnector->keyRequests[1].second(oxnetwork::PublicKeyAnswer{false, {}});
  ASSERT_EQ(log.calls.size(), 2u);
  EXPECT_EQ(master->senders, (std::vector<oxhelper::WendrakeID>{123456789, 123456789}));
  // The master's commands are recorded by the fixture's sender double in order.
  // Their contents: class 3, type 71, encryption mode 2.
  EXPECT_EQ(log.calls[0], std::make_tuple(std::string("master"), 3, 71));
  // One text for partner 900 and one for 901, both under 55.
  EXPECT_EQ(heldTexts->Size(), 2u);
  // Taking a text also removes it: two were held, this leaves one, and the command below brings
  // the store to 0.
  EXPECT_EQ(heldTexts->Take(900, 55), L"held text");

  // Type 11 drops the other one.
  BCommand remove = Control(11);
  remove.AddParamInt(1, 901);
  remove.AddParamUInt(2, 55);
  Request(remove);
  EXPECT_EQ(heldTexts->Size(), 0u);
}

// A sender double that keeps the commands for the master.
class KeepingMasterSender : public oxnetwork::IMasterCommandSender {
 public:
  // The fixture's own sender records just class and type; the next test has to read the
  // parameters, so the whole command is kept.
  void SendBCommandToMaster(const HubCommand& command, oxhelper::WendrakeID sender) override {
    sent.emplace_back(command, sender);
  }
  std::vector<std::pair<HubCommand, oxhelper::WendrakeID>> sent;
};

// Checks the contents of the command for the master, in particular that the payload is sent
// encrypted when the key can be used and unchanged when it cannot.
TEST_F(HubServicesTest, ThePayloadIsEncryptedForThePartnerWhenItsKeyReads) {
  const std::vector<std::uint8_t> key = oxtest::NewOwnPublicKey();
  ASSERT_FALSE(key.empty());
  auto keeping = std::make_shared<KeepingMasterSender>();
  // Starts from the full set and swaps one member, because registering again replaces what the hub
  // was given in SetUp.
  auto collaborators = Collaborators();
  collaborators.masterCommandSender = keeping;
  hub->RegisterCollaborators(collaborators);

  // 100 equal bytes are easy to compare and fit in one encrypted block, which is 128 bytes long
  // for this key.
  const std::vector<std::uint8_t> payload(100, 0x5A);
  struct Case {
    const char* what;
    oxnetwork::PublicKeyAnswer answer;
    std::uint8_t code;
  };
  // The second row supplies a good key but reports failure, so the flag has to decide. The third
  // reports success with three bytes that are no key. Both give code 46 and the plain payload.
  const Case cases[] = {
      {"a key", {true, key}, 49},
      {"no key", {false, key}, 46},
      {"a key that does not read", {true, {1, 2, 3}}, 46},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both lists are emptied for each row, so that index 0 below belongs to this row.
    keeping->sent.clear();
    masterConnector->keyRequests.clear();
    BCommand command = Control(58);
    command.AddParamInt(1, 11);
    command.AddParamInt(2, 900);
    command.AddParam(3, payload.data(), payload.size());
    command.AddParamInt(4, 44);
    command.AddParamInt(7, 77);
    Request(command);
    ASSERT_EQ(masterConnector->keyRequests.size(), 1u);
    masterConnector->keyRequests[0].second(c.answer);
    ASSERT_EQ(keeping->sent.size(), 1u);
    const BCommand& message = *keeping->sent[0].first;
    EXPECT_EQ(message.GetCommandClass(), 3);
    EXPECT_EQ(message.GetCommandType(), 71);
    EXPECT_EQ(message.GetEncryptionMode(), 2);
    // The parameters are renumbered on the way: request 1 becomes 2, 2 becomes 3, 3 becomes 5, 4
    // becomes 7 and 7 becomes 8. Parameter 1 is new and holds the sender's device ID.
    EXPECT_EQ(message.GetParamInt(2).second, 11);
    EXPECT_EQ(message.GetParamUInt(1).second, 123456789u);
    EXPECT_EQ(message.GetParamInt(3).second, 900);
    EXPECT_EQ(message.GetParamByte(6).second, c.code);
    EXPECT_EQ(message.GetParamInt(7).second, 44);
    EXPECT_EQ(message.GetParamInt(8).second, 77);
    // The first member is the length and the second the buffer, so the bytes are copied out before
    // they are compared or decrypted.
    const oxhelper::ByteArrayTuple sent = message.GetParam(5);
    std::vector<std::uint8_t> bytes(sent.second.get(), sent.second.get() + sent.first);
    if (c.code == 46) {
      EXPECT_EQ(bytes, payload);
    } else {
      ASSERT_EQ(bytes.size(), 128u);
      // A default-constructed object can decrypt this because the partner's key in this test is
      // the machine's own public key.
      oxhelper::CEncryption own;
      std::uint32_t length = static_cast<std::uint32_t>(bytes.size());
      // Decrypts in place and sets length to the size of the plain text. The buffer still has 128
      // bytes afterwards, so it is cut to 100 before the comparison.
      ASSERT_TRUE(own.RSADecrypt(bytes.data(), length));
      bytes.resize(length);
      EXPECT_EQ(bytes, payload);
    }
    EXPECT_EQ(heldTexts->Size(), 0u) << "no text without parameters 5 and 6";
  }
}

TEST_F(HubServicesTest, ValuesStatisticsAndRequestsForTheOtherNetworkParts) {
  // Replaces the machine's real interfaces with two fixed addresses, without which the ping texts
  // below would differ from one machine to another. TearDown removes it.
  oxhelper::SetInterfaceEnumerator([]() -> std::optional<std::vector<oxhelper::InterfaceEntry>> {
    return std::vector<oxhelper::InterfaceEntry>{{"en0", boost::asio::ip::make_address("10.1.2.3")},
                                                 {"en1", boost::asio::ip::make_address("10.1.2.4")}};
  });
  BCommand value = Control(17);
  value.AddParamInt(1, 42);
  Request(value);
  // The same command without parameter 1 has to be ignored: one record follows, for the sender's
  // session 0, and not two.
  Request(Control(17));
  EXPECT_EQ(terminal->sessionValues, (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 42}}));

  Request(Control(30));
  EXPECT_EQ(keepAlive->reconnects, 1);
  Request(Control(36));
  ASSERT_EQ(masterConnector->pings.size(), 1u);
  // The addresses are joined with commas and the port is appended once at the end, not to each
  // address.
  EXPECT_EQ(masterConnector->pings[0].first, L"10.1.2.3,10.1.2.4:80");
  EXPECT_EQ(masterConnector->pings[0].second, L"10.1.2.3,10.1.2.4:5938");

  BCommand proxySettings = Control(15);
  proxySettings.AddParamInt(1, 2);
  Request(proxySettings);
  ASSERT_EQ(proxy->applied.size(), 1u);
  EXPECT_EQ(proxy->applied[0]->GetParamInt(1).second, 2);

  // Statistics: the first present of 2 (int64), 3 (uint64), 4 (bool), 5 (text).
  const auto statistic = [&](std::int32_t id, const std::function<void(BCommand&)>& fill) {
    BCommand command = Control(23);
    // A negative id leaves parameter 1 out, which plays a statistic without an identifier.
    if (id >= 0) command.AddParamInt(1, id);
    fill(command);
    Request(command);
  };
  // Parameters 2 and 4 are both present; 2 comes first, so -5 is recorded and the bool is ignored.
  statistic(1, [](BCommand& c) {
    c.AddParamInt64(2, -5);
    c.AddParamBool(4, true);
  });
  // Sent as a signed -1 and read as unsigned, which gives 0xFFFFFFFFFFFFFFFF in the record.
  statistic(2, [](BCommand& c) { c.AddParamInt64(3, -1); });
  statistic(3, [](BCommand& c) {
    // What counts is that the parameter is present, not that it is true: false is recorded and the
    // text after it is ignored.
    c.AddParamBool(4, false);
    c.AddParamString(5, L"x");
  });
  statistic(4, [](BCommand& c) { c.AddParamString(5, L"text"); });
  // Neither this one, without a value, nor the next, without an id, leaves a record, so six
  // commands give four records.
  statistic(5, [](BCommand&) {});
  statistic(-1, [](BCommand& c) { c.AddParamBool(4, true); });
  using Record = std::pair<std::int32_t, oxnetwork::StatisticValue>;
  EXPECT_EQ(statisticsCollector->records,
            (std::vector<Record>{{1, std::int64_t{-5}}, {2, std::uint64_t{0xFFFFFFFFFFFFFFFFull}}, {3, false},
                                 {4, std::wstring(L"text")}}));
}

// Command 44 tells how the main window came up; kind 4 triggers the notification and kind 2 does
// not.
TEST_F(HubServicesTest, TheMainWindowAfterARebootSendsTheOnlineNotification) {
  oxtest::LogCapture logs;
  const auto mainWindow = [&](std::int32_t kind) {
    BCommand command = Control(44);
    command.AddParamInt(1, kind);
    Request(command);
  };
  mainWindow(2);
  EXPECT_TRUE(onlineNotifications->kinds.empty());
  // With 0 as the result the hub has called Send but must not log that it was sent.
  onlineNotifications->result = 0;
  mainWindow(4);
  EXPECT_FALSE(logs.Contains(L"Sent online notification"));
  onlineNotifications->result = 1;
  mainWindow(4);
  // Two entries for the two commands of kind 4: the failed attempt was made as well, and the hub
  // did not hold back the second because of it. The kind it sends is 1, not the 4 it received.
  EXPECT_EQ(onlineNotifications->kinds, (std::vector<std::int32_t>{1, 1}));
  EXPECT_TRUE(logs.Contains(
      L"CInterProcessNetwork::Received_MainWindowCreateConf(): Sent online notification after remote reboot or update", 100));
}

TEST_F(HubServicesTest, RouterTimeSubscriptions) {
  oxtest::LogCapture logs;
  // 0 subscribes, 2 sends the time once, 1 unsubscribes. 3 is unknown and has to reach the log
  // without a call on the subscriptions.
  for (std::uint32_t action : {0u, 2u, 1u, 3u}) {
    BCommand command = Control(106);
    command.AddParamUInt(1, action);
    Request(command);
  }
  // The hub's side of the GUI connection. The calls are compared by this pointer, which proves
  // that the sender itself was subscribed.
  const auto end = gui->ServerEnd().get();
  EXPECT_EQ(subscriptions->calls,
            (std::vector<std::pair<std::string, oxhelper::CProcessConnector*>>{
                {"subscribe", end}, {"once", end}, {"unsubscribe", end}}));
  EXPECT_TRUE(logs.Contains(L"CInterProcessNetwork::Receive_SubscribeToRouterTime() Unknown action 3", 300));
}

TEST_F(HubServicesTest, BlackScreenPeriodsOfTheSendersRemoteControlSessions) {
  struct Entry {
    std::uint32_t id;
    std::int32_t osSession;
    std::int32_t kind;
    bool excluded;
  };
  // Only the first two should record: kinds 1 and 10 in the sender's session 0. The others each
  // fail one test, by kind 2, by being excluded, and by lying in session 3.
  const Entry entries[] = {{1, 0, 1, false}, {2, 0, 10, false}, {3, 0, 2, false}, {4, 0, 1, true}, {5, 3, 1, false}};
  std::map<std::uint32_t, std::shared_ptr<oxtest::RecordingBlackScreen>> recorders;
  for (const Entry& e : entries) {
    oxnetwork::ChannelSession session;
    session.osSessionId = e.osSession;
    session.sessionKind = e.kind;
    session.excluded = e.excluded;
    // The same recorder goes into the session and into the map, so the test can read it after the
    // hub has used it.
    session.blackScreen = recorders[e.id] = std::make_shared<oxtest::RecordingBlackScreen>();
    sessions->sessions[e.id] = session;
  }
  BCommand start = Control(113);
  // Parameter 1 chooses start or end, and parameter 2 is the flag passed to RecordStart, hence
  // "start 1" below.
  start.AddParamBool(1, true);
  start.AddParamBool(2, true);
  Request(start);
  BCommand end = Control(113);
  end.AddParamBool(1, false);
  Request(end);
  // Without parameter 1 it is neither a start nor an end; the expected lists hold two calls and no
  // third.
  Request(Control(113));
  const std::vector<std::wstring> recorded{L"start 1", L"end"};
  EXPECT_EQ(recorders[1]->calls, recorded);
  EXPECT_EQ(recorders[2]->calls, recorded);
  for (std::uint32_t other : {3u, 4u, 5u}) EXPECT_TRUE(recorders[other]->calls.empty()) << other;
}

TEST_F(HubServicesTest, AutoLockIsSetOnlyWithRemoteControlAndNotRightAfterADesktopStart) {
  oxtest::LogCapture logs;
  const auto autoLock = [&](bool value) {
    // This is a class 2 command, so it is built here and not with Control, which makes class 1.
    BCommand command(27, 2, std::shared_ptr<const BCommand>());
    command.AddParamUInt(252, 5);
    command.AddParamBool(1, value);
    Request(command);
  };
  connectionGuard->count = 2;
  // Set by hand to play a desktop start. The next request uses it up, so the one after that is
  // handled as usual.
  hub->SetIgnoreNextAutoLock(true);
  autoLock(true);
  // The request is dropped before the guard is asked, even though two connections would have
  // allowed it.
  EXPECT_TRUE(connectionGuard->asked.empty()) << "the first request after a desktop start is dropped";
  EXPECT_FALSE(settings->GetBool(CK::AutoLockOnSessionEnd));
  autoLock(true);
  EXPECT_TRUE(settings->GetBool(CK::AutoLockOnSessionEnd));
  EXPECT_TRUE(logs.Contains(L"Received_Session_AutoLockWorkstation: Setting AutoLock to 1 (1).", 100));

  connectionGuard->count = 0;
  autoLock(false);
  // The request asked for false, but with no connection the true set before has to survive.
  EXPECT_TRUE(settings->GetBool(CK::AutoLockOnSessionEnd)) << "no remote control: unchanged";
  EXPECT_TRUE(logs.Contains(L"Received_Session_AutoLockWorkstation Not setting AutoLock, RCConnectionCount is 0.", 100));
  // Two questions for three requests: the dropped one asked nothing, the other two asked for the
  // sender's session 0.
  EXPECT_EQ(connectionGuard->asked, (std::vector<std::int32_t>{0, 0}));
}

// ---- provider registration ----------------------------------------------------------------------

class ProviderRegistrationTest : public HubServicesTest {
 protected:
  // Leaves out function or magic ID when it is given no value, so the same helper makes complete
  // and incomplete registrations. Parameter 4 holds three bytes that should arrive in the network
  // command.
  static BCommand Registration(std::optional<std::int32_t> function, std::optional<std::int32_t> magic) {
    BCommand command = Control(72);
    if (function) command.AddParamInt(1, *function);
    if (magic) command.AddParamInt(2, *magic);
    command.AddParamInt(3, 33);
    const std::uint8_t inner[] = {1, 2, 3};
    command.AddParam(4, inner, sizeof inner);
    return command;
  }
  // The result of the last type-73 answer, with the request's id in 250.
  std::optional<std::int32_t> Result(std::uint32_t id) {
    // Replies caused by calling a completion directly are still queued at this point, so they have
    // to be delivered first.
    Pump();
    const HubCommand answer = Reply(73);
    // No value means that no answer came, which differs from an answer with a failure code. The
    // codes seen in these tests are 1 for success, 2 for not handled and 3 for a failed send.
    if (!answer) return std::nullopt;
    EXPECT_EQ(answer->GetParamInt(250).second, static_cast<std::int32_t>(id));
    return answer->GetParamInt(1).second;
  }
};

// With no slot and no fallback the hub builds a class 19 command itself: type 1 to register and
// type 3 to withdraw.
TEST_F(ProviderRegistrationTest, WithoutSlotsTheRegistrationGoesOverTheSecureNetwork) {
  std::uint32_t id = Request(Registration(0, 17));
  ASSERT_EQ(secureNetworkSender->sent.size(), 1u);
  // Refers into the vector, so it is valid only until the next Request appends to it; the later
  // checks take back() for that reason.
  const auto& sent = secureNetworkSender->sent[0];
  EXPECT_EQ(sent.sender, 123456789u);
  EXPECT_EQ(sent.code, 13);
  EXPECT_EQ(sent.command->GetCommandClass(), 19);
  EXPECT_EQ(sent.command->GetCommandType(), 1);
  EXPECT_EQ(sent.command->GetParamInt(1).second, 17);
  EXPECT_EQ(sent.command->GetParamInt(3).second, 33);
  // The three bytes of the request's parameter 4 arrive as parameter 2; the magic ID has moved to
  // parameter 1.
  EXPECT_EQ(sent.command->GetParam(2).first, 3u);
  EXPECT_FALSE(Result(id)) << "answered only through the reply function";

  // Plays the network's success. Until this call the GUI had no answer and nothing was recorded.
  sent.completion(boost::system::error_code(), BCommand());
  EXPECT_EQ(Result(id), 1);
  ASSERT_EQ(instantSupport->recorded.size(), 1u) << "a successful instant-support registration is recorded";
  EXPECT_EQ(instantSupport->recorded[0].first, gui->ServerEnd().get());

  // A failure answers 3 and records nothing.
  gui->ClearReceived();
  id = Request(Registration(0, 17));
  secureNetworkSender->sent.back().completion(make_error_code(boost::system::errc::timed_out), BCommand());
  EXPECT_EQ(Result(id), 3);
  EXPECT_EQ(instantSupport->recorded.size(), 1u);

  // Withdrawing: type 3 without parameter 2; instant support forgets the device.
  id = Request(Registration(1, 17));
  const auto& withdrawn = *secureNetworkSender->sent.back().command;
  EXPECT_EQ(withdrawn.GetCommandType(), 3);
  EXPECT_FALSE(withdrawn.HasParam(2));
  // The device is forgotten when the withdrawal is sent; its completion has not been called here.
  EXPECT_EQ(instantSupport->forgotten, std::vector<oxhelper::WendrakeID>{123456789});
}

TEST_F(ProviderRegistrationTest, SlotsRunInGroupOrderAndTheFirstToTakeItAnswers) {
  std::vector<int> order;
  // Shared by all slots made below, so the test can call the reply function after the slot that
  // received it has returned.
  auto answerLater = std::make_shared<oxnetwork::HubServices::ProviderReplyFunction>();
  const auto slot = [&](int name, bool takes) {
    return [&order, name, takes, answerLater](std::int32_t magic, oxhelper::ProviderRegistration_Function function,
                                              const oxtest::HubConnector&, const HubCommand&,
                                              const oxnetwork::HubServices::ProviderReplyFunction& reply) {
      EXPECT_EQ(magic, 5);
      EXPECT_EQ(function, oxhelper::ProviderRegistration_Register);
      order.push_back(name);
      if (takes) *answerLater = reply;
      // True claims the registration and ends the round; false passes it on to the next group.
      return takes;
    };
  };
  // Connected with 7 before 2, so the expected order 2, 7 proves that the group number decides and
  // not the order of connecting.
  auto c1 = hub->ConnectProviderRegistration(7, slot(7, false));
  auto c2 = hub->ConnectProviderRegistration(2, slot(2, false));
  const std::uint32_t id = Request(Registration(0, 5));
  EXPECT_EQ(order, (std::vector<int>{2, 7}));
  EXPECT_EQ(secureNetworkSender->sent.size(), 1u) << "nobody took it";

  order.clear();
  auto c3 = hub->ConnectProviderRegistration(4, slot(4, true));
  const std::uint32_t taken = Request(Registration(0, 5));
  // Group 4 lies between the two others and takes the request, so group 7 is not called.
  EXPECT_EQ(order, (std::vector<int>{2, 4}));
  // Still the one command from the first round: a registration that a slot has taken does not go
  // to the network.
  EXPECT_EQ(secureNetworkSender->sent.size(), 1u);
  ASSERT_TRUE(*answerLater);
  (*answerLater)(boost::system::error_code(), BCommand());
  EXPECT_EQ(Result(taken), 1);
  // Success alone is not enough to record a registration; the same result with magic ID 17 was
  // recorded in the test before.
  EXPECT_TRUE(instantSupport->recorded.empty()) << "magic ID 5 is not instant support";
  (void)id;
}

// The fallback runs after the slots and sees the command prepared for the network, of type 1 or 3,
// and not the GUI's type 72.
TEST_F(ProviderRegistrationTest, TheFallbackCanTakeWhatNoSlotTook) {
  std::vector<std::uint8_t> types;
  hub->SetProviderRegistrationFallback([&](std::int32_t, oxhelper::ProviderRegistration_Function,
                                           const oxtest::HubConnector&, const HubCommand& command,
                                           const oxnetwork::HubServices::ProviderReplyFunction&) {
    types.push_back(command->GetCommandType());
    // Takes registrations and leaves withdrawals, so a single test shows both outcomes: the
    // withdrawal is the one command that is sent.
    return command->GetCommandType() == 1;
  });
  Request(Registration(0, 5));
  Request(Registration(1, 5));
  EXPECT_EQ(types, (std::vector<std::uint8_t>{1, 3}));
  ASSERT_EQ(secureNetworkSender->sent.size(), 1u);
  EXPECT_EQ(secureNetworkSender->sent[0].command->GetCommandType(), 3);
}

TEST_F(ProviderRegistrationTest, IncompleteOrUnknownRegistrations) {
  // Without function or magic ID: not handled, when the request has an id.
  std::uint32_t id = Request(Registration(std::nullopt, 17));
  EXPECT_EQ(Result(id), 2);
  gui->ClearReceived();
  id = Request(Registration(0, std::nullopt));
  EXPECT_EQ(Result(id), 2);
  gui->ClearReceived();
  // Called directly because Request adds an ID to whatever it sends, and this case needs a
  // registration without one.
  hub->Received_ProviderRegistration(std::make_shared<BCommand>(Registration(std::nullopt, 17)), gui->ServerEnd());
  Pump();
  EXPECT_FALSE(Reply(73)) << "nor without one";

  // Function 2 that nobody takes: no answer, nothing sent.
  Request(Registration(2, 17));
  EXPECT_FALSE(Reply(73));
  EXPECT_TRUE(secureNetworkSender->sent.empty());

  // A connector that is not authenticated gets no answer; the line says why.
  oxtest::LogCapture logs;
  // Connected without a handshake, so the hub has a connector it must not answer.
  auto stranger = Connect();
  BCommand request = Registration(std::nullopt, 17);
  // The ID is needed to reach the check: without one the hub sends no answer at all, as shown
  // above, and the line would not be logged.
  request.AddParamUInt(255, 1);
  hub->Received_ProviderRegistration(std::make_shared<BCommand>(request), stranger->ServerEnd());
  EXPECT_TRUE(logs.Contains(
      L"CInterProcessNetwork::Received_ProviderRegistration_SendResponse(). Response can't be sent, process not connected.",
      300));
}

}  // namespace

}  // namespace oxtest::hub_services_test
