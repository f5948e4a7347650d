#pragma once
// The 156-byte flow record that two hole-punching peers exchange as the data
// of a CMD_UDPFLOWCONTROL command: zero-filled, little-endian, ports in host
// order, texts NUL-terminated within their fields.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands/CCommand.h"
#include "network/records/UdpConnectivity.h"

namespace oxnetwork {

class HolePunchFlowRecord {
 public:
  static constexpr std::size_t kSize = 156;
  static constexpr std::uint16_t kCommandType = 97;  // CMD_UDPFLOWCONTROL
  static constexpr std::size_t kPortSlots = 20;
  static constexpr std::size_t kAddressFieldSize = 16;
  static constexpr std::size_t kLocalAddressesFieldSize = 80;

  enum FlowKind : std::uint8_t {
    UDPFLOW_REQUESTUDP = 1,
    UDPFLOW_PUNCHINIT = 2,
    UDPFLOW_PUNCHINIT_ANSWER = 3,
    UDPFLOW_PUNCHINIT_CONFIRM = 4,
    UDPFLOW_PUNCHRECEIVED = 5,
    UDPFLOW_MTUTESTRECEIVED = 6,
    UDPFLOW_UDPSENDPOSSIBLE = 7,
    UDPFLOW_UDP_PREPARE_SWITCHTOUDP = 8,
    UDPFLOW_DISCONNECT_SWITCHEDTOUDP = 9,
    UDPFLOW_HANDSHAKE = 11,
    UDPFLOW_HANDSHAKE2 = 12,
  };

  // The local side of the sender's UDP socket, known once the socket is bound.
  struct LocalEndpoint {
    std::string addresses;  // local IP addresses joined by ","
    std::uint16_t port = 0;
  };

  using AddressField = std::array<std::uint8_t, kAddressFieldSize>;

  HolePunchFlowRecord();

  // The first kSize bytes; nothing when fewer arrived.
  static std::optional<HolePunchFlowRecord> FromBytes(const std::uint8_t* data, std::size_t length);

  // Kind 1: byte2 of the connectivity at 147.
  static HolePunchFlowRecord RequestUdp(const oxhelper::oxudp::UdpConnectivity& connectivity);
  // Kinds 2, 3 and 4 (any other kind throws std::invalid_argument).
  static HolePunchFlowRecord PunchInit(FlowKind kind, std::uint32_t connectionId,
                                       const oxhelper::oxudp::UdpConnectivity& connectivity,
                                       const std::optional<LocalEndpoint>& local);
  // Kind 5: the received punch's 16-byte address field and port, echoed.
  static HolePunchFlowRecord PunchReceived(std::uint32_t connectionId, const AddressField& punchAddress,
                                           std::uint16_t punchPort, std::uint8_t byte1, std::uint8_t byte3);
  // Kind 6: the size that the received MTU test announced.
  static HolePunchFlowRecord MtuTestReceived(std::uint16_t size);
  // Kinds 11 and 12 (any other kind throws std::invalid_argument).
  static HolePunchFlowRecord Handshake(FlowKind kind, std::uint32_t supportedFeatures,
                                       std::uint16_t localConnectionNumber, bool flowControlV2,
                                       std::uint8_t pingVersion);
  // Kinds without content (7, 8, 9).
  static HolePunchFlowRecord Plain(FlowKind kind);

  std::uint8_t Kind() const { return m_bytes[0]; }
  // Kinds 2-5: the sender's connection id; kinds 11, 12: its supported features.
  std::uint32_t ConnectionId() const;
  std::uint32_t SupportedFeatures() const { return ConnectionId(); }
  // The address text at offset 8 (up to its first 0 or the field's end).
  std::string Address() const;
  AddressField GetAddressField() const;
  // Kinds 11, 12.
  std::uint16_t LocalConnectionNumber() const;
  bool FlowControlV2() const;
  // The 20 port slots, zeros included.
  std::vector<std::uint16_t> Ports() const;
  std::string LocalAddresses() const;
  // Kinds 2-4: the local port; kind 6: the announced MTU size.
  std::uint16_t LocalPortOrSize() const;
  std::uint8_t Byte146() const { return m_bytes[146]; }
  std::uint8_t Byte147() const { return m_bytes[147]; }

  const std::array<std::uint8_t, kSize>& Bytes() const { return m_bytes; }
  oxhelper::CCommand ToCommand() const;

  // Kind 5 as the punch arrives: the sender's address text (at most 15
  // characters, else left out) and port.
  void SetSender(std::string_view addressText, std::uint16_t port);

 private:
  explicit HolePunchFlowRecord(std::uint8_t kind);

  std::array<std::uint8_t, kSize> m_bytes{};
};

}  // namespace oxnetwork
