/*
 * Each call builds a new Android consideration, so two connections do not share one unless a
 * caller passes the pointer on.
 */
#include "network/udp/CreateUdpFirewallConsideration.h"

#include "core/runtime/BasicIOService.h"
#include "core/settings/MachineSettings.h"
#include "network/udp/UdpFirewallConsiderationAndroid.h"

namespace oxnetwork {

std::shared_ptr<oxasiolib::UdpFirewallConsideration> CreateUdpFirewallConsideration() {
  return std::make_shared<UdpFirewallConsiderationAndroid>(oxhelper::GetIOService(), GetGlobalMachineSettings());
}

}  // namespace oxnetwork
