// Datagrams as a peer may send them, through the receiving side of reliable
// UDP: any header, flags, numbers and payload are received into buffers of
// both formats, read through every getter, and handed to a version-1 loss
// control with its receive caches (the connection and the flow control are
// recording doubles; its timers run on a clock the input moves). Fails on
// an escaping exception, a read past a payload (the sanitizer), a datagram
// delivered twice, or more held than the connection's budget allows.
//
// Input: records of one operation byte and a 16-bit little-endian length,
// then that many bytes (cut at the end of the input):
//   op % 4 == 0: a PLC datagram through the loss control
//   op % 4 == 1: the bytes as the data of the peer's CMD_UDP_ACKPACKETS
//   op % 4 == 2: a legacy datagram, read through its getters only
//   op % 4 == 3: the clock moves on (op * 10 ms): the gap and
//                acknowledgement timers run

#include "fuzz/FuzzSupport.h"
#include "core/commands/CCommand.h"
#include "platform/Clock.h"
#include "support/ManualClock.h"
#include "tests/transport/udp/UdpRecordingDoubles.h"
#include "transport/udp/CPacketGaps.h"
#include "transport/udp/CReceiveCacheManager.h"
#include "transport/udp/IUdpCmdBuffer.h"
#include "transport/udp/PacketLossControl.h"
#include "transport/udp/UdpCmdBufferFactoryLegacy.h"
#include "transport/udp/UdpCmdBufferFactoryPlc.h"
#include "transport/udp/UdpStatistics.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace {

// At most this many records per input, so that one input stays small.
constexpr std::size_t kMaxRecords = 512;

// Reads every getter of the buffer, and each payload byte it offers.
unsigned ReadAll(const oxasiolib::IUdpCmdBuffer& buffer) {
  unsigned sum = buffer.GetKind() + buffer.GetCCmdType() + buffer.PeekCCmdType() + buffer.GetFlags();
  sum += buffer.GetPacketNumber().GetValue() + buffer.GetAckNumber().GetValue() + buffer.GetConnectionNumber();
  sum += buffer.IsNumbered() + buffer.IsUnnumbered() + buffer.IsFirstPart() + buffer.IsLastPart();
  sum += buffer.IsProbeStart() + buffer.IsProbeSecond() + buffer.NeedsSendCache() + buffer.IsProtected();
  const std::size_t payload = buffer.GetStreamBuf().size();
  if (const std::uint8_t* bytes = buffer.PeekCCmdBuffer(payload)) {
    for (std::size_t i = 0; i < payload; ++i) sum += bytes[i];
  }
  oxfuzz::Check(buffer.PeekCCmdBuffer(payload + 1) == nullptr);
  oxfuzz::Check(buffer.GetTotalSize() >= payload);
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging(50);
  (void)quiet;
  auto platformClock = std::make_shared<oxplatform::ManualClock>();
  auto previousClock = oxplatform::SetClock(platformClock);
  {
    boost::asio::io_context io;
    auto clock = oxtest::ManualClock::Create();
    auto stats = std::make_shared<oxasiolib::UdpStatistics>(1);
    auto plc = oxasiolib::UdpCmdBufferFactoryPlc::Create(stats);
    auto legacy = oxasiolib::UdpCmdBufferFactoryLegacy::Create(stats);
    auto channel = std::make_shared<oxtest::udptest::RecordingControlChannel>();
    auto flow = std::make_shared<oxtest::udptest::RecordingFlowControl>();
    auto control = oxasiolib::PacketLossControl::Create(channel, stats, boost::asio::make_strand(io), clock->Factory());
    control->SetFlowControl(flow);
    control->Start();

    // Every delivered datagram stays alive until the end, so that its
    // address names it alone.
    std::vector<std::shared_ptr<oxasiolib::IUdpCmdBuffer>> delivered;
    std::set<const oxasiolib::IUdpCmdBuffer*> seen;
    auto deliver = [&](std::shared_ptr<oxasiolib::IUdpCmdBuffer> datagram) {
      oxfuzz::Check(seen.insert(datagram.get()).second);
      ReadAll(*datagram);
      delivered.push_back(std::move(datagram));
    };

    std::size_t at = 0;
    for (std::size_t records = 0; records < kMaxRecords && at + 3 <= size; ++records) {
      const std::uint8_t op = data[at];
      std::size_t length = static_cast<std::size_t>(data[at + 1]) | (static_cast<std::size_t>(data[at + 2]) << 8);
      at += 3;
      if (length > size - at) length = size - at;
      const oxtest::udptest::Bytes bytes(data + at, data + at + length);
      at += length;
      switch (op % 4) {
        case 0: {
          std::shared_ptr<oxasiolib::IUdpCmdBuffer> datagram = oxtest::udptest::Received(*plc, bytes);
          ReadAll(*datagram);
          if (auto now = control->Process(std::move(datagram))) deliver(std::move(now));
          while (auto next = control->TakeNextDeliverable()) deliver(std::move(next));
          break;
        }
        case 1:
          control->HandleUdpAckPackets(
              oxhelper::CCommand(111, bytes.data(), static_cast<std::uint32_t>(bytes.size())));
          break;
        case 2:
          ReadAll(*oxtest::udptest::Received(*legacy, bytes));
          break;
        default:
          clock->Advance(boost::posix_time::milliseconds(10 * op));
          io.restart();
          io.poll();
          break;
      }
      const auto& caches = control->GetReceiveCacheManager();
      oxfuzz::Check(caches->GetChargedBytes() <= oxasiolib::CReceiveCacheManager::kMaxHeldBytes);
      oxfuzz::Check(caches->GetCacheCount() <= oxasiolib::CReceiveCacheManager::kMaxCaches);
      oxfuzz::Check(control->GetGaps().GetCount() <= oxasiolib::PacketLossControl::kReceiveWindow);
    }
    control->Stop();
    io.restart();
    io.poll();
  }
  oxplatform::SetClock(previousClock);
  return 0;
}
