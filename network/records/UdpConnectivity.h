#pragma once
// The parameters of UDP connections as the master hands them out
// ("GetUDPConnectivity"): the default record until an answer was read.

#include <cstdint>
#include <string>
#include <vector>

namespace oxhelper::oxudp {

struct UdpConnectivity {
  static constexpr std::size_t kPortEntries = 20;

  bool isDefault = true;
  std::uint8_t p1 = 0;
  std::uint8_t p2 = 0;
  // Set from a partner's punch initiation; the master's answer never sets it.
  std::uint8_t byte3 = 0;
  std::uint16_t p3 = 0;
  std::uint16_t p4 = 0;
  std::string firstField;
  // kPortEntries entries once an answer was read, else empty.
  std::vector<std::uint16_t> ports;
};

}  // namespace oxhelper::oxudp
