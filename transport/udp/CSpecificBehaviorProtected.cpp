/*
 * Orders protected datagrams by the number behind the outer frame header and strips both on
 * delivery, so GetLocalId has to run before ExecuteCCmdSideEffects: after the cut, offset 5 lies
 * inside the inner command.
 */
#include "transport/udp/CSpecificBehaviorProtected.h"

#include "core/runtime/Logging.h"
#include "platform/LittleEndian.h"
#include "transport/udp/IUdpCmdBuffer.h"

#include <boost/format.hpp>

#include <cstddef>

namespace oxasiolib {

namespace {

// The outer frame header (5 bytes) and the protection number.
constexpr std::size_t kOuterBytes = 9;

}  // namespace

CSpecificBehaviorProtected::~CSpecificBehaviorProtected() = default;

void CSpecificBehaviorProtected::ExecuteCCmdSideEffects(IUdpCmdBuffer& datagram) const {
  PeekStreamBuf& payload = datagram.GetStreamBuf();
  const std::size_t size = payload.size();
  if (size < kOuterBytes) {
    static const int key = 0;
    if (oxhelper::GetLogLevel() <= 300) {
      oxhelper::LogRateLimited(
          300, &key,
          boost::wformat(L"CSpecificBehaviorProtected::ExecuteCCmdSideEffects(): length is only %1% bytes") % size);
    }
    return;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(payload.data().data());
  // A payload of 30 bytes that begins with 17 24 keeps its last 21; with any other beginning it
  // stays whole.
  if (bytes[0] == 0x17 && bytes[1] == 0x24) payload.consume(kOuterBytes);
}

UdpPacketNumber CSpecificBehaviorProtected::GetLocalId(const IUdpCmdBuffer& datagram) const {
  const auto payload = datagram.GetStreamBuf().data();
  // The number occupies bytes 5 to 8, so 9 bytes are the least that can be read.
  if (payload.size() < kOuterBytes) return UdpPacketNumber::None();
  return UdpPacketNumber(oxplatform::GetUInt32LE(static_cast<const std::uint8_t*>(payload.data()) + 5));
}

}  // namespace oxasiolib
