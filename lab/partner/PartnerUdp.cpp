#include "lab/partner/PartnerUdp.h"

#include "tests/peers/wire/FrameLog.h"
#include "tests/peers/wire/LoopbackBlock.h"

#include <boost/asio/ip/address_v4.hpp>

#include <cstdint>
#include <utility>
#include <vector>

namespace oxpartner {

using oxtest::peers::FrameDirection;
using oxtest::peers::FrameRecord;
using oxtest::peers::PunchPartner;

namespace {
// The protocol above which a session starts with the handshakes.
constexpr std::uint32_t kPartnerUdpOldProtocol = 38;
// The feature bit of a partner that answers heartbeats over the path.
constexpr std::uint32_t kPartnerUdpHeartbeats = 0x200;
constexpr std::uint8_t kPartnerUdpMeetingControl = 57;
constexpr std::uint8_t kPartnerUdpFirstData = 90;

// The session's own commands (meeting control, the channel's and the
// streams' data), which go over its active carrier; the leg's own (beeps,
// routing, the carrier switch) stay on the leg.
bool PartnerUdpSessionCommand(std::uint8_t type) {
  return type == kPartnerUdpMeetingControl || type >= kPartnerUdpFirstData;
}
}  // namespace

PartnerUdp::PartnerUdp(oxtest::peers::ScriptedPartner& partner,
                       const std::shared_ptr<oxtest::peers::LegacyChannel>& /*channel: reached through the partner*/,
                       const std::string& lab,
                       std::uint32_t ownId, std::uint32_t protocolVersion,
                       std::function<void(const std::string&)> line)
    : partner_(partner) {
  const oxtest::peers::LoopbackBlock block =
      oxtest::peers::LoopbackBlock::Fixed(boost::asio::ip::make_address_v4(lab));
  PunchPartner::Options options;
  options.host = kOwnHost;
  options.clientId = ownId;
  options.asks = true;
  options.handshake = protocolVersion > kPartnerUdpOldProtocol;
  options.pingDestinations = {{block.Address(kFirstDestinationHost), 5938}, {block.Address(kSecondDestinationHost), 5938}};
  options.features = kPartnerUdpHeartbeats;
  options.onLine = std::move(line);
  // The device's session commands over the path go where they go from the
  // leg: the legacy channel's, and the meeting's and data streams' (the
  // remote-support set-up's answers) once the partner opened its meeting.
  options.onCommand = [&partner](std::uint8_t type, const std::vector<std::uint8_t>& body) {
    partner.FromDevice(type, body);
  };
  punch_ = std::make_shared<PunchPartner>(block, options, [&partner](std::uint8_t type, const std::vector<std::uint8_t>& body) {
    partner.SendCommand(type, body);
  });
  // The device's flows and switch requests, as the leg records them.
  // (An observer still running when the partner lets go holds it.)
  partner_.Log()->SetLineObserver([punch = punch_](const std::string&, const FrameRecord* frame) {
    if (frame && frame->direction == FrameDirection::In) punch->FromDevice(frame->Type(), frame->body);
  });
  // Once the device moved the session onto the path, the session's
  // commands go there.
  partner_.SetSendDivert([punch = punch_](std::uint8_t type, const std::vector<std::uint8_t>& body) {
    return PartnerUdpSessionCommand(type) && punch->SendOverPath(type, body);
  });
  punch_->Start();
}

PartnerUdp::~PartnerUdp() {
  partner_.SetSendDivert({});
  partner_.Log()->SetLineObserver({});
}

}  // namespace oxpartner
