// Drives transfer stream controllers of one participant through everything
// the session's participant manager can do to them: registration replies
// with any result and any parameter 3, replies answered twice or never
// (dropped), subscription notifications with any stream, flag and
// subscriber, replayed ones while a controller connects, a session that
// goes or whose partner lacks meeting commands, and controllers dropped at
// any point. No exception may leave; a ready callback may run at most once
// per CreateStream, and no callback may run once its controller is
// destroyed; a success always names a stream.
//
// Input: a list of operations read with FuzzedDataProvider, each an
// operation byte and its arguments.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/MeetingBCommand.h"
#include "datatransceiver/TransferStreamController.h"
#include "fuzz/FuzzSupport.h"
#include "tests/datatransceiver/StreamControllerWorld.h"

namespace oxfuzz::transfer_stream_controller_fuzz {

using oxclientbase::CBCommandCallback;
using oxdatatransceiver::DataTransceiverType;
using oxdatatransceiver::TransferStreamController;
using oxhelper::ParticipantIdentifier;

// Whether a controller's destructor ran.
struct Lifetime {
  std::atomic<bool> destroyed{false};
};

class WatchedController : public TransferStreamController {
 public:
  using TransferStreamController::TransferStreamController;
  ~WatchedController() override { lifetime->destroyed = true; }
  std::shared_ptr<Lifetime> lifetime = std::make_shared<Lifetime>();
};

// Keeps the registrations' replies where the input can answer, repeat or
// drop them.
class PendingManager : public oxtest::datatransceiver::ReplayingParticipantManager {
 public:
  using ReplayingParticipantManager::RegisterNewStream;
  bool RegisterNewStream(std::int32_t, ReplyCallback callback, std::uint8_t, bool, std::uint32_t, bool, bool,
                         std::uint64_t, bool, const ParticipantIdentifier&, bool, bool) override {
    pending.push_back(std::move(callback));
    return true;
  }
  std::vector<ReplyCallback> pending;
};

class Run {
 public:
  explicit Run(FuzzedDataProvider& input) : m_input(input) { m_world.session->manager = m_manager; }

  void Step() {
    const std::size_t slot = m_input.ConsumeIntegralInRange<std::size_t>(0, m_controllers.size() - 1);
    std::shared_ptr<WatchedController>& controller = m_controllers[slot];
    switch (m_input.ConsumeIntegralInRange<int>(0, 10)) {
      case 0:
        controller = m_world.Make<WatchedController>(
            static_cast<DataTransceiverType>(m_input.ConsumeIntegralInRange<int>(0, 6)),
            m_input.ConsumeIntegral<std::int32_t>(), m_input.ConsumeBool(), m_input.ConsumeIntegral<std::uint64_t>());
        break;
      case 1:
        if (controller) CreateStream(*controller);
        break;
      case 2:
        if (controller) {
          const std::shared_ptr<Lifetime> lifetime = controller->lifetime;
          controller->SubscribeStreamEvents(
              [lifetime](std::uint32_t, bool, const ParticipantIdentifier&) { Check(!lifetime->destroyed); });
        }
        break;
      case 3:
        Answer();
        break;
      case 4:
        m_manager->ReportSubscription(Stream(), Participant(), m_input.ConsumeBool());
        break;
      case 5:
        m_manager->KnowSubscription(Stream(), Participant());
        break;
      case 6:
        controller.reset();
        break;
      case 7:
        if (controller) controller->CloseStream(m_input.ConsumeIntegral<std::uint32_t>(), m_input.ConsumeBool());
        break;
      case 8:
        m_world.session->meetingCommands = m_input.ConsumeBool();
        m_world.session->withManager = m_input.ConsumeBool();
        break;
      case 9:
        // The session ends: the options know it no more.
        m_world.sessionOptions->SetSession({});
        break;
      case 10:
        // Replies that never come: the manager lets them go.
        if (!m_manager->pending.empty()) {
          m_manager->pending.erase(m_manager->pending.begin() +
                                   m_input.ConsumeIntegralInRange<std::size_t>(0, m_manager->pending.size() - 1));
        }
        break;
    }
  }

  // Everything let go: every controller is gone.
  void End() {
    std::vector<std::shared_ptr<Lifetime>> lifetimes;
    for (auto& controller : m_controllers) {
      if (controller) lifetimes.push_back(controller->lifetime);
      controller.reset();
    }
    for (const auto& made : m_made) lifetimes.push_back(made);
    m_manager->pending.clear();
    for (const auto& lifetime : lifetimes) Check(lifetime->destroyed);
  }

 private:
  void CreateStream(WatchedController& controller) {
    const std::shared_ptr<Lifetime> lifetime = controller.lifetime;
    m_made.push_back(lifetime);
    auto calls = std::make_shared<int>(0);
    controller.CreateStream([lifetime, calls](bool success, std::uint32_t streamId) {
      Check(!lifetime->destroyed);
      Check(++*calls == 1);
      Check(success == (streamId != 0));
    });
  }

  void Answer() {
    if (m_manager->pending.empty()) return;
    const std::size_t index = m_input.ConsumeIntegralInRange<std::size_t>(0, m_manager->pending.size() - 1);
    // Repeated answers stay pending; others are taken as the manager does.
    const bool again = m_input.ConsumeBool();
    PendingManager::ReplyCallback callback = m_manager->pending[index];
    if (!again) m_manager->pending.erase(m_manager->pending.begin() + static_cast<std::ptrdiff_t>(index));
    oxhelper::BCommand reply(1);
    reply.SetCommandClass(6);
    const std::string streamId = m_input.ConsumeRandomLengthString(6);
    if (!streamId.empty()) reply.AddParam(3, streamId.data(), streamId.size());
    if (m_input.ConsumeBool()) reply.AddParamInt(4, m_input.ConsumeIntegral<std::int32_t>());
    const auto result = static_cast<CBCommandCallback::ECallbackResult>(m_input.ConsumeIntegralInRange<int>(0, 3));
    if (callback) callback(reply, result);
  }

  oxhelper::DataStream Stream() {
    return oxtest::RecordingParticipantManager::Stream(m_input.ConsumeIntegral<std::uint32_t>(),
                                                       m_input.ConsumeIntegral<std::uint32_t>(), Participant());
  }
  ParticipantIdentifier Participant() {
    return ParticipantIdentifier(m_input.ConsumeIntegral<std::int32_t>(), m_input.ConsumeIntegral<std::int32_t>());
  }

  FuzzedDataProvider& m_input;
  oxtest::datatransceiver::StreamControllerWorld m_world;
  std::shared_ptr<PendingManager> m_manager = std::make_shared<PendingManager>();
  std::array<std::shared_ptr<WatchedController>, 4> m_controllers;
  std::vector<std::shared_ptr<Lifetime>> m_made;
};

}  // namespace oxfuzz::transfer_stream_controller_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace oxfuzz::transfer_stream_controller_fuzz;
  return oxfuzz::RunQuietly(50, [&] {
    FuzzedDataProvider input(data, size);
    Run run(input);
    for (int steps = 0; steps < 200 && input.remaining_bytes() > 0; ++steps) run.Step();
    run.End();
  });
}
