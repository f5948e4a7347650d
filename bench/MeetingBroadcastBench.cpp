// The meeting control's two hot paths beside the streams:
// - MeetingCommandBroadcaster::BroadcastCommand of a meeting command that is
//   200 bytes as sent, to 1, 10 and 100 connections: one copy, one wrap and
//   serialisation per broadcast, then one send per connection. The
//   connections only count the send (no copy, no queue), so the figure is the
//   broadcaster's own cost; reported per broadcast and per connection.
// - RightsProcessor::Process of a custom-rights message of 100 participants:
//   reading the alterations, merging them into the state and handing the
//   command to a sender that drops it.

#include "core/commands/BCommand.h"
#include "core/commands/MeetingBCommand.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "meetings/ISenderToParticipant.h"
#include "meetings/MeetingCommandBroadcaster.h"
#include "meetings/MeetingSetCustomRightsMessage.h"
#include "meetings/RightsProcessor.h"
#include "participants/RightsMap.h"
#include "tests/transport/streams/StreamDoubles.h"
#include "transport/streams/MeetingStreamCommands.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace oxbench::meeting_broadcast_bench {

namespace {

constexpr std::uint64_t kBroadcastBytes = 200;

// A meeting command whose carrier body (with Error and FromMeetingControl
// added by the broadcast) is kBroadcastBytes long.
oxhelper::BCommand BroadcastPayload() {
  oxhelper::BCommand command = oxhelper::CreateMeetingBCommand(6);
  command.AddParamInt(oxhelper::MeetingParam::Error, 0);
  command.AddParamBool(oxhelper::MeetingParam::FromMeetingControl, true);
  command.AddEmptyParam(100);
  const std::uint64_t room = kBroadcastBytes - command.GetSerializedSize();
  command.AddParam(100, std::vector<std::uint8_t>(room, 0x5A).data(), room);
  command.RemoveParam(oxhelper::MeetingParam::Error);
  command.RemoveParam(oxhelper::MeetingParam::FromMeetingControl);
  return command;
}

void BM_BroadcastCommand(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  std::vector<std::shared_ptr<oxtest::transporttest::CompletingRemoteSender>> connections;
  oxasiolib::MeetingCommandBroadcaster broadcaster;
  for (std::size_t i = 0; i < count; ++i) {
    connections.push_back(std::make_shared<oxtest::transporttest::CompletingRemoteSender>());
    broadcaster.AddReceiver(connections.back());
  }
  const oxhelper::BCommand command = BroadcastPayload();
  oxhelper::BCommand wrapped = command;
  wrapped.AddParamInt(oxhelper::MeetingParam::Error, 0);
  if (oxasiolib::MakeMeetingControlCommand(wrapped).GetLength() != kBroadcastBytes) {
    state.SkipWithError("payload is not 200 bytes");
    return;
  }
  for (auto _ : state) broadcaster.BroadcastCommand(command, nullptr);
  const auto sends = static_cast<double>(state.iterations()) * static_cast<double>(count);
  state.counters["ns_per_connection"] =
      benchmark::Counter(sends, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(static_cast<std::int64_t>(sends));
}
BENCHMARK(BM_BroadcastCommand)->Arg(1)->Arg(10)->Arg(100);

class DroppingSender : public oxasiolib::ISenderToParticipant {
 public:
  void SendToAll(const oxhelper::BCommand& command) override { benchmark::DoNotOptimize(&command); }
  void SendToParticipant(const std::shared_ptr<oxasiolib::IRemoteSender>&, const oxhelper::BCommand&) override {}
};

void BM_RightsProcessorProcess(benchmark::State& state) {
  using Message = oxhelper::MeetingSetCustomRightsMessage;
  DroppingSender sender;
  oxasiolib::MeetingControlImpl::RightsProcessor<Message> processor(sender);
  Message grant;
  Message revoke;
  grant.SetSource(oxhelper::ParticipantIdentifier(1, 100000001));
  revoke.SetSource(oxhelper::ParticipantIdentifier(1, 100000001));
  Message::Alterations grants;
  Message::Alterations revocations;
  for (std::int32_t i = 0; i < 100; ++i) {
    const oxhelper::ParticipantIdentifier key(i + 2, 100000000 + i);
    for (std::int32_t p = 0; p < 14; ++p) {
      grants[key][static_cast<oxhelper::ParticipantPermission>(p)] = 1;
      revocations[key][static_cast<oxhelper::ParticipantPermission>(p)] = p % 2 == 0 ? 2 : 3;
    }
  }
  grant.SetAlterations(grants);
  revoke.SetAlterations(revocations);
  bool flip = false;
  // Each round changes every one of the 100 participants' rights.
  for (auto _ : state) {
    processor.Process(flip ? revoke : grant);
    flip = !flip;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_RightsProcessorProcess);

}  // namespace

}  // namespace oxbench::meeting_broadcast_bench
