// The partner's account at a master: requests sent together are each
// answered in the order they were asked, a key the master does not have is
// none, uploaded keys are the account's; and requests sent together are all
// out before the first answer is awaited.

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/peers/master/MasterPeer.h"
#include "tests/peers/partner/PartnerAccount.h"
#include "tests/peers/wire/LoopbackBlock.h"
#include "tests/peers/wire/PeerConnection.h"
#include "tests/peers/wire/PeerServer.h"

namespace oxtest::peers {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kMasterPort = 5938;
constexpr std::uint8_t kRequest = 18;
constexpr std::uint8_t kAnswer = 19;
// Bounds a fault, never reached when the requests behave.
constexpr std::chrono::seconds kWait{20};
constexpr std::uint32_t kDevice = 100000500;
constexpr std::uint32_t kStranger = 100000700;

TEST(PartnerAccountTest, RequestsSentTogetherAreAnsweredInTheirOrder) {
  LoopbackBlock block;
  MasterPeer master(block, 1);
  ASSERT_TRUE(master.Listening());
  master.AddAccount({kDevice, 1});
  master.SetAccountKeys(kDevice, Bytes{1, 2, 3}, Bytes{4, 5});
  PartnerAccount account({boost::asio::ip::make_address(master.Host()), kMasterPort}, kWait);

  const std::vector<std::optional<PartnerAccount::Answer>> answers = account.RequestAll(
      {PartnerAccount::KeyQuestion("GetSignatureKey", kDevice), PartnerAccount::Registration(),
       PartnerAccount::KeyQuestion("GetPublicKey", kStranger), PartnerAccount::KeyQuestion("GetPublicKey", kDevice)});
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(PartnerAccount::KeyIn(answers[0]), Bytes({4, 5}));
  const std::optional<std::uint32_t> id = PartnerAccount::RegisteredId(answers[1]);
  ASSERT_TRUE(id);
  EXPECT_NE(*id, kDevice);
  ASSERT_TRUE(answers[2]);
  EXPECT_EQ(answers[2]->text, "UNKNOWN");
  EXPECT_FALSE(PartnerAccount::KeyIn(answers[2]));
  EXPECT_EQ(PartnerAccount::KeyIn(answers[3]), Bytes({1, 2, 3}));

  // Both uploads are the new account's.
  ASSERT_TRUE(account.UploadKeys(*id, Bytes{7, 8}, Bytes{9}));
  EXPECT_EQ(master.PublicKeyOf(*id), Bytes({7, 8}));
  EXPECT_EQ(master.SignatureKeyOf(*id), Bytes({9}));
  EXPECT_EQ(master.PublicKeyOf(kDevice), Bytes({1, 2, 3}));
}

// A master that answers a request only once all three have come in: asked
// one after another, the first would wait for its answer until the bound.
TEST(PartnerAccountTest, RequestsSentTogetherAreAllOutBeforeAnAnswerIsAwaited) {
  constexpr std::size_t kTogether = 3;
  LoopbackBlock block;
  std::mutex mutex;
  std::vector<std::pair<std::weak_ptr<PeerConnection>, std::string>> held;
  PeerServer::Options options;
  options.port = kMasterPort;
  options.onAccept = [&](const std::shared_ptr<PeerConnection>& connection) {
    connection->SetFrameHandler([&, weak = std::weak_ptr<PeerConnection>(connection)](const FrameRecord& frame) {
      if (frame.Type() != kRequest) return;
      std::vector<std::pair<std::weak_ptr<PeerConnection>, std::string>> due;
      {
        std::lock_guard lock(mutex);
        held.emplace_back(weak, std::string(frame.body.begin(), frame.body.end()));
        if (held.size() == kTogether) due = held;
      }
      for (const auto& [waiting, request] : due) {
        const std::string answer = "0@" + request;
        if (const std::shared_ptr<PeerConnection> open = waiting.lock())
          open->SendV1(kAnswer, Bytes(answer.begin(), answer.end()));
      }
    });
  };
  PeerServer master(block, options);
  ASSERT_TRUE(master.Listening());
  PartnerAccount account(master.Endpoint(), kWait);

  const std::vector<std::optional<PartnerAccount::Answer>> answers =
      account.RequestAll({{"f=First", {}}, {"f=Second", {}}, {"f=Third", {}}});
  ASSERT_EQ(answers.size(), kTogether);
  const char* const expected[] = {"f=First", "f=Second", "f=Third"};
  for (std::size_t i = 0; i < kTogether; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(answers[i]);
    EXPECT_EQ(answers[i]->code, 0);
    EXPECT_EQ(answers[i]->text, expected[i]);
  }
}

}  // namespace

}  // namespace oxtest::peers
