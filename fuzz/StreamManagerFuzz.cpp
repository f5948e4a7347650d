// A joined session of the streams world with the product's stream manager
// over a recording participant manager. The input is a list of operations:
// received meeting commands of types 1 to 20 with any parameters (the
// source from a small set of participants, the error parameter 0 unless the
// input keeps its own), the partner's congestion-control (62) and bucket
// acknowledgement (117) bodies, and data commands of this device for any
// header stream field. It fails when an exception leaves the manager, when a
// waiting queue or the receiving half's anticipation passes its cap, and when
// the send loop does not come to rest (a gather that does not end).
//
// Input: operations of one selector byte, one argument byte, two bytes of
// length (little-endian) and that many bytes (a command's wire form for
// meeting and data commands, the carrier body otherwise).
#include "fuzz/FuzzSupport.h"

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "network/streams/StreamManagerIncoming.h"
#include "network/streams/StreamManagerOutgoing.h"
#include "tests/network/streams/StreamManagerRig.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace oxfuzz::stream_manager_fuzz {

namespace {

using oxhelper::BCommand;
using oxhelper::ParticipantIdentifier;

constexpr std::size_t kStreamManagerFuzzMaxOperations = 128;
// Handlers one operation may run before the send loop counts as spinning.
constexpr std::size_t kStreamManagerFuzzMaxHandlers = 200000;

ParticipantIdentifier FuzzParticipant(const oxtest::streamstest::StreamManagerRig& rig, std::uint8_t index) {
  switch (index % 4) {
    case 0: return rig.own;
    case 1: return rig.partner;
    case 2: return ParticipantIdentifier::FromClientAndSession(1000003, 77);
    default: return ParticipantIdentifier();
  }
}

// Runs the ready handlers until none is left; aborts when they never end.
void PumpBounded(boost::asio::io_context& io) {
  std::size_t handlers = 0;
  io.restart();
  while (io.poll_one() > 0) {
    if (++handlers > kStreamManagerFuzzMaxHandlers) std::abort();
    if (io.stopped()) io.restart();
  }
}

void CheckCaps(oxtest::streamstest::StreamManagerRig& rig, std::size_t operations) {
  const oxnetwork::StreamManagerIncoming& incoming = rig.Streams().GetIncoming();
  if (incoming.GetAnticipatedBytes() > oxnetwork::StreamManagerIncoming::kMaxAnticipatedBytes) std::abort();
  if (incoming.GetAnticipatedStreams() > oxnetwork::StreamManagerIncoming::kMaxAnticipatedStreams) std::abort();
  const oxnetwork::StreamManagerOutgoing& outgoing = rig.Streams().GetOutgoing();
  for (std::uint32_t slot = 0; slot < oxnetwork::StreamManagerOutgoing::kSlotCount; ++slot) {
    if (outgoing.GetWaitingCount(slot) > operations) std::abort();
  }
}

void Run(const std::uint8_t* data, std::size_t size) {
  oxtest::streamstest::StreamManagerRig rig;
  std::size_t position = 0;
  std::size_t operations = 0;
  for (; operations < kStreamManagerFuzzMaxOperations && position + 4 <= size; ++operations) {
    const std::uint8_t selector = data[position];
    const std::uint8_t argument = data[position + 1];
    std::size_t length = data[position + 2] | (data[position + 3] << 8);
    position += 4;
    if (length > size - position) length = size - position;
    const std::uint8_t* bytes = data + position;
    position += length;
    switch (selector % 4) {
      case 0: {
        BCommand parsed;
        parsed.TryDeserialize(bytes, length);
        BCommand command(static_cast<std::uint8_t>(1 + argument % 20), 6, std::shared_ptr<const BCommand>());
        for (const auto& [id, param] : parsed.GetParams()) {
          if (id == 254) continue;
          command.AddParamByteArray(id, {static_cast<std::uint32_t>(param.len), param.data});
        }
        if ((selector & 0x10) == 0) command.AddParamInt(4, 0);
        if ((selector & 0x20) == 0) {
          command.RemoveParam(1);
          FuzzParticipant(rig, argument >> 5).WriteParam(command, 1);
        }
        rig.Streams().Received_MeetingCommand(command);
        break;
      }
      case 1:
        rig.Streams().HandleCongestionControl(oxhelper::CCommand(62, bytes, static_cast<std::uint32_t>(length)));
        break;
      case 2:
        rig.Streams().HandleBucketStreamAck(oxhelper::CCommand(117, bytes, static_cast<std::uint32_t>(length)));
        break;
      default: {
        auto command = std::make_shared<BCommand>(6, 4, std::shared_ptr<const BCommand>());
        command->TryDeserialize(bytes, length);
        command->SetStreamType(argument % 12);
        if ((argument & 0x80) != 0) command->SetTargetParticipant(FuzzParticipant(rig, argument >> 4));
        rig.Streams().OutgoingOXCommand(command);
        break;
      }
    }
    PumpBounded(rig.world.io);
    // Whatever the partner held back is let go, so that batches go on.
    rig.Router().CompleteAll();
    PumpBounded(rig.world.io);
    CheckCaps(rig, operations + 1);
  }
}

}  // namespace

}  // namespace oxfuzz::stream_manager_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(50, [data, size] { oxfuzz::stream_manager_fuzz::Run(data, size); });
}
