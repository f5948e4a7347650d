#pragma once
// The partner program's direct UDP path (oxpartner --udp): once logged in,
// it plays the second machine of a hole punch (tests/peers/udp/
// PunchPartner.h, the asking side) over its routed session with the device:
// the lab's ping destinations are hosts 4 and 5 of the lab's block (oxlab
// --udp), its own UDP socket is on host 60 of that block. It prints
// "udp: punched a=ADDRESS:PORT" when a punch of its own reached the device
// and "udp: carrier switched" when the device moved the session onto the
// path. It announces that it answers heartbeats (the device then asks it to
// switch instead of switching alone); the device's session commands that
// come over the path go where they would from the leg (the partner's legacy
// channel, its meeting and data streams). Once the session switched, the
// partner's own session commands (the channel's, the meeting's, its
// streams') go over the path too; the leg keeps its own commands and the
// carrier switch's.

#include "tests/peers/partner/LegacyChannel.h"
#include "tests/peers/partner/ScriptedPartner.h"
#include "tests/peers/udp/PunchPartner.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace oxpartner {

class PartnerUdp {
 public:
  static constexpr std::uint8_t kOwnHost = 60;
  static constexpr std::uint8_t kFirstDestinationHost = 4;
  static constexpr std::uint8_t kSecondDestinationHost = 5;

  // Started on the partner's leg; `line` prints one line.
  PartnerUdp(oxtest::peers::ScriptedPartner& partner, const std::shared_ptr<oxtest::peers::LegacyChannel>& channel,
             const std::string& lab, std::uint32_t ownId, std::uint32_t protocolVersion,
             std::function<void(const std::string&)> line);
  PartnerUdp(const PartnerUdp&) = delete;
  PartnerUdp& operator=(const PartnerUdp&) = delete;
  ~PartnerUdp();

 private:
  oxtest::peers::ScriptedPartner& partner_;
  std::shared_ptr<oxtest::peers::PunchPartner> punch_;
};

}  // namespace oxpartner
