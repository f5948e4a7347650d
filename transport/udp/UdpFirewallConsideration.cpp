/*
 * Supplies the do-nothing defaults that the working kinds override.
 */
#include "transport/udp/UdpFirewallConsideration.h"

namespace oxasiolib {

UdpFirewallConsideration::~UdpFirewallConsideration() = default;

void UdpFirewallConsideration::Start() {}

void UdpFirewallConsideration::Stop() {}

}  // namespace oxasiolib
