#pragma once
// One carrier container over a recording session, with the session's carrier
// lookup answered by the container and timers on the fixture's clock; helpers
// for carrier doubles of a role, switch bodies as the wire carries them, and
// the switch commands the session was asked to send.

#include "core/commands/CCommand.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "tests/transport/RoleCarrier.h"
#include "tests/transport/TransportFixture.h"
#include "transport/carrier/CarrierContainer.h"

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace oxtest::switchtest {

using oxhelper::CarrierType;
using oxtest::transporttest::RecordingDeactivationState;
using oxtest::transporttest::RecordingRemoteSession;
using oxtest::transporttest::RoleCarrier;

// The switch body, written byte by byte: [12][role][state], little-endian.
inline std::vector<std::uint8_t> SwitchBody(std::int32_t role, std::int32_t state) {
  std::vector<std::uint8_t> body;
  for (const std::int32_t value : {std::int32_t{12}, role, state}) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) body.push_back(static_cast<std::uint8_t>(bits >> shift));
  }
  return body;
}

inline std::vector<std::uint8_t> BodyOf(const oxhelper::CCommand& command) {
  if (command.GetLength() == 0) return {};
  return std::vector<std::uint8_t>(command.GetData(), command.GetData() + command.GetLength());
}

// A session with its container; the session answers its carrier lookups from it.
struct SwitchEnd {
  SwitchEnd(boost::asio::io_context& io, std::uint64_t id, const oxhelper::DeadlineTimerFactory& timers)
      : session(std::make_shared<RecordingRemoteSession>(io, id)),
        container(std::make_unique<oxasiolib::CarrierContainer>(*session, timers)) {
    oxasiolib::CarrierContainer* lookup = container.get();
    session->SetCarrierLookup([lookup](int role) -> std::shared_ptr<oxasiolib::ICarrier> {
      return lookup->GetCarrierByRole(static_cast<CarrierType>(role));
    });
  }
  ~SwitchEnd() {
    session->SetCarrierLookup({});
    session->SetSendHook({});
  }

  std::shared_ptr<RoleCarrier> Add(CarrierType role) {
    auto carrier = RoleCarrier::Create(session, role);
    container->AddCarrier(carrier);
    return carrier;
  }
  // The bodies of the switch commands sent so far (all over the Router carrier).
  std::vector<std::vector<std::uint8_t>> SwitchBodies() const {
    std::vector<std::vector<std::uint8_t>> bodies;
    for (const auto& sent : session->SentCommands()) {
      if (sent.command.GetCommandType() == oxasiolib::CarrierContainer::kCmdCarrierSwitch &&
          sent.selection == CarrierType::Router) {
        bodies.push_back(BodyOf(sent.command));
      }
    }
    return bodies;
  }
  void Receive(std::int32_t role, std::int32_t state) {
    const std::vector<std::uint8_t> body = SwitchBody(role, state);
    container->ProcessCarrierSwitch(body.data(), body.size());
  }

  std::shared_ptr<RecordingRemoteSession> session;
  std::unique_ptr<oxasiolib::CarrierContainer> container;
};

// The outcome of a switch handler.
struct SwitchOutcome {
  std::vector<bool> results;
  oxasiolib::CarrierContainer::SwitchHandler Handler() {
    return [this](bool ok) { results.push_back(ok); };
  }
};

}  // namespace oxtest::switchtest
