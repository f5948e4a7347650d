#pragma once
// The firewall consideration that a hole-punching connection installs in its
// UDP connection: this platform's, on the process's I/O service and machine
// settings.

#include <memory>

#include "transport/udp/UdpFirewallConsideration.h"

namespace oxnetwork {

std::shared_ptr<oxasiolib::UdpFirewallConsideration> CreateUdpFirewallConsideration();

}  // namespace oxnetwork
