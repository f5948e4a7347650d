/*
 * Reads and writes the 11 PLC header bytes: packet number at 0 to 3 and acknowledgement number at
 * 4 to 7, both little-endian, connection number at 8 and 9, flags at 10.
 */
#include "transport/udp/UdpCmdBufferPlc.h"

#include "core/commands/CCommand.h"
#include "core/settings/UdpCmdBufferPool.h"
#include "platform/LittleEndian.h"

namespace oxasiolib {

namespace {

constexpr std::size_t kPacketNumberOffset = 0;
constexpr std::size_t kAckNumberOffset = 4;
constexpr std::size_t kConnectionNumberOffset = 8;

}  // namespace

UdpCmdBufferPlc::UdpCmdBufferPlc() : UdpCmdBufferPlc(UdpCmdBufferPool::kLargeCapacity) {}

UdpCmdBufferPlc::UdpCmdBufferPlc(std::uint32_t frameSize) : UdpCmdBufferPlc({kHeaderSize}, frameSize) {}

UdpCmdBufferPlc::UdpCmdBufferPlc(std::initializer_list<std::size_t> headerPieces, std::uint32_t frameSize)
    : UdpCmdBufferCommon(headerPieces, kConnectionNumberOffset, frameSize) {}

UdpCmdBufferPlc::~UdpCmdBufferPlc() = default;

bool UdpCmdBufferPlc::SetCommand(const oxhelper::CCommand& command) {
  // Frame first: when it is refused, the old flag byte stays. The flags are then assigned, not
  // merged, so AddFlags has to come after SetCommand.
  if (!AppendFrame(command)) return false;
  Header()[kFlagsOffset] = command.GetFlags();
  return true;
}

void UdpCmdBufferPlc::ResetHeader() { ZeroHeader(); }

UdpPacketNumber UdpCmdBufferPlc::GetPacketNumber() const {
  return UdpPacketNumber(oxplatform::GetUInt32LE(Header() + kPacketNumberOffset));
}

void UdpCmdBufferPlc::SetPacketNumber(const UdpPacketNumber& number) {
  // The value 258 is stored as the bytes 02 01 00 00.
  oxplatform::PutUInt32LE(Header() + kPacketNumberOffset, number.GetValue());
}

UdpPacketNumber UdpCmdBufferPlc::GetAckNumber() const {
  return UdpPacketNumber(oxplatform::GetUInt32LE(Header() + kAckNumberOffset));
}

void UdpCmdBufferPlc::SetAckNumber(const UdpPacketNumber& number) {
  oxplatform::PutUInt32LE(Header() + kAckNumberOffset, number.GetValue());
}

// Decided by the command type that GetCCmdType reports, not by the buffer's class: a plain PLC
// buffer holding type 57 answers true.
bool UdpCmdBufferPlc::IsProtected() const { return oxhelper::IsProtectedCommandType(GetCCmdType()); }

}  // namespace oxasiolib
