#pragma once
// What the legacy data channel's sender, receiver and accumulator share: the
// carrier command types of the channel and the way their work reaches the
// remote session's strand, where all the channel's state lives.

#include <cstdint>
#include <functional>
#include <string>

#include <boost/format/format_fwd.hpp>

#include "core/runtime/PlatformDescriptors.h"

namespace oxnetwork {

class OXSessionInformation;

namespace legacychannel {

constexpr std::uint16_t kCmdData3 = 98;
constexpr std::uint16_t kCmdData3Encrypted = 99;
constexpr std::uint16_t kCmdResendPackets = 100;
constexpr std::uint16_t kCmdAckPacket = 101;
constexpr std::uint16_t kCmdData4 = 106;
constexpr std::uint16_t kCmdDataDirected = 109;
constexpr std::uint32_t kResendPacketsSize = 16;
constexpr std::uint32_t kAckPacketSize = 8;
// The class of CMD_DATA3 data and of commands without one.
constexpr std::uint32_t kDefaultClass = 136;
// The partner's protocol version from which packets carry their class.
constexpr std::uint32_t kFirstVersionWithClasses = 35;
constexpr oxhelper::CarrierType kNumberedSelection = oxhelper::CarrierType::BestCarrier;
// The end reason of a channel that cannot go on.
constexpr std::int32_t kChannelBrokenEndReason = 0;

// Posts the work onto the strand of the session's remote session. The work
// holds only a weak reference to the record and is dropped when the record
// has gone by the time it runs; without a remote session it is dropped at
// once with "<who>[<remote session>]: no remote session, <what> dropped" (300)
// and false.
bool PostToSessionStrand(OXSessionInformation& session, const wchar_t* who, const wchar_t* what,
                         std::function<void()> work);

// Logs the line when the level is in force.
void Log(const boost::wformat& format, int level);

// Little-endian 32-bit words of a carrier command's payload.
inline std::uint32_t ReadWord(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}
inline void WriteWord(std::uint8_t* bytes, std::uint32_t value) {
  bytes[0] = static_cast<std::uint8_t>(value);
  bytes[1] = static_cast<std::uint8_t>(value >> 8);
  bytes[2] = static_cast<std::uint8_t>(value >> 16);
  bytes[3] = static_cast<std::uint8_t>(value >> 24);
}

}  // namespace legacychannel
}  // namespace oxnetwork
