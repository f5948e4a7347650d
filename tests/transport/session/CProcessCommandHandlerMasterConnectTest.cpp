/*
 * Sends requests through CreateMasterConnect to a scripted master peer and checks three sides: the
 * response given to the callback, the request the peer received and the lines logged. Responses
 * arrive asynchronously and are collected under a mutex, so the tests wait for them with
 * Eventually. RoundTrip returns the first response collected, which is why a test that sends
 * several requests must empty the list between them. ExpectOneDelivery waits for the sessions to
 * go before it counts, as a late second delivery could be missed otherwise. Encryption objects are
 * process-wide and are removed after each test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/IMachineSettingsServices.h"
#include "encryption/crypto/CEncryption.h"
#include "network/records/MasterCommand.h"
#include "network/records/MasterResponse.h"
#include "tests/peers/master/MasterPeerFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"
#include "transport/session/CProcessCommandHandlerMasterConnect.h"
#include "transport/connection/IConnection.h"
#include "transport/session/RemoteSessionManager.h"

namespace oxtest::c_process_command_handler_master_connect_test {

using oxasiolib::CProcessCommandHandlerMasterConnect;
using oxasiolib::IConnection;
using oxhelper::MasterCommand;
using oxhelper::MasterResponse;
using Override = oxtest::peers::MasterPeer::Override;

namespace {

// Every response the callback received.
struct Responses {
  void Add(const MasterResponse& response) {
    std::lock_guard lock(mutex);
    received.push_back(response);
  }
  // Returns a copy, so that callers can look at the responses without holding the lock while more
  // arrive.
  std::vector<MasterResponse> Get() const {
    std::lock_guard lock(mutex);
    return received;
  }
  // Locks through Get(), so it must not be called with the mutex already held.
  std::size_t Count() const { return Get().size(); }
  // The callback keeps a plain pointer to this object, which therefore has to outlive every
  // session that may still report to it.
  CProcessCommandHandlerMasterConnect::ResponseCallback Callback() {
    return [this](MasterResponse& response) { Add(response); };
  }
  mutable std::mutex mutex;
  std::vector<MasterResponse> received;
};

// The note contains the character that separates parameters in a request. It must reach the peer
// as a_b, or it would be split into another parameter.
MasterCommand TestCommand(const std::wstring& function) {
  MasterCommand command;
  command.AddString(L"F", function);
  command.AddString(L"Note", L"a&b");
  return command;
}

class CProcessCommandHandlerMasterConnectTest : public mastertest::MasterPeerFixture {
 protected:
  void TearDown() override {
    // Both encryption settings outlast the test, and other tests depend on starting without an
    // encryption object.
    CProcessCommandHandlerMasterConnect::ReleaseEncryption();
    oxnetwork::SetMasterEncryption(nullptr);
    MasterPeerFixture::TearDown();
    // A session the peer left reports to `responses`: it goes before they do.
    EXPECT_TRUE(oxtest::Eventually([] { return oxasiolib::RemoteSessionManager::GetRemoteSessionCount() == 0; }));
  }
  // Sends a request of the function and waits for one response.
  MasterResponse RoundTrip(const std::wstring& function, bool encrypt = false) {
    const auto session = CProcessCommandHandlerMasterConnect::CreateMasterConnect(
        responses.Callback(), TestCommand(function), IConnection::Tcp, std::nullopt, encrypt);
    EXPECT_NE(session, nullptr);
    // A non-fatal check, because ASSERT macros can't be used in a function that returns a value.
    EXPECT_TRUE(oxtest::Eventually([&] { return responses.Count() >= 1; }));
    // Without a response the result is -1, a code no test here expects, so the caller's check
    // fails instead of reading an empty list.
    return responses.Count() == 0 ? MasterResponse(-1) : responses.Get()[0];
  }
  // No second delivery arrives once the session has gone.
  void ExpectOneDelivery() {
    // Once no session is left, nothing remains that could call the callback, so the count is
    // final.
    EXPECT_TRUE(oxtest::Eventually([&] { return oxasiolib::RemoteSessionManager::GetRemoteSessionCount() == 0; }));
    EXPECT_EQ(responses.Count(), 1u);
  }

  Responses responses;
};

}  // namespace

TEST_F(CProcessCommandHandlerMasterConnectTest, RequestCarriesTheIdentityAndTheAnswerIsDeliveredOnce) {
  oxtest::LogCapture log;
  const MasterResponse response = RoundTrip(L"Echo");
  EXPECT_EQ(response.errorCode, 0);
  EXPECT_EQ(response.text, L"OK");
  ExpectOneDelivery();
  const auto requests = peer->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].type, 18);
  // The function has to come first in the text, followed directly by ic.
  EXPECT_EQ(requests[0].text.find("f=Echo&ic="), 0u) << requests[0].text;
  std::vector<std::string> keys;
  for (const auto& [key, value] : requests[0].parameters) keys.push_back(key);
  // TestCommand supplies only f and note; the others are added on the way out. The whole list is
  // compared, so an unexpected parameter fails as well.
  EXPECT_EQ(keys, (std::vector<std::string>{"f", "ic", "id", "mid", "midv", "note", "v"}));
  EXPECT_EQ(requests[0].parameters.at("note"), "a_b");
  EXPECT_EQ(requests[0].parameters.at("mid"), "mid1");
  EXPECT_EQ(requests[0].parameters.at("midv"), "1");
  EXPECT_FALSE(requests[0].hasBinaryMarker);
  EXPECT_TRUE(log.Contains(L"::CreateMasterConnect(): " + oxhelper::StringToWString(peer->Host()) + L":5938, Connection ",
                           100));
  EXPECT_TRUE(log.Contains(L"::ReceivedMasterResponse(): Received MasterCommand OK", 100));
}

TEST_F(CProcessCommandHandlerMasterConnectTest, RequestGoesOutWithoutAMachineIdentifier) {
  // Each row states whether a machine identifier is published, its texts by generation, the
  // generation in use and the parameter keys the peer must see.
  struct Case {
    bool published;
    std::map<std::int32_t, std::wstring> texts;
    std::int32_t version;
    std::vector<std::string> keys;
  };
  // With nothing published both mid and midv are missing. With generation 1 in use but a text only
  // for 0, midv is still sent and just mid is left out.
  const std::vector<Case> cases = {
      {false, {}, 0, {"f", "ic", "id", "note", "v"}},
      // Generation 1 in use without a text for it: reading the current MID throws.
      {true, {{0, L"mac0"}}, 1, {"f", "ic", "id", "midv", "note", "v"}},
  };
  // The peer keeps the requests of all rows, so the row number is also the position of its
  // request.
  std::size_t index = 0;
  for (const Case& c : cases) {
    // Destroys the old publication first. The assignment below alone would construct the new one
    // while the old one still exists.
    mid.reset();
    if (c.published) mid = std::make_unique<mastertest::PublishedMid>(c.texts, c.version);
    oxtest::LogCapture log;
    {
      // RoundTrip would otherwise return the previous row's response at once. The block releases
      // the lock before RoundTrip takes it again.
      std::lock_guard lock(responses.mutex);
      responses.received.clear();
    }
    EXPECT_EQ(RoundTrip(L"Echo").errorCode, 0);
    ASSERT_EQ(peer->Requests().size(), index + 1);
    std::vector<std::string> keys;
    const auto request = peer->Requests()[index];
    for (const auto& [key, value] : request.parameters) keys.push_back(key);
    EXPECT_EQ(keys, c.keys);
    bool logged = false;
    // The line can come from different causes, so only its level and the method name in it are
    // checked.
    for (const auto& [level, text] : log.Lines()) {
      logged = logged || (level == 300 && text.find(L"::HandleMasterConnect(): ") != std::wstring::npos);
    }
    EXPECT_TRUE(logged);
    ++index;
  }
}

TEST_F(CProcessCommandHandlerMasterConnectTest, AnswersOfTheMasterReachTheCallback) {
  struct Case {
    Override answer;
    std::int32_t code;
    std::wstring text;
    std::string binary;
    bool wrong;
  };
  // A code other than 0 is passed on with its text and logged as wrong. Binary data starts after
  // the last &Binary= marker, so the second row gives the text A&Binary=xy and the data z. The
  // third row shows that the text is decoded as UTF-8: the bytes C3 A9 become one character.
  const std::vector<Case> cases = {
      {Override{std::string("x"), 7}, 7, L"x", "", true},
      {Override{std::string("A&Binary=xy&Binary=z"), 0}, 0, L"A&Binary=xy", "z", false},
      {Override{std::string("\xC3\xA9t\xC3\xA9"), 0}, 0, L"\u00e9t\u00e9", "", false},
  };
  int index = 0;
  for (const Case& c : cases) {
    // Each row uses a function name of its own, F0 to F2, so an earlier row's override can't
    // answer it.
    const std::wstring function = L"F" + std::to_wstring(index++);
    peer->SetOverride(oxhelper::WString2Utf8(function, true), c.answer);
    oxtest::LogCapture log;
    {
      std::lock_guard lock(responses.mutex);
      responses.received.clear();
    }
    const MasterResponse response = RoundTrip(function);
    EXPECT_EQ(response.errorCode, c.code);
    EXPECT_EQ(response.text, c.text);
    EXPECT_EQ(std::string(response.binary.begin(), response.binary.end()), c.binary);
    EXPECT_EQ(log.Contains(L"::ReceivedMasterResponse(): Wrong MasterResponse: ", 300), c.wrong);
    ExpectOneDelivery();
  }
}

TEST_F(CProcessCommandHandlerMasterConnectTest, SilentMasterTimesOutAfterEighteenSeconds) {
  Override silent;
  silent.silence = true;
  peer->SetOverride("Echo", silent);
  oxtest::LogCapture log;
  CProcessCommandHandlerMasterConnect::CreateMasterConnect(responses.Callback(), TestCommand(L"Echo"), IConnection::Tcp,
                                                          std::nullopt, false);
  // The request must have reached the peer first, so that the time-out measured is the one for the
  // answer.
  ASSERT_TRUE(peer->WaitForRequests(1));
  // The clock only moves by hand. Advancing it before the timer is armed would leave the timer
  // waiting for a time that never comes.
  ASSERT_TRUE(AdvanceWhenArmed(boost::posix_time::seconds(18)));
  ASSERT_TRUE(oxtest::Eventually([&] { return responses.Count() >= 1; }));
  // 14 is the code for a time-out, as opposed to 11 for a session that ended and 10 for a
  // connection that was not made.
  EXPECT_EQ(responses.Get()[0].errorCode, 14);
  EXPECT_TRUE(log.Contains(L"::HandleMasterCommandTimeout(): MasterCommand timed out", 400));
  ExpectOneDelivery();
}

TEST_F(CProcessCommandHandlerMasterConnectTest, SessionEndingBeforeTheAnswerDelivers11Once) {
  Override silent;
  silent.silence = true;
  peer->SetOverride("Echo", silent);
  const auto session = CProcessCommandHandlerMasterConnect::CreateMasterConnect(
      responses.Callback(), TestCommand(L"Echo"), IConnection::Tcp, std::nullopt, false);
  ASSERT_NE(session, nullptr);
  // Makes sure the session is ended while it waits for the answer and not while it is still
  // connecting.
  ASSERT_TRUE(peer->WaitForRequests(1));
  session->DisconnectAndEndSession(9);
  ASSERT_TRUE(oxtest::Eventually([&] { return responses.Count() >= 1; }));
  // The callback gets 11, not the reason 9 passed to the disconnect.
  EXPECT_EQ(responses.Get()[0].errorCode, 11);
  // The time-out finds the timer cancelled and the callback used.
  clock->Advance(boost::posix_time::seconds(18));
  ExpectOneDelivery();
}

TEST_F(CProcessCommandHandlerMasterConnectTest, RefusedConnectDelivers10) {
  // Nothing listens on the block's host 2.
  SetSetting(oxhelper::GlobalSettingsKeys::Gatewayname, oxhelper::StringToWString(block.Address(2).to_string()));
  oxtest::LogCapture log;
  // A failed connect is reported through the callback like any answer, so RoundTrip needs no
  // special case for it.
  EXPECT_EQ(RoundTrip(L"Echo").errorCode, 10);
  EXPECT_TRUE(log.Contains(L"::HandleMasterConnect(): MasterConnect to ", 200));
  EXPECT_EQ(responses.Count(), 1u);
}

// The session of an answered or a refused request ends and goes at once,
// also while the master keeps its side of the connection the device has
// half-closed (the peer here never ends it): the network side's stop finds
// nothing to wait for.
TEST_F(CProcessCommandHandlerMasterConnectTest, AnsweredAndRefusedRequestsLeaveNoSessionBehind) {
  using oxasiolib::RemoteSessionManager;
  // The counts before the first request are the baseline, so the test does not depend on them
  // being 0.
  const std::size_t indexed = RemoteSessionManager::GetRemoteSessionCount();
  const std::int64_t live = RemoteSessionManager::GetSessionCountGauge();
  // The answered request has to come first, because the changed gateway setting stays in place for
  // the rest of the test.
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused);
    // Nothing listens on the block's host 2.
    if (refused) SetSetting(oxhelper::GlobalSettingsKeys::Gatewayname, oxhelper::StringToWString(block.Address(2).to_string()));
    {
      std::lock_guard lock(responses.mutex);
      responses.received.clear();
    }
    EXPECT_EQ(RoundTrip(L"Echo").errorCode, refused ? 10 : 0);
    // Both counts must return: one covers the sessions listed by the manager, the other those
    // still alive, and a session can leave the list while something still holds it.
    EXPECT_TRUE(oxtest::Eventually([&] {
      return RemoteSessionManager::GetRemoteSessionCount() == indexed &&
             RemoteSessionManager::GetSessionCountGauge() == live;
    })) << RemoteSessionManager::GetRemoteSessionCount() << " sessions listed, "
        << RemoteSessionManager::GetSessionCountGauge() << " alive";
  }
}

TEST_F(CProcessCommandHandlerMasterConnectTest, ProtocolsWithoutConnectionDeliver10AndNoSession) {
  // 0 is unknown, 3 and 6 are refused by the connection factory with an exception.
  for (const int protocol : {0, 3, 6, 42}) {
    // A separate list for each protocol, so that a response to one can't be counted for the next.
    Responses local;
    const auto session = CProcessCommandHandlerMasterConnect::CreateMasterConnect(
        local.Callback(), TestCommand(L"Echo"), protocol, std::nullopt, false);
    // The caller gets no session, yet the callback still runs, so the failure is learned from the
    // response alone.
    EXPECT_EQ(session, nullptr) << protocol;
    ASSERT_TRUE(oxtest::Eventually([&] { return local.Count() >= 1; })) << protocol;
    EXPECT_EQ(local.Get()[0].errorCode, 10) << protocol;
    EXPECT_EQ(local.Count(), 1u);
  }
  // Checked after the loop, so it covers all four protocols.
  EXPECT_TRUE(peer->Requests().empty());
}

TEST_F(CProcessCommandHandlerMasterConnectTest, EncryptionWithoutObjectDelivers99AndSendsNothing) {
  oxtest::LogCapture log;
  // InitializeEncryption has not been called, so encrypting fails. The request must not fall back
  // to being sent in plain form.
  EXPECT_EQ(RoundTrip(L"Echo", true).errorCode, 99);
  EXPECT_TRUE(log.Contains(L"::HandleMasterConnect(): EncryptAndSign() failed!", 300));
  ExpectOneDelivery();
  EXPECT_TRUE(peer->Requests().empty());
}

TEST_F(CProcessCommandHandlerMasterConnectTest, UnreadableEncryptedAnswerDelivers99) {
  Override encrypted{std::string("OK"), 0};
  // Marks the plain text OK as an encrypted answer, so decrypting fails whether or not an
  // encryption object exists.
  encrypted.responseType = 30;
  peer->SetOverride("Echo", encrypted);
  // The case without an object has to run first, because the object stays until TearDown once it
  // is created.
  for (const bool withEncryption : {false, true}) {
    if (withEncryption) CProcessCommandHandlerMasterConnect::InitializeEncryption();
    oxtest::LogCapture log;
    {
      std::lock_guard lock(responses.mutex);
      responses.received.clear();
    }
    EXPECT_EQ(RoundTrip(L"Echo").errorCode, 99) << withEncryption;
    EXPECT_TRUE(log.Contains(L"::ReceivedMasterResponse(): DecryptAndVerifySign() failed!", 300));
    ExpectOneDelivery();
  }
}

TEST_F(CProcessCommandHandlerMasterConnectTest, EncryptedRequestGoesOutAsType29) {
  CProcessCommandHandlerMasterConnect::InitializeEncryption();
  CProcessCommandHandlerMasterConnect::CreateMasterConnect(responses.Callback(), TestCommand(L"Echo"), IConnection::Tcp,
                                                          std::nullopt, true);
  ASSERT_TRUE(peer->WaitForRequests(1));
  const auto request = peer->Requests()[0];
  // Type 29 marks an encrypted request; the same command goes out as type 18 when it is plain.
  EXPECT_EQ(request.type, 29);
  EXPECT_GT(request.binary.size(), 100u);
  // The plain form starts with f=Echo, so finding it in the body would mean the parameters were
  // sent readable.
  EXPECT_EQ(std::string(request.binary.begin(), request.binary.end()).find("f=Echo"), std::string::npos);
  EXPECT_EQ(responses.Count(), 0u);
}

TEST_F(CProcessCommandHandlerMasterConnectTest, NewGatewayGivesANewEncryptionObject) {
  oxnetwork::SetMasterEncryption(std::make_shared<oxasiolib::MasterConnectEncryption>());
  CProcessCommandHandlerMasterConnect::InitializeEncryption();
  const auto first = CProcessCommandHandlerMasterConnect::GetEncryption();
  ASSERT_NE(first, nullptr);
  // Changing the setting must be enough to replace the object; InitializeEncryption is not called
  // again.
  SetSetting(oxhelper::GlobalSettingsKeys::Gatewayname, std::wstring(L"127.0.0.9"));
  const auto second = CProcessCommandHandlerMasterConnect::GetEncryption();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
}

}  // namespace oxtest::c_process_command_handler_master_connect_test
