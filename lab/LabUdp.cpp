/*
 * Ties two ping destinations to the master for this object's lifetime. The constructor gives the
 * master their addresses and a function that looks up what they saw; the destructor takes both
 * back, so the master must outlive this object.
 */
#include "lab/LabUdp.h"

#include <optional>

namespace oxlab {

using oxtest::peers::MasterPeer;
using oxtest::peers::PingDestinationPeer;

LabUdp::LabUdp(const oxtest::peers::LoopbackBlock& block, MasterPeer& master)
    : master_(master), first_(block, kFirstHost), second_(block, kSecondHost) {
  master_.SetPingDestinations(first_.LocalEndpoint().address().to_string(),
                              second_.LocalEndpoint().address().to_string());
  master_.SetUdpConnectivity([this](std::uint32_t clientId,
                                    std::uint32_t threadId) -> std::optional<MasterPeer::UdpConnectivity> {
    // The first destination takes precedence: a ping seen by the second counts only when the first
    // has none for this client and thread.
    for (const PingDestinationPeer* destination : {&first_, &second_}) {
      if (const std::optional<PingDestinationPeer::Endpoint> seen = destination->Seen(clientId, threadId)) {
        MasterPeer::UdpConnectivity connectivity;
        connectivity.address = seen->address().to_string();
        connectivity.port = seen->port();
        connectivity.byte1 = destination->GetValues().byte1;
        connectivity.byte2 = destination->GetValues().byte2;
        connectivity.value1 = destination->GetValues().value1;
        connectivity.value2 = destination->GetValues().value2;
        return connectivity;
      }
    }
    return std::nullopt;
  });
}

LabUdp::~LabUdp() {
  // The function uses this and both destinations, which are destroyed after this body, so it is
  // withdrawn first.
  master_.SetUdpConnectivity({});
  master_.SetPingDestinations({}, {});
}

std::string LabUdp::Destinations() const {
  const auto text = [](const PingDestinationPeer& peer) {
    return peer.LocalEndpoint().address().to_string() + ":" + std::to_string(peer.LocalEndpoint().port());
  };
  return text(first_) + " and " + text(second_);
}

}  // namespace oxlab
