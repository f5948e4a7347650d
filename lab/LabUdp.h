#pragma once
// The lab's part of direct UDP paths between a device and its partner (oxlab
// --udp): two ping destinations on the hosts 4 and 5 of the lab's block (port
// 5938), named in the master's login answer, and the master's
// "GetUDPConnectivity" answered from what they saw: the endpoint of the
// asking client's newest ping with its thread ID.

#include "tests/peers/master/MasterPeer.h"
#include "tests/peers/udp/PingDestinationPeer.h"
#include "tests/peers/wire/LoopbackBlock.h"

#include <cstdint>
#include <string>

namespace oxlab {

class LabUdp {
 public:
  static constexpr std::uint8_t kFirstHost = 4;
  static constexpr std::uint8_t kSecondHost = 5;

  LabUdp(const oxtest::peers::LoopbackBlock& block, oxtest::peers::MasterPeer& master);
  LabUdp(const LabUdp&) = delete;
  LabUdp& operator=(const LabUdp&) = delete;
  ~LabUdp();

  bool Listening() const { return first_.Listening() && second_.Listening(); }
  // "A:5938 and B:5938".
  std::string Destinations() const;

 private:
  oxtest::peers::MasterPeer& master_;
  oxtest::peers::PingDestinationPeer first_;
  oxtest::peers::PingDestinationPeer second_;
};

}  // namespace oxlab
