/*
 * Extends the PLC header to 20 bytes, so that the inner command frame sits behind an outer V1
 * frame header and a protection number. SetCommand fills the flags, the payload and the outer
 * header; the protection number is written separately by SetProtectionNumber.
 */
#include "transport/udp/UdpCmdBufferPlcProtected.h"

#include "core/commands/CCommand.h"
#include "core/runtime/Logging.h"
#include "core/settings/UdpCmdBufferPool.h"
#include "platform/LittleEndian.h"

#include <boost/format.hpp>

namespace oxasiolib {

namespace {

constexpr std::size_t kOuterFrameOffset = 11;
constexpr std::size_t kOuterLengthOffset = 14;
constexpr std::size_t kProtectionNumberOffset = 16;

}  // namespace

UdpCmdBufferPlcProtected::UdpCmdBufferPlcProtected() : UdpCmdBufferPlcProtected(UdpCmdBufferPool::kLargeCapacity) {}

// Pieces of 11, 5 and 4 bytes give 20, exactly kMaxHeaderSize.
UdpCmdBufferPlcProtected::UdpCmdBufferPlcProtected(std::uint32_t frameSize)
    : UdpCmdBufferPlc({UdpCmdBufferPlc::kHeaderSize, 5, 4}, frameSize) {}

UdpCmdBufferPlcProtected::~UdpCmdBufferPlcProtected() = default;

bool UdpCmdBufferPlcProtected::SetCommand(const oxhelper::CCommand& command) {
  const std::uint32_t frameSize = command.GetSizeV1();
  // Checked before anything is written, so a refusal here leaves header and payload as they were.
  if (frameSize > kMaxInnerFrameSize) {
    if (oxhelper::GetLogLevel() <= 400) {
      oxhelper::LogFormatted(boost::wformat(L"UdpCmdBufferPlcProtected::SetCommand(): command %1% of %2% bytes "
                                            L"does not fit a protected datagram") %
                                 command.GetCommandType() % frameSize,
                             400);
    }
    return false;
  }
  if (!UdpCmdBufferPlc::SetCommand(command)) return false;
  std::uint8_t* outer = Header() + kOuterFrameOffset;
  oxplatform::PutUInt16LE(outer, oxhelper::CCommand::kMagicV1);
  outer[2] = static_cast<std::uint8_t>(kOuterCommandType);
  // The length counts what follows the outer header: the 4 protection bytes and the inner frame. A
  // frame of 100 bytes gives 104.
  oxplatform::PutUInt16LE(Header() + kOuterLengthOffset, static_cast<std::uint16_t>(frameSize + 4));
  return true;
}

void UdpCmdBufferPlcProtected::SetProtectionNumber(const UdpPacketNumber& number) {
  oxplatform::PutUInt32LE(Header() + kProtectionNumberOffset, number.GetValue());
}

}  // namespace oxasiolib
