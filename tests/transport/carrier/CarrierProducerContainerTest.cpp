/*
 * Drives the producer container through a scripted producer and records what each request is
 * answered with. A request runs on the session's strand, the container asks its subclass for a
 * producer, and that producer later reports a result and then its end through the two callbacks it
 * was built with. The role stays taken from the request until the finished report, which is what
 * most checks turn on. Commands take the same path, except that a missing producer is requested
 * through the session's hook.
 */
#include "transport/carrier/CarrierProducerContainer.h"

#include "core/commands/CCommand.h"
#include "support/LogCapture.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "tests/transport/RoleCarrier.h"
#include "tests/transport/TransportFixture.h"
#include "transport/carrier/CarrierContainer.h"
#include "transport/carrier/CarrierProducer.h"

#include <gtest/gtest.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include <memory>
#include <vector>

namespace oxtest::carrier_producer_container_test {

namespace {

using oxasiolib::Carrier;
using oxasiolib::CarrierProducer;
using oxasiolib::CarrierProducerContainer;
using oxhelper::CarrierType;
using oxtest::transporttest::RecordingRemoteSession;
using oxtest::transporttest::RoleCarrier;

// A producer the test drives: it records its life and reports what the test says.
class ScriptedProducer : public CarrierProducer {
 public:
  using CarrierProducer::CarrierProducer;
  using CarrierProducer::ReportFinished;
  void ProcessCommand(const oxhelper::CCommand& command) override { commands.push_back(command.GetCommandType()); }
  void Start() override { ++starts; }
  void Stop() override { ++stops; }

  std::vector<std::uint16_t> commands;
  int starts = 0;
  int stops = 0;
};

// A container that produces roles 2 and 3 with scripted producers, and
// passes commands 41 and 97 to the role-2 producer, 72 to the role-3 one.
class ScriptedProducerContainer : public CarrierProducerContainer {
 public:
  using CarrierProducerContainer::CarrierProducerContainer;

  bool throwOnCreate = false;
  // Shared ownership here keeps each producer usable after the container has dropped it, so tests
  // can send late reports and read its counters.
  std::vector<std::shared_ptr<ScriptedProducer>> made;
  // Runs parallel to made: flags[i] is the flag that made[i] was created with.
  std::vector<bool> flags;

 protected:
  std::shared_ptr<CarrierProducer> CreateCarrierProducer(CarrierType role, bool flag) override {
    // Thrown before anything is recorded, so a failed creation leaves made and flags as they were.
    if (throwOnCreate) throw boost::system::system_error(make_error_code(boost::system::errc::too_many_files_open));
    if (role != CarrierType::UdpToPartner && role != CarrierType::UdpToRouter) {
      return CarrierProducerContainer::CreateCarrierProducer(role, flag);
    }
    // shared_from_this needs a session owned by a shared_ptr, as the fixture's is. Both callbacks
    // hold the container as a plain pointer, so a producer may report only while the container
    // lives.
    auto producer = std::make_shared<ScriptedProducer>(
        GetSession().shared_from_this(),
        [this](CarrierProducer::ProductionResult result) { OnProductionResult(std::move(result)); },
        [this](CarrierType done) { OnProducerFinished(done); });
    producer->Start();
    made.push_back(producer);
    flags.push_back(flag);
    return producer;
  }
  void ProcessCommand(const oxhelper::CCommand& command, const std::shared_ptr<oxasiolib::IRemoteSession>&) override {
    const CarrierType role = command.GetCommandType() == 72 ? CarrierType::UdpToRouter : CarrierType::UdpToPartner;
    // When the role has no producer, this asks the session for one, and the hook set in SetUp
    // brings the request back to this container. The producer can still be missing afterwards, for
    // instance when creation failed; the command is then dropped.
    const Entry& entry = GetOrRequestProducer(role);
    if (entry.producer) entry.producer->ProcessCommand(command);
  }
};

struct Answer {
  CarrierType role;
  std::shared_ptr<Carrier> carrier;
  // Only whether an activator was given, since function objects cannot be compared.
  bool activator;
};

class CarrierProducerContainerTest : public oxtest::transporttest::TransportFixture {
 protected:
  void SetUp() override {
    // The session runs its producer container's request on its strand, as the remote session does.
    session_->SetRequestHook([this](CarrierType role, bool flag) {
      // dispatch runs the request at once when the caller is already on the strand, so a command
      // that finds no producer can have one by the time the hook returns; post would put the
      // request behind that command.
      boost::asio::dispatch(session_->GetStrand(), [this, role, flag]() { Request(*scripted_, role, flag); });
    });
  }
  // The hook captures the fixture, so it is taken off while the fixture's members still exist.
  void TearDown() override { session_->SetRequestHook({}); }

  // A request on the strand whose answers are recorded.
  void Request(CarrierProducerContainer& container, CarrierType role, bool flag) {
    container.RequestNewCarrier(role, flag,
                                [this](CarrierType answered, const std::shared_ptr<Carrier>& carrier,
                                       const CarrierProducerContainer::Activator& activator) {
                                  answers_.push_back({answered, carrier, static_cast<bool>(activator)});
                                });
  }
  void RequestOnStrand(CarrierProducerContainer& container, CarrierType role) {
    // The container is captured by reference, which holds because Poll runs the request before
    // this function returns.
    boost::asio::post(session_->GetStrand(), [this, &container, role]() { Request(container, role, true); });
    Poll();
  }

  oxtest::LogCapture log_;
  std::shared_ptr<RecordingRemoteSession> session_ = std::make_shared<RecordingRemoteSession>(io_, 31);
  // Must stay below session_: its initializer dereferences that pointer, and members are destroyed
  // in reverse order, so the container goes before its session.
  std::unique_ptr<ScriptedProducerContainer> scripted_ = std::make_unique<ScriptedProducerContainer>(*session_);
  std::vector<Answer> answers_;
};

TEST_F(CarrierProducerContainerTest, TheBaseContainerAnswersAtOnceWithoutACarrier) {
  auto base = CarrierProducerContainer::Create(*session_);
  // Roles 2 and 3 are in the list although the scripted container can make them: the base
  // container refuses them like the rest and hands the number back unchanged, even a negative one.
  for (const int role : {1, 2, 3, 0, 9, -4}) {
    SCOPED_TRACE(role);
    answers_.clear();
    log_.Clear();
    RequestOnStrand(*base, static_cast<CarrierType>(role));
    ASSERT_EQ(answers_.size(), 1u);
    EXPECT_EQ(static_cast<int>(answers_[0].role), role);
    EXPECT_EQ(answers_[0].carrier, nullptr);
    EXPECT_FALSE(answers_[0].activator);
    EXPECT_TRUE(log_.Contains(
        L"CarrierContainer::CreateCarrierProducer: carrier " + std::to_wstring(role) + L" cannot be requested", 200));
  }
}

TEST_F(CarrierProducerContainerTest, TheInstalledFactoryMakesTheSessionsContainer) {
  CarrierProducerContainer::SetFactory(
      [](oxasiolib::IRemoteSession& session) { return std::make_unique<ScriptedProducerContainer>(session); });
  auto made = CarrierProducerContainer::Create(*session_);
  // The factory is shared by all containers made through Create, so it is cleared before the first
  // check; otherwise it would carry over into later tests.
  CarrierProducerContainer::SetFactory({});
  EXPECT_NE(dynamic_cast<ScriptedProducerContainer*>(made.get()), nullptr);
  auto base = CarrierProducerContainer::Create(*session_);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(dynamic_cast<ScriptedProducerContainer*>(base.get()), nullptr) << "the base container again";
}

TEST_F(CarrierProducerContainerTest, ADuplicateRequestIsDroppedAndAResultReachesItsHandlerOnce) {
  RequestOnStrand(*scripted_, CarrierType::UdpToPartner);
  ASSERT_EQ(scripted_->made.size(), 1u);
  EXPECT_TRUE(log_.Contains(L"CarrierProducerContainer[31]::RequestNewCarrier: Request new UdpToPartner carrier", 70));
  RequestOnStrand(*scripted_, CarrierType::UdpToPartner);
  EXPECT_TRUE(
      log_.Contains(L"CarrierProducerContainer[31]::RequestNewCarrier: duplicate request for carrier 2", 200));
  EXPECT_EQ(scripted_->made.size(), 1u);

  auto producer = scripted_->made[0];
  auto carrier = RoleCarrier::Create(session_, CarrierType::UdpToPartner);
  const auto activator = [](const std::shared_ptr<Carrier>&, oxasiolib::CarrierContainer&) {};
  producer->ReportResult(CarrierType::UdpToPartner, carrier, activator);
  // Reported before Poll and with a null carrier, so the recorded answer shows which of the two
  // reports got through.
  producer->ReportResult(CarrierType::UdpToPartner, nullptr, {});
  Poll();
  ASSERT_EQ(answers_.size(), 1u) << "the duplicate's handler never runs, the second report reaches nothing";
  EXPECT_EQ(answers_[0].carrier, carrier);
  EXPECT_TRUE(answers_[0].activator);

  // Until it is finished the role stays taken; then a new request makes a new producer.
  RequestOnStrand(*scripted_, CarrierType::UdpToPartner);
  // Delivering a result does not free the role; only the finished report below does.
  EXPECT_EQ(scripted_->made.size(), 1u);
  producer->ReportFinished(CarrierType::UdpToPartner);
  Poll();
  EXPECT_EQ(producer->stops, 1) << "the finished producer is cancelled";
  RequestOnStrand(*scripted_, CarrierType::UdpToPartner);
  EXPECT_EQ(scripted_->made.size(), 2u);
}

TEST_F(CarrierProducerContainerTest, AFinishedProducerDropsAnUnansweredHandler) {
  RequestOnStrand(*scripted_, CarrierType::UdpToRouter);
  scripted_->made[0]->ReportFinished(CarrierType::UdpToRouter);
  Poll();
  // The handler went with the entry: it is not called with a null carrier at the finish, and this
  // late report finds nobody to answer.
  scripted_->made[0]->ReportResult(CarrierType::UdpToRouter, nullptr, {});
  Poll();
  EXPECT_TRUE(answers_.empty());
}

TEST_F(CarrierProducerContainerTest, CancelStopsEveryProducerOnce) {
  RequestOnStrand(*scripted_, CarrierType::UdpToPartner);
  RequestOnStrand(*scripted_, CarrierType::UdpToRouter);
  ASSERT_EQ(scripted_->made.size(), 2u);
  scripted_->CancelAll();
  scripted_->CancelAll();
  // Two CancelAll calls and a direct Cancel still add up to one Stop, so stopping happens on the
  // first cancel only.
  scripted_->made[0]->Cancel();
  for (const auto& producer : scripted_->made) {
    EXPECT_EQ(producer->stops, 1);
    EXPECT_TRUE(producer->IsCancelled());
  }
  RequestOnStrand(*scripted_, CarrierType::UdpToPartner);
  EXPECT_EQ(scripted_->made.size(), 2u) << "entries wait for the finished reports";
}

TEST_F(CarrierProducerContainerTest, CommandsReachTheProducerOfTheirRoleWhichIsRequestedWhenMissing) {
  // Nothing has been requested yet, so command 41 makes the producer first and is then handed to
  // it. RequestOnStrand passes true, so the false recorded below shows that the request came from
  // the command path.
  scripted_->PostCommand(oxhelper::CCommand(41));
  Poll();
  ASSERT_EQ(scripted_->made.size(), 1u);
  EXPECT_EQ(scripted_->flags, std::vector<bool>{false}) << "asked through the session with flag 0";
  EXPECT_EQ(scripted_->made[0]->commands, std::vector<std::uint16_t>{41});
  // Command 97 finds the role-2 producer already there, while 72 needs a new one for role 3; hence
  // two producers, not three.
  scripted_->PostCommand(oxhelper::CCommand(97));
  scripted_->PostCommand(oxhelper::CCommand(72));
  Poll();
  ASSERT_EQ(scripted_->made.size(), 2u);
  EXPECT_EQ(scripted_->made[0]->commands, (std::vector<std::uint16_t>{41, 97}));
  EXPECT_EQ(scripted_->made[1]->commands, std::vector<std::uint16_t>{72});
}

TEST_F(CarrierProducerContainerTest, AFailedCreationIsLoggedAndAnsweredWithoutACarrier) {
  scripted_->throwOnCreate = true;
  RequestOnStrand(*scripted_, CarrierType::UdpToPartner);
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].carrier, nullptr);
  EXPECT_TRUE(log_.Contains(L"CarrierProducerContainer[31]::RequestNewCarrier"));
  scripted_->throwOnCreate = false;
  // A failed creation must not leave an entry behind, or this request would be dropped as a
  // duplicate.
  RequestOnStrand(*scripted_, CarrierType::UdpToPartner);
  EXPECT_EQ(scripted_->made.size(), 1u) << "the role stayed free";
}

}  // namespace

}  // namespace oxtest::carrier_producer_container_test
