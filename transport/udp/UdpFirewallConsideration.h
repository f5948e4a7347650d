#pragma once
// The hook through which the set-up of a UDP path may adjust its punching
// (the working kinds lower the number of punches and look again from time
// to time). A UDP connection starts with this base, whose start and stop do
// nothing; the connection stops whichever is installed when it closes.

#include <memory>

namespace oxasiolib {

class UdpFirewallConsideration : public std::enable_shared_from_this<UdpFirewallConsideration> {
 public:
  UdpFirewallConsideration() = default;
  UdpFirewallConsideration(const UdpFirewallConsideration&) = delete;
  UdpFirewallConsideration& operator=(const UdpFirewallConsideration&) = delete;
  virtual ~UdpFirewallConsideration();

  virtual void Start();
  virtual void Stop();
};

}  // namespace oxasiolib
