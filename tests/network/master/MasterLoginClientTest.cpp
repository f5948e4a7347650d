/*
 * Runs MasterLoginClient against a MasterPeer that records the requests it gets and whose answers
 * a test can override. StartLogin delivers its result through a callback, so the fixture's Login
 * waits for it and returns it. The tests then check the order of the functions the peer saw, the
 * key flags and settings left on the device, and the log. The upload flags decide what goes before
 * the login, and the key hash in the answer decides whether the keys are uploaded again. The last
 * test logs in only to register the keys, then sends encrypted requests directly.
 */
#include "network/master/MasterLoginClient.h"

#include "core/settings/AsioSettings.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "core/settings/OwnWendrakeID.h"
#include "encryption/crypto/CEncryption.h"
#include "network/records/MasterCommand.h"
#include "tests/peers/master/MasterPeerFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"
#include "transport/session/CProcessCommandHandlerMasterConnect.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace oxtest::master_login_client_test {

namespace {

using oxhelper::CEncryption;
using oxnetwork::MasterLoginClient;
using oxtest::peers::MasterPeer;

constexpr std::uint32_t kAccountId = 100000042;

// A login answer that sends the device to a keep-alive server: segment n of
// `segments` (n from 1) as given, the rest empty.
std::string LoginText(const std::string& gateway, std::map<int, std::string> segments) {
  segments[4] = "2";
  segments[5] = gateway;
  segments[6] = "127.0.0.5:5938";
  std::string text;
  for (int n = 1; n <= 23; ++n) text += (n == 1 ? "" : "_") + segments[n];
  return text;
}

class MasterLoginClientTest : public mastertest::MasterPeerFixture {
 protected:
  void SetUp() override {
    mastertest::MasterPeerFixture::SetUp();
    peer->SetKeepAliveEndpoint("127.0.0.5:5938");
    // The device is on a custom server (the peer): the login's gateway is kept.
    peer->SetGatewayName(peer->Host());
    peer->AddAccount({kAccountId, 5});
    // The device must use the ID of the account added above, because the peer keeps the uploaded
    // keys by account.
    SetSetting(oxhelper::GlobalSettingsKeys::ClientID, static_cast<std::int32_t>(kAccountId));
    CEncryption::GeneratePrivateKeys();  // both upload flags set
  }

  // Runs one login to its result.
  MasterLoginClient::LoginUserResponse Login() {
    MasterLoginClient::StartLogin([this](const MasterLoginClient::LoginUserResponse& response) {
      std::lock_guard lock(mutex_);
      results_.push_back(response);
    });
    // This waits for exactly one result, so a test that logs in again must clear results_ first: a
    // leftover entry could end the wait at once and be returned as the new result.
    EXPECT_TRUE(oxtest::Eventually([this] { return Results().size() == 1; }));
    const auto results = Results();
    // After a timeout the expectation above has failed, and the default response avoids indexing
    // an empty vector.
    return results.empty() ? MasterLoginClient::LoginUserResponse{} : results[0];
  }
  std::vector<MasterLoginClient::LoginUserResponse> Results() {
    std::lock_guard lock(mutex_);
    return results_;
  }
  // Lists the requests of the whole test, not just those of the last login, so a test with several
  // logins has to skip the earlier ones.
  std::vector<std::string> Functions() const {
    std::vector<std::string> functions;
    for (const auto& request : peer->Requests()) functions.push_back(request.parameters.at("f"));
    return functions;
  }

  std::mutex mutex_;
  std::vector<MasterLoginClient::LoginUserResponse> results_;
};

TEST_F(MasterLoginClientTest, PendingUploadsGoFirstAndOnlyWhenPending) {
  const struct {
    int encryptionFlag;
    int signatureFlag;
    std::vector<std::string> functions;
  } cases[] = {
      {1, 1, {"SetPublicKey", "SetSignatureKey", "Login"}},
      {0, 1, {"SetSignatureKey", "Login"}},
      {1, 0, {"SetPublicKey", "Login"}},
  };
  // Number of requests already accounted for: 3 after the first case, 5 after the second and 7
  // after the third, so the lone login at the end makes 8.
  std::size_t before = 0;
  for (const auto& c : cases) {
    results_.clear();
    CEncryption::SetNewEncryptionKey(c.encryptionFlag);
    CEncryption::SetNewSignatureKey(c.signatureFlag);
    const auto result = Login();
    EXPECT_EQ(result.status, 2);
    auto functions = Functions();
    functions.erase(functions.begin(), functions.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(functions, c.functions);
    before += functions.size();
    EXPECT_EQ(CEncryption::IsNewEncryptionKey(), 0) << "an OK clears the flag";
    EXPECT_EQ(CEncryption::IsNewSignatureKey(), 0);
  }
  // With both flags clear and the master's hash of the uploaded key matching,
  // the login goes alone.
  results_.clear();
  EXPECT_EQ(Login().status, 2);
  EXPECT_EQ(Functions().back(), "Login");
  EXPECT_EQ(Functions().size(), before + 1);
}

TEST_F(MasterLoginClientTest, AForeignKeyHashRenewsTheKeysOnce) {
  oxtest::LogCapture log;
  // Clearing the flags set by SetUp holds the uploads back, so the first login goes out before the
  // peer has a key.
  CEncryption::SetNewEncryptionKey(0);
  CEncryption::SetNewSignatureKey(0);
  // The master has no key of the device yet: its hash is 0.
  const auto renewed = Login();
  EXPECT_EQ(Functions(), (std::vector<std::string>{"Login", "SetPublicKey", "SetSignatureKey", "Login"}));
  EXPECT_TRUE(log.Contains(L"Updating Keys on Login", 100));
  EXPECT_EQ(renewed.status, 2);
  EXPECT_EQ(renewed.keyHash, CEncryption::GetOwnKeyHash()) << "the master hashes the uploaded blob as the device does";
  EXPECT_NE(renewed.keyHash, 0);

  results_.clear();
  // Segment 7 carries the key hash. The fixed 12345 is sent for each login, so renewing the keys
  // can't cure the mismatch.
  peer->SetOverride("Login", MasterPeer::Override{LoginText(peer->Host(), {{7, "12345"}}), 0});
  const auto wrong = Login();
  EXPECT_EQ(wrong.status, 2) << "a second mismatch is delivered as it stands";
  EXPECT_EQ(wrong.keyHash, 12345);
  EXPECT_TRUE(log.Contains(L"MC.Login.WrongKey SH=12345 MH=" + std::to_wstring(CEncryption::GetOwnKeyHash()), 300));
  // The first login made 4 requests and this one makes 4 more: login, two uploads, login. A client
  // that renewed a second time would go past 8.
  EXPECT_EQ(Functions().size(), 8u) << "one renewal per client";
}

TEST_F(MasterLoginClientTest, ARefusedUploadEndsTheLoginWithStatus7) {
  // SetUp left both flags set, so the encryption key goes first. Its refusal holds back the
  // signature key as well as the login.
  peer->SetOverride("SetPublicKey", MasterPeer::Override{std::string("DENIED"), 0});
  EXPECT_EQ(Login().status, 7);
  EXPECT_EQ(Functions(), (std::vector<std::string>{"SetPublicKey"})) << "no login after a refused upload";
  EXPECT_EQ(CEncryption::IsNewEncryptionKey(), 1) << "the upload is tried again before the next login";
}

TEST_F(MasterLoginClientTest, TheLoginAnswerIsStoredForTheNetworkSide) {
  auto& settings = *published.settings;
  // Sent back as segment 7, the matching hash keeps the client from renewing its keys.
  const std::int32_t ownHash = CEncryption::GetOwnKeyHash();
  const struct {
    std::string vpn;
    std::int32_t storedVpn;
    bool vpnRefused;
    std::string serverId = "777";  // segment 15: the device ID for the servers
  } cases[] = {
      {"10.1.2.3", 0, false},
      // No IPv4 address: the parser's failure value must not become the address.
      {"255.255.255.255x", 0, true},
      {"", 0, false},
      // No device ID is negative: refused with a line, the one before kept.
      {"", 0, false, "-5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vpn);
    results_.clear();
    // Without this reset the address stored by the first case could still be there in the later
    // ones, which expect 0.
    settings.SetProperty(oxnetwork::MachineSettingsKeys::VPN_IP, std::int32_t{0}, false, oxhelper::ChangedByLogic);
    oxtest::LogCapture log;
    peer->SetOverride("Login", MasterPeer::Override{LoginText(peer->Host(), {{7, std::to_string(ownHash)},
                                                               {10, c.vpn},
                                                               {12, "1.2.3.4:3478"},
                                                               {13, "5.6.7.8:3478"},
                                                               {15, c.serverId}}),
                                                    0});
    const auto result = Login();
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(settings.GetString(oxasiolib::AsioSettingsKeys::UDPPingdestination1), L"1.2.3.4:3478");
    EXPECT_EQ(settings.GetString(oxasiolib::AsioSettingsKeys::UDPPingdestination2), L"5.6.7.8:3478");
    // For "-5" the 777 comes from an earlier case, so that case has to run after one that stored
    // it.
    EXPECT_EQ(oxhelper::GetOwnWendrakeID(), 777u);
    in_addr expected{};
    if (c.vpn == "10.1.2.3") inet_pton(AF_INET, "10.1.2.3", &expected);
    EXPECT_EQ(settings.GetInt(oxnetwork::MachineSettingsKeys::VPN_IP), static_cast<std::int32_t>(expected.s_addr));
    EXPECT_EQ(log.Contains(L"is no IPv4 address", 300), c.vpnRefused);
    EXPECT_EQ(log.Contains(L"MasterLoginClient: device ID -5 for the servers out of range, not stored", 300),
              c.serverId == "-5");
  }
}

TEST_F(MasterLoginClientTest, EncryptedRequestsReachTheMasterAndItsAnswersComeBack) {
  SetSetting(oxhelper::GlobalSettingsKeys::UseTestMasterKeys, true);
  // The peer needs the uploaded signature key to verify the type 29 requests below.
  EXPECT_EQ(Login().status, 2);  // uploads both keys
  oxasiolib::CProcessCommandHandlerMasterConnect::InitializeEncryption();

  // Sends one Echo and waits for its callback. The pair holds the error code and the text; -1
  // means no answer came in time, which differs from both 0 and the 99 of a refused answer.
  const auto roundTrip = [] {
    std::mutex mutex;
    std::vector<std::pair<std::int32_t, std::wstring>> answers;
    oxhelper::MasterCommand command;
    command.AddString(L"F", L"Echo");
    oxasiolib::CProcessCommandHandlerMasterConnect::CreateMasterConnect(
        [&](oxhelper::MasterResponse& response) {
          std::lock_guard lock(mutex);
          answers.emplace_back(response.errorCode, response.text);
        },
        command, 1, std::nullopt, true);
    EXPECT_TRUE(oxtest::Eventually([&] {
      std::lock_guard lock(mutex);
      return !answers.empty();
    }));
    std::lock_guard lock(mutex);
    return answers.empty() ? std::make_pair(-1, std::wstring()) : answers[0];
  };
  EXPECT_EQ(roundTrip(), std::make_pair(0, std::wstring(L"OK")));
  const auto request = peer->Requests().back();
  EXPECT_EQ(request.type, 29);
  EXPECT_TRUE(request.verified);
  EXPECT_EQ(request.parameters.at("f"), "Echo");

  oxtest::LogCapture log;
  peer->SignAnswersWithForeignKey(true);
  // A failed signature check still reaches the callback, as error 99, so the caller isn't left
  // waiting.
  EXPECT_EQ(roundTrip().first, 99);
  EXPECT_TRUE(log.Contains(L"::ReceivedMasterResponse(): DecryptAndVerifySign() failed!", 300));

  // A plain answer to an encrypted request would skip the signature.
  peer->SignAnswersWithForeignKey(false);
  MasterPeer::Override plain;
  plain.plain = true;
  peer->SetOverride("Echo", plain);
  EXPECT_EQ(roundTrip().first, 99);
  EXPECT_TRUE(log.Contains(L"::ReceivedMasterResponse(): plain answer to an encrypted request refused", 300));

  // The master verifies a 29 with the signature key of the account inside it,
  // not with whatever was uploaded last: once the account holds another key,
  // the same request is recorded unverified and not answered.
  peer->SetOverride("Echo", MasterPeer::Override{});
  const auto ownPublic = peer->PublicKeyOf(kAccountId);
  ASSERT_FALSE(ownPublic.empty());
  // The account's encryption key takes the place of its signature key: a real key, but not the one
  // the device signs with.
  peer->SetAccountKeys(kAccountId, ownPublic, ownPublic);
  // The count is taken before sending. With no answer to wait for, the recorded request is the
  // sign that it arrived.
  const std::size_t before = peer->Requests().size();
  oxhelper::MasterCommand command;
  command.AddString(L"F", L"Echo");
  oxasiolib::CProcessCommandHandlerMasterConnect::CreateMasterConnect(
      [](oxhelper::MasterResponse&) {}, command, 1, std::nullopt, true);
  ASSERT_TRUE(peer->WaitForRequests(before + 1));
  EXPECT_EQ(peer->Requests().back().type, 29);
  EXPECT_FALSE(peer->Requests().back().verified);
}

}  // namespace

}  // namespace oxtest::master_login_client_test
