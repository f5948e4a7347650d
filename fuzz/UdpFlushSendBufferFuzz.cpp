// The peer's CMD_UDP_FLUSHSENDBUFFER commands into a UDP carrier's
// deactivation state. Fails on a read past the command's data (the
// sanitizer), an escaping exception, or a command delivered twice: every
// delivery must come with a packet number after the one before it.
//
// Input: this side's acknowledgement number (uint32 LE), then records of a
// 16-bit little-endian length and that many bytes (cut at the end of the
// input), each the data of one flush command, all into the same state.

#include "fuzz/FuzzSupport.h"
#include "core/commands/CCommand.h"
#include "core/runtime/PlatformDescriptors.h"
#include "platform/LittleEndian.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "transport/udp/UdpCarrierDeactivationState.h"
#include "transport/udp/UdpPacketNumber.h"
#include "transport/udp/UnacknowledgedBufferCollector.h"

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace udp_flush_send_buffer_fuzz {

constexpr std::size_t kMaxRecords = 64;

// Checks, at each delivery, that the state's acknowledgement number moved on.
class CheckingSession : public oxtest::transporttest::RecordingRemoteSession {
 public:
  using RecordingRemoteSession::RecordingRemoteSession;
  void ProcessCommand(const oxhelper::CCommand& command, oxhelper::CarrierType role) override {
    const oxasiolib::UdpPacketNumber now = state->GetAcknowledgementNumber();
    oxfuzz::Check(now.IsGreaterThan(last));
    last = now;
    (void)command;
    (void)role;
  }
  std::shared_ptr<oxasiolib::UdpCarrierDeactivationState> state;
  oxasiolib::UdpPacketNumber last;
};

void Run(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return;
  boost::asio::io_context io;
  auto session = std::make_shared<CheckingSession>(io);
  auto state = std::make_shared<oxasiolib::UdpCarrierDeactivationState>(oxhelper::CarrierType::UdpToPartner);
  oxasiolib::UnacknowledgedBufferCollector collector;
  collector.SetAcknowledgementNumber(oxasiolib::UdpPacketNumber(oxplatform::GetUInt32LE(data)));
  state->StoreCollected(collector);
  session->state = state;
  session->last = state->GetAcknowledgementNumber();
  std::size_t at = 4;
  for (std::size_t record = 0; record < kMaxRecords && at + 2 <= size; ++record) {
    const std::size_t length = std::min<std::size_t>(oxplatform::GetUInt16LE(data + at), size - at - 2);
    at += 2;
    state->ProcessRemoteDeactivationState(
        oxhelper::CCommand(113, data + at, static_cast<std::uint32_t>(length)), session);
    at += length;
  }
}

}  // namespace udp_flush_send_buffer_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(50, [&] { udp_flush_send_buffer_fuzz::Run(data, size); });
}
