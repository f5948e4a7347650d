/*
 * Checks how UDP connectivity and key answers from the master are read, and then sends those
 * requests to a master peer. The table tests give hand-built responses to the parsers and compare
 * record and log. The peer test uploads the device's own key, gives a partner account other keys
 * and asks for both, so an answer from the wrong account would be noticed. Its callbacks store
 * their records under a lock, and the test waits for one record before it looks at the request the
 * peer received.
 */
#include "network/master/CMasterConnector.h"
#include "network/master/CMasterConnectorAsio.h"

#include "encryption/crypto/CEncryption.h"
#include "network/records/MasterResponse.h"
#include "tests/peers/master/MasterPeerFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace oxtest::c_master_connector_keys_test {

namespace {

using Oxbrindle_ClientFunctions::CMasterConnector;
using Oxbrindle_ClientFunctions::CMasterConnectorAsio;
using oxhelper::MasterResponse;

MasterResponse KeysAnswer(std::int32_t code, const std::wstring& text, std::vector<std::uint8_t> binary = {}) {
  MasterResponse response(code);
  response.text = text;
  response.binary = std::move(binary);
  return response;
}

TEST(CMasterConnectorKeysTest, UdpConnectivityAnswers) {
  const std::vector<std::uint16_t> noPorts(20, 0);
  // Pads the expected ports to 20 entries, the size a parsed record has whatever the number of
  // ports in the text. A default record has an empty list instead.
  const auto ports = [&](std::vector<std::uint16_t> first) {
    first.resize(20, 0);
    return first;
  };
  std::vector<std::uint16_t> nineteen;
  for (std::uint16_t p = 1; p <= 19; ++p) nineteen.push_back(p);
  nineteen.push_back(0);  // at most 19 ports: the last entry stays 0
  std::wstring manyFields = L"host";
  // 25 ports are more than the list takes, so the parser has to stop and not write past the end.
  for (int p = 1; p <= 25; ++p) manyFields += L":" + std::to_wstring(p);
  // The text is read as host:ports+p1:p2:p3+p4. "h:1+7:8:9+10" gives host "h", port 1, then 7, 8,
  // 9 and 10. A failed field does not discard what was read before it: "h:1+300:8:9" keeps host
  // and port. In "h:1:70000:x:3" the two bad ports read as 0 and the 3 keeps its place as the
  // fourth entry.
  const struct {
    std::int32_t code;
    std::wstring text;
    bool isDefault;
    int p1, p2, p3, p4;
    std::string first;
    std::vector<std::uint16_t> ports;
    const wchar_t* line;
  } cases[] = {
      {0, L"1.2.3.4:5000:5001", false, 0, 0, 0, 0, "1.2.3.4", ports({5000, 5001}), nullptr},
      {0, L"UNKNOWN", true, 0, 0, 0, 0, "", {}, nullptr},
      {14, L"", true, 0, 0, 0, 0, "", {}, nullptr},
      {0, L"host", true, 0, 0, 0, 0, "", {}, nullptr},
      {0, L"h:1+7:8:9+10", false, 7, 8, 9, 10, "h", ports({1}), nullptr},
      {0, manyFields, false, 0, 0, 0, 0, "host", nineteen, nullptr},
      // A P1 above 255 is a failed field, never cut to its low byte.
      {0, L"h:1+300:8:9", false, 0, 0, 0, 0, "h", ports({1}), L"UDPInitPorts: parse segments[1] failed!"},
      {0, L"h:1+7:8", false, 0, 8, 0, 0, "h", ports({1}), L"UDPInitPorts: parse segments[1] failed!"},
      {0, L"h:1+7:8:9+x", false, 7, 8, 9, 0, "h", ports({1}), L"UDPInitPorts: parse segments[2] failed!"},
      {0, L"h:1:70000:x:3", false, 0, 0, 0, 0, "h", ports({1, 0, 0, 3}), L"CMasterConnector::GetUDPConnectivity"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    oxtest::LogCapture log;
    const auto record = CMasterConnector::ParseUDPConnectivity(KeysAnswer(c.code, c.text));
    EXPECT_EQ(record.isDefault, c.isDefault);
    EXPECT_EQ(record.p1, c.p1);
    EXPECT_EQ(record.p2, c.p2);
    EXPECT_EQ(record.p3, c.p3);
    EXPECT_EQ(record.p4, c.p4);
    EXPECT_EQ(record.firstField, c.first);
    EXPECT_EQ(record.ports, c.ports);
    // A null line means that nothing is expected of the log, not that the log must be empty.
    if (c.line) EXPECT_TRUE(log.Contains(c.line, 300));
  }
}

TEST(CMasterConnectorKeysTest, KeyAnswers) {
  // Both parsers get the same answers and must agree. The binary part becomes the key only with
  // "OK"; the byte sent along with "NOKEY" is dropped. "OK" without a binary part is still status
  // 1, so the status alone does not prove that a key is present.
  const struct {
    MasterResponse response;
    std::int32_t status;
    std::vector<std::uint8_t> key;
  } cases[] = {
      {KeysAnswer(0, L"OK", {1, 2, 3}), 1, {1, 2, 3}},
      {KeysAnswer(0, L"OK"), 1, {}},
      {KeysAnswer(0, L"NOKEY", {1}), 2, {}},
      {KeysAnswer(10, L""), 3, {}},
  };
  for (const auto& c : cases) {
    oxtest::LogCapture log;
    const auto publicKey = CMasterConnectorAsio::ParseGetPublicKeyResponse(c.response);
    const auto signatureKey = CMasterConnectorAsio::ParseGetSignatureKeyResponse(c.response);
    EXPECT_EQ(publicKey.status, c.status) << c.response.text;
    EXPECT_EQ(publicKey.key, c.key);
    EXPECT_EQ(signatureKey.status, c.status);
    EXPECT_EQ(signatureKey.key, c.key);
    // Compared with a condition, so the line must appear for the error code and must be absent for
    // the other answers.
    EXPECT_EQ(log.Contains(L"CmasterConnectorAsio::HandleMasterResponseGetPublicKey(): MasterConnect failed. ErrorCode=10",
                           300),
              c.status == 3);
  }
}

class CMasterConnectorKeysPeerTest : public mastertest::MasterPeerFixture {};

// What one request's callback delivered (it runs on an I/O thread).
template <class Record>
class KeysDelivered {
 public:
  // The function points back to this object, which therefore has to live until the request has
  // called it.
  std::function<void(const Record&)> Callback() {
    return [this](const Record& record) {
      std::lock_guard lock(mutex_);
      records_.push_back(record);
    };
  }
  // The one record delivered; a default record (and a failure) when none came.
  Record One() {
    // The lock is taken inside the probe and released between probes; held around the wait, it
    // would block the callback being waited for.
    EXPECT_TRUE(oxtest::Eventually([&] {
      std::lock_guard lock(mutex_);
      return !records_.empty();
    }));
    std::lock_guard lock(mutex_);
    EXPECT_EQ(records_.size(), 1u);
    return records_.empty() ? Record{} : records_[0];
  }

 private:
  std::mutex mutex_;
  std::vector<Record> records_;
};

TEST_F(CMasterConnectorKeysPeerTest, KeysGoUpAndComeBackAndPingAndUdpRequestsAreSent) {
  constexpr std::int32_t kOwnId = 100000003;
  constexpr std::int32_t kPartnerId = 100000007;
  SetSetting(oxhelper::GlobalSettingsKeys::ClientID, kOwnId);
  // The key pair must exist before its public half can be exported.
  oxhelper::CEncryption::GeneratePrivateKeys();
  std::vector<std::uint8_t> blob(148);
  // Starts as the size of the buffer handed to the export.
  std::uint32_t length = 148;
  ASSERT_TRUE(oxhelper::CEncryption::ExportOwnPublicKey(0, blob.data(), length));
  KeysDelivered<std::int32_t> uploaded;
  // With false the blob is uploaded as the public key, which the peer's stored key confirms below.
  CMasterConnectorAsio::SetKey(false, blob, uploaded.Callback(), 1, std::nullopt);
  EXPECT_EQ(uploaded.One(), 1);
  EXPECT_EQ(peer->StoredPublicKey(), blob);
  EXPECT_EQ(peer->PublicKeyOf(kOwnId), blob);

  // Keys are answered per account: the partner's are not the device's upload.
  std::vector<std::uint8_t> partnerPublic(148, 0x11), partnerSignature(148, 0x22);
  peer->SetAccountKeys(kPartnerId, partnerPublic, partnerSignature);
  const struct {
    std::int32_t account;
    std::int32_t status;
    std::vector<std::uint8_t> publicKey;
  } accounts[] = {{kOwnId, 1, blob}, {kPartnerId, 1, partnerPublic}, {100000009, 2, {}}};
  for (const auto& account : accounts) {
    SCOPED_TRACE(account.account);
    KeysDelivered<oxnetwork::GetPublicKeyResponse> keys;
    CMasterConnectorAsio::GetPublicKey(keys.Callback(), account.account);
    const auto key = keys.One();
    EXPECT_EQ(key.status, account.status);
    EXPECT_EQ(key.key, account.publicKey);
    // The answer has already arrived, so the peer's latest request is the one for this account.
    EXPECT_EQ(peer->Requests().back().parameters.at("clientid"), std::to_string(account.account));
  }
  KeysDelivered<oxnetwork::GetSignatureKeyResponse> signature;
  CMasterConnectorAsio::GetSignatureKey(signature.Callback(), kPartnerId);
  EXPECT_EQ(signature.One().key, partnerSignature);

  // The first plus ends the port list and the second introduces p4, so this text gives port 4000
  // and p4 4.
  peer->SetOverride("GetUDPConnectivity", oxtest::peers::MasterPeer::Override{std::string("9.8.7.6:4000+1:2:3+4"), 0});
  KeysDelivered<oxhelper::oxudp::UdpConnectivity> udp;
  CMasterConnector::GetUDPConnectivity(55, 66, udp.Callback(), 1, std::nullopt);
  const auto record = udp.One();
  EXPECT_EQ(record.firstField, "9.8.7.6");
  // Asserted before indexing, because a default record has no ports.
  ASSERT_EQ(record.ports.size(), 20u);
  EXPECT_EQ(record.ports[0], 4000);
  EXPECT_EQ(record.p4, 4);
  EXPECT_EQ(peer->Requests().back().parameters.at("threadid"), "66");

  oxtest::LogCapture log;
  peer->SetOverride("PingClient", oxtest::peers::MasterPeer::Override{std::string("NO"), 0});
  // This call takes no callback, so the logged refusal is the only sign that the exchange is over.
  // The peer's last request is read only after it.
  CMasterConnectorAsio::PingClient(L"1", L"0");
  EXPECT_TRUE(oxtest::Eventually(
      [&] { return log.Contains(L"CMasterConnectorAsioClient::HandleMasterResponse: error 0 (response = NO)", 200); }));
  EXPECT_EQ(peer->Requests().back().parameters.at("httpin"), "1");
}

}  // namespace

}  // namespace oxtest::c_master_connector_keys_test
