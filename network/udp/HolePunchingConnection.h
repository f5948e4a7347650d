#pragma once
// The UDP connection of one hole-punching attempt: the emerging connection
// with the platform's firewall consideration installed in its UDP
// connection, the questions the hole puncher asks about its session, and
// whether the partner reported that it switched the session to UDP.
//
// The session values are read on every call from the record that the
// session's routing command handler serves (a shared copy held for the read).
// Without a record every query answers 0 or false and nothing is touched.
//
//   level               the partner's protocol version from its identify (signed)
//   connection offset   the partner's client ID (added to its connection id)
//   statistics value    the value recorded once in the attempt's statistics
//   handshake only      the session's connection kind is 9
//   console flag        the console handler reports the session (clear without one)
//
// Every operation runs on the connection's strand; OnPasswordAuthenticated
// relies on the carrier control's own mutex.

#include "transport/udp/EmergingUdpConnection.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace oxasiolib {
class UdpFirewallConsideration;
}

namespace oxnetwork {

class OXSessionInformation;

class HolePunchingConnection : public oxasiolib::EmergingUdpConnection {
 public:
  // A connection kind whose sessions take the handshake path only and ask
  // for UDP only with observed endpoints.
  static constexpr std::int32_t kHandshakeOnlyKind = 9;

  // Installs the consideration in the UDP connection (the platform's when
  // none is given), replacing the plain one of the base.
  HolePunchingConnection(std::shared_ptr<oxasiolib::CUdpConnection> connection,
                         std::shared_ptr<oxasiolib::IRemoteSession> session,
                         std::shared_ptr<oxasiolib::UdpFirewallConsideration> consideration = {});
  ~HolePunchingConnection() override;

  std::int32_t GetSessionLevel() const;
  std::int32_t GetConnectionNumberOffset() const;
  std::uint32_t GetSessionStatisticsValue() const;
  // The callback runs once the session's password authentication has passed
  // (at once, inside this call, when it already has); nothing without a record.
  void OnPasswordAuthenticated(std::function<void()> callback);
  bool IsHandshakeOnlySession() const;
  bool IsUdpRequestAllowed() const;
  bool HasPartnerSwitchedToUdp() const { return m_partnerSwitchedToUdp; }
  void SetPartnerSwitchedToUdp() { m_partnerSwitchedToUdp = true; }

  // The record the session's routing command handler serves; empty without one.
  std::shared_ptr<OXSessionInformation> GetSessionInformation() const;

 private:
  std::atomic<bool> m_partnerSwitchedToUdp{false};
};

}  // namespace oxnetwork
