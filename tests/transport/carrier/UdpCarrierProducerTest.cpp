/*
 * Drives UdpCarrierProducer through a scripted connector and checks which carrier, activator and
 * notices come back. The fixture's Make builds and starts a producer whose connector writes into a
 * shared record; a case then plays the connector's part by running the callbacks stored there and
 * reads what arrived in results_ and finished_. The last case leaves the producer out and runs the
 * activators directly on carriers of a switch end, using steps_ to see when an estimator is
 * requested.
 */
#include "transport/carrier/UdpCarrierProducer.h"

#include "core/runtime/Logging.h"
#include "support/LogCapture.h"
#include "tests/transport/carrier/CarrierSwitchFixture.h"
#include "tests/transport/udp/ScriptedUdpSocket.h"
#include "transport/carrier/UdpCarrierActivators.h"
#include "transport/udp/CUdpConnection.h"
#include "transport/udp/UdpCarrier.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

namespace oxtest::udp_carrier_producer_test {
namespace {

using oxasiolib::ConnectResult;
using oxhelper::CarrierType;

// A connector the test completes: it keeps what Create was given.
class ScriptedConnector : public oxasiolib::UdpConnectionCreatorFrontend {
 public:
  // Shared with the fixture because the connector itself is moved into the producer; the test can
  // still read the record after that.
  struct Record {
    int starts = 0;
    int shutdowns = 0;
    // Starts at a value that is neither 0 nor 1, so a Create that never ran cannot satisfy a flag
    // check.
    std::uint8_t flag = 0xFF;
    std::vector<std::uint16_t> commands;
    ResultCallback result;
    FinishedCallback finished;
  };
  explicit ScriptedConnector(std::shared_ptr<Record> record, bool legacy) : record_(std::move(record)), legacy_(legacy) {}
  void Create(const std::shared_ptr<oxasiolib::IRemoteSession>&, std::uint8_t flag, ResultCallback result,
              FinishedCallback finished) override {
    record_->flag = flag;
    // Stored rather than called, so an outcome arrives only when the test runs it.
    record_->result = std::move(result);
    record_->finished = std::move(finished);
  }
  void Start() override { ++record_->starts; }
  void Shutdown() override { ++record_->shutdowns; }
  void ProcessCommand(const oxhelper::CCommand& command) override {
    record_->commands.push_back(command.GetCommandType());
  }
  bool GetLegacySwitchFlag() const override { return legacy_; }

 private:
  std::shared_ptr<Record> record_;
  bool legacy_;
};

class UdpCarrierProducerTest : public transporttest::TransportFixture {
 protected:
  void SetUp() override { oxhelper::SetLogLevel(100); }
  void TearDown() override {
    for (const auto& carrier : carriers_) carrier->EndCarrier(false, nullptr);
    // Every connection the cases made: each is in the process's connection
    // set until it closes.
    for (const auto& connection : connections_) connection->Close(false);
    // Runs last, while the members captured by the callbacks still exist, so work queued by the
    // steps above can complete.
    Poll();
  }

  std::shared_ptr<oxasiolib::UdpCarrierProducer> Make(CarrierType role, bool creatorFlag, bool legacy = false) {
    // A fresh record for each producer, so the counters start from zero in every round of a loop.
    record_ = std::make_shared<ScriptedConnector::Record>();
    auto producer = std::make_shared<oxasiolib::UdpCarrierProducer>(
        end_.session, [this](oxasiolib::CarrierProducer::ProductionResult result) { results_.push_back(result); },
        [this](CarrierType role) { finished_.push_back(role); },
        [this](oxasiolib::Carrier&, int, int) -> std::unique_ptr<oxhelper::CBandwidthEstimator> {
          // Only the request matters here, so it is noted and no estimator is supplied.
          steps_.push_back("estimator");
          return nullptr;
        },
        creatorFlag, clock_->Factory());
    // The connector has to be in place before Start, which passes it the flag and callbacks and
    // starts it before Make returns.
    producer->SetConnector(std::make_unique<ScriptedConnector>(record_, legacy), role);
    producer->Start();
    return producer;
  }
  std::shared_ptr<oxasiolib::CUdpConnection> Connection(bool heartbeatDisabled) {
    auto connection = udptest::MakeScriptedConnection(io_, clock_->Factory(), socket_);
    connection->SetHeartbeatDisabled(heartbeatDisabled);
    // Kept even when the producer reports no carrier, since TearDown must close those connections
    // too.
    connections_.push_back(connection);
    return connection;
  }

  switchtest::SwitchEnd end_{io_, 7, clock_->Factory()};
  std::shared_ptr<ScriptedConnector::Record> record_;
  std::vector<std::shared_ptr<oxasiolib::CUdpConnection>> connections_;
  udptest::ScriptedUdpSocket* socket_ = nullptr;
  std::vector<oxasiolib::CarrierProducer::ProductionResult> results_;
  std::vector<CarrierType> finished_;
  std::vector<std::string> steps_;
  std::vector<std::shared_ptr<oxasiolib::Carrier>> carriers_;
};

TEST_F(UdpCarrierProducerTest, TheResultChoosesTheCarrierAndItsActivator) {
  struct Case {
    const char* name;
    CarrierType role;
    ConnectResult result;
    bool prepareSwitch;
    bool heartbeatDisabled;
    const std::type_info& activator;
    bool carrier;
    // Compared only when a carrier is expected; in the failed rows it has no effect.
    bool creationFlag;
  };
  // A disabled heartbeat outranks both role and prepareSwitch. Otherwise a router role gives the
  // supportive activator, and a partner role gives request-switch or default depending on
  // prepareSwitch. A failure yields a null carrier but still an activator chosen by role. In the
  // connected rows the creation flag is the opposite of prepareSwitch: true gives false, as in
  // "partner after prepare-switch".
  const Case cases[] = {
      {"router, heartbeat disabled", CarrierType::UdpToRouter, ConnectResult::Connected, false, true,
       typeid(oxasiolib::LegacyClientUdpCarrierActivator), true, true},
      {"partner, heartbeat disabled", CarrierType::UdpToPartner, ConnectResult::Connected, true, true,
       typeid(oxasiolib::LegacyClientUdpCarrierActivator), true, false},
      {"router", CarrierType::UdpToRouter, ConnectResult::Connected, false, false,
       typeid(oxasiolib::SupportiveCarrierActivator), true, true},
      {"partner after prepare-switch", CarrierType::UdpToPartner, ConnectResult::Connected, true, false,
       typeid(oxasiolib::RequestSwitchCarrierActivator), true, false},
      {"partner", CarrierType::UdpToPartner, ConnectResult::Connected, false, false,
       typeid(oxasiolib::DefaultCarrierActivator), true, true},
      {"partner failed", CarrierType::UdpToPartner, ConnectResult::Failed, false, false,
       typeid(oxasiolib::DefaultCarrierActivator), false, false},
      {"router failed", CarrierType::UdpToRouter, ConnectResult::Failed, false, false,
       typeid(oxasiolib::SupportiveCarrierActivator), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    results_.clear();
    finished_.clear();
    auto producer = Make(c.role, true);
    EXPECT_EQ(record_->flag, 1);
    EXPECT_EQ(record_->starts, 1);
    // The exchange empties the record's slot before the call. A callback left there would keep a
    // cycle alive: producer, connector, record, callback, and back to the producer.
    std::exchange(record_->result, {})(c.result, c.prepareSwitch, Connection(c.heartbeatDisabled));
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_EQ(results_[0].role, c.role);
    // target_type names the exact callable stored, so an activator wrapped in a lambda would not
    // match.
    EXPECT_EQ(results_[0].activator.target_type(), c.activator);
    ASSERT_EQ(results_[0].carrier != nullptr, c.carrier);
    if (c.carrier) {
      // Stored before the checks below, so TearDown ends the carrier even if the assertion on the
      // cast leaves the test early.
      carriers_.push_back(results_[0].carrier);
      auto* udp = dynamic_cast<oxasiolib::UdpCarrier*>(results_[0].carrier.get());
      ASSERT_NE(udp, nullptr);
      EXPECT_EQ(udp->GetCreationFlag(), c.creationFlag);
      EXPECT_EQ(udp->GetCarrierType(), c.role);
    }
    // The finished notice comes whatever the result.
    std::exchange(record_->finished, {})();
    EXPECT_EQ(finished_, std::vector<CarrierType>{c.role});
  }
}

TEST_F(UdpCarrierProducerTest, AnUnexpectedRoleGetsTheNoOpActivatorWithALine) {
  LogCapture log;
  auto producer = Make(CarrierType::Router, false);
  EXPECT_EQ(record_->flag, 0);
  std::exchange(record_->result, {})(ConnectResult::Failed, false, Connection(false));
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0].activator.target_type(), typeid(oxasiolib::NoOpCarrierActivator));
  EXPECT_TRUE(log.Contains(L"UdpCarrierProducer::HandleHolePunchingResult(): Requested Carrier is not UdpToPartner or "
                           L"UdpToRouter 1",
                           400));
  std::exchange(record_->finished, {})();
}

TEST_F(UdpCarrierProducerTest, CommandsAndCancelReachTheConnector) {
  auto producer = Make(CarrierType::UdpToRouter, true);
  producer->ProcessCommand(oxhelper::CCommand(72));
  producer->Cancel();
  // The second Cancel must not reach the connector: shutdowns is expected to stay at 1.
  producer->Cancel();
  // The connector's callbacks hold the producer until they ran.
  record_->result = {};
  record_->finished = {};
  // The braces make a list with the single element 72, not 72 zeros, so this also proves that
  // exactly one command was forwarded.
  EXPECT_EQ(record_->commands, std::vector<std::uint16_t>{72});
  EXPECT_EQ(record_->shutdowns, 1);
}

TEST_F(UdpCarrierProducerTest, ActivatorsRunTheirStepsOnTheCarrierAndContainer) {
  auto router = end_.Add(CarrierType::Router);
  auto udp = end_.Add(CarrierType::UdpToRouter);
  const oxasiolib::Carrier::EstimatorFactory estimators = [this](oxasiolib::Carrier&, int, int)
      -> std::unique_ptr<oxhelper::CBandwidthEstimator> {
    steps_.push_back("estimator");
    return nullptr;
  };
  // Supportive: the carrier is activated before its estimator is made.
  oxasiolib::SupportiveCarrierActivator{estimators}(udp, *end_.container);
  EXPECT_EQ(udp->activations, 1);
  // Still empty because the estimator is requested from queued work, which the Poll below runs.
  EXPECT_TRUE(steps_.empty());
  Poll();
  EXPECT_EQ(steps_, std::vector<std::string>{"estimator"});
  // Request switch: the container asks the peer to switch to the carrier's role.
  oxasiolib::RequestSwitchCarrierActivator{estimators}(udp, *end_.container);
  Poll();
  const auto bodies = end_.SwitchBodies();
  ASSERT_FALSE(bodies.empty());
  // The byte at index 4 of the latest switch body carries the requested role.
  EXPECT_EQ(bodies.back()[4], static_cast<std::uint8_t>(CarrierType::UdpToRouter));
  // No-op: nothing at all.
  steps_.clear();
  // steps_ was cleared first because the supportive run left an entry that would hide whether this
  // activator adds one.
  oxasiolib::NoOpCarrierActivator{}(udp, *end_.container);
  Poll();
  EXPECT_TRUE(steps_.empty());
  // The count covers the whole case: the one activation came from the supportive activator, so
  // neither later activator added another.
  EXPECT_EQ(udp->activations, 1);
  EXPECT_EQ(router->activations, 0);
}

}  // namespace
}  // namespace oxtest::udp_carrier_producer_test
