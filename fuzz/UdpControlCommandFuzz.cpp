// UDP control datagrams and data datagrams as a peer may send them, into a
// version-1 and a version-2 transmission control (each one end of a link to
// an honest peer, on a clock the input moves) that has data of its own in
// flight. Fails on an escaping exception, an integer division by zero or a
// float-to-integer overflow (the sanitizer), a send-cache size, rate or
// budget outside its bounds, a resend request that sends more datagrams than
// the send cache holds (however many ranges overlap), or an acknowledged
// handler not called exactly once (the handlers of what is left are failed
// at the end, as the carrier does).
//
// Input: records of one operation byte and a 16-bit little-endian length,
// then that many bytes (cut at the end of the input):
//   op % 5 == 0: the bytes as a datagram (header and all)
//   op % 5 == 1: a control command: type 108, 110, 111 or 115 by the first
//                byte, the rest its data, framed as the peer's connection does
//   op % 5 == 2: a numbered data-stream datagram: packet number and local
//                number from the first four bytes, the rest its body
//   op % 5 == 3: the clock moves on (op ms); timers run
//   op % 5 == 4: the link carries what is in flight between the two ends

#include "fuzz/FuzzSupport.h"
#include "core/commands/CCommand.h"
#include "platform/Clock.h"
#include "platform/LittleEndian.h"
#include "support/ManualClock.h"
#include "tests/transport/udp/UdpLinkDouble.h"
#include "tests/transport/udp/UdpRecordingDoubles.h"
#include "transport/udp/CUDPSendCache.h"
#include "transport/udp/PacketFlowControlBase.h"
#include "transport/udp/PacketFlowControlv2.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace udp_control_command_fuzz {

constexpr std::size_t kMaxRecords = 256;
constexpr std::uint16_t kControlTypes[] = {108, 110, 111, 115};

using oxtest::udptest::Bytes;
using oxtest::udptest::UdpLinkEnd;

void Poll(boost::asio::io_context& io) {
  io.restart();
  io.poll();
}

void CheckLimits(const UdpLinkEnd& end) {
  auto v2 = std::dynamic_pointer_cast<oxasiolib::PacketFlowControlv2>(end.control->GetFlowControl());
  if (!v2) return;
  const std::uint32_t size = v2->GetSendCacheSize();
  oxfuzz::Check(size >= oxasiolib::PacketFlowControlv2::kMinSendCacheSize &&
                size <= oxasiolib::PacketFlowControlv2::kMaxSendCacheSize);
  oxfuzz::Check(v2->GetRate() >= oxasiolib::PacketFlowControlv2::kMinimalRate);
  oxfuzz::Check(v2->GetPhase() <= 2);
  v2->ComputeCubicTarget();
}

void Run(std::uint32_t version, const std::uint8_t* data, std::size_t size) {
  boost::asio::io_context io;
  auto clock = oxtest::ManualClock::Create();
  std::shared_ptr<UdpLinkEnd> a = UdpLinkEnd::Create(io, version, 1, clock->Factory());
  std::shared_ptr<UdpLinkEnd> b = UdpLinkEnd::Create(io, version, 2, clock->Factory());
  {
    oxtest::udptest::UdpLink link(a, b, 0, 0, 0);
    a->control->Start();
    b->control->Start();
    a->Queue(48, 200);

    oxfuzz::ForEachLengthRecord(data, size, kMaxRecords, [&](std::uint8_t op, const std::uint8_t* at, std::size_t length) {
      const Bytes bytes(at, at + length);
      const std::size_t held = a->control->GetFlowControl()->CopySendCache()->GetHeld().size();
      const std::uint64_t resentBefore = a->resent;
      switch (op % 5) {
        case 0:
          a->Receive(bytes);
          break;
        case 1: {
          const std::uint16_t type = kControlTypes[bytes.empty() ? 0 : bytes[0] % 4];
          const Bytes body(bytes.empty() ? bytes.begin() : bytes.begin() + 1, bytes.end());
          std::shared_ptr<oxasiolib::IUdpCmdBuffer> buffer = a->factory->CreateCmdBuffer(
              oxhelper::CCommand(type, body.data(), static_cast<std::uint32_t>(body.size())));
          if (buffer) {
            buffer->SetConnectionNumber(1);
            a->Receive(oxtest::udptest::Wire(*buffer));
          }
          break;
        }
        case 2: {
          Bytes head(bytes.begin(), bytes.begin() + std::min<std::size_t>(4, bytes.size()));
          head.resize(4, 0);
          const std::uint32_t n = oxplatform::GetUInt32LE(head.data());
          const std::size_t body = bytes.size() > 4 ? bytes.size() - 4 : 0;
          a->Receive(oxtest::udptest::Concat(oxtest::udptest::PlcHeader(n, n ^ 0x5A, 1, 0x0B),
                                             oxtest::udptest::DataStreamFrame(1, n, body)));
          break;
        }
        case 3:
          clock->Advance(boost::posix_time::milliseconds(op));
          Poll(io);
          break;
        default:
          link.Flush();
          Poll(io);
          break;
      }
      // A resend request sends each held datagram at most once.
      oxfuzz::Check(a->resent - resentBefore <= held);
      for (int calls : a->acknowledgedCalls) oxfuzz::Check(calls <= 1);
      CheckLimits(*a);
    });
    a->control->Stop();
    b->control->Stop();
    Poll(io);
  }
  // What is left is failed, as the carrier does when the cache is discarded.
  std::vector<oxasiolib::CUDPSendCache::CompletionHandler> sent;
  std::vector<oxasiolib::CUDPSendCache::CompletionHandler> acknowledged;
  a->control->GetFlowControl()->CopySendCache()->CollectHandlers(sent, acknowledged);
  for (const auto& buffer : a->queue) acknowledged.push_back(buffer->GetAcknowledgedHandler());
  for (const auto& handler : acknowledged) handler(boost::asio::error::operation_aborted);
  for (int calls : a->acknowledgedCalls) oxfuzz::Check(calls == 1);
}

}  // namespace udp_control_command_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(50, [&] {
    auto platformClock = std::make_shared<oxplatform::ManualClock>();
    auto previousClock = oxplatform::SetClock(platformClock);
    udp_control_command_fuzz::Run(0, data, size);
    udp_control_command_fuzz::Run(1, data, size);
    oxplatform::SetClock(previousClock);
  });
}
