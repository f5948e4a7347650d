#pragma once
// The road of a remote-support session in one process, shared by the
// end-to-end tests and the session set-up benchmark: the device of milestone
// C (the real network start, the GUI side, the prompt on the screen) with the
// application's own session manager and remote-support sessions, and the
// partner's side once it is logged in: it joins the meeting the device then
// routes itself, hands the meeting's participant manager over, learns the
// device's remote-support stream, subscribes it and plays its set-up there.
// Made and used on the main thread (the test's or the benchmark's).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/commands/BCommand.h"
#include "tests/gui/endtoend/MilestoneCScreen.h"
#include "tests/peers/partner/MeetingParticipant.h"
#include "tests/peers/partner/RsMeetingTransport.h"
#include "tests/peers/partner/RsPartnerScript.h"
#include "tests/peers/partner/RsStreamTransport.h"
#include "tests/peers/partner/StreamCodec.h"

namespace oxtest::remote_support_road {

using namespace oxtest::milestone_c;

// The peers and the device with the application's session manager; the
// partner negotiates the encryption's version given (1 or 2).
struct RemoteSupportWorld {
  explicit RemoteSupportWorld(int negotiation)
      : device(peers, {},
               [negotiation](ScriptedPartner::Options& options) {
                 if (negotiation == 2) {
                   options.version = 2;
                   options.identifyFlags = milestone_b::kFlagsV2;
                 }
               },
               nullptr, true) {}
  bool Ready() const { return peers.master.Listening() && device.Ready() && screen.Launched(); }

  Peers peers;
  GuiDevice device;
  DeviceScreen screen{device};
};

// Runs `work` on a thread of its own while the main queue runs, every
// `period` and whenever the work is done.
template <typename Work>
auto WhileTheMainQueueRuns(GuiDevice& device, Work work,
                           std::chrono::microseconds period = std::chrono::milliseconds(2)) {
  auto done = std::async(std::launch::async, std::move(work));
  while (done.wait_for(period) != std::future_status::ready) device.ui.Pump();
  return done.get();
}

// The partner's name in the meeting (its record in the manager's hand-over):
// the one its login gives.
inline constexpr const char* kPartnerName = "Ann";

// The partner's side of the meeting, from its joining to the device's
// remote-support stream offered (and subscribed); `failure` says which step
// failed.
struct PartnerMeeting {
  std::shared_ptr<peers::MeetingParticipant> meeting;
  std::unique_ptr<peers::RsMeetingTransport> transport;
  // The device as the meeting announced it.
  peers::WireParticipant device;
  std::uint32_t stream = 0;
  std::string failure;
};

// The partner, logged in to the device's session `session`, joins its
// meeting as the owner, hands the participant manager (with its own record)
// over to the device once the device has joined and waits (at most `bound`
// each) until the device offers its remote-support stream, which it does not
// subscribe yet. Its data goes in packets of at most `maxPacket` bytes.
inline PartnerMeeting JoinUntilTheStreamIsOffered(GuiDevice& device, std::uint32_t session,
                                                  std::chrono::milliseconds bound,
                                                  std::chrono::microseconds period = std::chrono::milliseconds(2),
                                                  std::size_t maxPacket = peers::streamcodec::kDefaultMaxPacket) {
  peers::MeetingParticipant::Options options;
  options.maxPacket = maxPacket;
  options.self.session = session;
  options.key = device.partner->Keys()->sending;
  options.name = kPartnerName;
  PartnerMeeting joined;
  joined.meeting = device.partner->OpenMeeting(options);
  if (!joined.meeting) {
    joined.failure = "the partner could not open the meeting";
    return joined;
  }
  joined.meeting->Join();
  // Handed over once the meeting announced the device: before, it has no one
  // to deliver the hand-over to.
  const std::optional<peers::WireParticipant> deviceParticipant = WhileTheMainQueueRuns(
      device, [&] { return joined.meeting->WaitForParticipant(milestone_b::kDevice, bound); }, period);
  if (!deviceParticipant) {
    joined.failure = "the device did not join the meeting";
    return joined;
  }
  joined.device = *deviceParticipant;
  joined.meeting->FinishManagerHandOver(*deviceParticipant);
  joined.transport = std::make_unique<peers::RsMeetingTransport>(joined.meeting);
  peers::RsMeetingTransport& transport = *joined.transport;
  const std::optional<std::uint32_t> stream = WhileTheMainQueueRuns(
      device, [&] { return transport.AwaitStream(peers::RsMeetingTransport::kRemoteSupportStream, bound); },
      period);
  if (!stream) {
    joined.failure = "the device registered no remote-support stream";
  } else {
    joined.stream = *stream;
  }
  return joined;
}

// The road above, then the device's remote-support stream subscribed.
inline PartnerMeeting JoinAndSubscribe(GuiDevice& device, std::uint32_t session, std::chrono::milliseconds bound,
                                       std::chrono::microseconds period = std::chrono::milliseconds(2),
                                       std::size_t maxPacket = peers::streamcodec::kDefaultMaxPacket) {
  PartnerMeeting joined = JoinUntilTheStreamIsOffered(device, session, bound, period, maxPacket);
  if (joined.failure.empty() && !joined.transport->Subscribe(peers::RsMeetingTransport::kRemoteSupportStream)) {
    joined.failure = "the device's remote-support stream could not be subscribed";
  }
  return joined;
}

// The partner's set-up options: version 2 with every flag it knows, as the
// partner `partnerId` in the session `session`.
inline peers::RsPartnerScript::Options PartnerSetUp(std::uint32_t partnerId, std::uint32_t session,
                                                    std::chrono::milliseconds wait) {
  peers::RsPartnerScript::Options options;
  options.version = 2;
  options.flags = 0x3F;
  options.wait = wait;
  options.self = oxhelper::ParticipantIdentifier::FromClientAndSession(static_cast<std::int32_t>(partnerId),
                                                                       static_cast<std::int32_t>(session));
  return options;
}

// A transport that tells each command of the device as it is received.
class WatchedRsTransport : public peers::RsStreamTransport {
 public:
  WatchedRsTransport(peers::RsStreamTransport& inner, std::function<void(const oxhelper::BCommand&)> received)
      : inner_(inner), received_(std::move(received)) {}
  bool Send(const oxhelper::BCommand& command) override { return inner_.Send(command); }
  std::optional<oxhelper::BCommand> Receive(std::chrono::milliseconds timeout) override {
    std::optional<oxhelper::BCommand> command = inner_.Receive(timeout);
    if (command) received_(*command);
    return command;
  }
  std::optional<std::int32_t> LastStreamType() const override { return inner_.LastStreamType(); }

 private:
  peers::RsStreamTransport& inner_;
  const std::function<void(const oxhelper::BCommand&)> received_;
};

}  // namespace oxtest::remote_support_road
