// A joined session of the streams world with the product's stream manager
// over a recording participant manager. The input is a list of operations:
// received meeting commands of types 1 to 20 with any parameters (the
// source from a small set of participants, the error parameter 0 unless the
// input keeps its own; a registration may answer a request this device has
// just sent), the partner's congestion-control (62) and bucket
// acknowledgement (117) bodies, the partner's data-stream packets (107, 116,
// 118, 119, their bodies as given, plain or not), and data commands of this
// device for any header stream field. It fails when an exception leaves the
// manager, when a waiting queue, the receiving half's anticipation, a half's
// live streams or what the receiving half holds passes its cap or the
// session's budget, when two of the device's packets share a nonce (stream
// ID and cipher counter) over different bytes, and when the send loop does
// not come to rest (a gather that does not end).
//
// Input: operations of one selector byte, one argument byte, two bytes of
// length (little-endian) and that many bytes (a command's wire form for
// meeting and data commands, the carrier body otherwise). Selector bits 0-1
// the kind (0 meeting, 1 congestion control, 2 acknowledgement, 3 data);
// bit 4 keeps the input's error parameter, bit 5 its source; bit 6 makes a
// meeting registration the answer to a request of this device's, and a data
// operation a partner's packet (type 107, 116, 118, 119 by the argument).
#include "fuzz/FuzzSupport.h"

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "network/session/SessionByteBudget.h"
#include "network/streams/StreamIdMemory.h"
#include "network/streams/StreamManagerIncoming.h"
#include "network/streams/StreamManagerOutgoing.h"
#include "tests/network/streams/StreamManagerRig.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <utility>
#include <vector>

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
  Check(incoming.GetAnticipatedBytes() <= oxnetwork::StreamManagerIncoming::kMaxAnticipatedBytes);
  Check(incoming.GetAnticipatedStreams() <= oxnetwork::StreamManagerIncoming::kMaxAnticipatedStreams);
  const oxnetwork::StreamManagerOutgoing& outgoing = rig.Streams().GetOutgoing();
  for (std::uint32_t slot = 0; slot < oxnetwork::StreamManagerOutgoing::kSlotCount; ++slot) {
    Check(outgoing.GetWaitingCount(slot) <= operations);
  }
  const oxnetwork::StreamIdMemory& ids = rig.Streams().GetStreamIds();
  for (const auto direction : {oxnetwork::StreamIdMemory::Direction::kIncoming,
                               oxnetwork::StreamIdMemory::Direction::kOutgoing}) {
    Check(ids.GetLiveCount(direction) <= oxnetwork::StreamIdMemory::kMaxLiveStreams);
  }
  // Past the budget the receiving half ends the session and lets go.
  const oxnetwork::SessionByteBudget& budget = rig.session->byteBudget;
  Check(budget.Held(oxnetwork::SessionByteBudget::kStreamCaches) +
            budget.Held(oxnetwork::SessionByteBudget::kStreamParsers) <=
        budget.Limit());
}

// Every enciphered packet the device sent: (type, stream ID, cipher counter)
// names its key stream, which may carry only one payload (a bucket stream
// resends a packet unchanged).
class NonceCheck {
 public:
  void Look(const std::vector<oxtest::streamstest::HoldingPseudoRouter::Packet>& packets) {
    for (; m_seen < packets.size(); ++m_seen) {
      const oxhelper::CCommand& packet = packets[m_seen].command;
      const std::uint8_t* data = packet.GetData();
      const std::uint32_t length = data ? packet.GetLength() : 0;
      const std::uint16_t type = packet.GetCommandType();
      const bool bucket = type == 116 || type == 119;
      const std::uint32_t header = type == 107 ? 12 : type == 118 ? 16 : type == 116 ? 20 : type == 119 ? 24 : 0;
      if (header == 0 || length < header) continue;
      const auto flags = static_cast<std::uint16_t>(data[2] | data[3] << 8);
      if ((flags & (0x20 | 0x40)) != 0) continue;  // plain: no key stream
      const std::uint32_t streamId = ReadLE32(data + 8);
      const std::uint32_t counter = bucket ? ReadLE32(data + 16) : ReadLE32(data + 4);
      const std::vector<std::uint8_t> payload(data + header, data + length);
      const auto [it, inserted] = m_nonces.try_emplace({streamId, counter}, payload);
      Check(inserted || it->second == payload);
    }
  }

 private:
  static std::uint32_t ReadLE32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0] | at[1] << 8 | at[2] << 16) | static_cast<std::uint32_t>(at[3]) << 24;
  }
  std::size_t m_seen = 0;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::uint8_t>> m_nonces;
};

constexpr std::uint16_t kStreamManagerFuzzPacketTypes[4] = {107, 116, 118, 119};

void Run(const std::uint8_t* data, std::size_t size) {
  oxtest::streamstest::StreamManagerRig rig;
  NonceCheck nonces;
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
        if ((selector & 0x40) != 0 && command.GetCommandType() == 1) {
          command.RemoveParam(250);
          command.AddParamInt(250, rig.RequestStream());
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
        if ((selector & 0x40) != 0) {
          rig.Streams().PostIncomingStreamCommand(
              oxhelper::CCommand(kStreamManagerFuzzPacketTypes[argument % 4], bytes, static_cast<std::uint32_t>(length)));
          break;
        }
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
    nonces.Look(rig.Router().Packets());
  }
}

}  // namespace

}  // namespace oxfuzz::stream_manager_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(50, [data, size] { oxfuzz::stream_manager_fuzz::Run(data, size); });
}
