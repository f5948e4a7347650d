// The network side's secure network as the statistics writer's sender: a
// batch reaches the statistics service (ID 28) over a secure connection, and
// how a send ended becomes the writer's result.
//
// The device's secure network sends over the in-memory road of the test
// devices instead of the keep-alive channel: SendCommand is what the test
// replaces, everything above it is the product's.

#include "network/session/SecureNetwork.h"

#include "core/commands/RCommandErrorCategory.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "encryption/payload/PayloadHelpers.h"
#include "encryption/securenetwork/SecureNetworkHelper.h"
#include "network/session/SecureNetworkStack.h"
#include "statistics/BCommandWriter.h"
#include "tests/peers/master/NetworkSettingsFixture.h"
#include "tests/peers/securenetwork/InMemorySecureNetworks.h"
#include "tests/statistics/StatisticsTestDoubles.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::secure_network_statistics_test {

namespace {

constexpr std::uint32_t kOwnId = 7001;
constexpr std::uint32_t kStatisticsService = 28;

class InMemoryRoadSecureNetwork final : public oxnetwork::SecureNetwork {
 public:
  // The road is the device's own network from the in-memory test devices. This object shares
  // ownership of it and keeps no other state.
  explicit InMemoryRoadSecureNetwork(std::shared_ptr<oxencrypt::ISecureNetwork> road) : road_(std::move(road)) {}
  void SendCommand(std::uint32_t targetID, const oxhelper::BCommand& command, CommandCompletion completion) override {
    // The completion is moved on untouched, so what the road reports is exactly what the code
    // above SendCommand gets to translate.
    road_->SendCommand(targetID, command, std::move(completion));
  }

 private:
  const std::shared_ptr<oxencrypt::ISecureNetwork> road_;
};

class SecureNetworkStatisticsTest : public ::testing::Test {
 protected:
  // The process's stack is made once, from the services set then: each test
  // makes its own and leaves none behind.
  SecureNetworkStatisticsTest() {
    // Order matters here: forget any earlier stack, fill settings and services, and only then make
    // `network`, because services set after the stack exists would not be the ones it was made
    // from.
    oxnetwork::ResetSecureNetworkForTesting();
    // The same ID is given to the in-memory device below, so the stack and the road agree on who
    // is sending.
    settings->SetProperty(oxhelper::GlobalSettingsKeys::ClientID, static_cast<int>(kOwnId), false,
                          oxhelper::ChangedByLogic);
    machine.Load();
    oxnetwork::SecureNetworkServices services;
    services.clientSettings = settings;
    services.machineSettings = machine.settings;
    services.sessionIDs = [] { return std::vector<std::uint32_t>(); };
    // The test has neither a router clock nor a keep-alive session. Both services answer with a
    // null pointer, and commands travel over the road instead.
    services.routerClock = []() -> std::shared_ptr<oxnetwork::IOXClock> { return nullptr; };
    services.keepAliveSession = []() -> std::shared_ptr<oxasiolib::KeepAliveSession> { return nullptr; };
    oxnetwork::SetSecureNetworkServices(std::move(services));
    network = std::make_shared<InMemoryRoadSecureNetwork>(device.network);
    // Stands in for the statistics service: it keeps a copy of each command and then answers it
    // with a command of type 2 in the same class 35. That answer is what lets a send end as
    // delivered.
    receiving = service.network->RegisterCommandClassReceiver(
        oxclientbase::BCommandWriter::kCommandClass, [this](const oxencrypt::SecureNetworkData& data) {
          received.push_back(data.command);
          oxencrypt::SecureNetworkHelper::AnswerRCmdAck(
              data.acknowledgement, oxhelper::CByteArrayWrapper(oxhelper::BCommand(2, 35, nullptr).Serialize(), 1));
        });
  }
  ~SecureNetworkStatisticsTest() override {
    // Runs what is still queued while the fixture's members exist, since the receiver writes to
    // `received` through `this`. The network is then released before the stack beneath it is
    // reset.
    strand->RunAll();
    network.reset();
    oxnetwork::ResetSecureNetworkForTesting();
    oxnetwork::SetSecureNetworkServices({});
  }

  // Sends the command to the service and runs the road; the result, when the send completed.
  std::optional<std::int32_t> Send(std::int32_t code) {
    // Starts empty and is filled by reference during RunAll. A send that never completes returns
    // nullopt, which equals no number, so it cannot pass for result 0. The parameter `code` is the
    // target ID.
    std::optional<std::int32_t> result;
    network->SendStatisticCommand(oxhelper::BCommand(1, 35, nullptr), code, [&](std::int32_t r) { result = r; });
    strand->RunAll();
    return result;
  }

  std::shared_ptr<oxclientbase::ClientSettings> settings = MakeStatisticsSettings();
  networksettings::PublishedMachineSettings machine;
  // The declaration order is needed: the strand initialises the router, and the router initialises
  // both devices.
  std::shared_ptr<ManualStrand> strand = ManualStrand::Create();
  std::shared_ptr<InMemoryRouter> router = std::make_shared<InMemoryRouter>(strand);
  SecureNetworkTestDevice device{router, kOwnId, 0};
  SecureNetworkTestDevice service{router, kStatisticsService, 1};
  std::shared_ptr<InMemoryRoadSecureNetwork> network;
  boost::signals2::scoped_connection receiving;
  std::vector<oxhelper::BCommand> received;
};

TEST_F(SecureNetworkStatisticsTest, TheWritersBatchReachesTheStatisticsService) {
  boost::asio::io_context io;
  const auto clock = ManualClock::Create();
  SetStatisticsSetting(*settings, oxclientbase::ClientSettingsKeys::Is_Logged_In, true);
  const auto writer = oxclientbase::BCommandWriter::Create(network, settings, io, clock->Factory());
  // The second round shows that the writer can still send after a delivered batch. Clearing
  // `received` first makes the count of 1 below apply to this round alone.
  for (const char* report : {"first", "second"}) {
    SCOPED_TRACE(report);
    received.clear();
    writer->Write({{"P", "G"}}, oxhelper::MakeByteArrayTuple(std::string(report)));
    // Nothing in this test runs `io`, so the delivery does not depend on work posted there. RunAll
    // carries the batch to the service and the answer back to the writer.
    writer->Flush();
    strand->RunAll();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].GetCommandType(), 1);
    const auto events = BatchEvents(received[0]);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(oxhelper::ByteArrayView(events[0].GetParam(2)), report);
    EXPECT_EQ(writer->QueuedCount(), 0u) << "delivered: not queued again";
  }
  // The batches went encrypted: the service's receiver saw them, the road only secure packets.
  for (const auto& packet : router->SentBetween(kOwnId, kStatisticsService)) {
    // A packet on the road must still parse as a command, but one of another class than 35, which
    // is the class the receiver saw after decryption.
    const auto command = oxencrypt::GetBCommandFromPayload(packet.payload);
    ASSERT_TRUE(command);
    EXPECT_NE(command->GetCommandClass(), 35);
  }
}

TEST_F(SecureNetworkStatisticsTest, HowASendEndedBecomesTheWritersResult) {
  // This first send sets up the connection before any answer is changed, so the cases below meet a
  // connection that already works.
  ASSERT_EQ(Send(kStatisticsService), 0) << "delivered";
  struct Case {
    const char* name;
    boost::system::error_code error;
    std::int32_t result;
  };
  // Together with 0 for delivered, the table fixes the mapping: time-out and no route give 1, not
  // handled gives 2, and a cancel gives 3.
  const std::vector<Case> cases = {
      {"time-out", oxrcmd::MakeRCommandError(oxrcmd::Error_Timeout), 1},
      {"no route", oxrcmd::MakeRCommandError(oxrcmd::Error_NoRoute), 1},
      {"not handled", oxrcmd::MakeRCommandError(oxrcmd::Error_NotHandled), 2},
      {"cancelled: shut down", oxrcmd::MakeRCommandError(oxrcmd::Error_Cancel), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The function changes the answer in place through its two reference parameters. It holds `c`
    // by reference, which is valid because it is removed again before the loop moves on.
    router->SetAnswerTamper([&c](const InMemoryRouter::Packet& packet, boost::system::error_code& error,
                                 oxencrypt::PayloadPtr& reply) {
      // Only the answers to the encrypted commands: the connection stands.
      const auto sent = oxencrypt::GetBCommandFromPayload(packet.payload);
      // `packet` is the one being answered, so its sender is the device. Packets from others,
      // payloads that are no command and types other than 11 keep their real answer.
      if (packet.senderID != kOwnId || !sent || sent->GetCommandType() != 11) return;
      error = c.error;
      reply = nullptr;
    });
    EXPECT_EQ(Send(kStatisticsService), c.result);
    router->SetAnswerTamper({});
    // With the real answers back, the next send succeeds, so a failed send has not spoiled the
    // network for the following case.
    ASSERT_EQ(Send(kStatisticsService), 0);
  }
}

TEST_F(SecureNetworkStatisticsTest, ASendWithoutServiceOrTargetFails) {
  // The router knows only devices 7001 and 28, so a send to 29 finds no receiver and ends with 2.
  EXPECT_EQ(Send(29), 2) << "nobody at that ID";
  // Created after the send to 29, so the line found below can only come from the send to 0.
  LogCapture log;
  EXPECT_EQ(Send(0), 2);
  EXPECT_TRUE(log.Contains(L"SecureNetwork::SendStatisticCommand: no target", 300));
  EXPECT_TRUE(received.empty());
}

}  // namespace

}  // namespace oxtest::secure_network_statistics_test
