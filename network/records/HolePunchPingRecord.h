#pragma once
// The 80-byte ping record that travels as the data of a CMD_UDPPING datagram:
// master pings, a ping destination's answer, MTU tests and hole punches.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands/CCommand.h"

namespace oxnetwork {

class HolePunchPingRecord {
 public:
  static constexpr std::size_t kSize = 80;
  static constexpr std::uint16_t kCommandType = 71;  // CMD_UDPPING
  static constexpr std::size_t kPortSlots = 20;
  static constexpr std::size_t kAddressFieldSize = 16;
  static constexpr std::uint16_t kSmallMtuTest = 448;
  static constexpr std::uint16_t kLargeMtuTest = 1008;

  enum PingKind : std::uint8_t {
    UDPPING_MASTERPING1 = 1,
    UDPPING_MASTERPING2 = 2,
    UDPPING_PINGOK = 3,
    UDPPING_MTUTEST = 4,
    UDPPING_PUNCH = 5,
  };

  using AddressField = std::array<std::uint8_t, kAddressFieldSize>;

  // What a ping destination answers (built by peers and tests; never sent here).
  struct PingOkValues {
    std::string address;
    std::vector<std::uint16_t> ports;  // the first 20 are written
    std::uint8_t byte1 = 0;
    std::uint8_t byte2 = 0;
    std::uint16_t value1 = 0;
    std::uint16_t value2 = 0;
  };

  HolePunchPingRecord();

  // The first kSize bytes; nothing when fewer arrived.
  static std::optional<HolePunchPingRecord> FromBytes(const std::uint8_t* data, std::size_t length);

  // Kinds 1 and 2 (any other kind throws std::invalid_argument).
  static HolePunchPingRecord MasterPing(PingKind kind, std::uint32_t clientId, std::uint32_t connectionId);
  static HolePunchPingRecord PingOk(const PingOkValues& values);
  // Kind 4; the total length is 448 or 1008 (else std::invalid_argument).
  static HolePunchPingRecord MtuTest(std::uint32_t clientId, std::uint32_t connectionId, std::uint16_t totalLength);
  // Kind 5: the address text fills up to all 16 bytes (a longer one is left out).
  static HolePunchPingRecord Punch(std::string_view address, std::uint16_t port);

  std::uint8_t Kind() const { return m_bytes[0]; }
  std::uint16_t Value2() const;
  std::uint32_t ClientId() const;
  std::uint32_t ConnectionId() const;
  // The text at offset 12, up to its first 0 or the field's end.
  std::string Address() const;
  AddressField GetAddressField() const;
  // The 20 port slots, zeros included.
  std::vector<std::uint16_t> Ports() const;
  std::uint8_t Byte1() const { return m_bytes[68]; }
  std::uint8_t Byte2() const { return m_bytes[69]; }
  std::uint16_t Value1() const;
  std::uint16_t MtuTestLength() const;

  const std::array<std::uint8_t, kSize>& Bytes() const { return m_bytes; }
  // Kinds 1, 2, 3, 5: the 80 bytes. Kind 4: the record at the start of a
  // zero-filled command of the announced length.
  oxhelper::CCommand ToCommand() const;

 private:
  explicit HolePunchPingRecord(std::uint8_t kind);

  std::array<std::uint8_t, kSize> m_bytes{};
};

}  // namespace oxnetwork
