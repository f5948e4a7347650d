#pragma once
// A carrier double for the carrier container and the switch: the test carrier
// with a role of the test's choosing, a scripted answer to Activate, a
// transport kind, and a deactivation that the test may hold back (the
// continuation then waits until ReleaseDeactivation). Its deactivation states
// record what the container does with them (disclosures, discards, the
// peer's reports); the UDP values of a state are set by the test.

#include "core/commands/CCommand.h"
#include "tests/transport/TestCarrier.h"
#include "transport/carrier/CarrierDeactivationState.h"
#include "transport/session/IRemoteSession.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace oxtest::transporttest {

class RecordingDeactivationState : public oxasiolib::CarrierDeactivationState {
 public:
  using CarrierDeactivationState::CarrierDeactivationState;
  void DiscloseStateToCarrier(const std::shared_ptr<oxasiolib::Carrier>& carrier) override {
    disclosed_.push_back(carrier);
  }
  void ProcessRemoteDeactivationState(const oxhelper::CCommand& command,
                                      const std::shared_ptr<oxasiolib::IRemoteSession>&) override {
    remoteReports.push_back(command);
  }
  void Discard() override { ++discards; }

  // The carriers it was disclosed to (held weakly: carriers hold their states).
  std::vector<std::shared_ptr<oxasiolib::Carrier>> DisclosedTo() const {
    std::vector<std::shared_ptr<oxasiolib::Carrier>> carriers;
    for (const auto& carrier : disclosed_) carriers.push_back(carrier.lock());
    return carriers;
  }
  std::vector<oxhelper::CCommand> remoteReports;
  int discards = 0;

 private:
  std::vector<std::weak_ptr<oxasiolib::Carrier>> disclosed_;
};

class RoleCarrier : public TestCarrier {
 public:
  static std::shared_ptr<RoleCarrier> Create(const std::shared_ptr<oxasiolib::IRemoteSession>& session,
                                             oxhelper::CarrierType role) {
    auto carrier = std::make_shared<RoleCarrier>(session, session->GetStrand(), oxhelper::DeadlineTimerFactory());
    carrier->role = role;
    return carrier;
  }
  using TestCarrier::TestCarrier;

  // ---- set by the test ----
  oxhelper::CarrierType role = oxhelper::CarrierType::Router;
  bool activateAnswer = true;
  bool holdDeactivation = false;
  bool heartbeatDisabled = true;
  int transportKind = 0;
  std::int32_t udpCompanionFlag = 1;
  // Copied into every deactivation state it makes.
  std::int32_t udpCreationFlag = 0;
  std::int32_t heartbeatLost = 0;

  // ---- the record ----
  int activations = 0;
  int deactivations = 0;
  std::vector<std::uint16_t> stopReasons;
  std::vector<std::shared_ptr<RecordingDeactivationState>> states;

  bool HasHeldDeactivation() const { return static_cast<bool>(held_); }
  // Runs a held continuation with its state.
  void ReleaseDeactivation() {
    holdDeactivation = false;
    if (!held_) return;
    DeactivationHandler handler = std::move(held_);
    held_ = nullptr;
    handler(states.back());
  }

  oxhelper::CarrierType GetCarrierType() const override { return role; }
  int GetTransportKind() const override { return transportKind; }
  std::int32_t GetUdpCompanionFlag() const override { return udpCompanionFlag; }
  bool IsHeartbeatDisabled() const override { return heartbeatDisabled; }
  // Recorded only: the graceful end is the TCP carrier's.
  void StopCarrier(std::uint16_t reason) override { stopReasons.push_back(reason); }

 protected:
  bool OnActivate() override {
    ++activations;
    return activateAnswer;
  }
  std::shared_ptr<oxasiolib::CarrierDeactivationState> CreateDeactivationState() override {
    auto state = std::make_shared<RecordingDeactivationState>(role);
    state->SetUdpCreationFlag(udpCreationFlag);
    state->SetHeartbeatLost(heartbeatLost);
    states.push_back(state);
    return state;
  }
  void FillDeactivationState(const std::shared_ptr<oxasiolib::CarrierDeactivationState>& state,
                             const DeactivationHandler& handler,
                             const std::shared_ptr<oxasiolib::IConnection>& connection) override {
    ++deactivations;
    if (!holdDeactivation) {
      TestCarrier::FillDeactivationState(state, handler, connection);
      return;
    }
    held_ = handler;
  }

 private:
  DeactivationHandler held_;
};

}  // namespace oxtest::transporttest
