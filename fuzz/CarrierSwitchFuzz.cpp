// Two carrier containers wired back to back through their sessions: every
// CMD_CARRIER_SWITCH one end sends reaches the other. The input drives both
// ends: switch requests and local switches, arbitrary received switch bodies
// (any length, any role, any state), time passing, carriers lost and added,
// carriers that refuse to activate and deactivations held back for a while.
// Whenever no deactivation is held back and both strands are idle, neither
// end may stay in the middle of a switch (active role 1002), and a switch
// target may stay set only while its time-out is pending.
//
// Input: a list of operations, each one byte of operation, one byte of
// argument, then (for a received body) the body's bytes.
#include "fuzz/FuzzSupport.h"
#include "tests/support/ManualClock.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "tests/transport/RoleCarrier.h"
#include "transport/carrier/CarrierContainer.h"
#include "transport/carrier/CarrierDeactivationState.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace oxfuzz::carrier_switch_fuzz {

namespace {

using oxasiolib::CarrierContainer;
using oxhelper::CarrierType;
using oxtest::transporttest::RecordingRemoteSession;
using oxtest::transporttest::RoleCarrier;

constexpr std::size_t kSwitchFuzzMaxOperations = 256;
constexpr std::size_t kSwitchFuzzMaxBody = 24;

struct SwitchFuzzEnd {
  SwitchFuzzEnd(boost::asio::io_context& io, std::uint64_t id, const oxhelper::DeadlineTimerFactory& timers)
      : session(std::make_shared<RecordingRemoteSession>(io, id)),
        container(std::make_unique<CarrierContainer>(*session, timers)) {
    CarrierContainer* lookup = container.get();
    session->SetCarrierLookup([lookup](int role) -> std::shared_ptr<oxasiolib::ICarrier> {
      return lookup->GetCarrierByRole(static_cast<CarrierType>(role));
    });
  }
  ~SwitchFuzzEnd() {
    session->SetCarrierLookup({});
    session->SetSendHook({});
    session->SetRequestHook({});
  }

  void Add(int role) {
    auto carrier = RoleCarrier::Create(session, static_cast<CarrierType>(role));
    carriers[static_cast<std::size_t>(role)] = carrier;
    container->AddCarrier(carrier);
  }
  // The carrier ends: the session removes it on its strand with a state of its own.
  void Lose(int role) {
    std::shared_ptr<RoleCarrier> carrier = carriers[static_cast<std::size_t>(role)];
    if (!carrier) return;
    carriers[static_cast<std::size_t>(role)].reset();
    lost.push_back(carrier);
    boost::asio::post(session->GetStrand(), [container = container.get(), carrier, role]() {
      auto state = std::make_shared<oxasiolib::CarrierDeactivationState>(static_cast<CarrierType>(role));
      container->RemoveCarrier(static_cast<CarrierType>(role), carrier, state, {});
    });
  }
  bool Holds() const {
    const auto holds = [](const auto& c) { return c && c->HasHeldDeactivation(); };
    return std::any_of(carriers.begin(), carriers.end(), holds) || std::any_of(lost.begin(), lost.end(), holds);
  }
  void ReleaseAll() {
    for (const auto& carrier : carriers) {
      if (carrier) carrier->ReleaseDeactivation();
    }
    for (const auto& carrier : lost) carrier->ReleaseDeactivation();
  }
  // On the strand, as the container's switch state is kept there.
  void Check(boost::asio::io_context& io) {
    bool broken = false;
    boost::asio::post(session->GetStrand(), [this, &broken]() {
      const CarrierType target = container->GetSwitchTarget();
      broken = container->GetActiveCarrierType() == CarrierType::Transitioning ||
               (target != CarrierType::None && !container->IsSwitchTimerPending());
    });
    io.restart();
    io.poll();
    if (broken) std::abort();
  }

  std::shared_ptr<RecordingRemoteSession> session;
  std::unique_ptr<CarrierContainer> container;
  // The carriers the test still has; lost ones are gone from here.
  std::array<std::shared_ptr<RoleCarrier>, 4> carriers;
  // Lost carriers, whose deactivation may still be held back (at most one per operation).
  std::vector<std::shared_ptr<RoleCarrier>> lost;
};

void SwitchFuzzWire(SwitchFuzzEnd& from, SwitchFuzzEnd& to) {
  CarrierContainer* peer = to.container.get();
  from.session->SetSendHook([peer](const oxhelper::CCommand& command, CarrierType) {
    if (command.GetCommandType() == CarrierContainer::kCmdCarrierSwitch) {
      peer->ProcessCarrierSwitch(command.GetData(), command.GetLength());
    }
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;

  boost::asio::io_context io;
  std::shared_ptr<oxtest::ManualClock> clock = oxtest::ManualClock::Create();
  {
    SwitchFuzzEnd a(io, 1, clock->Factory());
    SwitchFuzzEnd b(io, 2, clock->Factory());
    SwitchFuzzWire(a, b);
    SwitchFuzzWire(b, a);
    for (SwitchFuzzEnd* end : {&a, &b}) {
      end->Add(1);
      end->Add(2);
    }
    const auto poll = [&io]() {
      io.restart();
      io.poll();
    };

    std::size_t at = 0;
    for (std::size_t n = 0; n < kSwitchFuzzMaxOperations && at + 2 <= size; ++n) {
      const std::uint8_t operation = data[at];
      const std::uint8_t argument = data[at + 1];
      at += 2;
      SwitchFuzzEnd& end = (operation & 1) == 0 ? a : b;
      const int role = 1 + argument % 3;
      switch ((operation >> 1) % 9) {
        case 0:
          end.container->RequestCarrierSwitch(static_cast<CarrierType>(role), {});
          break;
        case 1: {
          // A received body: any length, any bytes.
          const std::size_t length = std::min<std::size_t>({argument % (kSwitchFuzzMaxBody + 1), size - at});
          end.container->ProcessCarrierSwitch(data + at, length);
          at += length;
          break;
        }
        case 2:
          clock->Advance(boost::posix_time::seconds(argument % 16));
          break;
        case 3:
          end.Lose(role);
          break;
        case 4:
          if (!end.carriers[static_cast<std::size_t>(role)]) end.Add(role);
          break;
        case 5:
          end.container->SwitchToCarrier(static_cast<CarrierType>(role), {}, nullptr);
          break;
        case 6:
          if (auto& carrier = end.carriers[static_cast<std::size_t>(role)]) {
            carrier->activateAnswer = !carrier->activateAnswer;
          }
          break;
        case 7:
          if (auto& carrier = end.carriers[static_cast<std::size_t>(role)]) carrier->holdDeactivation = true;
          break;
        default:
          end.ReleaseAll();
          break;
      }
      poll();
      if (!a.Holds() && !b.Holds()) {
        a.Check(io);
        b.Check(io);
      }
    }
    // Everything held back goes on; then both ends have settled.
    for (int round = 0; round < 4 && (a.Holds() || b.Holds()); ++round) {
      a.ReleaseAll();
      b.ReleaseAll();
      poll();
    }
    a.Check(io);
    b.Check(io);
  }
  return 0;
}

}  // namespace oxfuzz::carrier_switch_fuzz
